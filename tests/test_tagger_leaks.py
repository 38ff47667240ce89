"""Leak checks of the tagger's members of tessera_segment._engine, as test_leaks.py
makes them for tessera_next_forge: many calls, on normal input and on the error
paths, leave the references, the interpreter's blocks and the native heap as
they were."""
import pytest

from tessera_segment import _engine
from test_leaks import assert_flat, raises

SENTENCES = ["我们 去 公园", "他们 去 学校", "我们 的 学校 很 大"] * 20
LEXICON = ["学校", "公园", "我们"]


@pytest.fixture(scope="module")
def model_path(tmp_path_factory):
    model = _engine.train_tagger(SENTENCES, [], LEXICON, 3, 0, "note", None)[0]
    path = tmp_path_factory.mktemp("tagger") / "tagger.bin"
    model.save(path)
    return path


def cases(path):
    model = _engine.TaggerModel(path)
    tagger = _engine.Tagger(model, LEXICON, ["去学"])
    short, long_text = "我们去学校", "我们去公园的学校很大" * 300  # the long one gives up the GIL
    corrupt = path.with_name("corrupt.bin")
    data = path.read_bytes()
    corrupt.write_bytes(data[:-1] + bytes([data[-1] ^ 1]))
    missing = path.with_name("missing.bin")
    return {
        "route": (lambda: tagger.route(short), [tagger, short]),
        "route long": (lambda: tagger.route(long_text), [tagger, long_text]),
        "cut": (lambda: tagger.cut(short), [tagger, short]),
        "cut long": (lambda: tagger.cut(long_text), [tagger, long_text]),
        "tags": (lambda: tagger.tags(short), [tagger, short]),
        "route type": (raises(TypeError, tagger.route, b"ab"), [tagger]),
        "route surrogate": (raises(UnicodeEncodeError, tagger.route, "a\ud800"), [tagger]),
        "tagger": (lambda: _engine.Tagger(model, LEXICON, ["去学"]), [model, *LEXICON]),
        "tagger bad word": (raises(TypeError, _engine.Tagger, model, ["学校", 3], []), [model]),
        "model": (lambda: _engine.TaggerModel(path), [path]),
        "model corrupt": (raises(ValueError, _engine.TaggerModel, corrupt), [corrupt]),
        "model missing": (raises(OSError, _engine.TaggerModel, missing), [missing]),
        "with note": (lambda: model.with_note("another"), [model]),
    }


@pytest.mark.parametrize("case", ["route", "route long", "cut", "cut long", "tags", "route type",
                                  "route surrogate", "tagger", "tagger bad word", "model",
                                  "model corrupt", "model missing", "with note"])
def test_tagger_members_do_not_leak(model_path, case):
    call, watched = cases(model_path)[case]
    calls = 5_000 if case in ("route long", "cut long", "model", "model corrupt") else 50_000
    assert_flat(call, watched, calls=calls)


def test_training_does_not_leak():
    sentences, lexicon = SENTENCES[:6], LEXICON

    def train():
        _engine.train_tagger(sentences, [], lexicon, 2, 0, "", lambda *report: None)

    assert_flat(train, [*sentences, *lexicon], calls=3_000)
    assert_flat(raises(ZeroDivisionError, _engine.train_tagger, sentences, [], lexicon, 2, 0, "",
                       lambda *report: 1 / 0), [*sentences], calls=3_000)
