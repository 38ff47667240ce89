"""The installed type stubs, as a type checker sees them.

mypy runs on the installed package from a scratch folder, so it can only find
the stubs that the wheel put beside the module. One script uses every member
the way the README does and must check clean under --strict; another holds
one misuse a line, each of which must be flagged on its own line. The stubs'
parameter names are held to the module's own text signatures.
"""

import ast
import importlib.util
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import tessera_next_forge as forge

CLEAN = '''\
from typing import Iterator

import tessera_next_forge as forge

freq = {"研究": 50, "研究生": 20, "生命": 40, "命": 5, "起源": 30,
        "研": 3, "究": 1, "生": 10, "起": 8, "源": 2}
total = sum(freq.values())

route: list[int] = []
forge._get_DAG_and_calc(freq, "研究生命起源", route, total)
forge._get_DAG_and_calc(freq=freq, sentence="研究", route=route, total=float(total))

trie = forge.PrefixDict(freq, total)
trie_route: list[int] = trie.get_dag_and_calc("研究生命起源")
forge.PrefixDict(freq=freq, total=1e6).get_dag_and_calc(sentence="生命")


def words(sentence: str, route: list[int]) -> Iterator[str]:
    i = 0
    while i < len(sentence):
        yield sentence[i:route[i] + 1]
        i = route[i] + 1


print(list(words("研究生命起源", trie_route)))

start_p = {"B": -0.26, "E": -3.14e100, "M": -3.14e100, "S": -1.47}
trans_p = {"B": {"E": -0.51, "M": -0.92}, "E": {"B": -0.59, "S": -0.81},
           "M": {"E": -0.33, "M": -1.26}, "S": {"B": -0.72, "S": -0.67}}
emit_p = {"B": {"研": -1.0}, "E": {"究": -1.0}, "M": {}, "S": {"生": -2.0}}
score: float
path: list[str]
score, path = forge._viterbi("研究", "BMES", start_p, trans_p, emit_p)

members: list[str] = forge.__all__
'''

# (misuse, part of mypy's error for it); each goes on a line of its own.
MISUSES = [
    ('forge.PrefixDict({"a": 1}, 1).get_dag_and_calc(b"a")', "[arg-type]"),
    ('forge.PrefixDict({1: 1}, 1)', "[dict-item]"),
    ('forge.PrefixDict({"a": 1}, "10")', "[arg-type]"),
    ('forge._get_DAG_and_calc({"a": 1}, "a", (), 1)', "[arg-type]"),
    ('forge._get_DAG_and_calc({"a": 1}, "a", [], 1).append', "[func-returns-value]"),
    ('forge._viterbi("a", "BMES", {}, {"B": 1.0}, {})', "[dict-item]"),
    ('s: str = forge._viterbi("a", "BMES", {}, {}, {})[0]', "[assignment]"),
    ('class Mine(forge.PrefixDict): pass', "final class"),
    ('forge.PrefixDict({}, 1).missing_method()', "[attr-defined]"),
]


@pytest.fixture(scope="module")
def mypy_output(tmp_path_factory):
    folder = tmp_path_factory.mktemp("typing")
    (folder / "clean.py").write_text(CLEAN, encoding="utf-8")
    misuse = "import tessera_next_forge as forge\n" + "".join(line + "\n" for line, _ in MISUSES)
    (folder / "misuse.py").write_text(misuse, encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--show-error-codes", "--no-error-summary",
         "--cache-dir", str(folder / "cache"), "clean.py", "misuse.py"],
        cwd=folder, env=env, capture_output=True, text=True, timeout=600,
    )
    assert "No module named mypy" not in result.stderr, "mypy comes with the test extra"
    return result.stdout


def errors_in(output, filename):
    return [line for line in output.splitlines() if line.startswith(filename + ":")]


def test_readme_usage_checks_clean_under_strict(mypy_output):
    assert errors_in(mypy_output, "clean.py") == [], mypy_output


@pytest.mark.parametrize("lineno, misuse, expected",
                         [(n, line, expected) for n, (line, expected) in enumerate(MISUSES, 2)],
                         ids=[line for line, _ in MISUSES])
def test_misuse_is_flagged(mypy_output, lineno, misuse, expected):
    flagged = [line for line in errors_in(mypy_output, "misuse.py")
               if line.startswith(f"misuse.py:{lineno}: error: ") and expected in line]
    assert flagged, f"line {lineno} ({misuse}) not flagged with {expected!r}:\n{mypy_output}"


def stub_parameters():
    """{qualified name: parameter names} of every function in the installed stubs."""
    path = os.path.join(os.path.dirname(forge.__file__), "tessera_next_forge-stubs", "__init__.pyi")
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


@pytest.mark.parametrize("stub_name, member, receiver", [
    ("_get_DAG_and_calc", forge._get_DAG_and_calc, []),
    ("_viterbi", forge._viterbi, []),
    ("PrefixDict.__new__", forge.PrefixDict, ["cls"]),
    ("PrefixDict.get_dag_and_calc", forge.PrefixDict.get_dag_and_calc, []),
])
def test_stub_parameters_match_the_text_signatures(stub_name, member, receiver):
    names = list(inspect.signature(member).parameters)
    assert stub_parameters()[stub_name] == receiver + names


# The package itself checks clean under --strict, as a user's mypy sees it
# installed (through its py.typed marker). The neural tier imports torch,
# transformers, onnx, onnxruntime and numpy only inside the functions that
# need them, and they come with the `neural` extra: where they are not
# installed, their names are taken as Any, and the tier's own code is still
# checked.
NEURAL_EXTRA = ("torch", "transformers", "onnx", "onnxruntime", "numpy")


def test_package_checks_clean_under_strict(tmp_path):
    missing = [name for name in NEURAL_EXTRA if importlib.util.find_spec(name) is None]
    config = "[mypy]\n"
    if missing:
        config += (f"\n[mypy-{','.join(f'{name}.*' for name in missing)}]\n"
                   "ignore_missing_imports = True\n")
    (tmp_path / "mypy.ini").write_text(config, encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--show-error-codes", "--config-file",
         "mypy.ini", "--cache-dir", str(tmp_path / "cache"), "-p", "tessera_segment"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600,
    )
    assert "No module named mypy" not in result.stderr, "mypy comes with the test extra"
    assert result.returncode == 0 and "Success" in result.stdout, result.stdout + result.stderr
