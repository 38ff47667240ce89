#!/usr/bin/env python3
"""Segment Chinese text into words with tessera_next_forge.

A small command-line client of the module's public members, standard library
only. It reads a word-frequency list, builds one PrefixDict from it, and
writes each input line back as its words separated by single spaces, so that
the output lines up with the input line for line and can be scored against a
gold-segmented file.

    echo '今天天氣很好，我們去公園散步。' | python examples/segment.py
    echo '我们今天去公园' | python examples/segment.py
    python examples/segment.py --hmm --jobs 0 corpus.txt -o corpus.seg
    python examples/segment.py --eval gold.txt test.txt

Two word lists are bundled, traditional and simplified Chinese; unless --dict
names one, the first 64 KiB of the input decide which is used (see
choose_word_list).

Each line is cut into maximal runs of Han characters and of letters/digits
(a number such as 3.14, 1,000, 50% or ３．１４ stays whole); any other
character (punctuation, symbols) is a word by itself and whitespace only
separates. A Han run is routed through the word DAG by
PrefixDict.get_dag_and_calc; a letter/digit run is one word. With --hmm, each
maximal run of two or more one-character words that the route left, unless
the run as a whole is a dictionary word, is decoded again by _viterbi under
a B/M/E/S model estimated from the word list itself (estimate_bmes_model).

Invariants: output line i is the segmentation of input line i (chunks of
lines are processed in order even with --jobs); every worker process builds
its PrefixDict exactly once, and worker threads share one; -o never names a
file that is also read, and the file it names is replaced only once the whole
output is written; errors in the input files are reported on stderr with the
file and the line or byte offset, never as a traceback.
"""

import argparse
import collections
import contextlib
import copy
import math
import os
import re
import signal
import stat
import sys
import tempfile
import time
from pathlib import Path

try:
    import tessera_next_forge as forge
except ImportError as exc:  # reported by main(), so that --help still works
    forge = None
    _FORGE_IMPORT_ERROR = exc

PROG = "segment.py"
DATA = Path(__file__).resolve().parent / "data"
WORD_LISTS = {
    "traditional": DATA / "essay-top50k.txt",
    "simplified": DATA / "essay-top50k-simplified.txt",
}
DEFAULT_DICT = WORD_LISTS["traditional"]

# Han characters: CJK Unified Ideographs and Extension A, the compatibility
# ideographs, the supplementary-plane extensions, and the ideographic zero.
HAN_RANGES = (
    (0x3007, 0x3007),
    (0x3400, 0x4DBF),
    (0x4E00, 0x9FFF),
    (0xF900, 0xFAFF),
    (0x20000, 0x2FA1F),
    (0x30000, 0x3134F),
)
_HAN_CLASS = "".join(
    re.escape(chr(lo)) if lo == hi else f"{re.escape(chr(lo))}-{re.escape(chr(hi))}"
    for lo, hi in HAN_RANGES
)
# A number: digits (any script's, so full-width ones too), optionally in
# groups of three after commas, then decimal parts after an ASCII or
# full-width point, then a percent or per-mille sign. A full-width comma is
# left out: in Chinese text it separates list items, not thousands.
_NUMBER = (r"(?:\d{1,3}(?:,\d{3})+(?!\d)|\d+)"
           r"(?:[.\uff0e]\d+)*"
           r"[%\uff05\u2030]?")
# One match per token. The groups are tried in order, so a Han character
# never joins a letter/digit run ([^\W_] alone would accept it as a letter).
_TOKEN = re.compile(
    rf"(?P<han>[{_HAN_CLASS}]+)"
    rf"|(?P<alnum>(?:{_NUMBER}|(?![{_HAN_CLASS}])[^\W\d_])+)"
    r"|(?P<space>\s+)"
    r"|(?P<other>.)",
    re.DOTALL,
)

# The emission tables of the BMES model cover every character of the word
# list plus the Han characters of the Basic Multilingual Plane, so that add-one
# smoothing gives an unseen but ordinary ideograph a small probability in
# every state instead of none.
_HMM_EXTRA_VOCABULARY_RANGES = ((0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF))

# Lines are handed to workers in chunks of about this many bytes: large
# enough to amortise the round trip to a worker, small enough to keep every
# worker busy and the progress bar moving.
CHUNK_BYTES = 256 * 1024
# How many chunks may be queued or in flight per worker; bounds the memory
# used for a corpus of any size while keeping the workers fed.
CHUNKS_IN_FLIGHT_PER_JOB = 4
# Inputs below this size finish before a progress bar would tell anything.
PROGRESS_MIN_BYTES = 4 * 1024 * 1024
# How much of the input's start is read to tell traditional from simplified.
SCRIPT_SAMPLE_BYTES = 64 * 1024
# Malformed word-list lines shown one by one; the rest are only counted.
MALFORMED_LINES_SHOWN = 5


class UsageError(Exception):
    """A problem with the arguments or input files; main() prints it and exits 2."""


# ---------------------------------------------------------------------------
# Word list

def load_word_list(path):
    """Read a word list into a dict word -> count.

    A line is `word<TAB>count`, `word count`, or a word alone, which counts
    1 (a plain list of words, one a line). Blank lines and lines starting
    with '#' are skipped; columns after the count (a part-of-speech tag, say)
    are ignored. A line whose count is not a non-negative integer, whose word
    is empty, or that is not UTF-8 is skipped and reported on stderr with its
    file and line number: the first few one by one, then the number of the
    rest. A word listed twice gets the sum of its counts.
    """
    freq = {}
    malformed = 0
    try:
        handle = open(path, "rb")
    except OSError as exc:
        raise UsageError(f"cannot read dictionary {path}: {exc.strerror}") from None
    with handle:
        for lineno, raw in enumerate(handle, 1):
            problem = None
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError as exc:
                problem = f"line that is not UTF-8 text (byte 0x{raw[exc.start]:02x})"
            else:
                if lineno == 1:
                    line = line.lstrip("\ufeff")
                line = line.rstrip("\r\n")
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                fields = line.split("\t") if "\t" in line else line.split()
                word = fields[0].strip()
                count = fields[1].strip() if len(fields) > 1 else ""
                if not word:
                    problem = f"line with an empty word: {line[:60]!r}"
                elif not count:
                    freq[word] = freq.get(word, 0) + 1
                elif count.isdigit() and count.isascii():
                    freq[word] = freq.get(word, 0) + int(count)
                else:
                    problem = (f"line whose count is not a non-negative integer "
                               f"(expected 'word<TAB>count' or a word alone): {line[:60]!r}")
            if problem is not None:
                malformed += 1
                if malformed <= MALFORMED_LINES_SHOWN:
                    _warn(f"{path}:{lineno}: skipped {problem}")
    if malformed > MALFORMED_LINES_SHOWN:
        _warn(f"{path}: skipped {malformed - MALFORMED_LINES_SHOWN:,} more malformed lines "
              f"({malformed:,} in all)")
    return freq


# ---------------------------------------------------------------------------
# HMM model

def estimate_bmes_model(freq):
    """Estimate a B/M/E/S hidden Markov model from a word-frequency dict.

    Every word is taken as a labelled sample with its count as its weight:
    a one-character word is S, a longer word is B, M..., E. Start, transition
    and emission probabilities are relative frequencies with add-one
    smoothing, as natural logarithms. Transitions that cannot happen (a word
    that starts in M, B followed by B...) are left out, which the decoder
    reads as impossible. Consecutive words are taken as independent, so the
    step out of a word (from E or S) goes to B or S in the proportion of
    multi- and single-character words.

    Returns (start_p, trans_p, emit_p) in the shape `_viterbi` takes.
    """
    single = multi = 0            # weight of one- and multi-character words
    b_to_m = b_to_e = 0           # weight of words of 3+ and of 2 characters
    m_to_m = 0                    # weight of inner M->M steps
    emit = {state: collections.Counter() for state in "BMES"}
    for word, count in freq.items():
        if count <= 0:
            continue
        if len(word) == 1:
            single += count
            emit["S"][word] += count
            continue
        multi += count
        emit["B"][word[0]] += count
        emit["E"][word[-1]] += count
        for ch in word[1:-1]:
            emit["M"][ch] += count
        if len(word) == 2:
            b_to_e += count
        else:
            b_to_m += count
            m_to_m += count * (len(word) - 3)
    m_to_e = b_to_m  # every word that enters M leaves it through E once

    def log_distribution(weights):
        """Add-one smoothed natural-log probabilities of a dict of weights."""
        denominator = math.log(sum(weights.values()) + len(weights))
        return {key: math.log(weight + 1) - denominator for key, weight in weights.items()}

    next_word = {"B": multi, "S": single}
    start_p = log_distribution(next_word)
    trans_p = {
        "B": log_distribution({"M": b_to_m, "E": b_to_e}),
        "M": log_distribution({"M": m_to_m, "E": m_to_e}),
        "E": log_distribution(next_word),
        "S": log_distribution(next_word),
    }

    vocabulary = set()
    for counter in emit.values():
        vocabulary.update(counter)
    for lo, hi in _HMM_EXTRA_VOCABULARY_RANGES:
        vocabulary.update(map(chr, range(lo, hi + 1)))
    emit_p = {}
    for state, counter in emit.items():
        denominator = math.log(sum(counter.values()) + len(vocabulary))
        emit_p[state] = {ch: math.log(counter[ch] + 1) - denominator for ch in vocabulary}
    return start_p, trans_p, emit_p


def path_to_words(text, path):
    """Cut `text` after every E or S state of `path` and before every B or S.

    A path that the decoder completed by its fallback rule can hold any
    sequence of states (M first, B after B); cutting on both sides keeps every
    character in exactly one word whatever the sequence.
    """
    words = []
    begin = 0
    for i, state in enumerate(path):
        if state in "BS" and i > begin:
            words.append(text[begin:i])
            begin = i
        if state in "ES":
            words.append(text[begin:i + 1])
            begin = i + 1
    if begin < len(text):
        words.append(text[begin:])
    return words


# ---------------------------------------------------------------------------
# Segmentation

class Segmenter:
    """Segments lines of text with one PrefixDict and, optionally, the HMM.

    The model dictionaries are kept only to pass them to `_viterbi`, which
    converts the first model it is given once per process and keeps it.
    """

    _token = _TOKEN

    def __init__(self, freq, hmm_model=None):
        total = sum(freq.values())
        self._trie = forge.PrefixDict(freq, total)
        self._route = self._trie.get_dag_and_calc
        self._hmm_model = hmm_model
        # What the trie counts as a word: a positive count.
        self._words = frozenset(word for word, count in freq.items() if count > 0)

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
        twin._token = re.compile(f"{_TOKEN.pattern}(?#thread {number})", _TOKEN.flags)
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

    def _route_han_run(self, run, words):
        route = self._route(run)
        first = len(words)
        append = words.append  # this loop is the example's own hot spot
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


class NotText(ValueError):
    """A chunk of input that is not UTF-8 text; `offset` is the first bad byte's."""

    def __init__(self, offset, reason):
        super().__init__(offset, reason)  # both in args, so that it pickles back from a worker
        self.offset = offset
        self.reason = reason


def decode_text(data):
    """`data` (bytes) as str; NotText if it is not UTF-8 or holds a NUL byte.

    Text never holds NUL, but UTF-16 and binary files do, and NUL is valid
    UTF-8: refusing it is what tells such a file from text.
    """
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise NotText(exc.start, f"byte 0x{data[exc.start]:02x} is not UTF-8") from None
    nul = text.find("\0")
    if nul >= 0:
        raise NotText(len(text[:nul].encode("utf-8")), "NUL byte (binary or UTF-16 data?)")
    return text


def segment_chunk(segmenter, chunk):
    """Segment a chunk of whole input lines (UTF-8 bytes) into output lines (UTF-8 bytes).

    Lines are cut at "\n" only (str.splitlines would also cut at characters
    such as U+2028 and break the line-for-line alignment with a gold file);
    a CR before it and a BOM at the start of a line are dropped. Input that
    is not text raises NotText (see decode_text).
    """
    lines = decode_text(chunk).split("\n")
    if not lines[-1]:
        lines.pop()  # the chunk's final line end
    out = [" ".join(segmenter.segment_line(line.rstrip("\r").lstrip("\ufeff"))) for line in lines]
    return ("\n".join(out) + "\n").encode("utf-8")


# Worker processes: the initializer builds the segmenter once per process and
# every task reuses it. Nothing else is kept between tasks.
_worker_segmenter = None


def _init_worker(freq, hmm_model):
    global _worker_segmenter
    # Ctrl-C reaches the whole process group; the parent alone handles it
    # (and terminates the pool), so a worker never prints a traceback.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _worker_segmenter = Segmenter(freq, hmm_model)


def _segment_chunk_in_worker(chunk):
    return segment_chunk(_worker_segmenter, chunk)


# ---------------------------------------------------------------------------
# Input, output and progress

def open_inputs(paths):
    """[(name, binary file)] for the given paths, '-' or none meaning stdin."""
    inputs = []
    for path in paths or ["-"]:
        if path == "-":
            inputs.append(("<stdin>", sys.stdin.buffer))
            continue
        try:
            inputs.append((path, open(path, "rb")))
        except OSError as exc:
            for _, handle in inputs:
                if handle is not sys.stdin.buffer:
                    handle.close()
            raise UsageError(f"cannot read {path}: {exc.strerror}") from None
    return inputs


def input_size(handle):
    """Size in bytes of a regular file (also stdin redirected from one), else None."""
    try:
        info = os.fstat(handle.fileno())
    except (OSError, ValueError):
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None


class Chunk:
    """Whole lines of one input: their bytes and where they start in it."""

    __slots__ = ("data", "name", "offset", "first_line")

    def __init__(self, data, name, offset, first_line):
        self.data = data
        self.name = name              # the input's name, for messages
        self.offset = offset          # byte offset of data in that input
        self.first_line = first_line  # line number of data's first line, from 1


def read_chunks(inputs):
    """Yield Chunks of whole lines from every input in turn.

    A chunk is what one read returns (at most CHUNK_BYTES; less from a pipe
    or a terminal, so that typed lines are answered at once), cut after its
    last line end; the rest goes to the next chunk. A chunk never spans two
    inputs. Lines are not split here: the worker does that, so the parent
    process stays free to feed them.
    """
    for name, handle in inputs:
        pending = []  # pieces of a line whose end has not been read yet
        offset = 0
        line = 1
        while True:
            block = handle.read1(CHUNK_BYTES)
            if not block:
                break
            cut = block.rfind(b"\n") + 1
            if cut == 0:
                pending.append(block)
                continue
            pending.append(block[:cut])
            data = b"".join(pending)
            yield Chunk(data, name, offset, line)
            offset += len(data)
            line += data.count(b"\n")
            pending = [block[cut:]] if cut < len(block) else []
        if pending:
            yield Chunk(b"".join(pending), name, offset, line)  # a last line without a line end


class Lookahead:
    """An iterator of chunks that can read some of them ahead of use.

    Reading ahead lets the start of the input choose the word list and bound
    the number of workers before any of it is segmented; the chunks read are
    then handed out first, in order.
    """

    def __init__(self, chunks):
        self._chunks = chunks
        self.ahead = collections.deque()
        self.exhausted = False

    def fill(self, max_chunks=None, max_bytes=None):
        """Read ahead until max_chunks chunks or max_bytes bytes are held, or the input ends."""
        held = sum(len(chunk.data) for chunk in self.ahead)
        while not self.exhausted:
            if max_chunks is not None and len(self.ahead) >= max_chunks:
                break
            if max_bytes is not None and held >= max_bytes:
                break
            chunk = next(self._chunks, None)
            if chunk is None:
                self.exhausted = True
                break
            self.ahead.append(chunk)
            held += len(chunk.data)

    def __iter__(self):
        return self

    def __next__(self):
        if self.ahead:
            return self.ahead.popleft()
        if self.exhausted:
            raise StopIteration
        chunk = next(self._chunks, None)
        if chunk is None:
            self.exhausted = True
            raise StopIteration
        return chunk


def count_lines(chunk):
    return chunk.count(b"\n") + (not chunk.endswith(b"\n"))


class Progress:
    """A one-line progress report on stderr: lines, megabytes, MB/s, percent.

    Drawn only on a terminal, only once the input is known to be large, and
    at most a few times a second so that drawing costs nothing measurable.
    """

    REFRESH_SECONDS = 0.2

    def __init__(self, total_bytes, enabled):
        self._total = total_bytes
        self._enabled = enabled
        self._started = time.monotonic()
        self._last_draw = 0.0
        self._drawn = False
        self.lines = 0
        self.bytes = 0

    def advance(self, lines, size):
        self.lines += lines
        self.bytes += size
        if not self._enabled:
            return
        if max(self._total or 0, self.bytes) < PROGRESS_MIN_BYTES:
            return
        now = time.monotonic()
        if now - self._last_draw >= self.REFRESH_SECONDS:
            self._last_draw = now
            self._draw(now)

    def finish(self):
        if self._drawn:
            self._draw(time.monotonic())
            sys.stderr.write("\n")
            sys.stderr.flush()

    def _draw(self, now):
        elapsed = max(now - self._started, 1e-9)
        megabytes = self.bytes / 1e6
        text = f"{self.lines:,} lines  {megabytes:,.1f} MB  {megabytes / elapsed:,.1f} MB/s"
        if self._total:
            fraction = min(self.bytes / self._total, 1.0)
            filled = int(fraction * 30)
            text = f"[{'#' * filled}{'.' * (30 - filled)}] {fraction:4.0%}  " + text
        sys.stderr.write("\r" + text + "\x1b[K")
        sys.stderr.flush()
        self._drawn = True


def gil_disabled():
    """Whether this process runs Python threads in parallel (free-threaded, GIL off)."""
    import sysconfig

    is_gil_enabled = getattr(sys, "_is_gil_enabled", None)
    return bool(sysconfig.get_config_var("Py_GIL_DISABLED")) and is_gil_enabled is not None \
        and not is_gil_enabled()


def not_text_error(chunk, exc):
    """The UsageError for a chunk that segment_chunk refused."""
    offset = chunk.offset + exc.offset
    line = chunk.first_line + chunk.data.count(b"\n", 0, exc.offset)
    return UsageError(f"{chunk.name}: not UTF-8 text: {exc.reason} at byte offset {offset:,} "
                      f"(line {line:,})")


def segmented_chunks(chunks, freq, hmm_model, jobs, workers="processes"):
    """Yield (output bytes, input Chunk) per chunk, in input order.

    With jobs > 1, `workers` says how: "threads" share one Segmenter (and so
    one PrefixDict), which pays only where threads run in parallel;
    "processes" give every worker process a Segmenter of its own.
    """
    if jobs == 1:
        segmenter = Segmenter(freq, hmm_model)
        for chunk in chunks:
            try:
                yield segment_chunk(segmenter, chunk.data), chunk
            except NotText as exc:
                raise not_text_error(chunk, exc) from None
        return

    # Tasks go out with a bounded queue of pending results, taken in order:
    # the output keeps the input's order, and at most a few chunks per worker
    # are held in memory however large the input is.
    pending = collections.deque()
    limit = jobs * CHUNKS_IN_FLIGHT_PER_JOB

    def take():
        task, chunk = pending.popleft()
        try:
            return task(), chunk
        except NotText as exc:
            raise not_text_error(chunk, exc) from None

    if workers == "threads":
        import itertools
        import threading
        from concurrent.futures import ThreadPoolExecutor

        shared = Segmenter(freq, hmm_model)
        numbers = itertools.count(1)
        local = threading.local()

        def segment_in_thread(data):
            segmenter = getattr(local, "segmenter", None)
            if segmenter is None:
                segmenter = local.segmenter = shared.for_thread(next(numbers))
            return segment_chunk(segmenter, data)

        pool = ThreadPoolExecutor(jobs)
        try:
            for chunk in chunks:
                pending.append((pool.submit(segment_in_thread, chunk.data).result, chunk))
                if len(pending) >= limit:
                    yield take()
            while pending:
                yield take()
        finally:
            # On an error or Ctrl-C, drop the queued chunks; the few being
            # segmented finish on their own.
            pool.shutdown(wait=not pending, cancel_futures=True)
        return

    import multiprocessing

    with multiprocessing.Pool(jobs, initializer=_init_worker, initargs=(freq, hmm_model)) as pool:
        for chunk in chunks:
            pending.append((pool.apply_async(_segment_chunk_in_worker, (chunk.data,)).get, chunk))
            if len(pending) >= limit:
                yield take()
        while pending:
            yield take()


class OutputFile:
    """The file named by -o, replaced only once everything is written.

    The text goes to a temporary file in the target's folder (so that the
    final rename stays on one file system), which is flushed to disk and
    renamed over the target by commit(); discard() removes it. Until commit
    the target is untouched, so an error, Ctrl-C or a crash never leaves a
    truncated output behind. A symbolic link is followed, so the link stays
    and the file it names is replaced. The new file gets the permission bits
    of the file it replaces, or those a new file gets under the umask. A
    target that is not a regular file (-o /dev/null, a FIFO) cannot be
    replaced and is written directly.
    """

    def __init__(self, path):
        self.path = path
        target = os.path.realpath(path)
        try:
            info = os.stat(target)
        except FileNotFoundError:
            info = None
        except OSError as exc:
            raise UsageError(f"cannot write {path}: {exc.strerror}") from None
        self._target = target
        self._temp = None
        try:
            if info is not None and not stat.S_ISREG(info.st_mode):
                self.handle = open(target, "wb")
                return
            if info is not None and not os.access(target, os.W_OK):
                raise PermissionError(13, os.strerror(13))
            fd, self._temp = tempfile.mkstemp(dir=os.path.dirname(target),
                                              prefix=f".{os.path.basename(target)}.",
                                              suffix=".part")
        except OSError as exc:
            raise UsageError(f"cannot write {path}: {exc.strerror}") from None
        if info is not None:
            mode = stat.S_IMODE(info.st_mode)
        else:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        os.fchmod(fd, mode)
        self.handle = os.fdopen(fd, "wb")

    def commit(self):
        self.handle.flush()
        if self._temp is None:
            self.handle.close()
            return
        try:
            os.fsync(self.handle.fileno())
            self.handle.close()
            os.replace(self._temp, self._target)
        except OSError as exc:
            self.discard()
            raise UsageError(f"cannot write {self.path}: {exc.strerror}") from None
        self._temp = None
        with contextlib.suppress(OSError):  # the rename itself, on file systems that need it
            folder = os.open(os.path.dirname(self._target), os.O_RDONLY)
            try:
                os.fsync(folder)
            finally:
                os.close(folder)

    def discard(self):
        with contextlib.suppress(OSError):
            self.handle.close()
        if self._temp is not None:
            with contextlib.suppress(OSError):
                os.unlink(self._temp)
            self._temp = None


def file_identity(path_or_fd):
    """(device, inode) of a regular file given by path or descriptor, else None."""
    try:
        info = os.fstat(path_or_fd) if isinstance(path_or_fd, int) else os.stat(path_or_fd)
    except (OSError, ValueError):
        return None
    return (info.st_dev, info.st_ino) if stat.S_ISREG(info.st_mode) else None


def check_output_is_not_an_input(args):
    """Refuse an output that is also read: writing it would destroy what is read.

    Files are compared by device and inode, so another path to the same file,
    a symbolic link or a hard link are caught too. An output that does not
    exist yet cannot be one of the inputs.
    """
    read = [(path, file_identity(sys.stdin.fileno()) if path == "-" else file_identity(path))
            for path in args.files or ["-"]]
    read += [(path, file_identity(path)) for path in (args.dict, args.eval) if path]
    if args.output:
        written, shown = file_identity(args.output), args.output
    elif args.eval is None:
        written, shown = file_identity(sys.stdout.fileno()), "standard output"
    else:
        return
    if written is None:
        return
    for path, identity in read:
        if identity == written:
            name = "standard input" if path == "-" else path
            raise UsageError(f"refusing to write {shown}: it is the same file as the input {name}")


# ---------------------------------------------------------------------------
# Evaluation

class Scores:
    """Word-level scores of a segmentation against a gold segmentation.

    Words are compared as character spans (start, end) within their line, so
    a word counts as correct only where both its boundaries agree with the
    gold. A gold word is out of vocabulary (OOV) when the dictionary does not
    hold it; OOV and IV recall are the recalls over those two kinds of gold
    words.
    """

    def __init__(self, dictionary):
        self._dictionary = dictionary
        self.gold = self.segmented = self.correct = 0
        self.oov = self.oov_found = 0
        self.iv = self.iv_found = 0
        self.text_mismatches = []  # line numbers whose characters differ from the gold's

    @staticmethod
    def spans(words):
        spans = []
        start = 0
        for word in words:
            spans.append((start, start + len(word)))
            start += len(word)
        return spans

    def add_line(self, lineno, words, gold_words):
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

    def report(self):
        def ratio(a, b):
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


def read_gold(path):
    """The gold file's lines as lists of words; lines end at "\n", as the input's do."""
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except OSError as exc:
        raise UsageError(f"cannot read gold file {path}: {exc.strerror}") from None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as exc:
        line = data.count(b"\n", 0, exc.start) + 1
        raise UsageError(f"{path}: not UTF-8 text: byte 0x{data[exc.start]:02x} is not UTF-8 "
                         f"at byte offset {exc.start:,} (line {line:,})") from None
    nul = data.find(b"\0")
    if nul >= 0:
        line = data.count(b"\n", 0, nul) + 1
        raise UsageError(f"{path}: not UTF-8 text: NUL byte (binary or UTF-16 data?) at byte "
                         f"offset {nul:,} (line {line:,})")
    lines = text.split("\n")
    if lines and not lines[-1]:
        lines.pop()
    return [line.rstrip("\r").lstrip("\ufeff").split() for line in lines]


# ---------------------------------------------------------------------------
# Command line

def _warn(message):
    sys.stderr.write(f"{PROG}: {message}\n")


HELP_EPILOG = """\
word lists:
  Two lists are bundled, both made from the 50,000 highest-weighted words of
  rime-essay (LGPL-3; see examples/data/NOTICE): traditional Chinese
  (essay-top50k.txt) and its conversion to simplified Chinese by OpenCC
  (essay-top50k-simplified.txt). Unless --dict names a list, --script picks
  one; with auto (the default), the first 64 KiB of the input are read and
  the characters in them that only one of the two lists has are counted: the
  list with more of them is used, the traditional one on a tie (for example
  when the input has no Han characters). The list used and why is printed on
  stderr, unless --quiet.

input:
  UTF-8 text. A file that is not (GBK, UTF-16, a binary) is refused with
  its name and the offset of the first bad byte, exit status 2. A
  byte-order mark at the start of a line is dropped, and so is a CR before
  a line end: CRLF input gives LF output, still line for line.

output:
  -o PATH is written to a temporary file beside PATH and renamed over it
  only when complete, so PATH is never left truncated; PATH may not be one
  of the files read (exit status 2). Ctrl-C prints "interrupted" and exits
  with status 130.
"""


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Segment Chinese text into words separated by spaces, one output "
                    "line per input line, with the tessera_next_forge module.",
        epilog=HELP_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="UTF-8 text to segment (default: standard input; '-' also means it)")
    parser.add_argument("--dict", metavar="PATH",
                        help="word list: 'word<TAB>count', 'word count' or a word alone "
                             "(count 1) a line (default: a bundled list, see --script)")
    parser.add_argument("--script", choices=["auto", "traditional", "simplified"], default="auto",
                        help="which bundled list to use when --dict is not given (default: auto, "
                             "chosen by the input's characters)")
    parser.add_argument("--hmm", action="store_true",
                        help="re-cut runs of one-character words with an HMM estimated "
                             "from the word list, to find words the list lacks")
    parser.add_argument("--jobs", "-j", type=int, default=1, metavar="N",
                        help="workers (default 1; 0 means one per core); at most one per core "
                             "and one per 256 KiB chunk of input")
    parser.add_argument("--workers", choices=["auto", "threads", "processes"], default="auto",
                        help="what the --jobs workers are (default: auto, threads sharing one "
                             "dictionary where the interpreter runs them in parallel, i.e. "
                             "free-threaded Python with the GIL off, else processes)")
    parser.add_argument("--eval", metavar="GOLD",
                        help="score the segmentation against GOLD (words separated by "
                             "spaces, line by line) and print the scores instead of the text")
    parser.add_argument("--output", "-o", metavar="PATH",
                        help="write the segmented text here (default: standard output, "
                             "unless --eval is given)")
    parser.add_argument("--quiet", "-q", action="store_true",
                        help="no progress bar and no notes (which word list, capped --jobs)")
    args = parser.parse_args(argv)
    if args.jobs < 0:
        parser.error("--jobs must be 0 or more")
    cores = available_cores()
    if args.jobs == 0:
        args.jobs = cores
    elif args.jobs > cores:
        note(args, f"--jobs {args.jobs} is more than the {cores} cores available; using {cores}")
        args.jobs = cores
    if args.workers == "auto":
        args.workers = "threads" if gil_disabled() else "processes"
    return args


def note(args, message):
    """A remark on what the program chose, which --quiet silences."""
    if not args.quiet:
        _warn(message)


def available_cores():
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def check_module(hmm):
    if forge is None:
        raise UsageError(f"cannot import tessera_next_forge ({_FORGE_IMPORT_ERROR}); "
                         "install it first: pip install .")
    needed = ["PrefixDict"] + (["_viterbi"] if hmm else [])
    missing = [name for name in needed if not hasattr(forge, name)]
    if missing:
        raise UsageError("the installed tessera_next_forge lacks " + ", ".join(missing))


def script_characters():
    """{script: the characters that only that script's bundled list has}."""
    chars = {}
    for script, path in WORD_LISTS.items():
        try:
            chars[script] = set(path.read_text(encoding="utf-8"))
        except OSError as exc:
            raise UsageError(f"cannot read dictionary {path}: {exc.strerror}") from None
    return {
        "traditional": chars["traditional"] - chars["simplified"],
        "simplified": chars["simplified"] - chars["traditional"],
    }


def choose_word_list(args, sample):
    """(path, reason): the word list to use for input starting with `sample` (bytes)."""
    if args.dict:
        return args.dict, "given by --dict"
    if args.script != "auto":
        return str(WORD_LISTS[args.script]), f"--script {args.script}"
    text = sample.decode("utf-8", errors="ignore")
    only = script_characters()
    seen = {script: sum(map(text.count, chars & set(text))) for script, chars in only.items()}
    traditional, simplified = seen["traditional"], seen["simplified"]
    script = "simplified" if simplified > traditional else "traditional"
    if traditional == simplified:
        reason = ("no characters of one script only in the input's first "
                  f"{len(sample):,} bytes; traditional by default")
    else:
        reason = (f"the input's first {len(sample):,} bytes have {simplified:,} simplified-only "
                  f"and {traditional:,} traditional-only characters")
    return str(WORD_LISTS[script]), reason


def cap_jobs_by_chunks(args, chunks, total_bytes, interactive):
    """Lower args.jobs to the number of chunks the input has, when that is fewer.

    The size of regular files tells the number of chunks; other input (a
    pipe) is read ahead by as many chunks as there are workers. Typed input
    is not waited for.
    """
    if args.jobs <= 1:
        return
    if total_bytes is not None:
        count = -(-total_bytes // CHUNK_BYTES)
    elif interactive:
        return
    else:
        chunks.fill(max_chunks=args.jobs)
        if not chunks.exhausted:
            return
        count = len(chunks.ahead)
    if count < args.jobs:
        capped = max(count, 1)
        note(args, f"--jobs {args.jobs} is more than the input's {count} chunk(s) of up to "
                   f"{CHUNK_BYTES // 1024} KiB; using {capped}")
        args.jobs = capped


def run(args):
    check_module(args.hmm)
    check_output_is_not_an_input(args)
    gold = read_gold(args.eval) if args.eval else None
    inputs = open_inputs(args.files)
    output = None
    try:
        if args.output:
            output = OutputFile(args.output)
        segment_inputs(args, inputs, output, gold)
        if output is not None:
            output.commit()
            output = None
    finally:
        if output is not None:
            output.discard()
        for _, handle in inputs:
            if handle is not sys.stdin.buffer:
                handle.close()


def segment_inputs(args, inputs, output, gold):
    sizes = [input_size(handle) for _, handle in inputs]
    total_bytes = None if None in sizes else sum(sizes)
    interactive = any(handle.isatty() for _, handle in inputs)
    chunks = Lookahead(read_chunks(inputs))

    if args.dict is None and args.script == "auto":
        chunks.fill(max_chunks=1 if interactive else None, max_bytes=SCRIPT_SAMPLE_BYTES)
    for chunk in chunks.ahead:  # a binary's bytes would only mislead the choice
        try:
            decode_text(chunk.data)
        except NotText as exc:
            raise not_text_error(chunk, exc) from None
    sample = b"".join(chunk.data for chunk in chunks.ahead)[:SCRIPT_SAMPLE_BYTES]
    dict_path, reason = choose_word_list(args, sample)
    if args.dict is None:
        note(args, f"word list {Path(dict_path).name} ({reason})")
    freq = load_word_list(dict_path)
    if not any(count > 0 for count in freq.values()):
        raise UsageError(f"{dict_path}: no usable words (none with a positive count)")
    hmm_model = estimate_bmes_model(freq) if args.hmm else None
    cap_jobs_by_chunks(args, chunks, total_bytes, interactive)

    progress = Progress(total_bytes, enabled=not args.quiet and sys.stderr.isatty())
    if output is not None:
        out = output.handle
    else:
        out = None if gold is not None else sys.stdout.buffer
    scores = Scores(frozenset(w for w, c in freq.items() if c > 0)) if gold is not None else None

    lineno = 0            # input lines read so far
    unmatched = 0         # non-empty input lines past the end of the gold file
    results = segmented_chunks(chunks, freq, hmm_model, args.jobs, args.workers)
    try:
        for segmented, chunk in results:
            if out is not None:
                out.write(segmented)
                if output is None:
                    out.flush()  # answer piped or typed lines at once
            if scores is not None:
                for line in segmented.decode("utf-8").split("\n")[:-1]:
                    if lineno < len(gold):
                        scores.add_line(lineno + 1, line.split(" ") if line else [], gold[lineno])
                    elif line:
                        unmatched += 1
                    lineno += 1
            progress.advance(count_lines(chunk.data), len(chunk.data))
    finally:
        results.close()  # stops the workers now, also on an error or Ctrl-C
        progress.finish()
    if out is sys.stdout.buffer:
        out.flush()

    if scores is not None:
        # Trailing blank lines on either side do not count as a difference.
        if unmatched or any(gold[lineno:]):
            raise UsageError(f"{args.eval} has {len(gold)} lines but the input has {lineno}; "
                             "they must match line for line")
        if scores.text_mismatches:
            first = scores.text_mismatches[0]
            _warn(f"{args.eval}: {len(scores.text_mismatches)} line(s) whose characters differ "
                  f"from the input, first at line {first}; scored by position")
        print(scores.report())


def main(argv=None):
    try:
        args = parse_args(argv)
        run(args)
    except UsageError as exc:
        _warn(str(exc))
        return 2
    except BrokenPipeError:
        # The reader went away (| head): not an error. Point stdout at
        # /dev/null so that the interpreter's final flush stays quiet.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except KeyboardInterrupt:
        sys.stderr.write("interrupted\n")
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
