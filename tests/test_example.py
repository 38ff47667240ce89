"""End-to-end tests of examples/segment.py, run as a user runs it: a subprocess.

Each test writes a tiny word list of its own to tmp_path, so the routes are
computable by hand.
"""

import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "segment.py"


def run_example(*args, stdin=""):
    return subprocess.run(
        [sys.executable, str(EXAMPLE), *map(str, args)],
        input=stdin.encode("utf-8"), capture_output=True, timeout=120,
    )


def output_lines(result):
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    assert b"Traceback" not in result.stderr
    return result.stdout.decode("utf-8").split("\n")[:-1]


@pytest.fixture
def word_list(tmp_path):
    path = tmp_path / "words.txt"
    path.write_text("中文\t10\n分詞\t10\n中\t5\n文\t5\n工具\t10\n", encoding="utf-8")
    return path


def test_segments_line_for_line(word_list):
    cases = [  # (input line, output line)
        ("中文分詞工具", "中文 分詞 工具"),
        ("\ufeff中文\r", "中文"),                                 # BOM and CR stripped
        ("", ""),                                                  # blank lines are kept
        ("中文  工具\t分詞", "中文 工具 分詞"),                     # whitespace only separates
        ("Python3與C++17！", "Python3 與 C + + 17 ！"),             # letter/digit runs, lone symbols
        ("ＡＢＣ１２３中文", "ＡＢＣ１２３ 中文"),                   # full-width letters and digits
        ("𠀋中文文中文", "𠀋 中文 文 中文"),                         # a supplementary-plane ideograph
        ("中文\u2028工具\x1c分詞", "中文 工具 分詞"),               # separators that end no line
    ]
    stdin = "".join(line + "\n" for line, _ in cases)
    assert output_lines(run_example("--dict", word_list, stdin=stdin)) == [out for _, out in cases]


def test_malformed_lines_are_reported_and_skipped(tmp_path):
    words = tmp_path / "bad.txt"
    words.write_bytes("# a comment\n中文\t10\n壞\n\n分詞 many\n工具 10 n\n-詞\t-3\n".encode("utf-8")
                      + b"\xff\t2\n")
    result = run_example("--dict", words, stdin="中文分詞工具\n")
    assert output_lines(result) == ["中文 分 詞 工具"]
    reported = result.stderr.decode("utf-8").splitlines()
    assert [line.split(": ", 2)[1] for line in reported] == [f"{words}:{n}" for n in (3, 5, 7, 8)]


@pytest.mark.parametrize("args, message", [
    (["--dict", "{tmp}/none.txt"], "cannot read dictionary"),
    (["--dict", "{words}", "{tmp}/none.txt"], "cannot read {tmp}/none.txt"),
    (["--dict", "{words}", "--eval", "{tmp}/two_lines.txt"], "must match line for line"),
])
def test_usage_errors_exit_2_without_traceback(tmp_path, word_list, args, message):
    (tmp_path / "two_lines.txt").write_text("中文\n工具\n", encoding="utf-8")
    fill = {"tmp": tmp_path, "words": word_list}
    result = run_example(*(arg.format(**fill) for arg in args), stdin="中文\n")
    assert result.returncode == 2
    assert message.format(**fill) in result.stderr.decode("utf-8")
    assert b"Traceback" not in result.stderr


def test_bundled_dictionary_runs_with_no_arguments():
    result = run_example(stdin="我們在香港\n")
    assert output_lines(result) == ["我們 在 香港"]
    assert result.stderr == b""


# The HMM is estimated from this list: 甲 and 丙 start long words (state B),
# 乙 and 丁 end them (E); 甲 and 乙 are not words, 丙 and 丁 are, and so is
# 丙丁, but too rare for the route to take it.
HMM_WORDS = "甲子\t100000\n丑乙\t100000\n丙子\t100000\n丑丁\t100000\n丙\t1000\n丁\t1000\n丙丁\t1\n"


@pytest.mark.parametrize("line, plain, with_hmm", [
    ("甲乙", "甲 乙", "甲乙"),              # unknown characters joined into one word
    ("甲乙甲乙", "甲 乙 甲 乙", "甲乙 甲乙"),  # and into two: E is followed by B
    ("丙丁", "丙 丁", "丙 丁"),              # a run that spells a listed word stays as routed
    ("甲子丑乙", "甲子 丑乙", "甲子 丑乙"),    # dictionary words are not touched
])
def test_hmm_recuts_runs_of_single_characters(tmp_path, line, plain, with_hmm):
    words = tmp_path / "hmm.txt"
    words.write_text(HMM_WORDS, encoding="utf-8")
    assert output_lines(run_example("--dict", words, stdin=line + "\n")) == [plain]
    assert output_lines(run_example("--dict", words, "--hmm", stdin=line + "\n")) == [with_hmm]


@pytest.mark.parametrize("hmm", [[], ["--hmm"]], ids=["route", "hmm"])
def test_jobs_2_gives_the_output_of_jobs_1(tmp_path, word_list, hmm):
    # Numbered lines, so a reordered or lost chunk shows; enough of them for
    # more chunks than the example keeps in flight at once.
    lines = 60000
    text = tmp_path / "input.txt"
    text.write_text("".join(f"第{i}行中文分詞工具，文中文甲乙\n" for i in range(lines)), encoding="utf-8")
    one = output_lines(run_example("--dict", word_list, *hmm, "--jobs", "1", text))
    two = output_lines(run_example("--dict", word_list, *hmm, "--jobs", "2", text))
    assert len(one) == lines
    assert two == one


def test_eval_scores_word_spans(tmp_path, word_list):
    text = tmp_path / "test.txt"
    text.write_text("中文分詞\n工具好\n中文文中文\n", encoding="utf-8")
    gold = tmp_path / "gold.txt"
    # Segmented as: 中文 分詞 / 工具 好 / 中文 文 中文. Line 3 holds the gold's
    # 中文 and 文, but only 中文 at the same span: 4 of 7 words are right, of 8
    # gold words. The gold's OOV words are 分 詞 好 文中 (1 found), IV words
    # 中文 工具 中文 文 (3 found). BOM and CRLF in the gold are ignored.
    gold.write_bytes("\ufeff中文 分 詞\r\n工具　好\r\n中文 文中 文\r\n".encode("utf-8"))
    result = run_example("--dict", word_list, "--eval", gold, text)
    assert output_lines(result) == [
        "words: gold 8, segmented 7, correct 4",
        "precision 0.5714  recall 0.5000  F 0.5333",
        "OOV rate 0.5000  OOV recall 0.2500  IV recall 0.7500",
    ]


def load_example_module():
    spec = importlib.util.spec_from_file_location("segment_example", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("path, words", [
    ("BMESS", ["abc", "d", "e"]),
    ("BEBE", ["ab", "cd"]),
    # Paths that the decoder completes by falling back (when no state can
    # emit a character) need not be well formed; every character still lands
    # in exactly one word.
    ("BBME", ["a", "bcd"]),
    ("MESB", ["ab", "c", "d"]),
    ("SMMM", ["a", "bcd"]),
])
def test_state_path_to_words(path, words):
    text = "abcde"[:len(path)]
    assert load_example_module().path_to_words(text, path) == words
