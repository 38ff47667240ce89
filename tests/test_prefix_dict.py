"""PrefixDict: the class object, the constructor's walk of the dict into a trie,
and the route that get_dag_and_calc computes from the trie alone."""
import collections
import math
import sys
import weakref

import pytest

import tessera_next_forge as forge
from hooks import Index

PrefixDict = forge.PrefixDict

Py_TPFLAGS_IMMUTABLETYPE = 1 << 8
Py_TPFLAGS_BASETYPE = 1 << 10
Py_TPFLAGS_HAVE_GC = 1 << 14


class Raises:
    """A value whose conversions all fail."""

    def __index__(self):
        raise ValueError("no index")

    def __float__(self):
        raise ValueError("no float")


class SameText(str):
    """Keys that spell the same text yet are distinct dict keys."""

    def __hash__(self):
        return id(self)

    def __eq__(self, other):
        return self is other


def route(freq, total, sentence):
    return PrefixDict(freq, total).get_dag_and_calc(sentence)


def test_class_metadata():
    assert PrefixDict.__module__ == "builtins"
    assert PrefixDict.__name__ == PrefixDict.__qualname__ == "PrefixDict"
    assert repr(PrefixDict) == "<class 'builtins.PrefixDict'>"
    assert PrefixDict.__text_signature__ == "(freq, total)"
    flags = PrefixDict.__flags__
    assert not flags & (Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE)
    method = PrefixDict.get_dag_and_calc
    assert method.__doc__ == "Compute route (size N+1) using the internal trie for fast DAG+DP."
    assert method.__text_signature__ == "($self, sentence)"
    assert [name for name in vars(PrefixDict) if not name.startswith("__")] == ["get_dag_and_calc"]


def test_class_behaves_as_a_plain_final_object():
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (PrefixDict,), {})
    p = PrefixDict({}, 1.0)
    with pytest.raises(AttributeError):
        p.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(p)
    assert p == p and p != PrefixDict({}, 1.0) and hash(p) == hash(p)
    PrefixDict.extra = 1
    try:
        assert p.extra == 1
    finally:
        del PrefixDict.extra
    # The interpreter itself refuses a receiver of another type.
    with pytest.raises(TypeError):
        PrefixDict.get_dag_and_calc(object(), "a")


def is_word(value):
    """Whether `value` is stored as a frequency > 0: the only key "ab" is then
    chosen at position 0, else each character stands alone."""
    return route({"ab": value}, 1.0, "ab") == [1, 1, 0]


@pytest.mark.parametrize(
    "value, word",
    [
        (1, True),
        (True, True),
        (2**63 - 1, True),
        (Index(7), True),
        (0, False),
        (False, False),
        (-4, False),
        (2.5, False),
        (3.0, False),  # a float is no integer, even an integral one
        ("7", False),
        (None, False),
        (2**63, False),  # beyond 64 bits: the failed conversion counts as 0
        (Raises(), False),
    ],
)
def test_value_conversion(value, word):
    assert is_word(value) is word


@pytest.mark.parametrize(
    "value, beats_seven",
    [(7, True), (Index(7), True), (6, False), (True, False), (2**62, True)],
)
def test_stored_frequency_is_the_integer_value(value, beats_seven):
    # "ab" (value v) against "a" (7) then "b" (1), total 1: ln v >= ln 7 + ln 1,
    # a tie going to the longer word.
    assert (route({"a": 7, "b": 1, "ab": value}, 1.0, "ab") == [1, 1, 0]) is beats_seven


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        # (the binding messages are with every callable's in test_binding.py)
        (([], 1), {}, TypeError,
         r"^argument 'freq': 'list' object cannot be converted to 'PyDict'$"),
        # freq is converted first
        ((None, "x"), {}, TypeError,
         r"^argument 'freq': 'NoneType' object cannot be converted to 'PyDict'$"),
        (({}, "x"), {}, TypeError, r"^argument 'total': "),
        (({}, Raises()), {}, ValueError, r"^no float$"),
        # a key that is not a str: the conversion's own error, unprefixed
        (({5: 1}, 1), {}, TypeError, r"^'int' object cannot be converted to 'PyString'$"),
        (({"a": 1, b"b": 1}, 1), {}, TypeError,
         r"^'bytes' object cannot be converted to 'PyString'$"),
    ],
)
def test_constructor_failures(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        PrefixDict(*args, **kwargs)


def test_lone_surrogate_key_raises_the_encoders_error_before_its_value_is_read():
    seen = []

    class Watched:
        def __index__(self):
            seen.append(self)
            return 1

    with pytest.raises(UnicodeEncodeError) as raised:
        PrefixDict({"ok": Watched(), "x\udc80": Watched()}, 1)
    assert raised.value.reason == "surrogates not allowed"
    assert len(seen) == 1  # the bad key's value was never converted


def test_arguments_by_keyword_and_dict_subclass_hooks_ignored():
    class Hooked(dict):
        def items(self):
            raise AssertionError("items")

        def keys(self):
            raise AssertionError("keys")

        def __iter__(self):
            raise AssertionError("iter")

        def __getitem__(self, key):
            raise AssertionError("getitem")

    p = PrefixDict(total=10, freq=Hooked({"a": 1, "ab": 5, "b": 1}))
    assert p.get_dag_and_calc(sentence="ab") == [1, 1, 0]


def test_no_python_reference_is_kept_or_leaked():
    key, value = "".join(["a", "b"]), int("1" * 31)  # fresh objects, not shared constants
    freq = {key: value, "c": 2.5}
    before = [sys.getrefcount(x) for x in (freq, key, value)]
    p = PrefixDict(freq, 3)
    with pytest.raises(TypeError):
        PrefixDict({key: value, 5: value}, 3)
    assert [sys.getrefcount(x) for x in (freq, key, value)] == before
    del p


runs_of_a = {"a" * k: 1 for k in range(1, 14)}


@pytest.mark.parametrize(
    "freq, total, sentence, expected",
    [
        ({"a": 1}, 10, "", [0]),
        ({}, 10, "abc", [0, 1, 2, 0]),
        # DAG [(0, 5), (1, 3)] at 0: "ab" scores about -1.10 against -2.79
        ({"ab": 3, "a": 5, "b": 1}, 9, "ab", [1, 1, 0]),
        ({"a": 5, "ab": 3, "b": 1}, 9, "ab", [1, 1, 0]),
        # equal scores: the later, longer candidate wins
        ({"a": 1, "b": 1, "ab": 1}, 1, "ab", [1, 1, 0]),
        # 12 candidates at most: the 13-letter word is never one
        (runs_of_a, 1, "a" * 13, [11] + [12] * 12 + [0]),
        # a prefix of value 0, or one that is no key at all, continues the walk
        ({"ab": 0, "abc": 2}, 10, "abc", [2, 1, 2, 0]),
        ({"abc": 5}, 10, "abc", [2, 1, 2, 0]),
        ({"a": -3}, 10, "a", [0, 0]),
        # the empty key sets the root, which no route consults
        ({"": 9, "x": 2}, 10, "xx", [0, 1, 0]),
        # the later of two keys that spell the same text wins
        ({"a": 7, "b": 1, SameText("ab"): 7, SameText("ab"): 6}, 1, "ab", [0, 1, 0]),
        ({"a": 7, "b": 1, SameText("ab"): 6, SameText("ab"): 7}, 1, "ab", [1, 1, 0]),
        # total 0: every score +inf, so the last candidate wins everywhere
        ({"a": 1, "ab": 1, "abc": 1}, 0, "abc", [2, 1, 2, 0]),
        # negative, NaN or infinite total: no candidate is ever taken
        ({"a": 1, "ab": 1}, -1, "ab", [0, 1, 0]),
        ({"a": 1, "ab": 1}, math.nan, "ab", [0, 1, 0]),
        ({"a": 1, "ab": 1}, math.inf, "ab", [0, 1, 0]),
        # total through its float conversion
        ({"ab": 3, "a": 5, "b": 1}, Index(9), "ab", [1, 1, 0]),
        # ends above the cache of small ints, tables above the inline size
        ({}, 1, "x" * 300, list(range(300)) + [0]),
        # ends above the cache that neighbouring starts share
        ({"ab": 3, "a": 1, "b": 1}, 5, "ab" * 300, [k | 1 for k in range(600)] + [0]),
    ],
)
def test_routes(freq, total, sentence, expected):
    assert route(freq, total, sentence) == expected


def test_every_route_entry_owns_its_int():
    # An int that several entries share must carry one reference per entry,
    # or dropping the list frees it under the entries still naming it. "abx"
    # gives ends shared by two entries (the word ab) and ends of one (x).
    result = forge.PrefixDict({"ab": 3, "a": 1, "b": 1}, 5).get_dag_and_calc("abx" * 2000)
    entries = collections.Counter(map(id, result))
    assert set(entries.values()) >= {1, 2}
    # The interpreter's own ints (its small ints, immortal on newer versions,
    # which also keep some larger ones for good) have counts that mean nothing.
    counted = [entry for entry in set(result) if entry > 256 and sys.getrefcount(entry) < 2**29]
    assert len(counted) > 3000
    # Beyond the list's references, every int has the same few of this test's.
    assert len({sys.getrefcount(entry) - entries[id(entry)] for entry in counted}) == 1


@pytest.mark.parametrize(
    "freq, sentence, expected",
    [
        ({"\U00020000": 2, "\U00020000x": 9}, "\U00020000x\U0001F600", [1, 1, 2, 0]),
        ({"a\U0001F600b": 5}, "a\U0001F600ba\U0001F600b", [2, 1, 2, 5, 4, 5, 0]),
        # keys and sentence in different storage widths
        ({"\xe9a": 5, "\U0001F600": 1, "\u4e2d\xe9": 3}, "\xe9a", [1, 1, 0]),
        ({"\xe9a": 5, "\U0001F600": 1, "\u4e2d\xe9": 3}, "\u4e2d\xe9a", [1, 2, 2, 0]),
    ],
)
def test_characters_beyond_one_byte(freq, sentence, expected):
    assert route(freq, 10, sentence) == expected


def test_method_arguments():
    p = PrefixDict({"a": 1}, 1)
    first, second = p.get_dag_and_calc("a"), p.get_dag_and_calc("a")
    assert type(first) is list and first == [0, 0] and first is not second
    assert p.get_dag_and_calc(sentence="a") == [0, 0]
    assert p.get_dag_and_calc(type("S", (str,), {})("aa")) == [0, 1, 0]
    cases = [
        ((5,), r"^argument 'sentence': 'int' object cannot be converted to 'PyString'$"),
        ((None,), r"^argument 'sentence': 'NoneType' object cannot be converted to 'PyString'$"),
        ((b"x",), r"^argument 'sentence': 'bytes' object cannot be converted to 'PyString'$"),
    ]
    for args, message in cases:
        with pytest.raises(TypeError, match=message):
            p.get_dag_and_calc(*args)
    with pytest.raises(UnicodeEncodeError):
        p.get_dag_and_calc("a\ud800")
