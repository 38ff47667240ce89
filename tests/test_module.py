"""The module object: identity across imports, members and their metadata,
the exported symbols and the refusal of subinterpreters."""
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

import tessera_next_forge as tnf


def test_reimport_returns_same_module_with_attributes_kept():
    tnf.attribute_set_meanwhile = 42
    try:
        del sys.modules["tessera_next_forge"]
        import tessera_next_forge as again

        assert again is tnf
        assert again.attribute_set_meanwhile == 42
    finally:
        sys.modules["tessera_next_forge"] = tnf
        del tnf.attribute_set_meanwhile


def test_module_attributes():
    assert tnf.__name__ == "tessera_next_forge"
    assert tnf.__doc__ == ""
    assert type(tnf.__all__) is list
    assert tnf.__all__ == ["PrefixDict", "_get_DAG_and_calc", "_viterbi"]
    for name in tnf.__all__:
        assert hasattr(tnf, name)


def test_function_metadata():
    f = tnf._get_DAG_and_calc
    assert f.__text_signature__ == "(freq, sentence, route, total)"
    assert f.__doc__ is None
    assert f.__module__ == "tessera_next_forge"
    assert f.__self__ is tnf
    assert f.__name__ == "_get_DAG_and_calc"


def test_exports_only_the_init_entry():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run(
        [nm, "-D", "--defined-only", tnf.__file__], capture_output=True, text=True, check=True
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_tessera_next_forge"]


FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.mark.skipif(not FREE_THREADED, reason="the interpreter has a GIL anyway")
def test_import_keeps_the_gil_off():
    # Without the module's declaration the import warns and turns the GIL on
    # for the whole process; -W error makes that warning fail the import.
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    child = subprocess.run(
        [sys.executable, "-W", "error", "-c",
         "import sys, tessera_next_forge; print(sys._is_gil_enabled())"],
        capture_output=True, text=True, timeout=120, env=env)
    assert (child.returncode, child.stdout.strip()) == (0, "False"), child.stderr


# This module's own refusal. A free-threaded interpreter refuses a
# single-phase module in a subinterpreter itself, before the init entry runs,
# with a message of its own.
REFUSALS = ["do not yet support subinterpreters"]
if FREE_THREADED:
    REFUSALS.append("does not support loading in subinterpreters")


def refused(text):
    return any(refusal in text for refusal in REFUSALS)


SUBINTERPRETER_IMPORT = """
try:
    import _testcapi
except ImportError:
    print("NO_TESTCAPI")
    raise SystemExit(0)
if {main_first}:
    import tessera_next_forge
print("SUB", _testcapi.run_in_subinterp("import tessera_next_forge"))
try:
    import tessera_next_forge
    r = []
    tessera_next_forge._get_DAG_and_calc({{}}, "ab", r, 1.0)
    print("MAIN", r)
except ImportError as e:
    print("MAIN refused:", e)
"""


@pytest.mark.parametrize("main_first", [True, False], ids=["main-first", "subinterpreter-first"])
def test_only_one_interpreter_gets_the_module(python_subprocess, main_first):
    result = python_subprocess(SUBINTERPRETER_IMPORT.format(main_first=main_first))
    if "NO_TESTCAPI" in result.stdout:
        pytest.skip("interpreter built without _testcapi")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    if main_first or lines[0] == "SUB -1":
        # Some versions run the init entry in the main interpreter first, which
        # then owns the module even when a subinterpreter imports it first.
        assert lines == ["SUB -1", "MAIN [0, 1, 0]"], result.stdout
        assert "ImportError" in result.stderr
        assert refused(result.stderr), result.stderr
    else:
        assert lines[0] == "SUB 0"
        assert lines[1].startswith("MAIN refused:")
        assert refused(lines[1]), lines[1]
