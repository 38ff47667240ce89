"""The engine against a plain oracle (segment_oracle.py) and against main's Python segmenter.

Random mixed text: Han characters of both scripts' lists, numerals and
units, letters, digits of two scripts, the marks the token rules look at
(dates, C++, compound units, addresses), astral characters, whitespace, CRs
and BOMs, and long runs of a few of them; every format, with and without
the HMM, with one list and with two, with and without user words that no
Han run holds.
"""

import os

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import python_segmenter
from segment_oracle import Oracle, route
from tessera_segment import Segmenter, lexicon, tokenizer
from tessera_segment.hmm import estimate_bmes_model
from tessera_segment.words import add_user_words
from tessera_segment.pipeline import NotText, decode_text, segment_chunk


def fuzz(default_examples):
    examples = int(os.environ.get("TESSERA_FUZZ_EXAMPLES") or default_examples)
    return settings(max_examples=examples, deadline=None, database=None,
                    suppress_health_check=list(HealthCheck))


# A traditional list and a simplified one that share some characters.
TRADITIONAL = {"我們": 50, "在": 80, "台灣": 30, "用": 60, "繁體字": 5, "學生": 20, "學": 9,
               "生": 9, "大學": 15, "大學生": 12, "中文": 25, "分詞": 8, "工具": 10, "一": 40,
               "年": 30, "十": 20, "萬": 5, "點": 3, "中": 50, "文": 20, "人": 70, "𠀀𠀁": 4}
SIMPLIFIED = {"我们": 50, "在": 80, "大陆": 30, "用": 60, "简体字": 5, "学生": 20, "学": 9,
              "生": 9, "大学": 15, "中文": 25, "分词": 8, "工具": 10, "人": 70, "们": 3}
ALPHABET = ("我們在台灣用繁體字學生大中文分詞工具人我们大陆简体学词" "一二十百千萬万億亿○〇點年月日代世紀纪"
            "𠀀𠀁😀" "abCZéß_" "0123９" ".,:：@/-－／%％+#=~" "http://www." "，。「」─—…"
            " \t\u3000\r\ufeff" "\x01\"\\")
LINE_ALPHABET = ALPHABET.replace("\r", "")


@st.composite
def texts(draw, alphabet=ALPHABET, newlines=True):
    parts = draw(st.lists(st.one_of(
        st.text(alphabet=alphabet + ("\n" if newlines else ""), max_size=40),
        # A long run of one or two characters: the route and the scanner on stretches.
        st.builds(lambda a, n: a * n, st.text(alphabet=alphabet, min_size=1, max_size=2),
                  st.integers(1, 60))), max_size=5))
    return "".join(parts)


def engine_of(freq, alternate=None, model=None, rules=tokenizer.DEFAULT_RULES, users=(),
              script=None):
    return Segmenter(freq, hmm_model=model, alternate=alternate, token_rules=rules,
                     user_words=users, script=script)


# User words that no Han run holds, some inside others and some that tokens
# or Han runs cut through, and words the route takes whole.
USERS = ({"C++": None, "C": 5, "a.b": 2, "1-": None, "學生a": 3, "們b": None, "0123９": None,
          "2024": None, "大陆在": None, "𠀀😀": None, "ab": 0}, {"C": None, "http": 4, "C++": 2})


MODEL = estimate_bmes_model(TRADITIONAL)
CASES = {
    "one list": (TRADITIONAL, None, None, tokenizer.DEFAULT_RULES),
    "two lists": (TRADITIONAL, SIMPLIFIED, None, tokenizer.DEFAULT_RULES),
    "two lists, hmm": (TRADITIONAL, SIMPLIFIED, MODEL, tokenizer.DEFAULT_RULES),
    "every rule, hmm": (TRADITIONAL, None, MODEL, tokenizer.TOKEN_RULES),
    "no rule": (SIMPLIFIED, TRADITIONAL, None, (), (), "simplified"),
    "user words": (TRADITIONAL, SIMPLIFIED, None, tokenizer.DEFAULT_RULES, USERS),
    "user words, hmm, every rule": (SIMPLIFIED, TRADITIONAL, MODEL, tokenizer.TOKEN_RULES, USERS),
    "user words, no rule": (TRADITIONAL, None, None, (), USERS),
}
CASES = {name: case + ((), None)[len(case) - 4:] for name, case in CASES.items()}
ENGINES = {name: engine_of(*case) for name, case in CASES.items()}
ORACLES = {name: Oracle(freq, rules, alternate, model, users,
                        script or python_segmenter.scripts.script_of_list(
                            add_user_words(freq, *users)))
           for name, (freq, alternate, model, rules, users, script) in CASES.items()}
TODAY = {name: python_segmenter.Segmenter(freq, model, alternate=alternate, token_rules=rules,
                                          user_words=users, script=script)
         for name, (freq, alternate, model, rules, users, script) in CASES.items()}


@pytest.mark.parametrize("name", CASES)
@fuzz(150)
@given(text=texts(), fmt=st.sampled_from(["text", "tsv", "jsonl"]),
       first_line=st.integers(1, 10**12), column=st.integers(0, 3), continues=st.booleans())
def test_a_chunk_comes_out_as_the_oracle_writes_it(name, text, fmt, first_line, column, continues):
    expected = ORACLES[name].chunk(text, fmt, first_line, column, continues).encode("utf-8")
    job = (text.encode("utf-8"), first_line, column, continues, fmt)
    assert segment_chunk(ENGINES[name], job) == expected


@pytest.mark.parametrize("name", CASES)
@fuzz(150)
@given(line=texts(LINE_ALPHABET, newlines=False))
def test_a_line_gives_what_the_python_segmenter_gave(name, line):
    today = TODAY[name]
    assert ENGINES[name].segment_line(line) == today.segment_line(line)
    assert list(ENGINES[name].tokenize(line)) == list(today.tokenize(line))


def test_the_native_estimate_is_the_python_one(tmp_path):
    # load()'s path: the list read natively, the model estimated natively.
    path = tmp_path / "words.txt"
    path.write_text("".join(f"{w}\t{c}\n" for w, c in TRADITIONAL.items()), encoding="utf-8")
    engine = Segmenter.from_lexicon(lexicon.from_file(path), hmm=True)
    oracle = Oracle(TRADITIONAL, model=estimate_bmes_model(TRADITIONAL))
    for line in ["人學生中點我們大學生在生學用學", "𠀀學生點中大中文文分", "中生學點人年十萬點點學"]:
        assert engine.segment_line(line) == [w for w, _, _ in oracle.tokenize(line)]


@pytest.mark.parametrize("text", [
    "啊" * 20_000,                    # one word covers every cut: one piece
    "大學生在" * 5_000,               # cuts everywhere between words
    ("中文分詞工具" * 3 + "人") * 1_500,
])
def test_a_long_run_is_routed_in_pieces_as_it_is_whole(text):
    freq = dict(TRADITIONAL, 啊啊=3, 啊=1)
    assert engine_of(freq).segment_line(text) == route(freq, sum(freq.values()), text)


@pytest.mark.parametrize("line", [
    "a." * 3000, "a-" * 3000, "a@" * 3000, "a@b." * 2000, "www." * 1500 + "!",
    "x@a-b.c-d.e-" * 500, "1,234," * 1000, "1:23:" * 1000,
])
def test_lines_that_made_the_pattern_backtrack_give_its_tokens(line):
    assert ENGINES["one list"].segment_line(line) == [w for w, _, _ in ORACLES["one list"].tokenize(line)]


@fuzz(200)
@given(data=st.binary(max_size=40).map(lambda b: b"ok\n" + b))
def test_a_chunk_that_is_not_text_is_refused_at_the_byte_decode_text_names(data):
    try:
        decode_text(data)
    except NotText as exc:
        expected = (exc.offset, exc.reason)
    else:
        expected = None
    try:
        segment_chunk(ENGINES["one list"], (data, 1, 0, False, "text"))
    except NotText as exc:
        assert (exc.offset, exc.reason) == expected
    else:
        assert expected is None


@fuzz(300)
@given(line=st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\n")))
def test_any_characters_fall_into_the_tokens_they_fell_into(line):
    # The engine's character classes come from the interpreter's Unicode database.
    assert ENGINES["every rule, hmm"].segment_line(line) == TODAY["every rule, hmm"].segment_line(line)


TAGGER_USERS = [{"C++": None, "學生會": None, "大陆": 5}]


@pytest.fixture(scope="module")
def tagged():
    """The engine and main's Python segmenter, both cutting Han runs with one trained tagger."""
    from tessera_segment import train

    trained = train(["我們 在 台灣 用 繁體字", "大學生 在 學 中文", "分詞 工具 的 學生"])
    bound = trained.tagger.bind(TAGGER_USERS)
    return (Segmenter(trained.freq, user_words=TAGGER_USERS, tagger=bound),
            python_segmenter.Segmenter(trained.freq, user_words=TAGGER_USERS, tagger=bound))


@fuzz(100)
@given(line=texts(LINE_ALPHABET, newlines=False))
def test_a_tagger_cuts_each_run_as_the_python_segmenter_had_it_cut(tagged, line):
    engine, today = tagged
    assert engine.segment_line(line) == today.segment_line(line)
    assert list(engine.tokenize(line)) == list(today.tokenize(line))
    assert engine.segment_text(line) == today.segment_text(line)
