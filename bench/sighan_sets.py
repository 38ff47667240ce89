"""The four SIGHAN 2005 test sets that the segmenter's word rules are scored on.

AS and CityU as released (traditional Chinese), and their simplified forms
made by OpenCC's t2s.json, text and gold alike (`apt-get install opencc`;
the converted files are written once under /tmp, never into the
repository). Scores come from the segmenter's own scorer, line by line
against the gold, as `tessera-segment --eval` gives them.
"""

from __future__ import annotations

import shutil
import subprocess
import tempfile
from pathlib import Path

from common import missing_data, sighan_path
from tessera_segment.evaluate import Scores, read_gold

# name -> (text file, gold file, script of its text)
SETS = {
    "AS": ("as_test.utf8", "as_testing_gold.utf8", "traditional"),
    "CityU": ("cityu_test.utf8", "cityu_test_gold.utf8", "traditional"),
    "AS simplified": ("as_test.utf8", "as_testing_gold.utf8", "simplified"),
    "CityU simplified": ("cityu_test.utf8", "cityu_test_gold.utf8", "simplified"),
}
CONVERTED = Path(tempfile.gettempdir()) / "tessera-sighan-t2s"


def simplified(path: Path) -> Path:
    """`path` converted by opencc -c t2s.json (made once, then reused)."""
    target = CONVERTED / path.name
    if not target.is_file():
        if shutil.which("opencc") is None:
            missing_data("opencc is missing (for the simplified test sets); "
                         "install it with: apt-get install opencc")
        CONVERTED.mkdir(exist_ok=True)
        partial = target.with_suffix(".partial")
        subprocess.run(["opencc", "-c", "t2s.json", "-i", str(path), "-o", str(partial)],
                       check=True)
        partial.rename(target)
    return target


def files(name: str) -> tuple[Path, Path, str]:
    """(text, gold, script) of the set `name`."""
    text, gold, script = SETS[name]
    text_path, gold_path = sighan_path(text), sighan_path(gold)
    if script == "simplified":
        text_path, gold_path = simplified(text_path), simplified(gold_path)
    return text_path, gold_path, script


def raw_lines(path: Path, count: int, scored: str) -> list[str]:
    """Raw text from `path` (fresh.txt) for a teacher of the set `scored` ("AS" or "CityU") to
    label, stripped and non-blank, and never a line of that set's test text, so that it says
    nothing of the test: first the lines of the other test text that `path` holds (news, the
    gold's own domain), then the first `count` of its other lines."""
    texts = {name: {line.strip() for line in lines(files(name)[0])} for name in ("AS", "CityU")}
    held_back = texts[scored]
    news_lines = set().union(*(text for name, text in texts.items() if name != scored))
    news, others = [], []
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            line = line.strip()
            if not line or line in held_back:
                continue
            if line in news_lines:
                news.append(line)
            elif len(others) < count:
                others.append(line)
    return news + others


def lines(path: Path) -> list[str]:
    """The lines of a text file as the command reads them (no BOM, no CR)."""
    text = path.read_text(encoding="utf-8").split("\n")
    if text and not text[-1]:
        text.pop()
    return [line.rstrip("\r").lstrip("\ufeff") for line in text]


def score(segment_line, text: Path, gold: Path, dictionary=frozenset()) -> float:
    """F of segment_line (a line -> its words) on `text` against `gold`."""
    scores = Scores(dictionary)
    for number, (line, gold_words) in enumerate(zip(lines(text), read_gold(gold)), 1):
        scores.add_line(number, segment_line(line), gold_words)
    precision = scores.correct / scores.segmented if scores.segmented else 0.0
    recall = scores.correct / scores.gold if scores.gold else 0.0
    return 2 * precision * recall / (precision + recall) if precision + recall else 0.0
