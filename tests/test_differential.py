"""Differential tests: the module against the pure-Python model in reference_model.

Random dictionaries over a small alphabet (so that words overlap and share
prefixes), values of every kind the conversions meet, sentences with astral
characters and lone surrogates, and random HMM models.  Every outcome must match
the model: routes and paths, exceptions (type and message), the order in which
the call runs the values' Python hooks, and Viterbi scores to the bit.

Inputs are drawn as plain-data recipes and built into objects separately for the
module and for the model, so the two never share a mutable object.  The HMM side
runs in a worker process that forks one child per model, because the model cache
lives once per process.

TESSERA_FUZZ_EXAMPLES=N runs every property with N examples instead of the
CI-sized defaults.  This file doubles as the worker's script (--hmm-worker).
"""
import math
import os
import pickle
import subprocess
import sys
import traceback

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import reference_model as model

import tessera_next_forge as forge


def fuzz(default_examples):
    examples = int(os.environ.get("TESSERA_FUZZ_EXAMPLES") or default_examples)
    return settings(
        max_examples=examples,
        deadline=None,
        database=None,
        suppress_health_check=list(HealthCheck),
    )


# --------------------------------------------------------------------------
# Values with hooks.  Every hook call is recorded in CALLS as (hook, tag); tags
# follow build order, so the module's and the model's records are comparable.
# --------------------------------------------------------------------------

CALLS = []


class TypeErrorSub(TypeError):
    """A TypeError subclass: passes unchanged where an exact one is reworded."""


_EXCEPTIONS = {"ValueError": ValueError, "TypeError": TypeError, "TypeErrorSub": TypeErrorSub}


def _hook(name, tag, outcome):
    CALLS.append((name, tag))
    how, what = outcome
    if how == "raise":
        raise _EXCEPTIONS[what](f"{name} of #{tag}")
    return what


class IndexValue:
    def __init__(self, tag, index):
        self.tag, self.index = tag, index

    def __index__(self):
        return _hook("__index__", self.tag, self.index)

    def __repr__(self):
        return f"IndexValue#{self.tag}({self.index})"


class FloatValue:
    def __init__(self, tag, real):
        self.tag, self.real = tag, real

    def __float__(self):
        return _hook("__float__", self.tag, self.real)

    def __repr__(self):
        return f"FloatValue#{self.tag}({self.real})"


class NumberValue(IndexValue):
    def __init__(self, tag, index, real):
        super().__init__(tag, index)
        self.real = real

    def __float__(self):
        return _hook("__float__", self.tag, self.real)

    def __repr__(self):
        return f"NumberValue#{self.tag}({self.index}, {self.real})"


class TruthValue:
    """No number hooks: only its truth value decides."""

    def __init__(self, tag, truth):
        self.tag, self.truth = tag, truth

    def __bool__(self):
        return _hook("__bool__", self.tag, self.truth)

    def __repr__(self):
        return f"TruthValue#{self.tag}({self.truth})"


class FloatSub(float):
    """Its stored value counts; the overrides must never be called."""

    def __float__(self):
        CALLS.append(("FloatSub.__float__", None))
        return 0.0

    def __index__(self):
        CALLS.append(("FloatSub.__index__", None))
        return 0


class IntSub(int):
    """Its stored value counts; the overrides must never be called."""

    def __index__(self):
        CALLS.append(("IntSub.__index__", None))
        return 0

    def __float__(self):
        CALLS.append(("IntSub.__float__", None))
        return 0.0

    def __bool__(self):
        CALLS.append(("IntSub.__bool__", None))
        return False


class EqKey(str):
    """A key whose comparison with an equal-hashed lookup key runs Python."""

    __hash__ = str.__hash__

    def __new__(cls, text, tag, raises):
        key = super().__new__(cls, text)
        key.tag, key.raises = tag, raises
        return key

    def __eq__(self, other):
        return _hook("__eq__", self.tag, ("raise", "ValueError") if self.raises
                     else ("return", str.__eq__(self, other)))

    def __ne__(self, other):
        return not self.__eq__(other)


class LookupDict(dict):
    """A dict subclass whose own lookups must never be consulted."""

    def __getitem__(self, key):
        CALLS.append(("LookupDict.__getitem__", key))
        return 1

    def __missing__(self, key):
        CALLS.append(("LookupDict.__missing__", key))
        return 1

    def get(self, key, default=None):
        CALLS.append(("LookupDict.get", key))
        return 1


class RecordingList(list):
    """A route whose append is overridden; it raises after `limit` calls."""

    def __init__(self, limit):
        super().__init__()
        self.limit = limit

    def append(self, item):
        CALLS.append(("append", item))
        if self.limit is not None and len(self) >= self.limit:
            raise ValueError("append refused")
        super().append(item)


class Builder:
    """Turns recipes (plain data) into fresh objects with numbered hooks."""

    def __init__(self):
        self.tags = 0

    def _tag(self):
        self.tags += 1
        return self.tags

    def value(self, recipe):
        kind, *args = recipe
        if kind == "plain":
            return args[0]
        if kind == "index":
            return IndexValue(self._tag(), args[0])
        if kind == "float_hook":
            return FloatValue(self._tag(), args[0])
        if kind == "number":
            return NumberValue(self._tag(), args[0], args[1])
        if kind == "truth":
            return TruthValue(self._tag(), args[0])
        if kind == "float_sub":
            return FloatSub(args[0])
        if kind == "int_sub":
            return IntSub(args[0])
        if kind == "dict":
            return self.mapping(args[0])
        raise AssertionError(recipe)

    def key(self, recipe):
        kind, text = recipe
        if kind == "str":
            return text
        if kind in ("eq", "eq_raises"):
            return EqKey(text, self._tag(), kind == "eq_raises")
        if kind == "int":
            return int(text)
        raise AssertionError(recipe)

    def mapping(self, entries, kind="dict"):
        result = LookupDict() if kind == "lookup_dict" else {}
        for key, value in entries:
            dict.__setitem__(result, self.key(key), self.value(value))
        return result

    def route(self, recipe):
        kind, arg = recipe
        return RecordingList(arg) if kind == "recording" else list(arg)


def outcome(call):
    """What a call did: its result or its exception, and the hooks it ran."""
    del CALLS[:]
    try:
        result = ("ok", call())
    except Exception as exc:  # noqa: BLE001 - every exception is an outcome
        cause = exc.__cause__
        result = ("raise", type(exc).__name__, str(exc),
                  None if cause is None else type(cause).__name__)
    return result, list(CALLS)


# --------------------------------------------------------------------------
# Strategies
# --------------------------------------------------------------------------

def weighted(*choices):
    """One of the (weight, strategy) choices, drawn with those relative weights
    (st.one_of merges repeated strategies, so repeating one does not weigh it).
    Shrinks towards the first choice."""
    pick = st.sampled_from([i for i, (weight, _) in enumerate(choices)
                            for _ in range(weight)])
    strategies = [strategy for _, strategy in choices]

    @st.composite
    def draw_weighted(draw):
        return draw(strategies[draw(pick)])

    return draw_weighted()


KEY_CHARS = "ab\u00e9\u4e2d\U0001F600"  # UTF-8 widths 1, 1, 2, 3 and 4
SENTENCE_CHARS = KEY_CHARS + "z"        # z is in no key
SURROGATE = "\ud800"

EDGE_INTS = [0, -1, -3, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1, 2**64 + 5]
EDGE_FLOATS = [0.0, -0.0, math.nan, math.inf, -math.inf, 2.5, -1.0, 3.0]
ints = st.one_of(st.integers(-3, 6), st.sampled_from(EDGE_INTS),
                 st.integers(-(2**66), 2**66))
floats = st.one_of(st.sampled_from(EDGE_FLOATS), st.floats())
raising = st.sampled_from([("raise", "ValueError"), ("raise", "TypeError"),
                           ("raise", "TypeErrorSub")])


def returns(values):
    return values.map(lambda v: ("return", v))


plain_values = st.one_of(
    st.sampled_from(EDGE_INTS + EDGE_FLOATS + [True, False, None, "", "7", "x"]),
    ints, floats,
).map(lambda v: ("plain", v))

hooked_values = st.one_of(
    st.tuples(st.just("index"),
              returns(ints) | returns(st.sampled_from([2.5, "7"])) | raising),
    st.tuples(st.just("float_hook"),
              returns(floats) | returns(st.sampled_from([1, "x"])) | raising),
    st.tuples(st.just("number"), returns(ints) | raising, returns(floats) | raising),
    # a raising truth test fails the dictionary route, so keep it rarer
    st.tuples(st.just("truth"), weighted((3, returns(st.booleans())), (1, raising))),
    st.tuples(st.just("float_sub"), floats),
    st.tuples(st.just("int_sub"), ints),
)

values = weighted((2, plain_values), (1, hooked_values))

# A raising __eq__ ends every call that looks its key up, so keep it rare.
key_kinds = st.sampled_from(["str"] * 40 + ["eq"] * 2 + ["eq_raises"])

# Small counts make many near-ties between routes, where the order of the
# floating-point operations decides.
counts = st.integers(1, 6).map(lambda v: ("plain", v))
word_values = weighted((3, counts), (2, values))


@st.composite
def route_cases(draw):
    """A frequency dict as (kind, [(key recipe, value recipe)]) in insertion
    order, and sentences made mostly of its words, so that long words are
    reached.  Most prefixes of a word are keys too (the dictionary scan stops
    at the first fragment that is none); often a run of keys a, aa, aaa...
    long enough to reach the 12-candidate limit, and sometimes a key that is
    no str or has no UTF-8 form."""
    words = draw(st.lists(st.text(st.sampled_from(KEY_CHARS), min_size=1, max_size=5),
                          min_size=1, max_size=8))
    texts = {}
    for word in words:
        for k in range(1, len(word) + 1):
            if (k == len(word) or draw(st.sampled_from([True] * 5 + [False]))) \
                    and word[:k] not in texts:
                texts[word[:k]] = (draw(key_kinds), draw(word_values))
    if draw(st.booleans()):
        run = draw(st.lists(weighted((19, counts), (1, values)), min_size=10, max_size=15))
        for k, value in enumerate(run, 1):
            texts.setdefault("a" * k, ("str", value))
        words.append("a" * len(run))
    entries = [((kind, text), value) for text, (kind, value) in texts.items()]
    if draw(st.sampled_from([False] * 9 + [True])):
        bad = draw(st.sampled_from([("int", "7"), ("str", "a" + SURROGATE)]))
        entries.insert(draw(st.integers(0, len(entries))), (bad, ("plain", 1)))
    kind = draw(st.sampled_from(["dict", "dict", "dict", "lookup_dict"]))

    chunk = weighted(
        (10, st.sampled_from(words)),
        (4, st.text(st.sampled_from(SENTENCE_CHARS), max_size=4)),
        (2, st.integers(10, 16).map(lambda k: "a" * k)),
        (1, st.just(SURROGATE)),
    )
    text = st.lists(chunk, min_size=1, max_size=6).map("".join)
    sentence = weighted((12, text), (1, st.sampled_from(["", b"ab", 5, None])))
    sentence_list = draw(st.lists(sentence.map(lambda s: ("plain", s)),
                                  min_size=1, max_size=4))
    return (kind, entries), sentence_list


# Mostly totals that give meaningful routes; a total that fails its
# conversion ends every call.
totals = weighted(
    (6, st.sampled_from([1, 10, 1e3, 60e6, 7.5]).map(lambda v: ("plain", v))),
    (1, st.sampled_from([0, -1, -0.0, math.nan, math.inf, 2**70, True])
     .map(lambda v: ("plain", v))),
    (1, values),
)

routes = weighted(
    (4, st.tuples(st.just("list"), st.lists(st.integers(0, 3), max_size=2))),
    (3, st.tuples(st.just("recording"), st.none())),
    (1, st.tuples(st.just("recording"), st.integers(0, 6))),  # append raises
)


# --------------------------------------------------------------------------
# Routes
# --------------------------------------------------------------------------

def dictionary_route_runs(call, freq, sentence_list, route, total):
    runs = []
    for sentence in sentence_list:
        builder = Builder()
        kind, entries = freq
        args = (builder.mapping(entries, kind), builder.value(sentence),
                builder.route(route), builder.value(total))
        result, calls = outcome(lambda: call(*args))
        runs.append((result, calls, list(args[2])))
    return runs


@fuzz(300)
@given(case=route_cases(), route=routes, total=totals)
def test_dictionary_route_matches_model(case, route, total):
    native = forge._get_DAG_and_calc
    freq, sentence_list = case
    expected = dictionary_route_runs(model.get_DAG_and_calc, freq, sentence_list,
                                     route, total)
    actual = dictionary_route_runs(native, freq, sentence_list, route, total)
    assert actual == expected


def trie_runs(cls, freq, total, sentence_list):
    builder = Builder()
    kind, entries = freq
    mapping, total = builder.mapping(entries, kind), builder.value(total)
    built, calls = outcome(lambda: cls(mapping, total))
    runs = [built if built[0] == "raise" else ("ok", "built"), calls]
    if built[0] == "ok":
        trie = built[1]
        for sentence in sentence_list:
            runs.append(outcome(lambda: trie.get_dag_and_calc(builder.value(sentence))))
    return runs


@fuzz(300)
@given(case=route_cases(), total=totals)
def test_trie_route_matches_model(case, total):
    native = forge.PrefixDict
    freq, sentence_list = case
    expected = trie_runs(model.PrefixDict, freq, total, sentence_list)
    actual = trie_runs(native, freq, total, sentence_list)
    assert actual == expected


# --------------------------------------------------------------------------
# HMM decoding, one forked child per model
# --------------------------------------------------------------------------

STATE_CHARS = "BMES"
OBS_CHARS = "xy\u00e9\U0001F600"
OBS_ALL = OBS_CHARS + "z"               # z is emitted by no state

log_probs = weighted(
    (8, st.sampled_from([-0.5, -1.0, -1.5, -2.0, 0.0])),  # ties
    (8, st.floats(-20.0, 0.0)),
    (1, st.sampled_from([math.nan, math.inf, -math.inf, model.MIN_LOG_PROB, 1e300, -1e300,
                         -1e84, 5e-324])),
).map(lambda v: ("plain", v))
hmm_values = weighted((16, log_probs), (1, values))
mostly = st.sampled_from([True] * 14 + [False])
rarely = st.sampled_from([False] * 8 + [True])

state_texts = weighted(
    (3, st.permutations(STATE_CHARS).map("".join)),
    # some of B, M, E and S: a predecessor or an end state may be missing
    (1, st.lists(st.sampled_from("BMESX"), unique=True, max_size=5).map("".join)),
    # extra characters (they take the predecessors of S) and repeated ones
    (1, st.lists(st.sampled_from("BMESX\U0001D505"), max_size=7).map("".join)),
)
# z is emitted by no state and makes every later position impossible, so it
# is rare.
obs_texts = weighted(
    (12, st.lists(st.sampled_from(OBS_CHARS * 5 + "z"), max_size=24).map("".join)),
    (1, st.text(st.sampled_from(OBS_ALL), max_size=3).map(lambda t: t + SURROGATE)),
)
# How a later call of the same process passes its arguments: the model's
# own, an unrelated (empty) model, a wrong argument type, or states that
# cannot be encoded.
call_variants = weighted((8, st.just("model")), (2, st.just("other")),
                         (1, st.just("bad_start")), (1, st.just("bad_states")))


@st.composite
def hmm_scenarios(draw):
    """A model (states, start_p, trans_p, emit_p) as recipes, and the calls
    made with it in one process: (obs, how the arguments are passed).
    Dictionaries hold most states (and sometimes a key that is no state), in
    random order.  Some scenarios carry one structural fault, which fails
    every build: an item that is no dict, an emission key that is no str or
    has no UTF-8 form, or a key whose __eq__ raises."""
    states = draw(state_texts)
    keys = list(dict.fromkeys(states + "q"))  # q is in no states text
    plain_keys = st.sampled_from(["str"] * 6 + ["eq"])

    def by_state(item):
        entries = []
        for char in draw(st.permutations(keys)):
            if draw(mostly):
                entries.append(((draw(plain_keys), char), item()))
        return entries

    def emit_row():
        entries = {}
        for char in draw(st.permutations(OBS_CHARS)):
            # a longer key counts by its first character, and a later key
            # with the same first character wins
            for suffix in draw(st.sampled_from([[""]] * 10 + [["", "y"], ["y", ""], ["y"]])):
                if draw(mostly):
                    entries[("str", char + suffix)] = draw(hmm_values)
        if draw(rarely):
            entries[("str", "")] = ("plain", -1.0)  # skipped
        return ("dict", list(entries.items()))

    start = by_state(lambda: draw(hmm_values))
    trans = by_state(lambda: ("dict", by_state(lambda: draw(hmm_values))))
    emit = by_state(emit_row)
    if draw(rarely):
        fault = draw(st.sampled_from(["trans_none", "emit_none", "emit_int_key",
                                      "emit_surrogate_key", "raising_eq"]))
        char = draw(st.sampled_from(keys))
        if fault == "trans_none":
            trans.append((("str", char), ("plain", None)))
        elif fault == "emit_none":
            emit.append((("str", char), ("plain", None)))
        elif fault == "raising_eq":
            start = [(("eq_raises", char), ("plain", -1.0))] + [
                entry for entry in start if entry[0][1] != char]
        else:
            bad = ("int", "3") if fault == "emit_int_key" else ("str", SURROGATE)
            emit.append((("str", char), ("dict", [(bad, ("plain", -1.0))])))
    first_obs = draw(obs_texts)
    later = draw(st.lists(st.tuples(obs_texts, call_variants), max_size=8))
    return (states, start, trans, emit), [(first_obs, "model")] + later


def hmm_runs(viterbi, scenario):
    """Outcomes of every call of a scenario, in one process."""
    (states, start, trans, emit), calls = scenario
    builder = Builder()
    model_args = (states, builder.mapping(start), builder.mapping(trans),
                  builder.mapping(emit))
    runs = []
    for obs, variant in calls:
        args = model_args
        if variant == "other":
            args = ("SEX", {}, {}, {})
        elif variant == "bad_start":
            args = (states, [], {}, {})
        elif variant == "bad_states":
            args = ("B" + SURROGATE, {}, {}, {})
        result, hooks = outcome(lambda: viterbi(obs, *args))
        if result[0] == "ok":
            probability, path = result[1]
            result = ("ok", probability.hex(), path)
        runs.append((result, hooks))
    return runs


def hmm_child(scenario):
    return {
        "expected": hmm_runs(model.HmmProcess().viterbi, scenario),
        "actual": hmm_runs(forge._viterbi, scenario),
    }


def hmm_worker_main():
    """Reads pickled scenarios from stdin; forks a child for each (so each
    starts with an empty model cache) and writes back its outcomes."""
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    while True:
        header = stdin.read(8)
        if len(header) < 8:
            return
        request = stdin.read(int.from_bytes(header, "little"))
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            try:
                reply = ("done", hmm_child(pickle.loads(request)))
            except BaseException:  # noqa: BLE001 - reported to the test
                reply = ("error", traceback.format_exc())
            with os.fdopen(write_end, "wb") as pipe:
                pipe.write(pickle.dumps(reply))
            os._exit(0)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            payload = pipe.read()
        _, status = os.waitpid(pid, 0)
        if not payload:
            payload = pickle.dumps(("crash", status))
        stdout.write(len(payload).to_bytes(8, "little") + payload)
        stdout.flush()


class HmmWorker:
    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--hmm-worker"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def run(self, scenario):
        request = pickle.dumps(scenario)
        self.process.stdin.write(len(request).to_bytes(8, "little") + request)
        self.process.stdin.flush()
        header = self.process.stdout.read(8)
        assert len(header) == 8, "the HMM worker died"
        return pickle.loads(self.process.stdout.read(int.from_bytes(header, "little")))

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


@pytest.fixture(scope="module")
def hmm_worker():
    if not hasattr(os, "fork"):
        pytest.skip("needs os.fork")
    worker = HmmWorker()
    yield worker
    worker.close()


@fuzz(150)
@given(scenario=hmm_scenarios())
def test_viterbi_matches_model(hmm_worker, scenario):
    status, reply = hmm_worker.run(scenario)
    assert status != "crash", f"the child died with wait status {reply}"
    assert status == "done", reply
    for number, (actual, expected) in enumerate(zip(reply["actual"], reply["expected"])):
        assert actual == expected, f"call {number} of {scenario[1]}"


if __name__ == "__main__" and sys.argv[1:] == ["--hmm-worker"]:
    hmm_worker_main()
