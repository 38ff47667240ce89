"""Segmenter: the words of a line, from a PrefixDict (two for mixed script) and optionally the HMM.

A Han run is routed through the word DAG by the PrefixDict; a letter/digit
run, a lone symbol or a token that a token rule keeps whole is one word;
whitespace only separates. With an alternate word list (the bundled list of
the other script), a Han run that holds a character marking the other script
(see scripts.py) is routed by the PrefixDict of both lists: the main list's
words with their counts, and each word of the alternate list that the main
one lacks, with its count. So a run that mixes the scripts, a traditional
name in a simplified sentence say, finds the words of both. With an HMM
model, each maximal run of two or more one-character words that the route
left, unless the run as a whole is a listed word, is decoded again by the
module's Viterbi decoder. With a tagger (tessera_segment._engine.Tagger),
every Han run is cut by the tagger instead of the route: its route() has the
route's form, so everything around a run (token rules, the parts kept) is
as with the route.

Invariants: the PrefixDicts are built once per Segmenter and only read after
(that of both lists when a run first needs it, by one thread, for all twins);
`for_thread` twins share them and the model, but each keeps its own output
of the parts of text it has seen (a part's output depends on its text alone); a line with no
character marking the other script is segmented by the main list alone, exactly as
without an alternate list.
"""

import copy
import re
import threading

from . import checks, scripts, tokenizer
from .hmm import path_to_words
from .words import MAX_COUNT, add_user_words

try:
    import tessera_next_forge as forge
except ImportError as exc:  # reported when a Segmenter is made, so that --help still works
    forge = None  # type: ignore[assignment]
    FORGE_IMPORT_ERROR = exc


def _capped(freq):
    if freq and max(freq.values()) > MAX_COUNT:
        return {word: min(count, MAX_COUNT) for word, count in freq.items()}
    return freq


def _both(main, alternate):
    """The word list of both scripts: `main`'s words and counts, and the words only `alternate` has."""
    both = dict(alternate)
    both.update(main)
    return both


def _token_words(user_words, rules):
    """The TokenWords of the user's words that no Han run holds whole, or None when there are none.

    A word that a later list takes away (a count of 0) is none of them, and
    neither is one with whitespace in it, which only ever separates tokens.
    """
    given = {}
    for user in user_words:
        given.update(user)
    han_run = tokenizer.han_run_pattern(rules).fullmatch
    found = [word for word, count in given.items()
             if (count is None or count > 0) and word and han_run(word) is None
             and not any(ch.isspace() for ch in word)]
    return tokenizer.TokenWords(found) if found else None


def _check_arguments(freq, hmm_model, user_words, alternate, token_rules, script):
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


class _NonHanPieces(dict):
    """Text that holds no Han character -> its words, tokenised on first use and kept.

    The value is (words before the first line end, the later lines but the
    last as output lines or None when there is no line end, the words after
    the last line end or None, whether a unit at the start of the Han run
    after it may join its last token: a letter/digit run ending in a digit).
    Only short texts are kept (punctuation, line ends, numbers repeat all the
    time), and at most a bounded number of them.
    """

    __slots__ = ("_token",)
    LONGEST_KEPT = 16
    MOST_KEPT = 100_000

    def __init__(self, token_pattern):
        super().__init__()
        self._token = token_pattern

    def __missing__(self, part):
        pieces = []
        ends_in_digit = False
        for piece in part.split("\n"):
            found = []
            ends_in_digit = False
            for match in self._token.finditer(piece):
                if match.lastgroup != "space":
                    found.append(match.group())
                ends_in_digit = (match.lastgroup == "alnum"
                                 and tokenizer.ENDS_IN_DIGIT.search(match.group()) is not None)
            pieces.append(found)
        if len(pieces) == 1:
            value = (pieces[0], None, None, ends_in_digit)
        else:
            value = (pieces[0], [" ".join(p) for p in pieces[1:-1]], pieces[-1], ends_in_digit)
        if len(part) <= self.LONGEST_KEPT:
            if len(self) >= self.MOST_KEPT:
                self.clear()
            self[part] = value
        return value


class _Fragments(dict):
    """A part of a text as han_split_pattern cuts it -> its piece of the text output, made on first use.

    A Han run gives its words, joined by spaces. The text between two runs
    gives its tokens with a space before and after each line's words, and its
    line ends, so that the pieces of a text joined with nothing between them
    make the text output: the caller only drops the space that the first and
    the last part have on their outer side. The two kinds of key never meet:
    a run holds only Han run characters, the text between runs none. Han runs
    are routed by the main list. A run that holds a numeral run or a character marking the
    other script is made through segment_line, as a line of its own;
    so only a run that may start with the unit of a number before it is left
    to the caller. Only short parts are kept (most of ordinary text is short
    runs between punctuation, and they repeat), and at most a bounded number
    of them.

    The twins of worker threads also share what they have made, in `shared`:
    a part that one thread has made is looked up there by the others, instead
    of being made again by each. The value found is copied into the twin's
    own dictionary, so that every later use touches the reference count of an
    object of this thread's own, not of one that all cores update at once.
    """

    __slots__ = ("_segmenter", "_pieces", "_is_run", "_needs_line", "_route", "_hmm", "_shared",
                 "_cut")
    LONGEST_KEPT = 24
    MOST_KEPT = 50_000
    MOST_SHARED = 200_000

    def __init__(self, segmenter, pieces, han_split, needs_line, shared=None):
        super().__init__()
        self._shared = shared
        self._segmenter = segmenter
        self._pieces = pieces
        self._is_run = han_split.match  # matches at 0 only where a Han run starts
        self._needs_line = needs_line
        self._route = segmenter._route
        self._hmm = segmenter._hmm_model is not None
        # A tagger gives a run's words joined, with no route to slice here.
        self._cut = segmenter._tagger.cut if segmenter._tagger is not None else None

    def __missing__(self, part):
        if len(part) > self.LONGEST_KEPT:
            return self._make(part)
        shared = self._shared
        if shared is None:
            value = self._make(part)
        else:
            # Not shared.get: on free-threaded builds that method locks the
            # dictionary, where a subscript reads it without a lock.
            try:
                value = shared[part].join(("", ""))  # a new string equal to it: see above
            except KeyError:
                value = self._make(part)
                if len(shared) >= self.MOST_SHARED:
                    shared.clear()
                shared[part] = value
        if len(self) >= self.MOST_KEPT:
            self.clear()
        self[part] = value
        return value

    def _make(self, part):
        # Most parts of a text that is not repeated are runs seen once, so
        # this is as lean as segment_text's loop was before the parts were kept.
        if self._is_run(part) is None:
            first, middle, last, _ = self._pieces[part]
            if middle is None:
                value = " " + " ".join(first) + " " if first else " "
            else:
                value = ((" " + " ".join(first) if first else "") + "\n"
                         + "".join([line + "\n" for line in middle])
                         + (" ".join(last) + " " if last else ""))
        elif len(part) == 1:
            value = part
        elif self._needs_line is not None and self._needs_line(part) is not None:
            value = " ".join(self._segmenter.segment_line(part))
        elif self._cut is not None:
            value = self._cut(part)
        elif self._hmm:
            words = []
            self._segmenter._route_han_run(part, words)
            value = " ".join(words)
        else:
            steps = self._route(part)
            n = len(part)
            i = steps[0] + 1
            if i == n:
                value = part  # one word: no slice to make
            else:
                words = [part[:i]]
                append = words.append
                while i < n:
                    j = steps[i] + 1
                    append(part[i:j])
                    i = j
                value = " ".join(words)
        return value


class _LazyList:
    """A word list and its PrefixDict, read and built once, when first needed.

    The Segmenter and its thread twins share one; whichever thread needs it
    first builds it, under the lock, and `trie` is set last, so that a thread
    that sees it set sees `freq` too.
    """

    __slots__ = ("_read", "_lock", "freq", "trie")

    def __init__(self, read):
        self._read = read
        self._lock = threading.Lock()
        self.freq = self.trie = None

    def get(self):
        if self.trie is None:
            with self._lock:
                if self.trie is None:
                    freq = _capped(self._read())
                    self.freq = freq
                    self.trie = forge.PrefixDict(freq, sum(freq.values()))
        return self


class Segmenter:
    """Segments lines of text with one PrefixDict and, optionally, the HMM.

    `freq` is a word list (dict word -> count); `user_words` are more such
    dicts put on top of it in order (see words.add_user_words: a later one
    wins, a count of None keeps the word whole). A count above MAX_COUNT is
    taken as MAX_COUNT, the largest that still makes a word. `hmm_model` is
    the (start_p, trans_p, emit_p) triple that `_viterbi` takes, or None.
    `alternate` is the word list of the other script (the user words go on
    top of it too), or a function of no arguments that reads it: then it is
    read, and the PrefixDict of both lists built, only when a Han run or a
    call first needs it, since most texts are in one script. `script` is the
    script of `freq` ("traditional" or "simplified"; by default the one that
    more of its words hold marks of, see scripts.script_of_list): a Han run
    holding a mark of the other one is routed by both lists. `token_rules`
    are the tokeniser's rules to apply (default: tokenizer.DEFAULT_RULES; any
    of tokenizer.TOKEN_RULES). `tagger` is a tessera_segment._engine.Tagger
    that cuts every Han run in place of the route (no hmm_model or alternate
    with it).
    """

    def __init__(self, freq, hmm_model=None, user_words=(), alternate=None,
                 token_rules=tokenizer.DEFAULT_RULES, script=None, tagger=None):
        if forge is None:
            raise ImportError(f"cannot import tessera_next_forge ({FORGE_IMPORT_ERROR})")
        _check_arguments(freq, hmm_model, user_words, alternate, token_rules, script)
        base = freq
        if user_words:
            freq = add_user_words(freq, *user_words)
        freq = _capped(freq)
        self._trie = forge.PrefixDict(freq, sum(freq.values()))
        if tagger is not None and (hmm_model is not None or alternate is not None):
            raise ValueError("a tagger cuts every Han run: no hmm_model or alternate with it")
        self._tagger = tagger
        self._route = self._trie.get_dag_and_calc if tagger is None else tagger.route
        self._hmm_model = hmm_model
        self._freq = freq
        self._words = None
        self._token_rules = tuple(token_rules)
        self._token_words = _token_words(user_words, self._token_rules)
        self._token = tokenizer.token_pattern(self._token_rules, numerals=False)
        self._token_numerals = tokenizer.token_pattern(self._token_rules)
        self._has_numeral_run = tokenizer.numeral_search(self._token_rules)
        self._alternate = self._alternate_route = None
        self._marks = None  # the characters that send a run to both lists
        if alternate is not None:
            read = alternate if callable(alternate) else (lambda: alternate)
            # The user's words go on top of both lists together, so that a
            # word given without a count is kept whole against the words of both.
            self._alternate = _LazyList(
                lambda: add_user_words(_both(base, read()), *user_words))
            if not callable(alternate):
                self._alternate.get()
            if script is None:
                script = scripts.script_of_list(freq)
            self._marks = tokenizer.character_class(scripts.marks(scripts.other(script)))

        self._han_split = tokenizer.han_split_pattern(self._token_rules).split
        self._units = tokenizer.UNIT_STARTS if "digit_units" in self._token_rules else ""
        line_pattern = self._line_pattern()
        self._needs_line = line_pattern.search if line_pattern is not None else None
        self._unit_after_digit = self._unit_pattern()
        self._pieces = _NonHanPieces(self._token)
        self._fragments = _Fragments(self, self._pieces, self._han_split.__self__,
                                     self._needs_line)
        self._joined = {}
        self._shared_fragments = {}  # what the twins of for_thread have made, for all of them

    @property
    def words(self):
        """The words the route can take (those with a positive count, in either list)."""
        if self._words is None:
            self._words = frozenset(word for words in self._word_lists()
                                    for word, count in words.items() if count > 0)
        return self._words

    def _word_lists(self):
        if self._alternate is None:
            return (self._freq,)
        return self._freq, self._alternate.get().freq

    def _alternate_route_of(self):
        """This twin's bound route of both lists' PrefixDict, which is built if no twin has yet."""
        route = self._alternate_route
        if route is None:
            route = self._alternate_route = self._alternate.get().trie.get_dag_and_calc
        return route

    def build_deferred(self):
        """Read and build now what is otherwise made when first needed (the list of both scripts).

        Worker processes forked after this inherit it, and so share one copy
        instead of each making its own.
        """
        if self._alternate is not None:
            self._alternate_route_of()

    def for_thread(self, number):
        """A segmenter for worker thread `number` that shares this one's PrefixDicts and model.

        Where threads run in parallel, an object that all of them touch on
        every call has its reference count updated from all cores at once,
        and they slow one another down on it. So each thread gets its own bound
        methods of the shared PrefixDicts and its own compiled patterns (the
        comment makes re compile one instead of returning its cached one);
        the dictionaries themselves are not copied.
        """
        twin = copy.copy(self)
        twin._route = (self._trie.get_dag_and_calc if self._tagger is None
                       else self._tagger.route)
        twin._alternate_route = None  # bound on first use, from the shared _LazyList
        for name in ("_token", "_token_numerals", "_marks"):
            pattern = getattr(self, name)
            if pattern is not None:
                setattr(twin, name, re.compile(f"{pattern.pattern}(?#thread {number})",
                                               pattern.flags))
        if self._has_numeral_run is not None:
            pattern = self._has_numeral_run.__self__
            twin._has_numeral_run = re.compile(f"{pattern.pattern}(?#thread {number})").search
        pattern = self._han_split.__self__
        twin._han_split = re.compile(f"{pattern.pattern}(?#thread {number})").split
        if self._needs_line is not None:
            pattern = self._needs_line.__self__
            twin._needs_line = re.compile(f"{pattern.pattern}(?#thread {number})").search
        if self._unit_after_digit is not None:
            twin._unit_after_digit = re.compile(
                f"{self._unit_after_digit.pattern}(?#thread {number})")
        if self._token_words is not None:
            twin._token_words = self._token_words.for_thread(number)
        twin._pieces = _NonHanPieces(twin._token)
        twin._fragments = _Fragments(twin, twin._pieces, twin._han_split.__self__,
                                     twin._needs_line, self._shared_fragments)
        twin._joined = {}
        # A string of its own too: the hot loop tests every Han run against it.
        twin._units = "".join(list(self._units))
        return twin

    def _line_pattern(self):
        """What makes a Han run need segment_line: a numeral run or a mark of the other script."""
        parts = []
        if self._has_numeral_run is not None:
            parts.append(self._has_numeral_run.__self__.pattern)
        if self._marks is not None:
            parts.append(self._marks.pattern)
        return re.compile("|".join(parts)) if parts else None

    def _unit_pattern(self):
        """A unit character just after a digit: where a Han run may give its unit to the number before it.

        The pattern starts with the class of the units, so that re skips
        ahead to the next of them in its fast loop and looks back only there.
        """
        if not self._units:
            return None
        return re.compile(f"[{re.escape(self._units)}](?<=\\d.)")

    def _pattern_for(self, line):
        if self._has_numeral_run is not None and self._has_numeral_run(line):
            return self._token_numerals
        return self._token

    def _mixed(self, line):
        return self._marks is not None and self._marks.search(line) is not None

    def segment_line(self, line):
        """The words of one line of text, in order; whitespace is dropped."""
        checks.require(line, str, "segment_line", "line", "str")
        if self._token_words is not None:
            spans = self._token_words.find(line, self._pattern_for(line))
            if spans:
                return [word for word, _, _ in self._around(line, spans)]
        words = []
        if self._mixed(line):
            for word, _, _ in self._tokenize(line):
                words.append(word)
            return words
        route_run = self._route_han_run
        append = words.append
        for match in self._pattern_for(line).finditer(line):
            kind = match.lastgroup
            if kind == "han":
                route_run(match.group(), words)
            elif kind != "space":
                append(match.group())
        return words

    def segment_text(self, text):
        """The text output of lines: the words segment_line gives each "\\n"-separated line of
        `text` (BOMs at its start and CRs dropped), joined by spaces, the lines joined by "\\n".

        The same output as segment_line line by line, made with far fewer
        steps per token: the text is split into Han runs and the text between
        them in one call, and each part becomes its piece of output through
        one dictionary (see _Fragments), so that a part seen before costs one
        lookup. Only a Han run that a numeral run, a unit after a number or a
        mark of the other script touches is made again, through segment_line.
        """
        checks.require(text, str, "segment_text", "text", "str")
        if "\ufeff" in text:
            text = tokenizer.LINE_BOMS.sub("", text)
        if self._token_words is not None and self._token_words.search(text):
            return self._text_with_token_words(text)
        return self._segment_text(text)

    def _text_with_token_words(self, text):
        """segment_text of a text in which a token word may occur: each line that holds
        one is made by segment_line, the lines between them as one text."""
        out, plain = [], []
        for line in text.split("\n"):
            if self._token_words.find(line, self._pattern_for(line)):
                if plain:
                    out.append(self._segment_text("\n".join(plain)))
                    plain = []
                out.append(" ".join(self.segment_line(line)))
            else:
                plain.append(line)
        if plain:
            out.append(self._segment_text("\n".join(plain)))
        return "\n".join(out)

    def _segment_text(self, text):
        parts, unit_runs = self._split(text)
        out = list(map(self._fragments.__getitem__, parts))
        # The first and the last part have no Han run on their outer side.
        first = out[0]
        if first[:1] == " ":
            out[0] = first = first[1:]
        last = out[-1]
        if last[-1:] == " ":
            out[-1] = last[:-1]
        if unit_runs:
            self._join_units(parts, out, unit_runs)
        return "".join(out)

    def _split(self, text):
        """The parts of `text` as han_split cuts it, and the indexes of its unit runs.

        A unit run is a Han run that starts with a unit just after a digit,
        whose unit may join the number before it. The text is split at each such run's start, so that the run's index
        is known as the parts are gathered, with no pass over all of them to
        find it. A Han run never spans a digit, so each cut falls between a
        part and a run and the parts are those of one split of the whole
        text; each later piece begins with the empty part before its first
        run, which is dropped.
        """
        split = self._han_split
        if self._unit_after_digit is None:
            return split(text), ()
        parts = None
        unit_runs = []
        start = 0
        for match in self._unit_after_digit.finditer(text):
            position = match.start()
            if parts is None:
                parts = split(text[:position])
            else:
                parts += split(text[start:position])[1:]
            unit_runs.append(len(parts))
            start = position
        if parts is None:
            return split(text), ()
        parts += split(text[start:])[1:]
        return parts, unit_runs

    def _join_units(self, parts, out, unit_runs):
        """Make again the fragments of the unit runs parts[k] whose unit joins the number before them."""
        made = self._joined  # number + run -> its fragment, kept as _Fragments keeps them
        for k in unit_runs:
            first, _, last, after_digit = self._pieces[parts[k - 1]]
            if not after_digit:
                continue  # the digit ends a token that takes no unit (a time, a URL)
            number = (first if last is None else last)[-1]
            out[k - 1] = out[k - 1][:-len(number) - 1]
            run = number + parts[k]
            value = made.get(run)
            if value is None:
                value = " ".join(self.segment_line(run))
                if len(run) <= _Fragments.LONGEST_KEPT:
                    if len(made) >= _Fragments.MOST_KEPT:
                        made.clear()
                    made[run] = value
            out[k] = value

    def tokenize(self, line):
        """Yield (word, start, end) for the words of `line`: line[start:end] == word."""
        checks.require(line, str, "tokenize", "line", "str")
        if self._token_words is not None:
            spans = self._token_words.find(line, self._pattern_for(line))
            if spans:
                return self._around(line, spans)
        return self._tokenize(line)

    def _around(self, line, spans):
        """tokenize() of a line with token words at `spans`: each is a word, and the text
        between two of them falls into the words it gives as a line of its own."""
        start = 0
        for span_start, span_end in spans:
            if start < span_start:
                for word, s, e in self._tokenize(line[start:span_start]):
                    yield word, start + s, start + e
            yield line[span_start:span_end], span_start, span_end
            start = span_end
        if start < len(line):
            for word, s, e in self._tokenize(line[start:]):
                yield word, start + s, start + e

    def _tokenize(self, line):
        words = []
        mixed = self._mixed(line)
        for match in self._pattern_for(line).finditer(line):
            kind = match.lastgroup
            if kind == "space":
                continue
            start = match.start()
            if kind == "han":
                del words[:]
                run = match.group()
                self._route_han_run(run, words, self._route_for(run) if mixed else self._route)
                for word in words:
                    end = start + len(word)
                    yield word, start, end
                    start = end
            else:
                yield match.group(), start, match.end()

    def _route_for(self, run):
        """The route of both lists for a run holding a mark of the other script, else the main one."""
        return self._alternate_route_of() if self._marks.search(run) else self._route

    def _route_han_run(self, run, words, route_of=None):
        route = (route_of or self._route)(run)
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
        if len(singles) < 2 or any((words.get(text) or 0) > 0 for words in self._word_lists()):
            return singles
        start_p, trans_p, emit_p = self._hmm_model
        _, path = forge._viterbi(text, "BMES", start_p, trans_p, emit_p)
        return path_to_words(text, path)
