"""The user's words on top of a word list, and counts that a word cannot hold."""

import subprocess
import sys

import pytest

from tessera_segment import (BUNDLED_LISTS, MAX_COUNT, Segmenter, add_user_words, bundled_list, load,
                             read_word_list)

COMMAND = [sys.executable, "-m", "tessera_segment", "--quiet"]
# 南, 京 and 市 are common alone, so a rare 南京市 loses to them.
BASE = "南\t1000\n京\t1000\n市\t1000\n长江\t500\n大桥\t500\n长\t10\n江\t10\n大\t10\n桥\t10\n"


def run(*args, stdin):
    return subprocess.run([*COMMAND, *map(str, args)], input=stdin.encode("utf-8"),
                          capture_output=True, timeout=120)


@pytest.fixture
def base(tmp_path):
    path = tmp_path / "base.txt"
    path.write_text(BASE, encoding="utf-8")
    return path


@pytest.mark.parametrize("users, words", [
    ([], "南 京 市 长江 大桥"),
    (["南京市"], "南京市 长江 大桥"),                    # alone: kept whole against its parts
    (["南京\t1", "南京\t100000000"], "南京 市 长江 大桥"),  # a later file wins
    (["南京\t100000000", "南京\t1"], "南 京 市 长江 大桥"),
    (["大桥\t0"], "南 京 市 长江 大 桥"),                 # a count of 0 takes a word away
])
def test_user_dicts_add_words_on_top_of_the_list(tmp_path, base, users, words):
    paths = []
    for i, content in enumerate(users):
        paths.append(tmp_path / f"user{i}.txt")
        paths[-1].write_text(content + "\n", encoding="utf-8")
    args = [arg for path in paths for arg in ("--user-dict", path)]
    result = run("--dict", base, *args, stdin="南京市长江大桥\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode("utf-8") == words + "\n"


def test_the_api_takes_user_words_as_the_command_does(tmp_path, base):
    user = tmp_path / "user.txt"
    user.write_text("南京市\n", encoding="utf-8")
    for segmenter in (load(base, [user]), load(base, [{"南京市": None}]),
                      Segmenter(read_word_list(base), user_words=[{"南京市": None}])):
        assert list(segmenter.tokenize("南京市长江大桥")) == [
            ("南京市", 0, 3), ("长江", 3, 5), ("大桥", 5, 7)]


def test_dict_given_twice_is_an_error(base):
    result = run("--dict", base, "--dict", base, stdin="南京\n")
    assert result.returncode == 2 and result.stdout == b""
    assert "--dict given twice" in result.stderr.decode("utf-8")


def test_counts_past_what_a_word_holds_are_capped_and_reported(tmp_path, capsys):
    words = tmp_path / "big.txt"
    words.write_text(f"南京\t{2 ** 63}\n市\t{2 ** 62}\n市\t{2 ** 62}\n长江\t{MAX_COUNT}\n",
                     encoding="utf-8")
    freq = read_word_list(words)
    assert freq == {"南京": MAX_COUNT, "市": MAX_COUNT, "长江": MAX_COUNT}
    reported = capsys.readouterr().err.splitlines()
    assert [line.split(": ", 2)[1] for line in reported] == [f"{words}:1", f"{words}:3"]
    # Capped counts still make words, and a total past 2^63 is no fault.
    assert Segmenter(freq).segment_line("南京市长江") == ["南京", "市", "长江"]
    assert add_user_words(freq, {"南京市": 2 ** 70})["南京市"] == MAX_COUNT
    assert Segmenter({"南京": 2 ** 64, "市": 1}).segment_line("南京市") == ["南京", "市"]


@pytest.mark.parametrize("text, freq", [
    ("# head\n# more\n的\t5\n是\t3\n", {"的": 5, "是": 3}),
    ("\ufeff的\t5\r\n是\t3\r\n", {"的": 5, "是": 3}),
    ("的\t5\n是\t3", {"的": 5, "是": 3}),                      # no line end at the end
    ("的\t5\n是\t3\n的\t2\n", {"的": 7, "是": 3}),             # listed twice: summed
    ("的\t5\t是\n3\n", {"的": 5, "3": 1}),                     # a third column, a word alone
    ("的\u3000是\t5\n了\t1\n", {"的\u3000是": 5, "了": 1}),     # a space inside the word
    ("的\t5\n\n# later\n是\t3\n", {"的": 5, "是": 3}),
    ("的\t0\n是\t007\n", {"的": 0, "是": 7}),
])
def test_a_plain_list_reads_as_its_lines_say(tmp_path, text, freq):
    path = tmp_path / "words.txt"
    path.write_bytes(text.encode("utf-8"))  # the text's own line ends, on every version
    assert read_word_list(path) == freq


USER_LINE = "我用C++写3D打印的U盘程序，穿T恤唱卡拉OK，AT&T的Wi-Fi"


def test_user_words_of_any_kind_win_over_the_tokens(tmp_path):
    user = tmp_path / "user.txt"
    user.write_text("C++\n3D打印\nU盘\nT恤\n卡拉OK\nAT&T\nWi-Fi\n", encoding="utf-8")
    result = subprocess.run([*COMMAND, "--script", "simplified", "--user-dict", user],
                            input=(USER_LINE + "\n") * 2, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0 and result.stderr == ""
    assert result.stdout == ("我 用 C++ 写 3D打印 的 U盘 程序 ， 穿 T恤 唱 卡拉OK ， AT&T 的 Wi-Fi\n" * 2)


@pytest.mark.parametrize("words, line, found", [
    (["U盘"], "买U盘，U盘", ["买", "U盘", "，", "U盘"]),
    (["AT"], "ATM和AT", ["ATM", "和", "AT"]),          # not out of a longer token
    (["C++"], "xC++和C++17", ["xC++", "和", "C++17"]),
    (["C++", "1"], "C+++1", ["C++", "+", "1"]),
    (["C", "C++"], "C++", ["C++"]),                     # the longest that starts there
    (["A+", "+B"], "A+B", ["A+", "B"]),                 # from the start of the line on
    (["卡拉OK"], "唱卡拉OK歌", ["唱", "卡拉OK", "歌"]),  # out of a run of Han characters
    (["3D打印"], "13D打印", ["13D", "打", "印"]),
])
def test_token_words_are_taken_whole_where_they_are_bounded(words, line, found):
    segmenter = Segmenter({"和": 5, "唱": 5, "歌": 5}, user_words=[dict.fromkeys(words)])
    assert segmenter.segment_line(line) == found
    assert segmenter.segment_text(line + "\n" + line) == " ".join(found) + "\n" + " ".join(found)
    assert [(w, line[s:e]) for w, s, e in segmenter.tokenize(line)] == [(w, w) for w in found]


def test_a_token_word_taken_away_by_a_later_list_is_not_kept():
    segmenter = Segmenter({"盘": 5}, user_words=[{"U盘": None}, {"U盘": 0}])
    assert segmenter.segment_line("U盘") == ["U", "盘"]


@pytest.mark.parametrize("freq, count, expected", [
    ({"共同": 160000, "共": 10, "同": 10}, None, 160000),  # never lowered
    ({"共同": 1, "共": 10, "同": 10}, None, None),         # raised to what keeps it whole
    ({"共同": 160000, "共": 10, "同": 10}, 5, 5),          # a count given is the count
])
def test_a_user_word_without_a_count_never_loses_count(freq, count, expected):
    merged = add_user_words(freq, {"共同": count})
    if expected is None:
        assert merged["共同"] > 1 and Segmenter(merged).segment_line("共同") == ["共同"]
    else:
        assert merged["共同"] == expected


@pytest.mark.parametrize("line, user, problem", [
    ("江\t\t5", False, "an empty count field"),
    ("江\t", False, "an empty count field"),
    ("\t5", False, "an empty word"),
    ("江\t-5", False, "a negative count"),
    ("江 -5", True, "a negative count"),
    ("江\tfive", True, "count is not a non-negative integer"),
    ("New York\t5", True, "user word that can never match"),
    ("New York", True, "user word that can never match"),
    ("的\u3000是\t5", True, "user word that can never match"),
])
def test_lines_of_no_documented_form_are_reported_and_skipped(tmp_path, capsys, line, user,
                                                             problem):
    path = tmp_path / "words.txt"
    path.write_text(f"河\t3\n{line}\n湖\n", encoding="utf-8")
    freq = read_word_list(path, on_missing_count=True if user else None)
    assert freq == {"河": 3, "湖": None if user else 1}
    reported = capsys.readouterr().err
    assert f"{path}:2: skipped " in reported and problem in reported
    assert reported.count("\n") == 1
