"""The neural tier's parts that need no extra: windows, B/M/E/S paths, and the message without it.

These run in the main suite; tests/test_neural.py runs a tiny model and
needs the neural extra.
"""

import sys

import pytest

from tessera_segment import cli
from tessera_segment.neural.tags import B, E, M, S, best_lengths, forced_spans, labels_of, words_of
from tessera_segment.neural.windows import cut


def confident(tags, strength=10.0):
    return [[0.0 if i == tag else -strength for i in range(4)] for tag in tags]


@pytest.mark.parametrize("text, width, context", [
    ("短句", 10, 3),
    ("甲" * 10, 10, 3),                      # exactly one window
    ("甲" * 11, 10, 3),
    ("甲乙丙，丁戊己。庚辛" * 40, 30, 8),     # marks to cut at
    ("甲" * 1000, 30, 8),                     # no mark at all
    ("，" * 200, 16, 4),                      # nothing but marks
    ("甲" * 97 + "。" + "乙" * 50, 126, 24),
])
def test_windows_cover_each_character_once_within_the_width(text, width, context):
    windows = cut(text, width, context)
    position = 0
    for start, end, own_start, own_end in windows:
        assert own_start == position < own_end
        assert start <= own_start and own_end <= end and end - start <= width
        # Context on both sides wherever the line has it.
        assert own_start - start == min(context, own_start)
        assert end - own_end == min(context, len(text) - own_end)
        position = own_end
    assert position == len(text)


def test_windows_end_after_a_mark_where_the_range_has_one():
    text = ("甲" * 20 + "。") * 10
    owned = [text[s:e] for _, _, s, e in cut(text, 40, 5)]
    assert "".join(owned) == text
    assert all(piece.endswith("。") for piece in owned[:-1])


@pytest.mark.parametrize("words", [
    ["是", "人民", "在", "图书馆", "。"],
    ["中华人民共和国"],
    ["一"],
    ["甲", "乙"],
])
def test_the_best_path_of_confident_tags_gives_back_the_words(words):
    text = "".join(words)
    assert words_of(text, best_lengths(confident(labels_of(words)))) == words


def test_the_best_path_never_makes_a_broken_word():
    # Scores that favour B at the end and E at the start: the path still makes words.
    scores = confident([E, B, M, B], strength=1.0)
    lengths = best_lengths(scores)
    assert sum(lengths) == 4 and all(size >= 1 for size in lengths)
    assert best_lengths(confident([M, M, M])) == [3]


def test_a_forced_word_stays_whole_against_the_scores():
    text = "甲乙丙丁"
    scores = confident([S, S, S, S])
    spans = forced_spans(text, {"乙丙", "乙丙丁戊"}, 4)
    assert spans == [(1, 3)]
    assert words_of(text, best_lengths(scores, spans)) == ["甲", "乙丙", "丁"]
    # Leftmost first, then longest, never overlapping.
    assert forced_spans("甲乙丙丁", {"甲乙", "乙丙", "丙丁", "甲乙丙"}, 3) == [(0, 3)]


@pytest.mark.parametrize("argv", [
    ["train", "--neural", "GOLD", "-o", "OUT"],
    ["train", "--teacher", "T", "--raw", "R", "GOLD", "-o", "OUT"],
])
def test_without_the_extra_a_neural_option_says_what_to_install(argv, tmp_path, monkeypatch,
                                                                capsys):
    for name in ("torch", "transformers", "onnxruntime", "onnx"):
        monkeypatch.setitem(sys.modules, name, None)  # import fails as if not installed
    gold = tmp_path / "gold.txt"
    gold.write_text("我们 去 公园\n", encoding="utf-8")
    (tmp_path / "T").mkdir()
    (tmp_path / "T" / "manifest.json").write_text("{}", encoding="utf-8")
    argv = [str(gold) if a == "GOLD" else str(tmp_path / a) if a in ("OUT", "T", "R") else a
            for a in argv]
    assert cli.main(argv) == 2
    err = capsys.readouterr().err
    assert len(err.splitlines()) == 1 and "[neural]" in err, err
    assert not (tmp_path / "OUT").exists()
