"""Teaching the native model with a neural one: its segmentation of raw text, learned with the gold.

The teacher (a neural model folder) segments the raw lines; those lines and
the gold's, weighted above them, go as lists of words to the native trainer,
whose model is saved as its folder. The native trainer is one seam: a
function lines -> a model with save(folder); by default training.train,
which trains the word list, the HMM and the character tagger, so that
--model OUT decodes with the tagger at native speed.

Invariants: the raw files are read whole and checked to be UTF-8 before
the teacher runs; the output folder is written by the trainer's save, whole
or not at all.
"""

from __future__ import annotations

import time

from .. import evaluate, training
from ..pipeline import NotText, decode_text
from ..progress import minutes
from . import DECODING_MODULES, NeuralError, require
from .segmenter import load_neural

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import Callable, Iterable, List, Optional, Sequence, Tuple

    from .segmenter import NeuralSegmenter

# Raw lines the teacher segments per call (its batches are made within them).
LINES_PER_CALL = 2048
# Each gold line counts this many times against one of the teacher's: where they disagree,
# the gold is right. On AS (one fold, 20,000 raw lines of software manuals) 3 gave 0.9396 F
# against 0.9372 for 1; 5 and 8 gave the same as 3. With news as the raw text, 3 gave 0.9400
# against 0.9388 (AS) and 0.9306 against 0.9299 (CityU).
GOLD_WEIGHT = 3


def read_raw(paths: Iterable[str]) -> List[str]:
    """The non-empty lines of the raw files, whitespace at their ends and BOMs dropped."""
    lines: List[str] = []
    for path in paths:
        try:
            with open(path, "rb") as handle:
                data = handle.read()
        except OSError as exc:
            raise NeuralError(f"cannot read {path}: {exc.strerror}") from None
        try:
            text = decode_text(data)
        except NotText as exc:
            raise NeuralError(f"{path}: not UTF-8 text: {exc.reason} at byte offset "
                              f"{exc.offset:,}") from None
        lines.extend(line.strip().lstrip("\ufeff") for line in text.split("\n"))
    return [line for line in lines if line]


def teach(segmenter: NeuralSegmenter, lines: Sequence[str], min_confidence: float = 0.0,
          progress: Optional[Callable[[str, bool], object]] = None) -> List[List[str]]:
    """The teacher's words for each of `lines` whose confidence (see
    NeuralSegmenter.segment_lines_confidently) is at least `min_confidence`.
    `progress(text, done)` gets a line after each call (lines read, characters
    a second, time left), done True after the last."""
    taught: List[List[str]] = []
    total = sum(map(len, lines))
    read = 0
    started = time.monotonic()
    for start in range(0, len(lines), LINES_PER_CALL):
        part = lines[start:start + LINES_PER_CALL]
        taught.extend(words for words, confidence in segmenter.segment_lines_confidently(part)
                      if confidence >= min_confidence)
        if progress is not None:
            read += sum(map(len, part))
            elapsed = time.monotonic() - started
            rate = read / elapsed if elapsed > 0 else 0.0
            left = (total - read) / rate if rate > 0 else float("nan")
            end = start + len(part)
            if end < len(lines):
                progress(f"teacher: {end:,}/{len(lines):,} lines  {rate:,.0f} chars/s  "
                         f"{minutes(left)} left", False)
            else:
                progress(f"teacher: read {end:,} lines, {total:,} characters, in "
                         f"{elapsed:,.0f} s ({rate:,.0f} chars/s)", True)
    return taught


def distil(teacher: str, raw_paths: Iterable[str], gold_paths: Iterable[str], output: str,
           threads: int = 1,
           trainer: Optional[Callable[[List[List[str]]], training.TrainedModel]] = None,
           progress: Optional[Callable[[str, bool], object]] = None
           ) -> Tuple[training.TrainedModel, int]:
    """Train the native model on the gold (each line GOLD_WEIGHT times) and the teacher's
    segmentation of the raw files, save it as `output`, and return (the model, the number of raw
    lines taught). `progress` follows the teacher's reading, as teach() gives it."""
    require("train --teacher", DECODING_MODULES)
    try:
        training.check_model_place(output, training.is_trained_folder)
    except training.TrainingError as exc:
        raise NeuralError(str(exc)) from None
    gold = []
    for path in gold_paths:
        try:
            gold.extend(evaluate.read_gold(path))
        except evaluate.GoldError as exc:
            raise NeuralError(str(exc)) from None
    raw = read_raw(raw_paths)
    taught = teach(load_neural(teacher, threads=threads), raw, progress=progress)
    try:
        model = (trainer or training.train)(gold * GOLD_WEIGHT + taught)
        model.save(output)
    except training.TrainingError as exc:
        raise NeuralError(str(exc)) from None
    return model, len(taught)
