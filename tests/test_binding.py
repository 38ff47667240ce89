"""Argument binding and conversion errors, which every callable shares."""
import sys

import pytest

import tessera_next_forge as forge

dag = forge._get_DAG_and_calc

# Binding is one rule for every callable: most cases go through
# _get_DAG_and_calc, and each other callable shows its own display name,
# parameter count and names.
DAG_BINDING_CASES = [
        ((), {}, "_get_DAG_and_calc() missing 4 required positional arguments: "
                 "'freq', 'sentence', 'route', and 'total'"),
        (({}, "s"), {}, "_get_DAG_and_calc() missing 2 required positional arguments: "
                        "'route' and 'total'"),
        (({}, "s", []), {}, "_get_DAG_and_calc() missing 1 required positional argument: 'total'"),
        (({}, "s", [], 1.0, 5), {}, "_get_DAG_and_calc() takes 4 positional arguments but 5 were given"),
        # too many positionals wins over a bad keyword
        (({}, "s", [], 1.0, 5), {"bogus": 1}, "_get_DAG_and_calc() takes 4 positional arguments but 5 were given"),
        (({}, "s", [], 1.0), {"freq": {}}, "_get_DAG_and_calc() got multiple values for argument 'freq'"),
        ((), {"freq": {}, "sentence": "s", "route": [], "total": 1.0, "Total": 1},
         "_get_DAG_and_calc() got an unexpected keyword argument 'Total'"),
        # the first bad keyword in call order is the one reported
        ((), {"zz": 1, "aa": 2}, "_get_DAG_and_calc() got an unexpected keyword argument 'zz'"),
        # an unexpected keyword wins over missing arguments
        (({},), {"nope": 1}, "_get_DAG_and_calc() got an unexpected keyword argument 'nope'"),
        # a keyword without a UTF-8 form matches nothing and is shown with U+FFFD
        ((), {"freq\udc80": 1}, "_get_DAG_and_calc() got an unexpected keyword argument "
                                "'freq\ufffd\ufffd\ufffd'"),
        # a name matches only when all of it does: an embedded NUL or a longer
        # name that starts with a parameter's name is no match
        ((), {"freq\x00x": {}, "sentence": "s", "route": [], "total": 1.0},
         "_get_DAG_and_calc() got an unexpected keyword argument 'freq\x00x'"),
        (({}, "s", []), {"total\x00": 1.0},
         "_get_DAG_and_calc() got an unexpected keyword argument 'total\x00'"),
        (({}, "s", []), {"totals": 1.0},
         "_get_DAG_and_calc() got an unexpected keyword argument 'totals'"),
        # a duplicate keyword after the slot was filled by an earlier keyword
        (({},), {"sentence": "s", "route": [], "freq": {}}, "_get_DAG_and_calc() got multiple values for argument 'freq'"),
]

OTHER_BINDING_CASES = [
    ("_viterbi", (), {}, "_viterbi() missing 5 required positional arguments: "
                         "'obs', 'states', 'start_p', 'trans_p', and 'emit_p'"),
    ("PrefixDict", (), {},
     "PrefixDict.__new__() missing 2 required positional arguments: 'freq' and 'total'"),
    ("PrefixDict", ({},), {}, "PrefixDict.__new__() missing 1 required positional argument: 'total'"),
    ("PrefixDict", ({}, 1, 2), {}, "PrefixDict.__new__() takes 2 positional arguments but 3 were given"),
    ("PrefixDict", ({}, 1), {"freq": {}}, "PrefixDict.__new__() got multiple values for argument 'freq'"),
    ("PrefixDict", ({},), {"Total": 1},
     "PrefixDict.__new__() got an unexpected keyword argument 'Total'"),
    # The receiver is neither counted nor named.
    ("method", (), {}, "PrefixDict.get_dag_and_calc() missing 1 required positional argument: 'sentence'"),
    ("method", ("a", "b"), {}, "PrefixDict.get_dag_and_calc() takes 1 positional arguments but 2 were given"),
]


def callable_named(name):
    if name == "method":
        return forge.PrefixDict({}, 1).get_dag_and_calc
    return getattr(forge, name)


@pytest.mark.parametrize(
    "name, args, kwargs, message",
    [("_get_DAG_and_calc", *case) for case in DAG_BINDING_CASES] + OTHER_BINDING_CASES,
)
def test_binding_errors(name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        callable_named(name)(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_keywords_in_any_order_bind_like_positions():
    by_position, by_keyword = [], []
    dag({"ab": 2, "a": 1}, "ab", by_position, 10.0)
    dag(total=10.0, route=by_keyword, sentence="ab", freq={"ab": 2, "a": 1})
    assert by_position == by_keyword == [1, 1, 0]


class Meta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no name")
        return super().__getattribute__(name)


class Nameless(metaclass=Meta):
    pass


class IntSub(int):
    pass


@pytest.mark.parametrize(
    "args, message",
    [
        ((5, "s", [], 1.0), "argument 'freq': 'int' object cannot be converted to 'PyDict'"),
        (({}, None, [], 1.0), "argument 'sentence': 'NoneType' object cannot be converted to 'PyString'"),
        (({}, b"x", [], 1.0), "argument 'sentence': 'bytes' object cannot be converted to 'PyString'"),
        (({}, "s", (), 1.0), "argument 'route': 'tuple' object cannot be converted to 'PyList'"),
        ((Nameless(), "s", [], 1.0),
         "argument 'freq': '<failed to extract type name>' object cannot be converted to 'PyDict'"),
        # nested class: the qualified name is used
        (({}, IntSub(1), [], 1.0), "argument 'sentence': 'IntSub' object cannot be converted to 'PyString'"),
        # conversions run in order: freq before total
        ((5, "s", [], "x"), "argument 'freq': 'int' object cannot be converted to 'PyDict'"),
    ],
)
def test_type_mismatch_messages(args, message):
    with pytest.raises(TypeError) as info:
        dag(*args)
    assert type(info.value) is TypeError
    assert str(info.value) == message
    assert info.value.__cause__ is None
    assert info.value.__suppress_context__ is True


def test_float_conversion_type_error_is_reworded():
    with pytest.raises(TypeError) as info:
        dag({}, "s", [], "x")
    assert str(info.value).startswith("argument 'total': ")
    assert "str" in str(info.value)


def test_reworded_error_keeps_only_the_cause_of_the_replaced_one():
    class Total:
        def __float__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise TypeError("bad total") from inner

    with pytest.raises(TypeError) as info:
        dag({}, "s", [], Total())
    error = info.value
    assert str(error) == "argument 'total': bad total"
    assert type(error.__cause__) is KeyError
    assert error.__suppress_context__ is True
    assert error.args == ("argument 'total': bad total",)


class MyTypeError(TypeError):
    pass


@pytest.mark.parametrize("raised", [ValueError("v"), MyTypeError("sub"), OverflowError("o")])
def test_other_exceptions_pass_unchanged(raised):
    class Total:
        def __float__(self):
            raise raised

    with pytest.raises(type(raised)) as info:
        dag({}, "s", [], Total())
    assert info.value is raised


def test_surrogate_in_message_text_is_replaced():
    class Total:
        def __float__(self):
            raise TypeError("x\ud800y")

    with pytest.raises(TypeError) as info:
        dag({}, "s", [], Total())
    assert str(info.value) == "argument 'total': x\ufffd\ufffd\ufffdy"


def test_unprintable_error_goes_to_the_unraisable_hook(monkeypatch):
    class Unprintable:
        def __str__(self):
            raise ValueError("cannot print")

    class Total:
        def __float__(self):
            raise TypeError(Unprintable())

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    with pytest.raises(TypeError) as info:
        dag({}, "s", [], Total())
    assert str(info.value) == "argument 'total': <unprintable TypeError object>"
    assert len(seen) == 1 and type(seen[0].exc_value) is ValueError


def test_lone_surrogate_sentence_raises_encoding_error_unprefixed():
    with pytest.raises(UnicodeEncodeError) as info:
        dag({}, "a\ud800", [], 1.0)
    assert "surrogates not allowed" in str(info.value)
