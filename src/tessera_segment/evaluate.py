"""Scoring a segmentation against a gold segmentation, and reading the gold file."""

from __future__ import annotations

import re
import sys

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import Container, List, Sequence, Tuple


class GoldError(Exception):
    """A gold file that cannot be scored against; the message names it and says why."""


class Scores:
    """Word-level scores of a segmentation against a gold segmentation.

    Words are compared as character spans (start, end) within their line, so
    a word counts as correct only where both its boundaries agree with the
    gold. A gold word is out of vocabulary (OOV) when the dictionary does not
    hold it; OOV and IV recall are the recalls over those two kinds of gold
    words.
    """

    def __init__(self, dictionary: Container[str]) -> None:
        self._dictionary = dictionary
        self.gold = self.segmented = self.correct = 0
        self.oov = self.oov_found = 0
        self.iv = self.iv_found = 0
        self.text_mismatches: List[int] = []  # line numbers whose characters differ from the gold's

    @staticmethod
    def spans(words: Sequence[str]) -> List[Tuple[int, int]]:
        spans = []
        start = 0
        for word in words:
            spans.append((start, start + len(word)))
            start += len(word)
        return spans

    def add_line(self, lineno: int, words: Sequence[str], gold_words: Sequence[str]) -> None:
        if "".join(words) != "".join(gold_words):
            self.text_mismatches.append(lineno)
        found = set(self.spans(words))
        self.segmented += len(words)
        self.gold += len(gold_words)
        for word, span in zip(gold_words, self.spans(gold_words)):
            hit = span in found
            self.correct += hit
            if word in self._dictionary:
                self.iv += 1
                self.iv_found += hit
            else:
                self.oov += 1
                self.oov_found += hit

    def report(self) -> str:
        def ratio(a: float, b: float) -> float:
            return a / b if b else 0.0

        precision = ratio(self.correct, self.segmented)
        recall = ratio(self.correct, self.gold)
        f_score = ratio(2 * precision * recall, precision + recall)
        return "\n".join([
            f"words: gold {self.gold}, segmented {self.segmented}, correct {self.correct}",
            f"precision {precision:.4f}  recall {recall:.4f}  F {f_score:.4f}",
            f"OOV rate {ratio(self.oov, self.gold):.4f}  "
            f"OOV recall {ratio(self.oov_found, self.oov):.4f}  "
            f"IV recall {ratio(self.iv_found, self.iv):.4f}",
        ])


# A gold file is text with its words separated by spaces. A file with fewer
# than one space per this many other characters is taken to be unsegmented
# text given by mistake (its score would say nothing).
GOLD_CHARACTERS_PER_SPACE = 10
# A line of a word list (word, tab, count, maybe more columns): a file most
# of whose lines are such is a word list given by mistake, whose counts and
# comments would be read as words.
_WORD_LIST_LINE = re.compile(r"^[^\s#]\S*\t[+-]?[0-9]+(?:\t[^\n]*)?\r?$", re.MULTILINE)


def read_gold(path: str) -> List[List[str]]:
    """The gold file's lines as lists of words; lines end at "\n", as the input's do.

    `path` "-" reads standard input.
    """
    name = "<stdin>" if path == "-" else path
    try:
        if path == "-":
            if sys.stdin is None:
                raise GoldError("cannot read standard input: it is closed")
            data = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as handle:
                data = handle.read()
    except OSError as exc:
        raise GoldError(f"cannot read gold file {name}: {exc.strerror}") from None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as exc:
        line = data.count(b"\n", 0, exc.start) + 1
        raise GoldError(f"{name}: not UTF-8 text: byte 0x{data[exc.start]:02x} is not UTF-8 "
                        f"at byte offset {exc.start:,} (line {line:,})") from None
    nul = data.find(b"\0")
    if nul >= 0:
        line = data.count(b"\n", 0, nul) + 1
        raise GoldError(f"{name}: not UTF-8 text: NUL byte (binary or UTF-16 data?) at byte "
                        f"offset {nul:,} (line {line:,})")
    lines = text.split("\n")
    if lines and not lines[-1]:
        lines.pop()
    gold = [line.rstrip("\r").lstrip("\ufeff").split() for line in lines]
    filled = sum(1 for words in gold if words)
    listed = len(_WORD_LIST_LINE.findall(text.lstrip("\ufeff")))
    if listed * 2 > filled:
        raise GoldError(f"{name}: not a segmented gold file: {listed:,} of its {filled:,} lines "
                        "are 'word<TAB>count', the lines of a word list")
    characters = sum(len(word) for words in gold for word in words)
    separators = sum(len(words) - 1 for words in gold if words)
    if separators * GOLD_CHARACTERS_PER_SPACE < characters:
        raise GoldError(f"{name}: not a segmented gold file: {separators:,} word separators for "
                        f"{characters:,} other characters (need one per "
                        f"{GOLD_CHARACTERS_PER_SPACE}; words must be separated by spaces)")
    return gold
