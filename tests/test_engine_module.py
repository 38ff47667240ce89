"""tessera_segment._engine as a module: where it lives, what it exports, and
that its import leaves the GIL off on free-threaded builds."""
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

import tessera_segment
from tessera_segment import _engine


def test_lives_inside_the_package_and_imports_once():
    assert os.path.dirname(_engine.__file__) == os.path.dirname(tessera_segment.__file__)
    assert _engine.__name__ == "tessera_segment._engine"
    import tessera_segment._engine as again
    assert again is _engine
    assert type(_engine.__all__) is list
    for name in _engine.__all__:
        assert getattr(_engine, name) is not None


def test_exports_only_its_init_entry():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", _engine.__file__],
                         capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == ["PyInit__engine"]


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"),
                    reason="the interpreter has a GIL anyway")
def test_import_keeps_the_gil_off():
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    child = subprocess.run(
        [sys.executable, "-W", "error", "-c",
         "import sys, tessera_segment._engine; print(sys._is_gil_enabled())"],
        capture_output=True, text=True, timeout=120, env=env)
    assert (child.returncode, child.stdout.strip()) == (0, "False"), child.stderr


def stub_parameters():
    """{qualified name: parameter names} of every function in the installed _engine.pyi."""
    import ast
    path = os.path.join(os.path.dirname(_engine.__file__), "_engine.pyi")
    with open(path, encoding="utf-8") as stub:
        tree = ast.parse(stub.read())
    found = {}
    for node in tree.body:
        members = node.body if isinstance(node, ast.ClassDef) else [node]
        for member in members:
            if isinstance(member, ast.FunctionDef):
                name = f"{node.name}.{member.name}" if member is not node else member.name
                found[name] = [a.arg for a in member.args.args]
    return found


def test_the_stubs_name_every_member_and_its_parameters():
    import inspect
    stubs = stub_parameters()
    for name in _engine.__all__:
        member = getattr(_engine, name)
        if isinstance(member, type):
            methods = [m for m in vars(member) if not m.startswith("_")
                       and callable(getattr(member, m))]
            for method in methods:
                names = list(inspect.signature(getattr(member, method)).parameters)
                assert stubs[f"{name}.{method}"] == names, (name, method)
            assert f"{name}.__new__" in stubs
        else:
            assert stubs[name] == list(inspect.signature(member).parameters), name
