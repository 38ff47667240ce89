"""Segmenter: the words of a line, made by the native engine (tessera_segment._engine).

The engine does all of the segmenting: the token rules, the Han runs and the
list of each (with a second list, the bundled list of the other script, a
run that holds a character marking the other script, see scripts.py, is
routed by the words of both lists: the main list's words and counts and the
words only the other one has), the user's words that no Han run can hold
(C++, U盘), taken whole first, the route through the word DAG, and with a
B/M/E/S model the re-cut of runs of two or more one-character words that
the route left, unless the run as a whole is a listed word. With a tagger
(tessera_segment._engine.Tagger), every Han run is cut by the tagger in
place of the route, inside the same native call; everything around a run
(token rules, token words) is as with the route. This class is its Python
face: it builds the engine from a Lexicon and hands lines to it.

Invariants: the engine is built once per Segmenter and never changed; it
releases the GIL for every call and may be shared by any number of threads,
so worker threads all use the one Segmenter.
"""

from __future__ import annotations

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

from . import checks, scripts, tokenizer
from .lexicon import Lexicon, from_dicts

if TYPE_CHECKING:
    from typing import Any, Dict, FrozenSet, Iterator, List, Optional, Sequence, Tuple

try:
    from . import _engine  # noqa: F401  (reported when a Segmenter is made, so that --help works)
    ENGINE_IMPORT_ERROR: Optional[ImportError] = None
except ImportError as exc:
    ENGINE_IMPORT_ERROR = exc


def _check_arguments(freq: Any, hmm_model: Any, user_words: Any, alternate: Any,
                     token_rules: Any, script: Any) -> None:
    """Refuse what Segmenter() cannot use, naming the argument (see checks)."""
    checks.require(freq, dict, "Segmenter", "freq", "a dict of word -> count")
    if hmm_model is not None:
        checks.require(hmm_model, tuple, "Segmenter", "hmm_model",
                       "a (start_p, trans_p, emit_p) tuple or None")
        if len(hmm_model) != 3:
            raise ValueError("Segmenter() argument 'hmm_model' must be a (start_p, trans_p, "
                             f"emit_p) tuple, not a tuple of {len(hmm_model)}")
    checks.require_items(user_words, dict, "Segmenter", "user_words", "dicts of word -> count")
    if alternate is not None and not callable(alternate):
        checks.require(alternate, dict, "Segmenter", "alternate",
                       "a dict of word -> count, a function that returns one, or None")
    rules = checks.require_items(token_rules, str, "Segmenter", "token_rules", "token rule names")
    for index, rule in enumerate(rules):
        checks.require_choice(rule, tokenizer.TOKEN_RULES, "Segmenter", f"token_rules[{index}]")
    if script is not None:
        checks.require_choice(script, scripts.SCRIPTS, "Segmenter", "script")


class Segmenter:
    """Segments lines of text with a word list and, optionally, the HMM.

    `freq` is a word list (dict word -> count); `user_words` are more such
    dicts put on top of it in order (see words.add_user_words: a later one
    wins, a count of None keeps the word whole). A count above MAX_COUNT is
    taken as MAX_COUNT. `hmm_model` is a (start_p, trans_p, emit_p) triple,
    or None. `alternate` is the word list of the other script, or a function
    of no arguments that gives it; the user words go on top of the list of
    both. `script` is the script of `freq` ("traditional" or "simplified"; by
    default the one that more of its words hold marks of, see
    scripts.script_of_list): a Han run holding a mark of the other one is
    routed by both lists. `token_rules` are the tokeniser's rules to apply
    (default: tokenizer.DEFAULT_RULES; any of tokenizer.TOKEN_RULES). `tagger`
    is a tessera_segment._engine.Tagger that cuts every Han run in place of
    the route (no hmm_model or alternate with it).
    """

    def __init__(self, freq: Dict[str, int], hmm_model: Any = None,
                 user_words: Sequence[Dict[str, Optional[int]]] = (),
                 alternate: Any = None, token_rules: Sequence[str] = tokenizer.DEFAULT_RULES,
                 script: Optional[str] = None, tagger: Any = None) -> None:
        _check_arguments(freq, hmm_model, user_words, alternate, token_rules, script)
        if tagger is not None and (hmm_model is not None or alternate is not None):
            raise ValueError("a tagger cuts every Han run: no hmm_model or alternate with it")
        lexicon = from_dicts(freq, user_words, alternate, script, hmm_model, token_rules)
        lexicon.tagger = tagger
        self._init(lexicon, hmm_model is not None)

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
        """The words the route can take (those with a positive count, in the main list or in
        that of both)."""
        if self._words is None:
            self._words = self.lexicon.words()
        return self._words

    def prepare(self, wait: bool = True) -> None:
        """Build now what is otherwise built when first needed (the list of both scripts), so
        that worker processes forked after this share it instead of each building its own;
        with `wait` false, on a native thread of its own while the caller goes on."""
        self.engine.prepare(wait)

    def segment_line(self, line: str) -> List[str]:
        """The words of one line of text, in order; whitespace is dropped."""
        checks.require(line, str, "segment_line", "line", "str")
        words: List[str] = self.engine.words(line)
        return words

    def tokenize(self, line: str) -> Iterator[Tuple[str, int, int]]:
        """Yield (word, start, end) for the words of `line`: line[start:end] == word."""
        checks.require(line, str, "tokenize", "line", "str")
        return iter(self.engine.tokenize(line))

    def segment_text(self, text: str) -> str:
        """The text output of lines: the words segment_line gives each "\\n"-separated line of
        `text` (BOMs at a line's start dropped), joined by spaces, the lines joined by "\\n"."""
        checks.require(text, str, "segment_text", "text", "str")
        if "\0" in text:  # not input the command takes, but a str may hold it: line by line
            return "\n".join(" ".join(self.engine.words(line.lstrip("\ufeff")))
                             for line in text.split("\n"))
        out: bytes = self.engine.segment(text + "\n", "text")
        return out[:-1].decode("utf-8")
