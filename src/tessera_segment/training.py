"""Training from a segmented corpus: a word list with counts and a B/M/E/S model, saved as a folder.

A trained folder holds two plain text files, and the tagger:

- words.txt: `word<TAB>count` a line, the most frequent first, after comment
  lines starting with '#'; any word list reader of this package reads it.
- hmm.txt: the model, natural-log probabilities, one value a line, after
  comment lines starting with '#':
      start<TAB>STATE<TAB>LOGP          the first state of a run of Han words
      trans<TAB>FROM<TAB>TO<TAB>LOGP    a step from one state to the next
      emit<TAB>STATE<TAB>CHAR<TAB>LOGP  a character seen in that state
      unseen<TAB>STATE<TAB>LOGP         any other Han character in that state
  STATE is B (first character of a word), M (inner), E (last) or S (a word of
  one character). A step that cannot happen (B to B, S to M...) has no line.
- tagger.bin: the character tagger trained on the same corpus (see
  tagger.py; its format is docs/tagger-model.md). A folder made before the
  tagger existed has none, and is still a trained folder.

Invariants: the model is estimated from the same words as the list; a
folder is written beside its final place and renamed there, so it appears
whole or not at all, and a folder that is not a trained model is never
replaced.
"""

from __future__ import annotations

import collections
import math
import os
import shutil
import tempfile
from typing import (TYPE_CHECKING, Any, Callable, Counter, Dict, Iterable, Iterator, List, Mapping,
                    Optional, Sequence, Set, Union)


from . import checks
from . import tagger as tagger_module
from .hmm import _HMM_EXTRA_VOCABULARY_RANGES
from .tokenizer import HAN_RANGES

WORDS_FILE = "words.txt"
MODEL_FILE = "hmm.txt"
TAGGER_FILE = tagger_module.TAGGER_FILE
STATES = "BMES"
# The steps a B/M/E/S path can take; the others are impossible.
STEPS = {"B": "ME", "M": "ME", "E": "BS", "S": "BS"}


if TYPE_CHECKING:
    from .hmm import BmesModel

    StrPath = Union[str, "os.PathLike[str]"]


class TrainingError(Exception):

    """A corpus or a trained folder that cannot be used; the message names it and says why."""


def _is_han(word: str) -> bool:
    return all(any(lo <= ord(ch) <= hi for lo, hi in HAN_RANGES) for ch in word)


def _labels(word: str) -> str:
    return "S" if len(word) == 1 else "B" + "M" * (len(word) - 2) + "E"


class TrainedModel:
    """A word list (dict word -> count) and a B/M/E/S model estimated from one corpus.

    `hmm_model` is the (start_p, trans_p, emit_p) triple that `_viterbi`
    takes, its emissions covering every character seen and the Han
    characters of the Basic Multilingual Plane. `tagger` is the
    tagger.TrainedTagger of the same corpus, or None.
    """

    def __init__(self, freq: Dict[str, int], start: Mapping[str, float],
                 trans: Mapping[str, Mapping[str, float]], emit: Mapping[str, Mapping[str, float]],
                 unseen: Mapping[str, float], lines: int = 0,
                 tagger: Optional[tagger_module.TrainedTagger] = None) -> None:
        self.freq = freq
        self.lines = lines
        self.tagger = tagger
        self._start, self._trans, self._emit, self._unseen = start, trans, emit, unseen
        self._hmm_model: Optional[BmesModel] = None

    @property
    def hmm_model(self) -> BmesModel:
        if self._hmm_model is None:
            vocabulary: Set[str] = set()
            for table in self._emit.values():
                vocabulary.update(table)
            for lo, hi in _HMM_EXTRA_VOCABULARY_RANGES:
                vocabulary.update(map(chr, range(lo, hi + 1)))
            emit_p: Dict[str, Dict[str, float]] = {}
            for state in STATES:
                seen, floor = self._emit[state], self._unseen[state]
                emit_p[state] = {ch: seen.get(ch, floor) for ch in vocabulary}
            self._hmm_model = (dict(self._start), {s: dict(t) for s, t in self._trans.items()},
                               emit_p)
        return self._hmm_model

    def save(self, directory: Union[str, "os.PathLike[str]"]) -> None:
        """Write the folder `directory` (see the module's doc): whole, or not at all."""
        checks.require_path(directory, "save", "directory")

        def fill(temp: str) -> None:
            self._write_words(os.path.join(temp, WORDS_FILE))
            self._write_model(os.path.join(temp, MODEL_FILE))
            if self.tagger is not None:
                self.tagger.save(os.path.join(temp, TAGGER_FILE))

        write_model_folder(directory, fill, is_trained_folder)

    def _write_words(self, path: str) -> None:
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            out.write(f"# Words of a segmented corpus of {self.lines:,} lines, word<TAB>count, "
                      "most frequent first.\n")
            for word, count in sorted(self.freq.items(), key=lambda item: (-item[1], item[0])):
                out.write(f"{word}\t{count}\n")
            out.flush()
            os.fsync(out.fileno())

    def _write_model(self, path: str) -> None:
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            out.write(
                f"# B/M/E/S model of the Han words of a segmented corpus of {self.lines:,} lines;\n"
                "# natural-log probabilities, add-one smoothed. Lines:\n"
                "#   start<TAB>STATE<TAB>LOGP, trans<TAB>FROM<TAB>TO<TAB>LOGP,\n"
                "#   emit<TAB>STATE<TAB>CHAR<TAB>LOGP, unseen<TAB>STATE<TAB>LOGP (any other Han\n"
                "#   character). STATE: B first, M inner, E last character, S one-character word.\n")
            for state, value in self._start.items():
                out.write(f"start\t{state}\t{value!r}\n")
            for source, table in self._trans.items():
                for state, value in table.items():
                    out.write(f"trans\t{source}\t{state}\t{value!r}\n")
            for state in STATES:
                out.write(f"unseen\t{state}\t{self._unseen[state]!r}\n")
            for state in STATES:
                for ch, value in sorted(self._emit[state].items()):
                    out.write(f"emit\t{state}\t{ch}\t{value!r}\n")
            out.flush()
            os.fsync(out.fileno())


def check_model_place(directory: StrPath, replaceable: Callable[[str], bool]) -> None:
    """TrainingError unless `directory` can be made: its parent is a folder, and nothing is there
    or a folder that `replaceable(path)` accepts (checked before a long training, and again
    when writing)."""
    target = os.path.abspath(directory)
    if os.path.lexists(target) and not replaceable(target):
        raise TrainingError(f"{directory} exists and is not a trained model folder; "
                            "not replaced")
    parent = os.path.dirname(target)
    if not os.path.isdir(parent):
        raise TrainingError(f"cannot write {directory}: {parent} is not a folder")


def write_model_folder(directory: StrPath, fill: Callable[[str], object],
                       replaceable: Callable[[str], bool]) -> None:
    """Make the folder `directory` with `fill(temp)`, which writes its files into `temp`.

    The files are written into a folder beside `directory` and renamed
    there, so the folder appears whole or not at all; an existing
    `directory` is replaced only where `replaceable(path)` says it is a
    model folder. A failure or an interrupt removes what was written and
    leaves `directory` as it was; an OSError becomes one TrainingError line.
    """
    check_model_place(directory, replaceable)
    target = os.path.abspath(directory)
    parent, name = os.path.split(target)
    try:
        temp = tempfile.mkdtemp(dir=parent, prefix=f".{name}.", suffix=".part")
    except OSError as exc:
        raise TrainingError(f"cannot write {directory}: {exc.strerror}") from None
    old = None
    try:
        fill(temp)
        os.chmod(temp, 0o777 & ~_umask())
        if os.path.lexists(target):
            old = temp + ".old"
            os.rename(target, old)
        try:
            os.rename(temp, target)
        except OSError:
            if old is not None:
                os.rename(old, target)
                old = None
            raise
    except OSError as exc:
        shutil.rmtree(temp, ignore_errors=True)
        raise TrainingError(f"cannot write {directory}: {exc.strerror or exc}") from None
    except BaseException:
        shutil.rmtree(temp, ignore_errors=True)
        raise
    if old is not None:
        shutil.rmtree(old, ignore_errors=True)


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def train(lines: Iterable[Union[str, Sequence[str]]], tagger: bool = True,
          epochs: int = tagger_module.DEFAULT_EPOCHS, seed: int = tagger_module.DEFAULT_SEED,
          dev: Optional[Iterable[Union[str, Sequence[str]]]] = None,
          progress: Optional[Callable[..., None]] = None) -> "TrainedModel":
    """A TrainedModel from an iterable of segmented lines (words separated by whitespace).

    Every word counts once per occurrence. The model is estimated from the
    runs of consecutive words made of Han characters only (the runs that the
    segmenter routes): start, transition and emission values are relative
    frequencies with add-one smoothing, as natural logarithms; emissions are
    smoothed over the characters seen and the Han characters of the Basic
    Multilingual Plane.

    With `tagger`, the character tagger is trained too (tagger.train_tagger:
    at most `epochs` epochs, shuffled by `seed`, the count picked on `dev`,
    more segmented lines, or on a tenth of the corpus held out; `progress`
    gets each epoch, as tagger.train_tagger gives it).
    """
    what = "lines (str, or lists of words)"
    checks.require_iterable(lines, "train", "lines", what)
    runs: Optional[List[str]] = [] if tagger else None
    # None only where `runs` is
    characters: Counter[str] = collections.Counter() if tagger else None  # type: ignore[assignment]
    freq: Counter[str] = collections.Counter()
    start: Counter[str] = collections.Counter()
    trans: Dict[str, Counter[str]] = {state: collections.Counter() for state in STATES}
    emit: Dict[str, Counter[str]] = {state: collections.Counter() for state in STATES}
    count = 0
    for line in lines:
        count += 1
        if isinstance(line, str):
            words = line.split()
        else:
            words = checks.require_items(checks.require_item(line, count - 1, (list, tuple),
                                                             "train", "lines", what),
                                         str, "train", f"lines[{count - 1}]", "words (str)")
        freq.update(words)
        if runs is not None and words:
            runs.extend(tagger_module.han_runs(words))
            characters.update(line if isinstance(line, str) else "".join(words))
        previous = None
        for word in words:
            if not _is_han(word):
                previous = None
                continue
            labels = _labels(word)
            if previous is None:
                start[labels[0]] += 1
            else:
                trans[previous][labels[0]] += 1
            for ch, state, following in zip(word, labels, labels[1:] + " "):
                emit[state][ch] += 1
                if following != " ":
                    trans[state][following] += 1
            previous = labels[-1]
    if not freq:
        raise TrainingError("the corpus has no words")
    trained_tagger = None
    if runs is not None:
        dev_runs: List[str] = []
        for line in checks.require_iterable(dev, "train", "dev", what) if dev is not None else ():
            dev_words = line.split() if isinstance(line, str) else list(line)
            if dev_words:
                dev_runs.extend(tagger_module.han_runs(dev_words))
        try:
            trained_tagger = tagger_module.train_tagger(runs, characters, dev_runs, epochs, seed,
                                                        progress, count)
        except tagger_module.TaggerError as exc:
            raise TrainingError(str(exc)) from None

    def log_distribution(counts: Mapping[str, int], keys: str) -> Dict[str, float]:
        denominator = math.log(sum(counts[key] for key in keys) + len(keys))
        return {key: math.log(counts[key] + 1) - denominator for key in keys}

    vocabulary: Set[str] = set()
    for table in emit.values():
        vocabulary.update(table)
    for lo, hi in _HMM_EXTRA_VOCABULARY_RANGES:
        vocabulary.update(map(chr, range(lo, hi + 1)))
    emit_p: Dict[str, Dict[str, float]]
    unseen: Dict[str, float]
    emit_p, unseen = {}, {}
    for state in STATES:
        denominator = math.log(sum(emit[state].values()) + len(vocabulary))
        unseen[state] = -denominator
        emit_p[state] = {ch: math.log(n + 1) - denominator for ch, n in emit[state].items()}
    return TrainedModel(dict(freq), log_distribution(start, "BS"),
                        {state: log_distribution(trans[state], STEPS[state]) for state in STATES},
                        emit_p, unseen, count, trained_tagger)


def train_files(paths: Iterable[str], dev: Optional[str] = None, **options: Any) -> TrainedModel:
    """A TrainedModel from gold files (see evaluate.read_gold, which checks them); `dev` is a
    gold file that picks the tagger's epoch count; the other options are train's."""
    from .evaluate import read_gold

    def lines() -> Iterator[List[str]]:
        for path in paths:
            yield from read_gold(path)

    return train(lines(), dev=read_gold(dev) if dev is not None else None, **options)


def is_trained_folder(path: StrPath) -> bool:
    """Whether `path` is a folder holding the files of a trained model and nothing else."""
    try:
        names = set(os.listdir(path))
    except OSError:
        return False
    return names in ({WORDS_FILE, MODEL_FILE}, {WORDS_FILE, MODEL_FILE, TAGGER_FILE})


def load_trained(directory: Union[str, "os.PathLike[str]"]) -> TrainedModel:
    """The TrainedModel saved in `directory`; TrainingError names the file and line at fault."""
    checks.require_path(directory, "load_trained", "directory")
    from .words import WordListError, read_word_list

    words_path = os.path.join(directory, WORDS_FILE)
    model_path = os.path.join(directory, MODEL_FILE)
    if not os.path.isdir(directory):
        raise TrainingError(f"{directory}: not a trained model folder (no such folder)")
    try:
        freq = read_word_list(words_path)
    except WordListError as exc:
        raise TrainingError(str(exc)) from None
    start: Dict[str, float]
    unseen: Dict[str, float]
    start, unseen = {}, {}
    trans: Dict[str, Dict[str, float]] = {state: {} for state in STATES}
    emit: Dict[str, Dict[str, float]] = {state: {} for state in STATES}
    try:
        handle = open(model_path, encoding="utf-8")
    except OSError as exc:
        raise TrainingError(f"cannot read {model_path}: {exc.strerror}") from None
    with handle:
        try:
            for lineno, line in enumerate(handle, 1):
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                fields = line.split("\t")
                try:
                    kind, value = fields[0], float(fields[-1])
                    if kind == "start" and len(fields) == 3 and fields[1] in ("B", "S"):
                        start[fields[1]] = value
                    elif (kind == "trans" and len(fields) == 4 and fields[1] in STEPS
                          and len(fields[2]) == 1 and fields[2] in STEPS[fields[1]]):
                        trans[fields[1]][fields[2]] = value
                    elif kind == "emit" and len(fields) == 4 and fields[1] in emit:
                        emit[fields[1]][fields[2]] = value
                    elif kind == "unseen" and len(fields) == 3 and fields[1] in emit:
                        unseen[fields[1]] = value
                    else:
                        raise ValueError
                except (ValueError, IndexError):
                    raise TrainingError(f"{model_path}:{lineno}: not a model line: "
                                        f"{line[:60]!r}") from None
        except UnicodeDecodeError:
            raise TrainingError(f"{model_path}: not UTF-8 text") from None
    missing = [state for state in STATES if state not in unseen]
    if not start or missing:
        raise TrainingError(f"{model_path}: incomplete model (no start or unseen values)")
    trained_tagger = None
    tagger_path = os.path.join(directory, TAGGER_FILE)
    if os.path.lexists(tagger_path):
        try:
            trained_tagger = tagger_module.load_tagger(tagger_path)
        except tagger_module.TaggerError as exc:
            raise TrainingError(str(exc)) from None
    return TrainedModel(freq, start, trans, emit, unseen, tagger=trained_tagger)
