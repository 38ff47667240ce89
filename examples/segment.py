#!/usr/bin/env python3
"""Segment Chinese text into words with tessera_next_forge.

A small command-line client of the module's public members, standard library
only. It reads a word-frequency list, builds one PrefixDict from it, and
writes each input line back as its words separated by single spaces, so that
the output lines up with the input line for line and can be scored against a
gold-segmented file.

    echo '今天天氣很好，我們去公園散步。' | python examples/segment.py
    python examples/segment.py --hmm --jobs 0 corpus.txt > corpus.seg
    python examples/segment.py --eval gold.txt test.txt

Each line is cut into maximal runs of Han characters and of letters/digits;
any other character (punctuation, symbols) is a word by itself and
whitespace only separates. A Han run is routed through the word DAG by
PrefixDict.get_dag_and_calc; a letter/digit run is one word. With --hmm, each
maximal run of two or more one-character words that the route left, unless
the run as a whole is a dictionary word, is decoded again by _viterbi under
a B/M/E/S model estimated from the word list itself (estimate_bmes_model).

Invariants: output line i is the segmentation of input line i (chunks of
lines are processed in order even with --jobs); every worker process builds
its PrefixDict exactly once; errors in the input files are reported on
stderr with file and line number, never as a traceback.
"""

import argparse
import collections
import math
import os
import re
import stat
import sys
import time
from pathlib import Path

try:
    import tessera_next_forge as forge
except ImportError as exc:  # reported by main(), so that --help still works
    forge = None
    _FORGE_IMPORT_ERROR = exc

PROG = "segment.py"
DEFAULT_DICT = Path(__file__).resolve().parent / "data" / "essay-top50k.txt"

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
# One match per token. The groups are tried in order, so a Han character
# never joins a letter/digit run ([^\W_] alone would accept it as a letter).
_TOKEN = re.compile(
    rf"(?P<han>[{_HAN_CLASS}]+)"
    rf"|(?P<alnum>(?:(?![{_HAN_CLASS}])[^\W_])+)"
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


class UsageError(Exception):
    """A problem with the arguments or input files; main() prints it and exits 2."""


# ---------------------------------------------------------------------------
# Word list

def load_word_list(path):
    """Read `word<TAB>count` or `word count` lines into a dict word -> count.

    Blank lines and lines starting with '#' are skipped. Columns after the
    count (a part-of-speech tag, say) are ignored. A line without a
    non-negative integer count is reported on stderr with its file and line
    number and skipped. A word listed twice gets the sum of its counts.
    """
    freq = {}
    try:
        handle = open(path, "rb")
    except OSError as exc:
        raise UsageError(f"cannot read dictionary {path}: {exc.strerror}") from None
    with handle:
        for lineno, raw in enumerate(handle, 1):
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError:
                _warn(f"{path}:{lineno}: skipped line that is not UTF-8 text")
                continue
            fields = line.split("\t") if "\t" in line else line.split()
            if len(fields) >= 2:
                word = fields[0].strip().lstrip("\ufeff")
                count = fields[1].strip()
                if word and not word.startswith("#") and count.isdigit() and count.isascii():
                    freq[word] = freq.get(word, 0) + int(count)
                    continue
            stripped = line.strip().lstrip("\ufeff")
            if stripped and not stripped.startswith("#"):
                _warn(f"{path}:{lineno}: skipped malformed line "
                      f"(expected 'word<TAB>count'): {stripped[:60]!r}")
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

    def __init__(self, freq, hmm_model=None):
        total = sum(freq.values())
        self._trie = forge.PrefixDict(freq, total)
        self._hmm_model = hmm_model
        # What the trie counts as a word: a positive count.
        self._words = frozenset(word for word, count in freq.items() if count > 0)

    def segment_line(self, line):
        """The words of one line of text, in order; whitespace is dropped."""
        words = []
        for match in _TOKEN.finditer(line):
            kind = match.lastgroup
            if kind == "han":
                self._route_han_run(match.group(), words)
            elif kind != "space":
                words.append(match.group())
        return words

    def _route_han_run(self, run, words):
        route = self._trie.get_dag_and_calc(run)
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


def segment_chunk(segmenter, chunk):
    """Segment a chunk of whole input lines (UTF-8 bytes) into output lines (UTF-8 bytes).

    Lines are cut at "\n" only (str.splitlines would also cut at characters
    such as U+2028 and break the line-for-line alignment with a gold file);
    a CR before it and a BOM at the start of a line are dropped.
    """
    lines = chunk.decode("utf-8", errors="replace").split("\n")
    if not lines[-1]:
        lines.pop()  # the chunk's final line end
    out = [" ".join(segmenter.segment_line(line.rstrip("\r").lstrip("\ufeff"))) for line in lines]
    return ("\n".join(out) + "\n").encode("utf-8")


# Worker processes: the initializer builds the segmenter once per process and
# every task reuses it. Nothing else is kept between tasks.
_worker_segmenter = None


def _init_worker(freq, hmm_model):
    global _worker_segmenter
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


def read_chunks(inputs):
    """Yield chunks of whole lines, as bytes, from every input in turn.

    A chunk is what one read returns (at most CHUNK_BYTES; less from a pipe
    or a terminal, so that typed lines are answered at once), cut after its
    last line end; the rest goes to the next chunk. Lines are not split here:
    the worker does that, so the parent process stays free to feed them.
    """
    for _, handle in inputs:
        pending = []  # pieces of a line whose end has not been read yet
        while True:
            block = handle.read1(CHUNK_BYTES)
            if not block:
                break
            cut = block.rfind(b"\n") + 1
            if cut == 0:
                pending.append(block)
                continue
            pending.append(block[:cut])
            yield b"".join(pending)
            pending = [block[cut:]] if cut < len(block) else []
        if pending:
            yield b"".join(pending)  # a last line without a line end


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


def segmented_chunks(chunks, freq, hmm_model, jobs):
    """Yield (output bytes, input chunk) per chunk, in input order."""
    if jobs == 1:
        segmenter = Segmenter(freq, hmm_model)
        for chunk in chunks:
            yield segment_chunk(segmenter, chunk), chunk
        return

    import multiprocessing

    # apply_async with a bounded queue of pending results, taken in order:
    # the output keeps the input's order, and at most a few chunks per worker
    # are held in memory however large the input is.
    pending = collections.deque()
    limit = jobs * CHUNKS_IN_FLIGHT_PER_JOB
    with multiprocessing.Pool(jobs, initializer=_init_worker, initargs=(freq, hmm_model)) as pool:
        for chunk in chunks:
            pending.append((pool.apply_async(_segment_chunk_in_worker, (chunk,)), chunk))
            if len(pending) >= limit:
                result, chunk = pending.popleft()
                yield result.get(), chunk
        while pending:
            result, chunk = pending.popleft()
            yield result.get(), chunk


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
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as handle:
            lines = [line.rstrip("\r\n").lstrip("\ufeff").split() for line in handle]
    except OSError as exc:
        raise UsageError(f"cannot read gold file {path}: {exc.strerror}") from None
    return lines


# ---------------------------------------------------------------------------
# Command line

def _warn(message):
    sys.stderr.write(f"{PROG}: {message}\n")


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Segment Chinese text into words separated by spaces, one output "
                    "line per input line, with the tessera_next_forge module.",
        epilog="The default dictionary is the bundled list of the 50,000 highest-weighted "
               "words of rime-essay (traditional Chinese, LGPL-3; see examples/data/NOTICE).",
    )
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="UTF-8 text to segment (default: standard input; '-' also means it)")
    parser.add_argument("--dict", metavar="PATH", default=str(DEFAULT_DICT),
                        help="word list, 'word<TAB>count' or 'word count' a line "
                             "(default: the bundled list)")
    parser.add_argument("--hmm", action="store_true",
                        help="re-cut runs of one-character words with an HMM estimated "
                             "from the word list, to find words the list lacks")
    parser.add_argument("--jobs", "-j", type=int, default=1, metavar="N",
                        help="worker processes (default 1; 0 means one per core)")
    parser.add_argument("--eval", metavar="GOLD",
                        help="score the segmentation against GOLD (words separated by "
                             "spaces, line by line) and print the scores instead of the text")
    parser.add_argument("--output", "-o", metavar="PATH",
                        help="write the segmented text here (default: standard output, "
                             "unless --eval is given)")
    parser.add_argument("--quiet", "-q", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    if args.jobs < 0:
        parser.error("--jobs must be 0 or more")
    if args.jobs == 0:
        args.jobs = available_cores()
    return args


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


def run(args):
    check_module(args.hmm)
    freq = load_word_list(args.dict)
    if not any(count > 0 for count in freq.values()):
        _warn(f"{args.dict}: no words with a positive count; every character stands alone")
    hmm_model = estimate_bmes_model(freq) if args.hmm else None
    gold = read_gold(args.eval) if args.eval else None

    inputs = open_inputs(args.files)
    sizes = [input_size(handle) for _, handle in inputs]
    total_bytes = None if None in sizes else sum(sizes)
    progress = Progress(total_bytes, enabled=not args.quiet and sys.stderr.isatty())

    if args.output:
        try:
            out = open(args.output, "wb")
        except OSError as exc:
            raise UsageError(f"cannot write {args.output}: {exc.strerror}") from None
    else:
        out = None if gold is not None else sys.stdout.buffer
    scores = Scores(frozenset(w for w, c in freq.items() if c > 0)) if gold is not None else None

    lineno = 0            # input lines read so far
    unmatched = 0         # non-empty input lines past the end of the gold file
    try:
        for segmented, chunk in segmented_chunks(read_chunks(inputs), freq, hmm_model, args.jobs):
            if out is not None:
                out.write(segmented)
                out.flush()
            if scores is not None:
                for line in segmented.decode("utf-8").split("\n")[:-1]:
                    if lineno < len(gold):
                        scores.add_line(lineno + 1, line.split(" ") if line else [], gold[lineno])
                    elif line:
                        unmatched += 1
                    lineno += 1
            progress.advance(count_lines(chunk), len(chunk))
    finally:
        progress.finish()
        for _, handle in inputs:
            if handle is not sys.stdin.buffer:
                handle.close()
        if out is not None and out is not sys.stdout.buffer:
            out.close()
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
    args = parse_args(argv)
    try:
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
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
