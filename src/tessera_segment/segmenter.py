"""Segmenter: the words of a line, from one PrefixDict and optionally the HMM.

A Han run is routed through the word DAG by the PrefixDict; a letter/digit
run or a lone symbol is one word; whitespace only separates. With an HMM
model, each maximal run of two or more one-character words that the route
left, unless the run as a whole is a listed word, is decoded again by the
module's Viterbi decoder.

Invariants: the PrefixDict is built once per Segmenter and only read after;
`for_thread` twins share it and the model.
"""

import copy
import re

from . import tokenizer
from .hmm import path_to_words
from .words import MAX_COUNT, add_user_words

try:
    import tessera_next_forge as forge
except ImportError as exc:  # reported when a Segmenter is made, so that --help still works
    forge = None  # type: ignore[assignment]
    FORGE_IMPORT_ERROR = exc


class Segmenter:
    """Segments lines of text with one PrefixDict and, optionally, the HMM.

    `freq` is a word list (dict word -> count); `user_words` are more such
    dicts put on top of it in order (see words.add_user_words: a later one
    wins, a count of None keeps the word whole). A count above MAX_COUNT is
    taken as MAX_COUNT, the largest that still makes a word. `hmm_model` is
    the (start_p, trans_p, emit_p) triple that `_viterbi` takes, or None.
    """

    _token = tokenizer._TOKEN

    def __init__(self, freq, hmm_model=None, user_words=()):
        if forge is None:
            raise ImportError(f"cannot import tessera_next_forge ({FORGE_IMPORT_ERROR})")
        if user_words:
            freq = add_user_words(freq, *user_words)
        if any(count > MAX_COUNT for count in freq.values()):
            freq = {word: min(count, MAX_COUNT) for word, count in freq.items()}
        total = sum(freq.values())
        self._trie = forge.PrefixDict(freq, total)
        self._route = self._trie.get_dag_and_calc
        self._hmm_model = hmm_model
        # What the trie counts as a word: a positive count.
        self._words = frozenset(word for word, count in freq.items() if count > 0)

    @property
    def words(self):
        """The words the route can take (those with a positive count)."""
        return self._words

    def for_thread(self, number):
        """A segmenter for worker thread `number` that shares this one's PrefixDict and model.

        Where threads run in parallel, an object that all of them touch on
        every call has its reference count updated from all cores at once,
        and they slow one another down on it. So each thread gets its own bound
        method of the shared PrefixDict and its own compiled token pattern
        (the comment makes re compile one instead of returning its cached
        one); the dictionary itself is not copied.
        """
        twin = copy.copy(self)
        twin._route = self._trie.get_dag_and_calc
        pattern = tokenizer._TOKEN
        twin._token = re.compile(f"{pattern.pattern}(?#thread {number})", pattern.flags)
        return twin

    def segment_line(self, line):
        """The words of one line of text, in order; whitespace is dropped."""
        words = []
        for match in self._token.finditer(line):
            kind = match.lastgroup
            if kind == "han":
                self._route_han_run(match.group(), words)
            elif kind != "space":
                words.append(match.group())
        return words

    def tokenize(self, line):
        """Yield (word, start, end) for the words of `line`: line[start:end] == word."""
        words = []
        for match in self._token.finditer(line):
            kind = match.lastgroup
            if kind == "space":
                continue
            start = match.start()
            if kind == "han":
                del words[:]
                self._route_han_run(match.group(), words)
                for word in words:
                    end = start + len(word)
                    yield word, start, end
                    start = end
            else:
                yield match.group(), start, match.end()

    def _route_han_run(self, run, words):
        route = self._route(run)
        first = len(words)
        append = words.append  # this loop is the segmenter's own hot spot
        i = 0
        n = len(run)
        while i < n:
            end = route[i] + 1
            append(run[i:end])
            i = end
        if self._hmm_model is not None:
            self._recut_single_runs(words, first)

    def _recut_single_runs(self, words, first):
        """Let the HMM re-cut each run of one-character words in words[first:].

        The route leaves a word that the dictionary lacks (a name, a new
        coinage) as a run of single characters, since each of them scores
        better alone than inside any listed word. The HMM joins such a run
        into the words it finds most probable. A run that spells a dictionary
        word as a whole was split on purpose by the route and stays as it is.
        """
        routed = words[first:]
        del words[first:]
        singles = []
        for word in routed:
            if len(word) == 1:
                singles.append(word)
                continue
            if singles:
                words.extend(self._decode(singles))
                singles = []
            words.append(word)
        if singles:
            words.extend(self._decode(singles))

    def _decode(self, singles):
        text = "".join(singles)
        if len(singles) < 2 or text in self._words:
            return singles
        start_p, trans_p, emit_p = self._hmm_model
        _, path = forge._viterbi(text, "BMES", start_p, trans_p, emit_p)
        return path_to_words(text, path)
