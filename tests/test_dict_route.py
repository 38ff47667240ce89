"""The route computed from a Python frequency dict on every call."""
import math

import pytest

import tessera_next_forge as forge
from hooks import Floaty, Index


def route_of(freq, sentence, total):
    out = []
    assert forge._get_DAG_and_calc(freq, sentence, out, total) is None
    return out


ab12 = {"a": 1, "b": 1, **{"a" * k: 1 for k in range(1, 14)}}


def runs_with_zeros(n):
    """Runs of 1 to n letters a; those of 1, 4, 7 and 10 letters fail the word test."""
    failing = {1: 0, 4: 0.0, 7: False, 10: None}
    return {"a" * k: failing.get(k, 1) for k in range(1, n + 1)}


@pytest.mark.parametrize(
    "freq, sentence, total, expected",
    [
        ({}, "", 10.0, [0]),
        ({}, "ab", 10.0, [0, 1, 0]),
        ({"a": 1, "ab": 5, "b": 1}, "ab", 10.0, [1, 1, 0]),
        # equal scores: the later, longer candidate wins
        ({"a": 1, "b": 1, "ab": 1}, "ab", 1.0, [1, 1, 0]),
        # a zero-valued prefix is no word, but the scan goes on past it
        ({"a": 0, "ab": 3}, "ab", 10.0, [1, 1, 0]),
        # a missing prefix stops the scan
        ({"abc": 5}, "abc", 10.0, [0, 1, 2, 0]),
        # only the 12 shortest passing fragments from one start are candidates
        (ab12, "a" * 13, 1.0, [11] + [12] * 12 + [0]),
        # fragments that fail the word test take no room among the 12: from 0,
        # 16 keys hold 12 words, and the whole sentence is one of them ...
        (runs_with_zeros(16), "a" * 16, 10.0,
         [15, 15, 15, 15, 15, 15, 14, 15, 15, 14, 15, 15, 14, 15, 15, 15, 0]),
        # ... and of 13 words the 12 shortest are candidates, up to 16 letters
        (runs_with_zeros(17), "a" * 17, 10.0,
         [15, 16, 16, 16, 16, 16, 16, 15, 16, 16, 15, 16, 16, 15, 16, 16, 16, 0]),
        # a negative count scores NaN and is never chosen
        ({"a": 1, "ab": -4}, "ab", 10.0, [0, 1, 0]),
        # total 0: every score is +inf, the last candidate wins
        ({"a": 1, "ab": 1, "abc": 1}, "abc", 0.0, [2, 1, 2, 0]),
        # negative or NaN total: every score NaN, each start keeps itself
        ({"a": 1, "ab": 1}, "ab", -1.0, [0, 1, 0]),
        ({"a": 1, "ab": 1}, "ab", math.nan, [0, 1, 0]),
        # astral characters are one character each
        ({"\U00020000": 2, "\U00020000x": 9}, "\U00020000x\U0001F600", 10.0, [1, 1, 2, 0]),
        # total given as an int, or an object with __index__
        ({"a": 1, "ab": 5, "b": 1}, "ab", 10, [1, 1, 0]),
        ({"a": 1, "ab": 5, "b": 1}, "ab", Index(10), [1, 1, 0]),
    ],
)
def test_route(freq, sentence, total, expected):
    assert route_of(freq, sentence, total) == expected


@pytest.mark.parametrize(
    "value, is_word",
    [
        (2.5, True), (2**70, True), ("x", True), (True, True), (math.nan, True),
        (-3.0, True), (Floaty(1.5), True), (Index(2), True),
        (False, False), (None, False), (0, False), (0.0, False), (-0.0, False), ("", False),
        (Index(0), False), ([], False),
    ],
)
def test_word_test(value, is_word):
    # "ab" beats "a"+"b" only when it is a candidate: log 1 - log 10 for both words,
    # so a candidate "ab" (one word) scores -2.3 against -4.6 for two.
    freq = {"a": 0, "ab": value, "b": 0}
    assert route_of(freq, "ab", 10.0) == ([1, 1, 0] if is_word else [0, 1, 0])


def test_non_integer_values_count_as_one_in_the_score():
    # "a" has 2.5 -> counts 1; "b" has 5; "ab" has 8: log 8 vs log 1 + log 5.
    # total 1 makes every score its log-count sum: ab=2.08, a+b=0+1.61.
    assert route_of({"a": 2.5, "b": 5, "ab": 8}, "ab", 1.0) == [1, 1, 0]
    assert route_of({"a": 2.5, "b": 5, "ab": 4.0}, "ab", 1.0) == [0, 1, 0]


def test_existing_route_elements_stay_in_front():
    out = [7, 8]
    forge._get_DAG_and_calc({}, "ab", out, 1.0)
    assert out == [7, 8, 0, 1, 0]


def test_empty_sentence_still_converts_every_argument():
    with pytest.raises(TypeError, match="argument 'total'"):
        forge._get_DAG_and_calc({}, "", [], "x")


class CountingDict(dict):
    def __getitem__(self, key):
        raise AssertionError("subclass lookup must not be used")

    def __missing__(self, key):
        raise AssertionError("__missing__ must not be used")


def test_dict_subclass_hooks_are_ignored():
    freq = CountingDict({"a": 1, "ab": 5, "b": 1})
    assert route_of(freq, "ab", 10.0) == [1, 1, 0]
    assert route_of(CountingDict(), "ab", 10.0) == [0, 1, 0]


class Recorder(list):
    def __init__(self, fail_at=None):
        super().__init__()
        self.calls = []
        self.fail_at = fail_at

    def append(self, item):
        if len(self.calls) == self.fail_at:
            raise RuntimeError("append failed")
        self.calls.append(item)
        return "ignored"


def test_overriding_append_receives_every_element():
    out = Recorder()
    forge._get_DAG_and_calc({"a": 1, "ab": 5, "b": 1}, "abc", out, 10.0)
    assert out.calls == [1, 1, 2, 0]
    assert list(out) == []


def test_raising_append_stops_with_elements_kept():
    out = Recorder(fail_at=2)
    with pytest.raises(RuntimeError, match="append failed"):
        forge._get_DAG_and_calc({}, "abc", out, 10.0)
    assert out.calls == [0, 1]


class BadKey(str):
    """A stored key equal to its text whose comparison raises."""

    def __hash__(self):
        return hash(str(self))

    def __eq__(self, other):
        raise LookupError("eq raised")


def test_lookup_that_raises_propagates_with_route_untouched():
    out = [5]
    with pytest.raises(LookupError, match="eq raised"):
        forge._get_DAG_and_calc({BadKey("a"): 1}, "ab", out, 10.0)
    assert out == [5]


class BadBool:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


def test_raising_truth_test_propagates():
    out = []
    with pytest.raises(ZeroDivisionError):
        forge._get_DAG_and_calc({"a": BadBool()}, "a", out, 10.0)
    assert out == []


def test_value_hooks_run_in_dag_order_then_recurrence_order():
    seen = []

    class Tracing:
        def __init__(self, name):
            self.name = name

        def __index__(self):
            seen.append(self.name)
            return 1

    freq = {"a": Tracing("a"), "ab": Tracing("ab"), "b": Tracing("b")}
    route_of(freq, "ab", 10.0)
    # DAG pass: start 0 ("a", "ab"), start 1 ("b"); recurrence from the end: "b", then "a", "ab".
    assert seen == ["a", "ab", "b", "b", "a", "ab"]


def test_value_dropped_by_its_own_hook_is_safe():
    freq = {}

    class Dropper:
        def __index__(self):
            freq.clear()
            return 3

    freq.update({"a": Dropper(), "ab": 1})
    assert route_of(freq, "ab", 10.0) == [0, 1, 0]
