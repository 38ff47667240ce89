"""The Python API refuses a wrong argument where it is given, with a message that names it.

A wrong type is a TypeError naming the parameter and the type given; a
wrong value a ValueError naming the allowed values; a str where a list is
expected is refused whole instead of being read a character at a time.
"""

import pytest

from tessera_segment import Segmenter, bundled_list, load, load_trained, train
from tessera_segment.tokenizer import TOKEN_RULES

WORDS = {"中文": 10, "中": 5, "文": 5}
RULES = ", ".join(repr(rule) for rule in TOKEN_RULES)
SCRIPTS = "'auto', 'traditional', 'simplified'"


def trained_model():
    return train(["我們 去 學校"])


CASES = [  # (call, exception, message)
    (lambda: Segmenter(None), TypeError,
     "Segmenter() argument 'freq' must be a dict of word -> count, not None"),
    (lambda: Segmenter(WORDS, hmm_model=({}, {})), ValueError,
     "Segmenter() argument 'hmm_model' must be a (start_p, trans_p, emit_p) tuple, not a tuple of 2"),
    (lambda: Segmenter(WORDS, user_words={"中文": 1}), TypeError,
     "Segmenter() argument 'user_words' must be a list of dicts of word -> count, not dict "
     "(a single one goes in a list: [{'中文': 1}])"),
    (lambda: Segmenter(WORDS, alternate=["中文"]), TypeError,
     "Segmenter() argument 'alternate' must be a dict of word -> count, a function that returns "
     "one, or None, not list"),
    (lambda: Segmenter(WORDS, token_rules="urls"), TypeError,
     "Segmenter() argument 'token_rules' must be a list of token rule names, not str "
     "(a single one goes in a list: ['urls'])"),
    (lambda: Segmenter(WORDS, token_rules=["urls", "no_such_rule"]), ValueError,
     f"Segmenter() argument 'token_rules[1]' must be one of {RULES}, not 'no_such_rule'"),
    (lambda: Segmenter(WORDS).segment_line(None), TypeError,
     "segment_line() argument 'line' must be str, not None"),
    (lambda: Segmenter(WORDS).segment_text("中文".encode()), TypeError,
     "segment_text() argument 'text' must be str, not bytes"),
    (lambda: list(Segmenter(WORDS).tokenize(["中文"])), TypeError,
     "tokenize() argument 'line' must be str, not list"),
    (lambda: load(script="x"), ValueError,
     f"load() argument 'script' must be one of {SCRIPTS}, not 'x'"),
    (lambda: load(script=None), TypeError,
     f"load() argument 'script' must be one of {SCRIPTS}, not None"),
    (lambda: load(user_dicts="abc"), TypeError,
     "load() argument 'user_dicts' must be a list of paths or dicts, not str "
     "(a single one goes in a list: ['abc'])"),
    (lambda: load(user_dicts=[{"中文": 1}, 3]), TypeError,
     "load() argument 'user_dicts' must be a list of paths or dicts, but item 1 is int"),
    (lambda: load(dictionary=3), TypeError,
     "load() argument 'dictionary' must be a path (str or os.PathLike), not int"),
    (lambda: load(model=trained_model(), script="simplified"), ValueError,
     "load(): a trained model gives the word list: no dictionary or script with it"),
    (lambda: load(sample=["我们"]), TypeError,
     "load() argument 'sample' must be str or bytes, not list"),
    (lambda: train("我们 今天"), TypeError,
     "train() argument 'lines' must be a list of lines (str, or lists of words), not str "
     "(a single one goes in a list: ['我们 今天'])"),
    (lambda: train(["我们 今天", None]), TypeError,
     "train() argument 'lines' must be a list of lines (str, or lists of words), "
     "but item 1 is None"),
    (lambda: train([["我们", 3]]), TypeError,
     "train() argument 'lines[0]' must be a list of words (str), but item 1 is int"),
    (lambda: train(None), TypeError,
     "train() argument 'lines' must be a list of lines (str, or lists of words), not None"),
    (lambda: trained_model().save(None), TypeError,
     "save() argument 'directory' must be a path (str or os.PathLike), not None"),
    (lambda: load_trained(5), TypeError,
     "load_trained() argument 'directory' must be a path (str or os.PathLike), not int"),
    (lambda: bundled_list("auto"), ValueError,
     "bundled_list() argument 'name' must be one of 'traditional', 'simplified', not 'auto'"),
]


@pytest.mark.parametrize("call, exception, message", CASES,
                         ids=[message.split(" ")[0] + f"-{n}" for n, (_, _, message)
                              in enumerate(CASES)])
def test_a_wrong_argument_is_named_in_the_error(call, exception, message):
    with pytest.raises(exception) as raised:
        call()
    assert str(raised.value) == message
