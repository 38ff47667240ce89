"""The module object: identity across imports, members and their metadata,
the exported symbols and the refusal of subinterpreters."""
import ctypes
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

import tessera_next_forge as forge
from children import run_child


def test_reimport_returns_same_module_with_attributes_kept():
    forge.attribute_set_meanwhile = 42
    try:
        del sys.modules["tessera_next_forge"]
        import tessera_next_forge as again

        assert again is forge
        assert again.attribute_set_meanwhile == 42
    finally:
        sys.modules["tessera_next_forge"] = forge
        del forge.attribute_set_meanwhile


def test_module_attributes():
    assert forge.__name__ == "tessera_next_forge"
    assert forge.__doc__ == ""
    assert type(forge.__all__) is list
    assert forge.__all__ == ["PrefixDict", "_get_DAG_and_calc", "_viterbi"]
    for name in forge.__all__:
        assert hasattr(forge, name)


@pytest.mark.parametrize(
    "name, signature",
    [
        ("_get_DAG_and_calc", "(freq, sentence, route, total)"),
        ("_viterbi", "(obs, states, start_p, trans_p, emit_p)"),
    ],
)
def test_function_metadata(name, signature):
    f = getattr(forge, name)
    assert f.__text_signature__ == signature
    assert f.__doc__ is None
    assert f.__module__ == "tessera_next_forge"
    # A METH_STATIC function would report no __self__ and receive none.
    assert f.__self__ is forge
    assert f.__name__ == name


def method_flags(function):
    """The ml_flags of a built-in function's PyMethodDef, read through
    CPython's layouts: the function object holds the definition's address
    right after its object header, and the definition holds its name and
    function pointers, then the flags."""
    definition = ctypes.c_void_p.from_address(id(function) + object.__basicsize__).value
    return ctypes.c_int.from_address(definition + 2 * ctypes.sizeof(ctypes.c_void_p)).value


@pytest.mark.parametrize(
    "get", [lambda: forge._get_DAG_and_calc, lambda: forge._viterbi,
            lambda: forge.PrefixDict({}, 1.0).get_dag_and_calc],
    ids=["_get_DAG_and_calc", "_viterbi", "get_dag_and_calc"],
)
def test_vector_calling_convention_with_keywords(get):
    METH_FASTCALL, METH_KEYWORDS = 0x80, 0x02
    assert method_flags(get()) == METH_FASTCALL | METH_KEYWORDS


def test_viterbi_binds_keywords_itself():
    # Without METH_KEYWORDS the interpreter refuses every keyword with its own
    # message; bound by the module, each keyword reaches its parameter, which
    # the first failing conversion names. Nothing here fills the model cache.
    with pytest.raises(TypeError) as info:
        forge._viterbi(emit_p={}, trans_p={}, start_p=[], states="S", obs="x")
    assert str(info.value) == "argument 'start_p': 'list' object cannot be converted to 'PyDict'"
    with pytest.raises(TypeError) as info:
        forge._viterbi("x", "S", {}, {}, Emit_p={})
    assert str(info.value) == "_viterbi() got an unexpected keyword argument 'Emit_p'"


def test_exports_only_the_init_entry():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run(
        [nm, "-D", "--defined-only", forge.__file__], capture_output=True, text=True, check=True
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
print("SUB", _testcapi.run_in_subinterp(
    "import tessera_next_forge as t; r = []; t._get_DAG_and_calc({{}}, 'ab', r, 1.0); "
    "assert r == [0, 1, 0], r"))
try:
    import tessera_next_forge
    r = []
    tessera_next_forge._get_DAG_and_calc({{}}, "ab", r, 1.0)
    print("MAIN", r)
except ImportError as e:
    print("MAIN refused:", e)
"""

# From 3.13 on, the interpreter runs an extension's init entry with the main
# interpreter active even when a subinterpreter imports it, so the main
# interpreter owns the module whichever imports first.
MAIN_RUNS_EVERY_INIT = sys.version_info >= (3, 13)
# A free-threaded interpreter refuses the subinterpreter before the init entry
# runs, so the subinterpreter never becomes the owner there either.
MAIN_ALWAYS_OWNS = MAIN_RUNS_EVERY_INIT or FREE_THREADED


@pytest.mark.parametrize("main_first", [True, False], ids=["main-first", "subinterpreter-first"])
def test_first_importing_interpreter_owns_the_module(main_first):
    result = run_child(SUBINTERPRETER_IMPORT.format(main_first=main_first), timeout=120)
    if "NO_TESTCAPI" in result.stdout:
        pytest.skip("interpreter built without _testcapi")
    shown = result.stdout + result.stderr
    lines = result.stdout.splitlines()
    if main_first or MAIN_ALWAYS_OWNS:
        assert lines == ["SUB -1", "MAIN [0, 1, 0]"], shown
        assert "ImportError" in result.stderr, shown
        assert refused(result.stderr), shown
    else:
        assert lines[0] == "SUB 0", shown
        assert lines[1].startswith("MAIN refused:"), shown
        assert refused(lines[1]), shown
