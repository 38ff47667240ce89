"""Lenient conversions hide only ordinary failures.

A value that does not convert has a meaning of its own (a word test that falls
through to the truth value, a frequency of 0, a probability of MIN_LOG_PROB, a
fallback type name or message), and its exception is dropped. That holds for an
ordinary failure, an Exception other than MemoryError. Exhausted memory and the
exceptions outside Exception (KeyboardInterrupt, SystemExit, a caller's own
BaseException subclass) are the truth about the call: they end it, as the very
object that was raised, and leave nothing behind (no PrefixDict, no stored
model, no route entries).

_viterbi's model cache starts empty only in a new process, so its stages run
in fresh children. The fallback name and text that an ordinary failure gives
in a type-mismatch or argument-error message are with those messages, in
test_binding.py.
"""
import ast
import textwrap

import pytest

import tessera_next_forge as forge
from children import run_child
from hooks import Floaty, Halt, Index, Successive

FATAL = [KeyboardInterrupt, SystemExit, MemoryError, Halt]
ORDINARY = [ValueError, OverflowError, TypeError]


def route_of(freq, total=10.0):
    route = []
    forge._get_DAG_and_calc(freq, "ab", route, total)
    return route


def trie_route_of(freq, total=10.0):
    return forge.PrefixDict(freq, total).get_dag_and_calc("ab")


class Unprintable:
    """An exception argument whose str() raises `exc`."""

    def __init__(self, exc):
        self.exc = exc

    def __str__(self):
        raise self.exc


def nameless(exc):
    """An object whose type's __qualname__ raises `exc`."""
    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__qualname__":
                raise exc
            return super().__getattribute__(name)
    return Meta("Nameless", (), {})()


# stage: (call with the hook `h` that raises exc, the same call with the value
# that the fallback stands for in place of the hook)
STAGES = {
    "word test, as int": (lambda h: route_of({"a": 1, "ab": Index(h), "b": 1}),
                          lambda: route_of({"a": 1, "ab": True, "b": 1})),
    "word test, as float": (lambda h: route_of({"a": 1, "ab": Floaty(h), "b": 1}),
                            lambda: route_of({"a": 1, "ab": True, "b": 1})),
    "second lookup, as int": (lambda h: route_of({"a": 1, "ab": Successive(5, h), "b": 1}),
                              lambda: route_of({"a": 1, "ab": 1, "b": 1})),
    "trie value": (lambda h: trie_route_of({"ab": Index(h), "a": 1, "b": 1}),
                   lambda: trie_route_of({"ab": 0, "a": 1, "b": 1})),
}


@pytest.mark.parametrize("kind", FATAL, ids=lambda k: k.__name__)
@pytest.mark.parametrize("stage", STAGES)
def test_fatal_exception_ends_the_call_as_the_same_object(stage, kind):
    faulty, _ = STAGES[stage]
    exc = kind()
    with pytest.raises(BaseException) as raised:
        faulty(exc)
    assert raised.value is exc
    # Nothing was left behind that the next call could see.
    assert faulty(5) == [1, 1, 0]


@pytest.mark.parametrize("kind", ORDINARY, ids=lambda k: k.__name__)
@pytest.mark.parametrize("stage", STAGES)
def test_ordinary_failure_takes_the_fallback(stage, kind):
    faulty, fallback = STAGES[stage]
    assert faulty(kind("ordinary")) == fallback()


def test_route_keeps_nothing_of_a_call_cut_short():
    route = [7]
    with pytest.raises(Halt):
        forge._get_DAG_and_calc({"a": Successive(1, Halt())}, "a", route, 10.0)
    assert route == [7]


@pytest.mark.parametrize("kind", FATAL, ids=lambda k: k.__name__)
def test_fatal_exception_while_naming_a_type(kind):
    exc = kind()
    with pytest.raises(BaseException) as raised:
        forge.PrefixDict({}, 1).get_dag_and_calc(nameless(exc))
    assert raised.value is exc


@pytest.mark.parametrize("kind", FATAL, ids=lambda k: k.__name__)
def test_fatal_exception_while_rewording_an_argument_error(kind):
    exc = kind()
    with pytest.raises(BaseException) as raised:
        forge.PrefixDict({}, Floaty(TypeError(Unprintable(exc))))
    assert raised.value is exc


# --------------------------------------------------------------------------
# The first _viterbi: a build cut short stores nothing
# --------------------------------------------------------------------------

VITERBI = '''
import tessera_next_forge as forge
from hooks import Floaty, Halt

def model():
    start = {"B": -0.5, "S": -1.0}
    trans = {"B": {"E": -0.5}, "E": {"B": -0.5, "S": -0.5}, "S": {"B": -0.5, "S": -1.0}}
    emit = {"B": {"x": -1.0}, "E": {"x": -2.0}, "S": {"x": -3.0}}
    return start, trans, emit

def decode(start, trans, emit):
    return forge._viterbi("xx", "BES", start, trans, emit)
'''

SOUND = (-4.0, ["B", "E"])

# Where the hook goes in the model of VITERBI. Each of these values is on the
# only path through B: as MIN_LOG_PROB it leaves S, S at (-1 - 3) + (-1 - 3).
VITERBI_STAGES = {
    "start": "start['B']",
    "transition": "trans['B']['E']",
    "emission": "emit['B']['x']",
}
WITHOUT_B = (-8.0, ["S", "S"])


def run_viterbi(body):
    done = run_child(VITERBI + textwrap.dedent(body) + "\nprint(repr(out))\n", timeout=120)
    return ast.literal_eval(done.stdout.splitlines()[-1])


@pytest.mark.parametrize(
    "kind, ends_the_call, later",
    [(k.__name__, True, SOUND) for k in FATAL] + [(k.__name__, False, WITHOUT_B) for k in ORDINARY],
)
@pytest.mark.parametrize("stage", VITERBI_STAGES)
def test_first_viterbi_cut_short_stores_no_model(stage, kind, ends_the_call, later):
    out = run_viterbi(
        f"""
        exc = {kind}("hook")
        start, trans, emit = model()
        {VITERBI_STAGES[stage]} = Floaty(exc)
        try:
            first = decode(start, trans, emit)
            raised = False
        except BaseException as e:
            first = None
            raised = e is exc
        out = [raised, first, decode(*model())]
        """
    )
    # An ordinary failure is MIN_LOG_PROB, and the model with it is stored.
    assert out == ([True, None, later] if ends_the_call else [False, later, later])


def test_model_built_whole_stays_stored_when_the_result_cannot_be_made():
    out = run_viterbi(
        """
        import _testcapi
        if not hasattr(_testcapi, "set_nomemory"):
            out = "skip"
        else:
            # With float values and one-character states the build makes no
            # Python object (once the interpreter has made its one-character
            # strs, which 3.9 does on first use), so when every allocation
            # fails, the first to fail is one of the result's.
            start, trans, emit = model()
            [chr(ord(c)) for c in "BESx"]
            _testcapi.set_nomemory(0, 0)
            try:
                forge._viterbi("xx", "BES", start, trans, emit)
                raised = None
            except MemoryError:
                raised = "MemoryError"
            _testcapi.remove_mem_hooks()
            out = [raised, decode({}, {}, {})]
        """
    )
    if out == "skip":
        pytest.skip("_testcapi has no set_nomemory")
    assert out == ["MemoryError", SOUND]


# --------------------------------------------------------------------------
# Exhausted memory at any one allocation: MemoryError or the exact result
# --------------------------------------------------------------------------

NOMEMORY = '''
import sys, _testcapi
import tessera_next_forge as forge
from decimal import Decimal as D

if not hasattr(_testcapi, "set_nomemory"):
    print(repr("skip"))
    raise SystemExit(0)

class Idx:
    """An __index__ that allocates, as a caller's own conversion does."""
    def __init__(self, v):
        self.v = v
    def __index__(self):
        return int(str(self.v))

def model():
    start = {"B": D("-0.5"), "S": D("-1.0")}
    trans = {"B": {"E": D("-0.5")}, "E": {"B": D("-0.5"), "S": D("-0.5")},
             "S": {"B": D("-0.5"), "S": D("-1.0")}}
    emit = {"B": {"x": D("-1.0")}, "E": {"x": D("-2.0")}, "S": {"x": D("-3.0")}}
    return ("xx", "BES", start, trans, emit)

def trie(freq):
    return forge.PrefixDict(freq, 1000)

def route(freq):
    r = []
    forge._get_DAG_and_calc(freq, "ab", r, 1000)
    return r

def freq():
    return {"ab": Idx(100), "a": 1, "b": 1}

# The arguments are made before the one allocation is failed, so that it falls
# inside the module or the caller's conversions it runs.
calls = {
    "_viterbi": lambda: (lambda *args: forge._viterbi(*args), model()),
    "PrefixDict": lambda: (trie, (freq(),)),
    "_get_DAG_and_calc": lambda: (route, (freq(),)),
}
n = int(sys.argv[1]) if len(sys.argv) > 1 else N
outcomes = {}
for name, prepare in calls.items():
    call, args = prepare()
    _testcapi.set_nomemory(n, n + 1)
    try:
        made = call(*args)
        failed = None
    except MemoryError:
        failed = "MemoryError"
    except BaseException as e:
        failed = e
    _testcapi.remove_mem_hooks()
    if failed is None:
        made = made.get_dag_and_calc("ab") if name == "PrefixDict" else made
    elif failed != "MemoryError":
        made = f"{type(failed).__name__}: {failed}"
    else:
        made = failed
    outcomes[name] = made
outcomes["later _viterbi"] = forge._viterbi(*model())
outcomes["later PrefixDict"] = trie(freq()).get_dag_and_calc("ab")
print(repr(outcomes))
'''

EXACT = {
    "_viterbi": (-4.0, ["B", "E"]),
    "PrefixDict": [1, 1, 0],
    "_get_DAG_and_calc": [1, 1, 0],
}


@pytest.mark.parametrize("n", range(20))
def test_one_failed_allocation_gives_memory_error_or_the_exact_result(n):
    done = run_child(NOMEMORY.replace("else N", f"else {n}"), timeout=120)
    outcomes = ast.literal_eval(done.stdout.splitlines()[-1])
    if outcomes == "skip":
        pytest.skip("_testcapi has no set_nomemory")
    for name, exact in EXACT.items():
        assert outcomes[name] in ("MemoryError", exact), name
    # The cache and new objects are exact once memory is back.
    assert outcomes["later _viterbi"] == EXACT["_viterbi"]
    assert outcomes["later PrefixDict"] == EXACT["PrefixDict"]


# --------------------------------------------------------------------------
# Ctrl-C inside a caller's conversion
# --------------------------------------------------------------------------

def test_ctrl_c_during_a_conversion_raises_keyboard_interrupt():
    done = run_child(
        """
        import os, signal
        import tessera_next_forge as forge
        # A shell's background job starts with Ctrl-C ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)

        class Slow:
            def _interrupted(self):
                os.kill(os.getpid(), signal.SIGINT)
                [0 for _ in range(100)]  # the handler runs in here
                return 5
            __index__ = __float__ = _interrupted

        def interrupted(call):
            try:
                call()
            except KeyboardInterrupt:
                return "KeyboardInterrupt"
            return "returned"

        out = [
            interrupted(lambda: forge.PrefixDict({"ab": Slow(), "a": 1}, 10)),
            interrupted(lambda: forge._get_DAG_and_calc({"ab": Slow(), "a": 1}, "ab", [], 10)),
            interrupted(lambda: forge._viterbi("x", "BES", {"S": Slow()}, {}, {})),
            forge._viterbi("x", "BES", {"S": -0.5}, {}, {"S": {"x": -1.0}}),
        ]
        print(repr(out))
        """,
        timeout=120,
    )
    out = ast.literal_eval(done.stdout.splitlines()[-1])
    assert out == ["KeyboardInterrupt"] * 3 + [(-1.5, ["S"])]
