"""The character tagger: training it from segmented lines, and binding it to its word lists.

A trained tagger (tessera_segment._engine.TaggerModel) tags each character
of a Han run B, M, E or S (first, inner, last character of a word, or a
word alone) from the characters around it and from what a word list says
about each position (whether a listed word begins, ends or runs through
it). That word list is its lexicon: the bundled list of the script its
corpus is written in, named in the model's note, with the user's words on
top when it segments. A user word is also forced whole wherever it occurs.

The tagger learns from the Han runs of the corpus, cut as the segmenter cuts
a line into runs (tokenizer.tokens), with the gold words' boundaries inside
each run; a word that reaches past a run's edge ends there. So it decodes
the same runs that it learned from, and the token rules hold around it.

Invariant: a model is used with the lexicon it was trained with (the note
names it), or decoding would see features it never learned.
"""

from __future__ import annotations

import bisect
import itertools
import json
import sys
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

from . import scripts, tokenizer, words

if TYPE_CHECKING:
    import os
    from types import ModuleType
    from typing import (Any, Callable, Counter, Dict, Iterable, List, Mapping, Optional, Sequence,
                        TextIO, Union)

    UserLists = Iterable[Mapping[str, Optional[int]]]
    # progress(epoch, retraining, held_out_f, seconds, of)
    EpochProgress = Callable[[int, bool, float, float, int], object]

TAGGER_FILE = "tagger.bin"
DEFAULT_EPOCHS = 20
DEFAULT_SEED = 0

try:
    from . import _engine
except ImportError as exc:  # reported when a tagger is trained or loaded
    _engine = None  # type: ignore[assignment]
    ENGINE_IMPORT_ERROR = exc


class TaggerError(Exception):
    """A tagger that cannot be trained or loaded; the message says why in one line."""


def _engine_module() -> ModuleType:
    if _engine is None:
        raise TaggerError(f"cannot import tessera_segment._engine ({ENGINE_IMPORT_ERROR})")
    return _engine


def han_runs(line_words: Sequence[str]) -> List[str]:
    """The Han runs of one segmented line (a list of words), each as its words joined by spaces."""
    text = "".join(line_words)
    ends = list(itertools.accumulate(map(len, line_words)))
    runs = []
    for kind, token, start in tokenizer.tokens(text):
        if kind != "han":
            continue
        end = start + len(token)
        i = bisect.bisect_right(ends, start)
        if ends[i] >= end:  # one word covers the run
            runs.append(token)
            continue
        pieces = []
        previous = start
        while ends[i] < end:
            pieces.append(text[previous:ends[i]])
            previous = ends[i]
            i += 1
        pieces.append(text[previous:end])
        runs.append(" ".join(pieces))
    return runs


def choose_lexicon(characters: Counter[str]) -> str:
    """The bundled list whose script `characters` (a Counter of a corpus's characters) is written in.

    The characters that mark each script are counted, as the command
    chooses a list for its input; traditional on a tie.
    """
    return scripts.decide({script: sum(characters[c] for c in scripts.marks(script))
                           for script in scripts.SCRIPTS})


def user_words(user_lists: UserLists) -> List[str]:
    """The words of two or more characters that user lists give (a count of None keeps a word
    whole, 0 takes it out): the tagger's lexicon gets them, and keeps each whole."""
    return [word for user in user_lists for word, count in user.items()
            if (count is None or count > 0) and len(word) > 1]


def lexicon_words(name: str, user_lists: UserLists = ()) -> List[str]:
    """The words of the lexicon `name` (a bundled list) with the user lists' words on top."""
    freq = words.read_word_list(words.bundled_list(name))
    return ([word for word, count in freq.items() if count > 0 and len(word) > 1]
            + user_words(user_lists))


class TrainedTagger:
    """A TaggerModel and what its note says: the lexicon it was trained with, and how."""

    def __init__(self, model: _engine.TaggerModel,
                 path: Union[None, str, os.PathLike[str]] = None) -> None:
        self.model = model
        try:
            self.info: Dict[str, Any] = json.loads(model.note)
            lexicon = self.info["lexicon"]
        except (ValueError, KeyError, TypeError):
            where = path if path is not None else "the tagger"
            raise TaggerError(f"{where}: its note names no lexicon") from None
        if lexicon not in words.BUNDLED_LISTS:
            where = path if path is not None else "the tagger"
            raise TaggerError(f"{where}: unknown lexicon {lexicon!r}")
        self.lexicon: str = lexicon
        self.epochs: Optional[int] = self.info.get("epochs")
        self.held_out_f: Optional[float] = self.info.get("held_out_f")

    def bind(self, user_lists: UserLists = ()) -> _engine.Tagger:
        """A Tagger for the segmenter: this model, its lexicon with the user words, and those
        words forced whole."""
        engine = _engine_module()
        forced = user_words(user_lists)
        image = words.bundled_image(self.lexicon)
        if image is not None:
            try:  # the lexicon from the image's trie: no need to read the list's words
                return engine.Tagger(self.model, image, forced)  # type: ignore[no-any-return]
            except ValueError:
                pass  # a part of the image does not hold: the list is read, as without one
        return engine.Tagger(self.model, lexicon_words(self.lexicon, user_lists),  # type: ignore[no-any-return]
                             forced)

    def save(self, path: Union[str, os.PathLike[str]]) -> None:
        self.model.save(path)


def load_tagger(path: Union[str, os.PathLike[str]]) -> TrainedTagger:
    """The TrainedTagger in the model file `path`; TaggerError names the file and the fault."""
    engine = _engine_module()
    try:
        model = engine.TaggerModel(path)
    except OSError as exc:
        raise TaggerError(f"cannot read {path}: {exc.strerror}") from None
    except ValueError as exc:
        raise TaggerError(str(exc)) from None
    return TrainedTagger(model, path)


def print_progress(epoch: int, retraining: bool, held_out_f: float, seconds: float, epochs: int,
                   stream: Optional[TextIO] = None) -> None:
    """The progress line of one epoch on stderr; `epochs` is the count the pass runs to."""
    stream = stream if stream is not None else sys.stderr
    if retraining:
        stream.write(f"tagger: epoch {epoch}/{epochs} again on all sentences, {seconds:.2f} s\n")
    else:
        score = f"held-out F {held_out_f:.4f}" if held_out_f >= 0 else "nothing held out"
        stream.write(f"tagger: epoch {epoch}/{epochs}, {score}, {seconds:.2f} s\n")
    stream.flush()


def train_tagger(runs: Sequence[str], characters: Counter[str], dev_runs: Sequence[str] = (),
                 epochs: int = DEFAULT_EPOCHS, seed: int = DEFAULT_SEED,
                 progress: Optional[EpochProgress] = None, lines: int = 0) -> TrainedTagger:
    """A TrainedTagger from `runs` (Han runs, words joined by spaces, as han_runs gives them).

    `characters` is a Counter of the corpus's characters, which picks the
    lexicon. `dev_runs` (same form) picks the epoch count among 1..`epochs`;
    without them every tenth run is held out for that. `progress` is called
    as progress(epoch, retraining, held_out_f, seconds, of) after each epoch,
    `of` being the number of epochs of that pass (see print_progress).
    """
    engine = _engine_module()
    if not any(len(word) > 1 for run in runs for word in run.split(" ")):
        raise TaggerError("the corpus has no word of two or more Han characters: "
                          "nothing to learn word boundaries from")
    lexicon = choose_lexicon(characters)
    note = {"lexicon": lexicon, "lines": lines, "sentences": len(runs), "seed": seed,
            "max_epochs": epochs, "dev": bool(dev_runs)}
    chosen: Dict[str, Any] = {}  # "f": the best held-out F, "epoch": the epoch that had it
    def report(epoch: int, retraining: bool, held_out_f: float, seconds: float) -> None:

        if not retraining and held_out_f >= 0 and held_out_f > chosen.get("f", -1.0):
            chosen["f"], chosen["epoch"] = held_out_f, epoch
        if progress is not None:
            progress(epoch, retraining, held_out_f, seconds,
                     chosen.get("epoch", epochs) if retraining else epochs)

    model, chosen_epochs, held_out_f, held = engine.train_tagger(
        list(runs), list(dev_runs), lexicon_words(lexicon), epochs, seed, "", report)
    # The note names the lexicon, and what the training chose.
    note.update(epochs=chosen_epochs, held_out_f=round(held_out_f, 6), held_out=held)
    return TrainedTagger(model.with_note(json.dumps(note, sort_keys=True)))
