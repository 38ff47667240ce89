"""The module object: identity across imports, members and their metadata,
the exported symbols and the refusal of subinterpreters."""
import shutil
import subprocess
import sys

import pytest

import tessera_next_forge as tnf
from children import run_child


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
def test_only_one_interpreter_gets_the_module(main_first):
    result = run_child(SUBINTERPRETER_IMPORT.format(main_first=main_first), timeout=120)
    if "NO_TESTCAPI" in result.stdout:
        pytest.skip("interpreter built without _testcapi")
    lines = result.stdout.splitlines()
    if main_first or lines[0] == "SUB -1":
        # Some versions run the init entry in the main interpreter first, which
        # then owns the module even when a subinterpreter imports it first.
        assert lines == ["SUB -1", "MAIN [0, 1, 0]"], result.stdout
        assert "ImportError" in result.stderr
        assert "do not yet support subinterpreters" in result.stderr
    else:
        assert lines[0] == "SUB 0"
        assert lines[1].startswith("MAIN refused:")
        assert "do not yet support subinterpreters" in lines[1]
