"""Model intake and the process-wide model cache of _viterbi.

What a call sees depends on whether the cache of its process is filled, so each
scenario runs as a script in a fresh interpreter (run_fresh). A script leaves
its observations in `out`, built with `call`, which records a result as
("ok", score.hex(), path) and a raised exception as (type name, message).
"""
import ast
import os
import textwrap

import pytest

from children import run_child
from reference_model import MIN_LOG_PROB

MIN_HEX = MIN_LOG_PROB.hex()

PRELUDE = '''
import threading, time
import tessera_next_forge as forge
from hooks import Floaty, Index, Successive

def call(*args, **kwargs):
    try:
        score, path = forge._viterbi(*args, **kwargs)
    except Exception as exc:
        return (type(exc).__name__, str(exc))
    return ("ok", score.hex(), path)

# One state S that emits x with log-probability 0.0: decoding "x" gives the
# start value, decoding "xx" adds the S -> S transition.
def single_state(start=0.0, trans=0.0, emit=0.0):
    return ("S", {"S": start}, {"S": {"S": trans}}, {"S": {"x": emit}})

class FloatSub(float):
    pass
'''


def run_fresh(body, env=None):
    """Runs PRELUDE + `body` in a new interpreter; returns the value of `out`."""
    code = PRELUDE + textwrap.dedent(body) + "\nprint(repr(out))\n"
    done = run_child(code, timeout=120, env=env)
    return ast.literal_eval(done.stdout.splitlines()[-1])


def ok(score, path):
    return ("ok", float(score).hex(), path)


# --------------------------------------------------------------------------
# Intake rules, each seen through the first (cache-filling) call
# --------------------------------------------------------------------------

@pytest.mark.parametrize(
    "value, expected",
    [
        ("-0.25", -0.25),
        ("2", 2.0),
        ("-1", -1.0),
        ("True", 1.0),
        ("FloatSub(-0.75)", -0.75),
        ("Floaty(-1.0)", -1.0),
        ("Index(3)", 3.0),
        ("'x'", MIN_LOG_PROB),
        ("None", MIN_LOG_PROB),
        ("Floaty(ValueError)", MIN_LOG_PROB),
        ("2 ** 2000", MIN_LOG_PROB),
    ],
)
def test_value_rule(value, expected):
    assert run_fresh(f"out = call('x', *single_state(start={value}))") == ok(expected, ["S"])


@pytest.mark.parametrize(
    "states, obs, expected",
    [
        # The last state is S's number if it scores above E's, else E's; a
        # character that is no state counts as state 0, and the repeated one
        # as its later copy, which scores higher.
        ("SS", "x", -1.0),
        ("EE", "x", -1.0),
        # Both copies of S take the later copy as their predecessor:
        # (-1.0 - 0.5) + 0.0, where the earlier copy would give -5.5.
        ("SS", "xx", -1.5),
    ],
)
def test_repeated_state_character_stands_for_its_last_occurrence(states, obs, expected):
    # Each copy is a state of its own, converted in order: the earlier copy
    # starts at -5.0, the later at -1.0.
    out = run_fresh(
        f"""
        start = Successive(-5.0, -1.0)
        c = {states[0]!r}
        result = call({obs!r}, {states!r}, {{c: start}}, {{c: {{c: -0.5}}}}, {{c: {{"x": 0.0}}}})
        out = [result, start.conversions]
        """
    )
    assert out == [ok(expected, [states[0]] * len(obs)), 2]


@pytest.mark.parametrize(
    "trans, emit, expected",
    [
        # ((start + emit) + trans) + emit = ((-1.0 - 0.25) - 0.5) - 0.25
        ("Floaty(-0.5)", "FloatSub(-0.25)", -2.0),
        # An unreadable transition or emission is MIN_LOG_PROB, so no candidate
        # at the second position exceeds it.
        ("'bad'", "0.0", MIN_LOG_PROB),
        ("0.0", "None", MIN_LOG_PROB),
    ],
)
def test_value_rule_applies_to_transitions_and_emissions(trans, emit, expected):
    out = run_fresh(f"out = call('xx', *single_state(start=-1.0, trans={trans}, emit={emit}))")
    assert out == ok(expected, ["S", "S"])


def test_absent_entries_raise_nothing():
    out = run_fresh(
        """
        # No row for any state in trans_p, no emissions but those of S.
        out = call("xx", "BMES", {"B": -0.5, "S": -1.0}, {}, {"S": {"x": -1.0}})
        """
    )
    assert out == ("ok", MIN_HEX, ["M", "E"])


@pytest.mark.parametrize(
    "trans_p, emit_p, message",
    [
        ("{'S': None}", "{}", "'NoneType' object cannot be converted to 'PyDict'"),
        ("{}", "{'S': [1]}", "'list' object cannot be converted to 'PyDict'"),
        ("{}", "{'S': {1: 0.0}}", "'int' object cannot be converted to 'PyString'"),
    ],
)
def test_structural_faults_name_no_argument_and_leave_cache_empty(trans_p, emit_p, message):
    out = run_fresh(
        f"""
        out = [call("x", "S", {{"S": -1.0}}, {trans_p}, {emit_p}),
               call("x", *single_state(start=-2.0)),
               call("x", *single_state(start=-3.0))]
        """
    )
    assert out == [("TypeError", message), ok(-2.0, ["S"]), ok(-2.0, ["S"])]


@pytest.mark.parametrize(
    "emissions, score",
    [
        ("{'ab': -1.0, 'a': -2.0}", -2.0),  # first character only, later item wins
        ("{'a': -2.0, 'ab': -1.0}", -1.0),
        ("{'': Floaty(ValueError), 'a': -1.0}", -1.0),  # empty key skipped, value untouched
    ],
)
def test_emission_keys(emissions, score):
    out = run_fresh(f"out = call('a', 'S', {{'S': 0.0}}, {{}}, {{'S': {emissions}}})")
    assert out == ok(score, ["S"])


def test_emission_key_without_utf8_form():
    out = run_fresh(
        """
        out = [call("x", "S", {}, {}, {"S": {"a\\ud800": 0.0}}),
               call("x", *single_state(start=-2.0))]
        """
    )
    assert out[0][0] == "UnicodeEncodeError"
    assert out[1] == ok(-2.0, ["S"])


class_defs = """
class Defaulting(dict):
    def __getitem__(self, key):
        return 0.0
    def __missing__(self, key):
        return 0.0

class RaisingKey:
    def __hash__(self):
        return hash("S")
    def __eq__(self, other):
        raise LookupError("compared")
"""


@pytest.mark.parametrize(
    "start_p, outcome",
    [
        # Neither __getitem__ nor __missing__ is asked: S has no start.
        ("Defaulting()", ("ok", MIN_HEX, ["S"])),
        # A stored key's __eq__ raising ends the build with its exception.
        ("{RaisingKey(): 0.0}", ("LookupError", "compared")),
    ],
)
def test_lookups_use_the_dicts_own_table(start_p, outcome):
    out = run_fresh(
        class_defs
        + f"""
out = [call("x", "S", {start_p}, {{}}, {{"S": {{"x": 0.0}}}}),
       call("x", *single_state(start=-2.0))]
"""
    )
    stored = ("ok", MIN_HEX, ["S"]) if outcome[0] == "ok" else ok(-2.0, ["S"])
    assert out == [outcome, stored]


# --------------------------------------------------------------------------
# Life cycle of the cache
# --------------------------------------------------------------------------

def test_first_model_is_kept_and_arguments_are_still_checked():
    out = run_fresh(
        """
        out = [
            call("x", *single_state(start=-2.0)),
            # Another model entirely: decoded with the stored one.
            call("xx", "BMES", {}, {}, {}),
            call("x", *single_state(start=-9.0)),
            call("x", "S", [], {}, {}),
            call("x", "S", {}, {}, None),
            call(5, "S", {}, {}, {}),
            call("x", b"S", {}, {}, {}),
            call("x\\udfff", "S", {}, {}, {})[0],
            call("x", "S\\udfff", {}, {}, {})[0],
            call(obs="x", emit_p={}, trans_p={}, start_p={}, states=""),
        ]
        """
    )
    assert out == [
        ok(-2.0, ["S"]),
        ok(-2.0, ["S", "S"]),
        ok(-2.0, ["S"]),
        ("TypeError", "argument 'start_p': 'list' object cannot be converted to 'PyDict'"),
        ("TypeError", "argument 'emit_p': 'NoneType' object cannot be converted to 'PyDict'"),
        ("TypeError", "argument 'obs': 'int' object cannot be converted to 'PyString'"),
        ("TypeError", "argument 'states': 'bytes' object cannot be converted to 'PyString'"),
        "UnicodeEncodeError",
        "UnicodeEncodeError",
        ok(-2.0, ["S"]),
    ]


@pytest.mark.parametrize(
    "body, expected",
    [
        pytest.param(
            'out = [call("", *single_state(start=-2.0)), call("x", "", {}, {}, {})]',
            [ok(0.0, []), ok(-2.0, ["S"])],
            id="empty-obs-still-stores",
        ),
        pytest.param(
            'out = [call("x", "", {}, {}, {}), call("x", *single_state())]',
            [ok(0.0, []), ok(0.0, [])],
            id="no-states-stored-for-good",
        ),
    ],
)
def test_first_call_edges(body, expected):
    assert run_fresh(body) == expected


@pytest.mark.skipif(
    not os.path.exists("/proc/sys/vm/overcommit_memory")
    or open("/proc/sys/vm/overcommit_memory").read().strip() == "1",
    reason="needs an allocator that refuses a 128 GiB request",
)
def test_model_too_large_raises_memory_error():
    # 2**17 states need a 2**34-entry transition block (128 GiB).
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
    out = run_fresh(
        """
        out = [call("x", "S" * 2 ** 17, {}, {}, {}), call("x", *single_state(start=-2.0))]
        """,
        env=env,
    )
    assert out == [("MemoryError", ""), ok(-2.0, ["S"])]


# --------------------------------------------------------------------------
# Builds that run Python code: re-entrancy, threads, mutation
# --------------------------------------------------------------------------

def test_reentrant_call_stores_first_and_outer_call_uses_its_model():
    out = run_fresh(
        """
        inner = []

        class Reenter:
            def __float__(self):
                if not inner:
                    inner.append(call("x", *single_state(start=-5.0)))
                return -1.0

        outer = call("x", *single_state(start=Reenter()))
        out = [inner[0], outer, call("x", *single_state(start=-7.0))]
        """
    )
    assert out == [ok(-5.0, ["S"])] * 3


def test_two_threads_building_at_once_agree_on_one_model():
    out = run_fresh(
        """
        meet = threading.Barrier(2, timeout=60)
        met = []

        class Yielding:
            # The start value is the first one a build converts: there both
            # threads wait for each other, so both builds are under way at
            # once; every later conversion offers the other thread a turn.
            def __init__(self, value, rendezvous=False):
                self.value = value
                self.rendezvous = rendezvous
            def __float__(self):
                if self.rendezvous:
                    meet.wait()
                    met.append(threading.current_thread().name)
                time.sleep(0)
                return self.value

        def model(start):
            emissions = {chr(0x4E00 + i): Yielding(-1.0) for i in range(200)}
            emissions["x"] = Yielding(0.0)
            return ("S", {"S": Yielding(start, rendezvous=True)}, {}, {"S": emissions})

        results = {}

        def build(name, start):
            results[name] = call("x", *model(start))

        threads = [threading.Thread(target=build, name=n, args=(n, s))
                   for n, s in (("a", -1.0), ("b", -2.0))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        out = [results["a"], results["b"], call("x", "S", {}, {}, {}), sorted(met)]
        """
    )
    a, b, later, met = out
    assert met == ["a", "b"], "the two builds did not overlap"
    assert a == b == later
    assert a in (ok(-1.0, ["S"]), ok(-2.0, ["S"]))
