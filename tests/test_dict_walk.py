"""A dict that changes while the module walks it.

Two walks read a caller's dict entry by entry and run Python code between
entries: PrefixDict's construction (each value's __index__) and a first
_viterbi's walk of an emission dict (each value's __float__). Before every
fetch of a next entry the walk compares the dict's size with its size at the
start ("dictionary changed size during iteration"), then the entries fetched so
far with that size ("dictionary keys changed during iteration"); either ends
it with RuntimeError. An entry that a change slipped in is used, and the walk
stops before the next one. A walk that stops keeps nothing: no PrefixDict is
made, no model is stored.

Every case runs through both walks. The emission walk needs a model cache that
starts empty: all its cases run in one child, where each one fails and so
stores nothing, and a clean call at the end shows that nothing was stored.
The same rule under other threads' changes is in test_concurrency.py, and its
leak checks in test_leaks.py.
"""
import json

import pytest

import children
import tessera_next_forge as forge
from hooks import Mutating, Recorder, fresh, own_key

SIZE = "RuntimeError: dictionary changed size during iteration"
KEYS = "RuntimeError: dictionary keys changed during iteration"

# Each change runs while one value of the dict is being converted.
MUTATIONS = {
    "adds a key": (lambda d, v: d.__setitem__(fresh("new"), 1), SIZE),
    "removes another key": (lambda d, v: d.pop(next(k for k in d if d[k] is not v)), SIZE),
    # The current entry's key and value must stay alive for the rest of it.
    "removes its own key": (lambda d, v: d.pop(own_key(d, v)), SIZE),
    # Same size, but the new key comes out as one entry more than the dict held.
    "replaces its own key": (lambda d, v: (d.pop(own_key(d, v)), d.__setitem__(fresh("n"), 1)),
                             KEYS),
    "clears the dict": (lambda d, v: d.clear(), SIZE),
}
SHAPES = {"three keys": ("ab", "a", "b\u4e2d"), "two keys": ("a", "b")}


def mutating_dict(change, keys, position):
    mapping = {fresh(key): 1 for key in keys}
    mapping[list(mapping)[position]] = Mutating(mapping, change, 2)
    return mapping


def swapped_dict(new_key, seen):
    """Three entries; converting the first one's value replaces that entry by
    `new_key`, so the size stays the same but a fourth entry comes out."""
    mapping = {fresh("x"): None, fresh("y"): 1, fresh("xy"): 1}

    def swap(d, v):
        d.pop(own_key(d, v))
        d[new_key] = Recorder(seen)

    mapping[list(mapping)[0]] = Mutating(mapping, swap, 1)
    return mapping


def _cases():
    cases = {}
    for name, (change, message) in MUTATIONS.items():
        for shape, keys in SHAPES.items():
            for position in range(len(keys) if shape == "three keys" else 1):
                cases[f"{name}, {shape}, at {position}"] = (
                    lambda seen, c=change, k=keys, p=position: mutating_dict(c, k, p),
                    message, [])
    # The entry that slipped in is used, then the walk stops: a str key's value
    # is converted first; an int key fails before its value is looked at.
    cases["swapped in, str key"] = (lambda seen: swapped_dict("new", seen), KEYS, ["converted"])
    cases["swapped in, int key"] = (
        lambda seen: swapped_dict(5, seen),
        "TypeError: 'int' object cannot be converted to 'PyString'", [])
    return cases


# case: (make the dict from a `seen` list, outcome, what `seen` holds after)
CASES = _cases()


def through_prefix_dict(mapping):
    forge.PrefixDict(mapping, 10.0)


def through_emissions(mapping):
    forge._viterbi("a", "S", {"S": 0.0}, {}, {"S": mapping})


def outcome(walk, case):
    seen = []
    try:
        walk(CASES[case][0](seen))
    except Exception as exc:  # noqa: BLE001 - the outcome is the result
        return [f"{type(exc).__name__}: {exc}", seen]
    return ["built", seen]


def emission_outcomes_in_child():
    """In the child: every case, then a clean call, which must decode with
    its own model because no case stored one."""
    outcomes = {case: outcome(through_emissions, case) for case in CASES}
    score, path = forge._viterbi("b", "S", {"S": -4.0}, {}, {"S": {"b": 0.0}})
    outcomes["clean call"] = [score, path]
    return outcomes


def run_child(code):
    prologue = "import json\nimport test_dict_walk as t\n"
    child = children.run_child(prologue + code, timeout=300)
    return json.loads(child.stdout.splitlines()[-1])


@pytest.fixture(scope="module")
def emission_outcomes():
    return run_child("print(json.dumps(t.emission_outcomes_in_child()))")


@pytest.mark.parametrize("case", CASES)
def test_prefix_dict_walk(case):
    _, expected, seen = CASES[case]
    assert outcome(through_prefix_dict, case) == [expected, seen]
    # The module holds nothing of the failed build: a new one works.
    assert forge.PrefixDict({fresh("ab"): 1}, 10.0).get_dag_and_calc("ab") == [1, 1, 0]


@pytest.mark.parametrize("case", CASES)
def test_emission_walk(case, emission_outcomes):
    _, expected, seen = CASES[case]
    assert emission_outcomes[case] == [expected, seen]


def test_emission_walks_that_stop_store_no_model(emission_outcomes):
    assert emission_outcomes["clean call"] == [-4.0, ["S"]]


@pytest.mark.parametrize("change, expected", [
    # The walked table loses its last outside reference; it does not change,
    # so the build goes through and its model is the one stored.
    ("emit_p.clear()", [[-1.0, ["S"]], [-2.0, ["S"]]]),
    # ... and is cleared as well.
    ("emit_p.clear(); table.clear()", [SIZE, [-4.0, ["S"]]]),
])
def test_emission_dict_dropped_by_its_owner_during_its_walk(change, expected):
    out = run_child(
        f"""
import tessera_next_forge as forge
from hooks import Mutating

def call(*args):
    try:
        score, path = forge._viterbi(*args)
    except Exception as exc:
        return f"{{type(exc).__name__}}: {{exc}}"
    return [score, path]

def change(table, value):
    {change}

emit_p = {{"S": {{"a": None, "b": -2.0}}}}
table = emit_p["S"]
table["a"] = Mutating(table, change, -1.0)
del table
out = [call("a", "S", {{"S": 0.0}}, {{}}, emit_p),
       call("b", "S", {{"S": -4.0}}, {{}}, {{"S": {{"b": 0.0}}}})]
print(json.dumps(out))
"""
    )
    assert out == expected
