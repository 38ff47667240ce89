"""NeuralSegmenter: the words of lines from a neural model folder, decoded through ONNX Runtime.

A line falls into tokens as the native segmenter's tokeniser cuts it; the
tokens that are not Han runs (numbers, Latin words, URLs, marks) are words
as they stand. The model reads all of the line's characters but whitespace,
so that a Han run is tagged with what is around it in view, and each Han
run's words are the best path through its characters' tags (see tags.py),
user words kept whole. A line longer than the model's window is read in
overlapping windows (see windows.py), so no line is truncated.

Invariants: the windows of the lines of one call are batched in an order
that depends on those lines alone (their lengths, then their place), never
on the number of threads, so a text's output is the same for any --jobs;
a scorer is a function (ids, mask) -> log-probabilities of shape (batch,
length, 4), so the framework's model and the ONNX file decode through the
same code.
"""

from __future__ import annotations

import json
import math
import os

from .. import tokenizer
from . import DECODING_MODULES, NeuralError, require
from .folder import (CHARACTERS_FILE, ONNX_FILE, WORDS_FILE, CharacterTable, read_manifest)
from .tags import best_lengths, forced_spans, labels_of, words_of
from .windows import cut

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import (Any, Callable, Dict, FrozenSet, Iterable, Iterator, List, Mapping, Optional,
                        Sequence, Set, Tuple)

    # (ids, mask) -> log-probabilities of shape (batch, length, 4), numpy arrays all
    Scorer = Callable[[Any, Any], Any]
    Spans = List[Tuple[str, int, int]]

# Characters of context read on each side of a window's own range.
CONTEXT = 24
# Characters (window lengths added up) per model call; the windows of a batch
# have about the same length, so little of it is padding.
BATCH_CHARACTERS = 2048
MAX_BATCH = 256


def onnx_scorer(path: str, threads: int = 1) -> Scorer:
    """A scorer running the ONNX file `path` with `threads` threads; NeuralError if it is not one."""
    require("a neural model", DECODING_MODULES)
    import onnxruntime

    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = max(1, threads)
    options.inter_op_num_threads = 1
    options.log_severity_level = 3
    try:
        session = onnxruntime.InferenceSession(path, options, providers=["CPUExecutionProvider"])
    except Exception as exc:  # onnxruntime raises its own classes for each kind of fault
        reason = str(exc).strip().splitlines()[-1][:160] if str(exc).strip() else type(exc).__name__
        raise NeuralError(f"{path}: not a usable ONNX model ({reason})") from None
    names = {item.name for item in session.get_inputs()}
    if names != {"input_ids", "attention_mask"}:
        raise NeuralError(f"{path}: not a model of this tier (inputs {', '.join(sorted(names))})")

    def score(ids: Any, mask: Any) -> Any:
        return session.run(None, {"input_ids": ids, "attention_mask": mask})[0]

    return score


def read_words(path: str) -> FrozenSet[str]:
    """The words of a folder's words.txt (for telling known words from new ones)."""
    from ..words import WordListError, read_word_list

    try:
        return frozenset(word for word, count in read_word_list(path).items() if count > 0)
    except WordListError as exc:
        raise NeuralError(str(exc)) from None


class NeuralSegmenter:
    """Segments lines with a neural model: segment_line, segment_text and tokenize as Segmenter's.

    `scorer` is a scorer (see the module's doc); `manifest` and `characters`
    (a CharacterTable) are the folder's; `user_words` are dicts word ->
    count whose Han words (count None or positive) are kept whole.
    """

    def __init__(self, scorer: Scorer, manifest: Mapping[str, Any], characters: CharacterTable,
                 words: Iterable[str] = frozenset(),
                 user_words: Iterable[Mapping[str, Optional[int]]] = ()) -> None:
        import numpy

        self._numpy = numpy
        self._score = scorer
        self._characters = characters
        self._width = manifest["max_length"] - 2
        self._context = min(CONTEXT, max(0, (self._width - 1) // 4))
        self._special = manifest["cls_id"], manifest["sep_id"], manifest["pad_id"]
        forced: Set[str] = set()
        for user in user_words:
            for word, count in user.items():
                if (count is None or count > 0) and len(word) > 1 \
                        and all(kind == "han" for kind, _, _ in tokenizer.tokens(word)):
                    forced.add(word)
        self._forced = frozenset(forced)
        self._longest = max(map(len, forced), default=0)
        self.words = frozenset(words) | self._forced

    # The pipeline's interface, as Segmenter has it.

    def segment_line(self, line: str) -> List[str]:
        return [word for word, _, _ in self.tokenize_lines([line])[0]]

    def segment_text(self, text: str) -> str:
        if "\ufeff" in text:
            text = tokenizer.LINE_BOMS.sub("", text)
        lines = text.split("\n")
        return "\n".join(" ".join(word for word, _, _ in words)
                         for words in self.tokenize_lines(lines))

    def tokenize(self, line: str) -> Iterator[Tuple[str, int, int]]:
        return iter(self.tokenize_lines([line])[0])

    @property
    def engine(self) -> _Chunks:
        """What the command's pipeline hands each chunk to, as it does a Segmenter's engine."""
        return _Chunks(self)

    def prepare(self) -> None:
        """Nothing is made when first needed: the model is loaded whole."""

    def segment_lines(self, lines: Sequence[str]) -> List[List[str]]:
        """The words of each of `lines`, batched together."""
        return [[word for word, _, _ in words] for words in self.tokenize_lines(lines)]

    def tokenize_lines(self, lines: Sequence[str]) -> List[Spans]:
        """[(word, start, end)] for each of `lines`, start and end in code points of its line."""
        return self._decode(lines)

    def segment_lines_confidently(self, lines: Sequence[str]) -> List[Tuple[List[str], float]]:
        """(words, confidence) for each of `lines`: the confidence is the least probability, over
        the characters of its Han runs, that the model gives the tag its words put there (1.0
        for a line without a run to decide), so a line with one doubtful cut scores low."""
        confidences: List[float] = []
        words = self._decode(lines, confidences)
        return [([word for word, _, _ in spans], confidence)
                for spans, confidence in zip(words, confidences)]

    def _decode(self, lines: Sequence[str], confidences: Optional[List[float]] = None
                ) -> List[Spans]:
        """tokenize_lines, and with `confidences` (a list) each line's confidence appended to it."""
        numpy = self._numpy
        found: List[Tuple[List[Tuple[str, str, int]], str]] = []
        jobs: List[Tuple[int, int, Tuple[int, int, int, int]]] = []  # (window length, line, window)
        for number, line in enumerate(lines):
            tokens = [token for token in tokenizer.tokens(line) if token[0] != "space"]
            text = "".join(token for _, token, _ in tokens)
            found.append((tokens, text))
            if any(kind == "han" and len(token) > 1 for kind, token, _ in tokens):
                for window in cut(text, self._width, self._context):
                    jobs.append((window[1] - window[0], number, window))
        scores: Dict[int, Any] = {}  # line -> its numpy array of scores
        jobs.sort(key=lambda job: (job[0], job[1], job[2]))
        cls_id, sep_id, pad_id = self._special
        encode = self._characters.encode
        i = 0
        while i < len(jobs):
            # Ascending lengths: the batch grows while its padded size stays in bounds.
            size = 1
            while i + size < len(jobs) and size < MAX_BATCH \
                    and (size + 1) * (jobs[i + size][0] + 2) <= BATCH_CHARACTERS:
                size += 1
            batch = jobs[i:i + size]
            longest = batch[-1][0]
            ids = numpy.full((len(batch), longest + 2), pad_id, dtype=numpy.int64)
            mask = numpy.zeros((len(batch), longest + 2), dtype=numpy.int64)
            for row, (length, number, (start, end, _, _)) in enumerate(batch):
                ids[row, 0] = cls_id
                ids[row, 1:length + 1] = encode(found[number][1][start:end])
                ids[row, length + 1] = sep_id
                mask[row, :length + 2] = 1
            out = self._score(ids, mask)
            for row, (length, number, (start, end, own_start, own_end)) in enumerate(batch):
                line_scores = scores.get(number)
                if line_scores is None:
                    line_scores = scores[number] = numpy.empty((len(found[number][1]), 4),
                                                               dtype=numpy.float32)
                first = 1 + own_start - start
                line_scores[own_start:own_end] = out[row, first:first + own_end - own_start]
            i += size
        result: List[Spans] = []
        for number, (tokens, _) in enumerate(found):
            line_scores = scores.get(number)
            words: Spans = []
            least = 0.0  # the least log-probability of a chosen tag in the line
            at = 0  # characters of the model's text before this token
            for kind, token, start in tokens:
                if kind == "han" and len(token) > 1:
                    run_scores = line_scores[at:at + len(token)].tolist()  # type: ignore[index]  # scored above
                    spans = forced_spans(token, self._forced, self._longest) if self._forced \
                        else ()
                    run_words = words_of(token, best_lengths(run_scores, spans))
                    offset = start
                    for word in run_words:
                        words.append((word, offset, offset + len(word)))
                        offset += len(word)
                    if confidences is not None:
                        least = min(least, min(row[tag] for row, tag
                                               in zip(run_scores, labels_of(run_words))))
                else:
                    words.append((token, start, start + len(token)))
                at += len(token)
            result.append(words)
            if confidences is not None:
                confidences.append(math.exp(least))
        return result


def load_neural(folder: str, user_words: Sequence[Any] = (), threads: int = 1) -> NeuralSegmenter:
    """The NeuralSegmenter of the neural model folder `folder`."""
    require("a neural model", DECODING_MODULES)
    manifest = read_manifest(folder)
    characters = CharacterTable.read(os.path.join(folder, CHARACTERS_FILE), manifest["unk_id"])
    words = read_words(os.path.join(folder, WORDS_FILE))
    scorer = onnx_scorer(os.path.join(folder, ONNX_FILE), threads)
    return NeuralSegmenter(scorer, manifest, characters, words, user_words)


class _Chunks:
    """A chunk of the command's input (see pipeline.Chunk.job) to output bytes, through a NeuralSegmenter.

    The engine of a list Segmenter does this natively; a neural model's
    words come from Python, so the chunk's lines are cut here the same way:
    at "\n" only, a CR before it and BOMs at a line's start dropped, and the
    two lines that other chunks may share segmented alone.
    """

    __slots__ = ("_segmenter",)

    def __init__(self, segmenter: NeuralSegmenter) -> None:
        self._segmenter = segmenter

    def segment(self, data: bytes, fmt: str = "text", first_line: int = 1, column: int = 0,
                continues: bool = False) -> bytes:
        segmenter = self._segmenter
        from ..pipeline import decode_text  # refuses what is not text, as the engine does

        lines = decode_text(data).split("\n")
        if not lines[-1]:
            lines.pop()  # the chunk's final line end
        last = len(lines) - 1
        if fmt == "text":
            head: Optional[str]
            tail: Optional[str]
            head = tail = None
            if continues:
                tail = lines.pop()
            if column and lines:
                head = lines.pop(0)
            elif column:
                head, tail = tail, None
            out = [segmenter.segment_text("\n".join(lines))] if lines else []
            if head is not None:
                words = segmenter.segment_line(
                    head if continues and not lines and tail is None else head.rstrip("\r"))
                out.insert(0, (" " if words else "") + " ".join(words))
            if tail is not None:
                out.append(" ".join(segmenter.segment_line(tail.lstrip("\ufeff"))))
            text = "\n".join(out)
            if not continues:
                text += "\n"
            return text.encode("utf-8")
        records: List[str] = []
        for i, line in enumerate(lines):
            base = column if i == 0 else 0
            if i < last or not continues:
                line = line.rstrip("\r")
            if not base:
                stripped = line.lstrip("\ufeff")
                base = len(line) - len(stripped)
                line = stripped
            for word, start, end in segmenter.tokenize(line):
                if fmt == "tsv":
                    records.append(f"{word}\t{base + start}\t{base + end}\t{first_line + i}\n")
                else:
                    records.append(json.dumps({"word": word, "start": base + start,
                                               "end": base + end, "line": first_line + i},
                                              ensure_ascii=False) + "\n")
        return "".join(records).encode("utf-8")
