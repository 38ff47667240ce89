"""Segmenter: the words of a line, made by the native engine (tessera_segment._engine).

The engine does all of the segmenting: the token rules, the Han runs and the
list of each (with a second list, the bundled list of the other script, a
run that holds more characters only that list has than characters only the
main list has is routed by it), the route through the word DAG, and with a
B/M/E/S model the re-cut of runs of two or more one-character words that
the route left, unless the run as a whole is a listed word. This class is
its Python face: it builds the engine from a Lexicon and hands lines to it.

Invariants: the engine is built once per Segmenter and never changed; it
releases the GIL for every call and may be shared by any number of threads,
so worker threads all use the one Segmenter.
"""

from __future__ import annotations

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

from . import tokenizer
from .lexicon import Lexicon, from_dicts

if TYPE_CHECKING:
    from typing import Any, FrozenSet, Iterator, List, Optional, Sequence, Tuple

try:
    from . import _engine  # noqa: F401  (reported when a Segmenter is made, so that --help works)
    ENGINE_IMPORT_ERROR: Optional[ImportError] = None
except ImportError as exc:
    ENGINE_IMPORT_ERROR = exc


class Segmenter:
    """Segments lines of text with a word list and, optionally, the HMM.

    `freq` is a word list (dict word -> count); `user_words` are more such
    dicts put on top of it in order (see words.add_user_words: a later one
    wins, a count of None keeps the word whole). A count above MAX_COUNT is
    taken as MAX_COUNT. `hmm_model` is a (start_p, trans_p, emit_p) triple,
    or None. `alternate` is a second word list for Han runs in the other
    script (the user words go on top of it too), or a function of no
    arguments that gives it. `token_rules` are the tokeniser's rules to
    apply (default: tokenizer.DEFAULT_RULES; any of tokenizer.TOKEN_RULES).
    `characters` is (words.han_characters(freq), words.han_characters(alternate))
    when the caller knows them already.
    """

    def __init__(self, freq: dict, hmm_model: Any = None, user_words: Sequence[dict] = (),
                 alternate: Any = None, token_rules: Sequence[str] = tokenizer.DEFAULT_RULES,
                 characters: Any = None) -> None:
        unknown = set(token_rules) - set(tokenizer.TOKEN_RULES)
        if unknown:
            raise ValueError(f"unknown token rules: {', '.join(sorted(unknown))}")
        self._init(from_dicts(freq, user_words, alternate, characters, hmm_model, token_rules),
                   hmm_model is not None)

    @classmethod
    def from_lexicon(cls, lexicon: Lexicon, hmm: bool = False,
                     background: bool = False) -> "Segmenter":
        """The Segmenter of a Lexicon; with `hmm`, its trained model or the estimate from its list.
        With `background`, the other script's list is built at once, beside the main one."""
        segmenter = cls.__new__(cls)
        segmenter._init(lexicon, hmm, background)
        return segmenter

    def _init(self, lexicon: Lexicon, hmm: bool, background: bool = False) -> None:
        if ENGINE_IMPORT_ERROR is not None:
            raise ImportError(f"cannot import tessera_segment._engine ({ENGINE_IMPORT_ERROR})")
        self.engine = lexicon.engine(hmm, background)
        self.lexicon = lexicon.released()
        self._words: Optional[FrozenSet[str]] = None

    @property
    def words(self) -> FrozenSet[str]:
        """The words the route can take (those with a positive count, in either list)."""
        if self._words is None:
            self._words = self.lexicon.words()
        return self._words

    def prepare(self, wait: bool = True) -> None:
        """Build now what is otherwise built when first needed (the other script's list), so
        that worker processes forked after this share it instead of each building its own;
        with `wait` false, on a native thread of its own while the caller goes on."""
        self.engine.prepare(wait)

    def segment_line(self, line: str) -> List[str]:
        """The words of one line of text, in order; whitespace is dropped."""
        words: List[str] = self.engine.words(line)
        return words

    def tokenize(self, line: str) -> Iterator[Tuple[str, int, int]]:
        """Yield (word, start, end) for the words of `line`: line[start:end] == word."""
        return iter(self.engine.tokenize(line))

    def segment_text(self, text: str) -> str:
        """The text output of lines: the words segment_line gives each "\\n"-separated line of
        `text` (BOMs at a line's start dropped), joined by spaces, the lines joined by "\\n"."""
        if "\0" in text:  # not input the command takes, but a str may hold it: line by line
            return "\n".join(" ".join(self.engine.words(line.lstrip("\ufeff")))
                             for line in text.split("\n"))
        out: bytes = self.engine.segment(text + "\n", "text")
        return out[:-1].decode("utf-8")
