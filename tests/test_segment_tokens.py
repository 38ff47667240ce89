"""Tokens that readers keep whole, and Han runs routed by the list of their own script."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
from hypothesis import given, strategies as st

from tessera_segment import Segmenter, scripts
from tessera_segment.tokenizer import DEFAULT_RULES, TOKEN_RULES, token_pattern, tokens

WORDS = {"今天": 10, "我們": 10, "台灣": 10, "繁體": 10, "一般": 10, "十分": 10, "人": 5,
         "見": 5, "年": 5, "月": 5, "好": 5, "寫": 5}


@pytest.fixture(scope="module")
def segmenter():
    return Segmenter(WORDS)


@pytest.mark.parametrize("line, words", [
    ("二○○一年人", ["二○○一年", "人"]),
    ("三百五十人", ["三百五十", "人"]),
    ("十七點六", ["十七點六"]),
    ("五十年代好", ["五十年代", "好"]),
    # A single numeral starts ordinary words and is left to the list.
    ("一般十分好", ["一般", "十分", "好"]),
    ("1996年７月300萬人", ["1996年", "７月", "300萬", "人"]),
    ("寫2x年", ["寫", "2x", "年"]),
    ("10:30見，１０：３０", ["10:30", "見", "，", "１０：３０"]),
    ("比分3:2", ["比", "分", "3", ":", "2"]),
    ("見https://www.example.com/a?b=1。", ["見", "https://www.example.com/a?b=1", "。"]),
    ("見www.example.com.", ["見", "www.example.com", "."]),
    ("寫test.user@mail.example.org，", ["寫", "test.user@mail.example.org", "，"]),
    ("a@b", ["a", "@", "b"]),
    ("好──好", ["好", "──", "好"]),
    # Runs of — and … follow the AS gold, one mark a word, unless asked for.
    ("好——好……", ["好", "—", "—", "好", "…", "…"]),
    ("寫C++17，C#和A++B", ["寫", "C++17", "，", "C#", "和", "A", "+", "+", "B"]),
    ("2024-03-15見２０２４－０３－１５", ["2024-03-15", "見", "２０２４－０３－１５"]),
    ("2024-03-150", ["2024", "-", "03", "-", "150"]),
    ("1960/8/11", ["1960", "/", "8", "/", "11"]),  # as the AS gold cuts it
    ("１２３万亿人3千萬", ["１２３万亿", "人", "3千萬"]),
    ("150萬千瓦", ["150萬", "千", "瓦"]),           # 萬 and the 千 of 千瓦 (kilowatt)
])
def test_tokens_that_stay_whole(segmenter, line, words):
    assert segmenter.segment_line(line) == words
    assert segmenter.segment_text(line) == " ".join(words)
    assert [w for w, _, _ in segmenter.tokenize(line)] == words
    assert all(line[s:e] == w for w, s, e in segmenter.tokenize(line))


@pytest.mark.parametrize("rules, line, words", [
    (("dashes", "ellipses"), "好——好……", ["好", "——", "好", "……"]),
    ((), "二○○一年10:30", ["二", "○", "○", "一", "年", "10", ":", "30"]),
    (TOKEN_RULES, "好——二○○一年", ["好", "——", "二○○一年"]),
    (("slash_dates",), "1960/8/11，2024.03.15", ["1960/8/11", "，", "2024.03.15"]),
    (("digit_units",), "１２３万亿", ["１２３万", "亿"]),
])
def test_rules_can_be_chosen(rules, line, words):
    assert Segmenter(WORDS, token_rules=rules).segment_line(line) == words


def test_unknown_rules_are_refused():
    with pytest.raises(ValueError, match="nonsense"):
        token_pattern(("nonsense",))


@given(st.text(alphabet="一二十百年月點○人好，:1a", max_size=30))
def test_the_pattern_without_numerals_agrees_where_there_is_no_numeral_run(line):
    # tokens() takes the faster pattern for a line with no numeral run: both
    # must give such a line the same tokens.
    fast = [(m.lastgroup, m.group()) for m in token_pattern(numerals=False).finditer(line)]
    full = [(m.lastgroup, m.group()) for m in token_pattern().finditer(line)]
    if "numeral" not in {kind for kind, _ in full}:
        assert fast == full
    assert [(k, t) for k, t, _ in tokens(line)] == full
    assert "".join(t for _, t in full) == line


TRADITIONAL = {"我們": 10, "台灣": 10, "繁體字": 10, "在": 20, "用": 20, "字": 5}
SIMPLIFIED = {"我们": 10, "台湾": 10, "简体字": 10, "大陆": 10, "在": 20, "用": 20, "字": 5}
MIXED = "我們在台灣用繁體字，我们在大陆用简体字"
BOTH = ["我們", "在", "台灣", "用", "繁體字", "，", "我们", "在", "大陆", "用", "简体字"]


@pytest.mark.parametrize("line, words", [
    (MIXED, BOTH),
    # One run that mixes the scripts finds the words of both lists.
    ("我們在大陆用繁體字", ["我們", "在", "大陆", "用", "繁體字"]),
    ("我们在台灣用简体字", ["我们", "在", "台灣", "用", "简体字"]),
])
@pytest.mark.parametrize("main, alternate", [(TRADITIONAL, SIMPLIFIED), (SIMPLIFIED, TRADITIONAL)])
def test_a_run_with_a_character_of_the_other_script_takes_both_lists(main, alternate, line, words):
    segmenter = Segmenter(main, alternate=alternate)
    assert segmenter.segment_line(line) == words
    assert [w for w, _, _ in segmenter.tokenize(line)] == words
    assert segmenter.segment_text(line) == " ".join(words)
    assert Segmenter(main).segment_line(line) != words


@pytest.mark.parametrize("script, words", [
    # 灣 marks traditional, 湾 simplified: a run goes to both lists only if it
    # holds a mark of the script that is not the main list's.
    ("simplified", ["灣", "用字", "，", "湾", "用", "字"]),
    ("traditional", ["灣", "用", "字", "，", "湾", "用字"]),
])
def test_the_main_lists_script_decides_which_runs_take_both_lists(script, words):
    main = {"灣": 5, "湾": 5, "用": 20, "字": 5}
    segmenter = Segmenter(main, alternate={"用字": 100}, script=script)
    assert segmenter.segment_line("灣用字，湾用字") == words
    assert segmenter.segment_text("灣用字，湾用字") == " ".join(words)


@pytest.mark.parametrize("text, traditional, simplified, script", [
    ("電話號码", 3, 1, "traditional"),
    ("我们的电话", 0, 3, "simplified"),
    ("我的", 0, 0, "traditional"),      # no character whose forms differ
    ("电電", 1, 1, "traditional"),      # a tie
    ("麽", 1, 1, "traditional"),        # one of the few that mark both
])
def test_the_script_is_told_by_the_characters_whose_forms_differ(text, traditional, simplified,
                                                                  script):
    counts = scripts.count_marks(text)
    assert counts == {"traditional": traditional, "simplified": simplified}
    assert scripts.decide(counts) == script


def test_a_lists_script_is_that_of_more_of_its_words():
    # The simplified list holds traditional characters as words of their own:
    # words, not characters, tell.
    assert scripts.script_of_list({"电话": 5, "发展": 5, "電": 1}) == "simplified"
    assert scripts.script_of_list(TRADITIONAL) == "traditional"


def test_the_main_lists_count_wins_for_a_word_of_both():
    segmenter = Segmenter({"大陆": 10, "用": 20, "字": 20, "用字": 1},
                          alternate={"大陆": 10, "用字": 10 ** 6}, script="traditional")
    assert segmenter.segment_line("大陆用字") == ["大陆", "用", "字"]


def lazy_simplified(reads):
    """The mixed segmenter with its alternate list read on first use; each read is added to `reads`."""
    def read():
        with lock:
            reads.append(threading.get_ident())
        time.sleep(0.05)  # long enough for the other threads to come asking
        return SIMPLIFIED

    lock = threading.Lock()
    return Segmenter(TRADITIONAL, alternate=read)


def test_the_alternate_list_is_read_once_when_a_run_first_needs_it():
    reads = []
    segmenter = lazy_simplified(reads)
    assert segmenter.segment_text("我們在，用繁體字") == "我們 在 ， 用 繁體字"  # no mark of simplified
    assert reads == []
    twins = [segmenter.for_thread(n) for n in range(8)]
    start = threading.Barrier(len(twins))

    def segment(twin):
        start.wait()
        return twin.segment_line(MIXED)

    with ThreadPoolExecutor(len(twins)) as pool:
        assert list(pool.map(segment, twins)) == [BOTH] * len(twins)
    assert segmenter.segment_line(MIXED) == BOTH
    assert len(reads) == 1


def test_user_words_count_in_either_script():
    segmenter = Segmenter(TRADITIONAL, alternate=SIMPLIFIED, user_words=[{"大陆用": None}])
    assert "大陆用" in segmenter.segment_line("我们在大陆用简体字")
    assert "大陆用" in segmenter.words


def test_default_rules_are_known_rules():
    assert set(DEFAULT_RULES) <= set(TOKEN_RULES)


# Characters that exercise every branch of the text path: Han runs of both
# lists, numerals and units, digits before a unit, letters, times, marks,
# line ends, CRs and BOMs.
TEXT_ALPHABET = "我們在台灣用繁體字我们大陆简体一二十百年月點○1a:@.，。 \r\n\ufeff"
SEGMENTERS = {
    "main": Segmenter(TRADITIONAL),
    "mixed": Segmenter(TRADITIONAL, alternate=SIMPLIFIED),
    "mixed, read on first use": lazy_simplified([]),
    "no rules": Segmenter(TRADITIONAL, alternate=SIMPLIFIED, token_rules=()),
    "all rules": Segmenter(TRADITIONAL, token_rules=TOKEN_RULES),
    # Words that hold a letter, a digit or a mark are tokens of their own.
    "token words": Segmenter(TRADITIONAL, alternate=SIMPLIFIED,
                             user_words=[{"a:": None, "1a": None, "們a": 3, "@.": None}]),
}


@pytest.mark.parametrize("name", SEGMENTERS)
@given(text=st.text(alphabet=TEXT_ALPHABET, max_size=60))
def test_the_text_path_gives_the_words_of_each_line(name, text):
    segmenter = SEGMENTERS[name]
    lines = [" ".join(segmenter.segment_line(line.rstrip("\r").lstrip("\ufeff")))
             for line in text.split("\n")]
    assert segmenter.segment_text(text) == "\n".join(lines)


# Two twins of one segmenter: the second finds in their shared parts what the
# first has made.
TWINS = {name: [SEGMENTERS[name].for_thread(1), SEGMENTERS[name].for_thread(2)]
         for name in ("mixed", "token words")}


@pytest.mark.parametrize("name", TWINS)
@given(text=st.text(alphabet=TEXT_ALPHABET, max_size=60))
def test_thread_twins_give_what_their_segmenter_gives(name, text):
    expected = SEGMENTERS[name].segment_text(text)
    assert [twin.segment_text(text) for twin in TWINS[name]] == [expected, expected]
