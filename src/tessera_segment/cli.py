"""The tessera-segment command: arguments, inputs, the run, and how it ends.

Invariants: output line i is the segmentation of input line i; -o never
names a file that is also read, and the file it names is replaced only once
the whole output is written; files given by name are checked to be UTF-8
before the first byte of output; every error ends in one line on stderr
naming the file and the cause, never a traceback; a reader that goes away
(| head) ends the run quietly with status 0.
"""

from __future__ import annotations

import argparse
import os
import stat
import sys

from . import build, lexicon, pipeline, segmenter, signals, words
from .build import SCRIPT_SAMPLE_BYTES
from .messages import set_prefix, warn as _warn
from .neural import NeuralError
from .evaluate import GoldError, Scores, read_gold
from .output import OutputError, OutputFile, file_identity, lies_within
from .pipeline import CHUNK_BYTES, Lookahead, NotText, decode_text, read_chunks
from .progress import Progress

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import Any, BinaryIO, Dict, Iterable, List, Optional, Sequence, Tuple, Union

    from . import tagger, training
    from ._engine import WordList
    from .neural.segmenter import NeuralSegmenter

    Inputs = List[Tuple[str, BinaryIO]]
    AnySegmenter = Union[segmenter.Segmenter, NeuralSegmenter]

PROG = "tessera-segment"
# The options that may come before the subcommand, as they also apply to it.
GLOBAL_FLAGS = ("-q", "--quiet")


class UsageError(Exception):
    """A problem with the arguments or input files; main() prints it and exits 2."""


class WriteError(Exception):
    """The output could not be written; main() prints it and exits 1."""


HELP_EPILOG = """\
word lists:
  Two lists are bundled, both made from the unigrams of libime's language
  model (LGPL-2.1+; see the NOTICE file in the package's data folder):
  simplified Chinese (words-simplified.txt) and its OpenCC conversion to
  traditional Chinese (words-traditional.txt). Unless --dict names a
  list, --script picks one; with auto (the default), the first 64 KiB of the
  input are read and the characters in them that mark each script are
  counted (a character is traditional when its simplified form differs, as
  電, simplified when its traditional form differs, as 电): the list with
  more of them is used, the traditional one on a tie (for example when the
  input has no Han characters). The list used and why is printed on
  stderr, unless --quiet. The other list serves too, read when a run first
  needs it: a run of Han characters that holds a character of the other
  script is segmented with the words of both lists, so text that mixes the
  scripts, even within one run, gets words in both.
  --user-dict files add words on top of that list, each file in turn: a word
  a later file gives wins over an earlier one's and over the list's. A word
  given alone (no count) in a user file gets the larger of the list's count
  and the smallest count that keeps it whole against the words it is made
  of. A user word with a letter, digit or symbol in it (C++, U盘, 3D打印) is
  one word wherever it occurs whole. A count above 2^63-1 (or counts
  of one word that add up past it) is reported and capped at 2^63-1.

input:
  UTF-8 text. A file that is not (GBK, UTF-16, a binary) is refused with
  its name and the offset of the first bad byte, exit status 2; files (also
  standard input redirected from one) are checked before anything is
  written to standard output (-o PATH is left as it was in any case), a
  pipe as it is read. A byte-order mark at the
  start of a line is dropped, and so is a CR before a line end: CRLF input
  gives LF output, still line for line. A long line is read and segmented
  in pieces, cut after whitespace or a Chinese sentence or clause mark, with
  the output of the whole line.

neural models:
  --model DIR with a folder made by 'train --neural' segments with that
  fine-tuned BERT through ONNX Runtime (the neural extra), --jobs being its
  threads; tokens (below) and --user-dict words stay whole. See
  'train --help'.

tokens:
  Besides words, these stay whole: runs of Chinese numerals (二○○一年,
  三百五十, 十七點六, with a unit 年, 月, 日 or 年代), a number with such a
  unit or 十, 百, 千, 萬, 億 after it (1996年, 300萬), times (10:30), URLs,
  e-mail addresses and runs of ─.

output:
  text: the words of each line separated by spaces, one output line per
  input line. tsv: one line per word, "word<TAB>start<TAB>end<TAB>line",
  start and end counted in characters (code points) of the input line from
  0, the end exclusive, the line numbered from 1 through all the inputs
  (the line of the text output). jsonl: the same fields as
  one JSON object per word: {"word", "start", "end", "line"}.
  -o PATH, a regular file, is written to a temporary file beside PATH and
  renamed over it only when complete, so PATH is never left truncated; the
  new file keeps the old one's mode and, where allowed, its owner and group,
  but not its hard links. Any other PATH (a device, a FIFO, a terminal,
  /dev/stdout) is written in place. PATH may not be one of the files read
  (exit status 2). An error while writing (a full disk) is reported in one
  line, exit status 1, and leaves PATH as it was. Ctrl-C prints
  "interrupted" and exits with status 130; SIGTERM and SIGHUP end the run
  the same way, with "terminated" or "hung up" and status 143 or 129.
"""


class _Once(argparse.Action):
    """An option that may be given only once."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Union[str, Sequence[Any], None], option_string: Optional[str] = None
                 ) -> None:
        if getattr(namespace, self.dest) is not None:
            parser.error(f"{option_string} given twice; use --user-dict to add words to a list")
        setattr(namespace, self.dest, values)


class _Version(argparse.Action):
    """--version: the command's name and the package's version, looked up only when asked for."""

    def __init__(self, option_strings: List[str], dest: str = argparse.SUPPRESS,
                 default: str = argparse.SUPPRESS, help: Optional[str] = None) -> None:
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: object, option_string: Optional[str] = None) -> None:
        sys.stdout.write(f"{parser.prog.split()[0]} {package_version()}\n")
        parser.exit()


def parse_args(argv: List[str], prog: str = PROG) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog=prog,
        usage="%(prog)s [OPTIONS] [FILE ...]\n       %(prog)s [-q] train GOLD [GOLD ...] -o DIR",
        description="Segment Chinese text into words: each input line comes out as its\n"
                    "words separated by spaces (or as one record per word with its offsets,\n"
                    "see --format), with the tessera_next_forge module.",
        epilog=HELP_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="UTF-8 text to segment (default: standard input; '-' also means it)")
    parser.add_argument("--dict", metavar="PATH", action=_Once,
                        help="word list: 'word<TAB>count', 'word count' or a word alone "
                             "(count 1) a line (default: a bundled list, see --script)")
    parser.add_argument("--user-dict", metavar="PATH", action="append", default=[],
                        help="more words, in the same format, on top of the word list; "
                             "may be given several times, a later file wins")
    parser.add_argument("--model", metavar="DIR",
                        help="a folder made by '%(prog)s train': its tagger cuts the Han runs "
                             "when it has one; with --hmm (or --no-tagger) its word list in "
                             "place of the bundled one, and with --hmm its trained model")
    parser.add_argument("--no-tagger", action="store_true",
                        help="with --model: use its word list even when it has a tagger")
    parser.add_argument("--script", choices=build.SCRIPTS, default=None,
                        help="which bundled list to use when --dict is not given (default: auto, "
                             "chosen by the input's characters)")
    parser.add_argument("--hmm", action="store_true",
                        help="re-cut runs of one-character words with an HMM estimated "
                             "from the word list, to find words the list lacks")
    parser.add_argument("--format", choices=pipeline.FORMATS, default="text",
                        help="text (default): words separated by spaces; tsv or jsonl: one "
                             "record per word with its start and end in its line")
    parser.add_argument("--jobs", "-j", type=int, default=1, metavar="N",
                        help="workers (default 1; 0 means one per core); at most one per core "
                             "and one per 256 KiB chunk of input")
    parser.add_argument("--workers", choices=["auto", "threads", "processes"], default="auto",
                        help="what the --jobs workers are (default: auto, threads, which run in "
                             "parallel on every build since the engine releases the GIL; "
                             "processes are forked after the dictionaries are built; both "
                             "share the dictionaries)")
    parser.add_argument("--eval", metavar="GOLD",
                        help="score the segmentation against GOLD (words separated by "
                             "spaces, line by line) and print the scores instead of the text")
    parser.add_argument("--output", "-o", metavar="PATH",
                        help="write the output here (default: standard output, "
                             "unless --eval is given)")
    parser.add_argument("--quiet", "-q", action="store_true",
                        help="no progress bar and no notes (which word list, capped --jobs)")
    parser.add_argument("--version", action=_Version, help="print the version and exit")
    args = parser.parse_args(argv)
    if args.model is not None and (args.dict is not None or args.script is not None):
        parser.error("--model gives the word list; it cannot be combined with "
                     + ("--dict" if args.dict is not None else "--script"))
    if args.no_tagger and args.model is None:
        parser.error("--no-tagger applies to a --model folder")
    if args.script is None:
        args.script = "auto"
    if args.jobs < 0:
        parser.error("--jobs must be 0 or more")
    if args.eval and args.format != "text":
        parser.error("--format applies to the segmented text, which --eval does not write")
    cores = available_cores()
    if args.jobs == 0:
        args.jobs = cores
    elif args.jobs > cores:
        note(args, f"--jobs {args.jobs} is more than the {cores} cores available; using {cores}")
        args.jobs = cores
    if args.workers == "auto":
        # The engine releases the GIL for each chunk: threads run in parallel on every build.
        args.workers = "threads"
    return args


def note(args: argparse.Namespace, message: str) -> None:
    """A remark on what the program chose, which --quiet silences."""
    if not args.quiet:
        _warn(message)


def available_cores() -> int:
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def gil_disabled() -> bool:
    """Whether this process runs Python threads in parallel (free-threaded, GIL off)."""
    import sysconfig

    is_gil_enabled = getattr(sys, "_is_gil_enabled", None)
    return bool(sysconfig.get_config_var("Py_GIL_DISABLED")) and is_gil_enabled is not None \
        and not is_gil_enabled()


def check_module(hmm: bool) -> None:
    if segmenter.ENGINE_IMPORT_ERROR is not None:
        raise UsageError(f"cannot import tessera_segment._engine ({segmenter.ENGINE_IMPORT_ERROR}); "
                         "install it first: pip install .")


def load_user_lists(args: argparse.Namespace) -> List[WordList]:
    """The --user-dict lists, in order (native WordLists)."""
    try:
        return lexicon.user_lists(args.user_dict)
    except words.WordListError as exc:
        raise UsageError(str(exc)) from None


def check_usable(path: str, built: lexicon.Lexicon, users: Sequence[WordList]) -> None:
    """Refuse a word list with no positive count when no user word makes up for it."""
    if not built.main.has_positive and not any(len(user) for user in users):
        raise UsageError(f"{path}: no usable words (none with a positive count)")


def build_segmenter(args: argparse.Namespace, sample: bytes, auto: bool) -> AnySegmenter:
    """The Segmenter that the arguments ask for; `sample` is the input's start, for --script auto."""
    users = load_user_lists(args)
    if args.model is not None and is_neural(args.model):
        if args.hmm:
            raise UsageError(f"--hmm re-cuts the routes of a word list; {args.model} is a neural "
                             "model, which has none")
        try:
            from .neural.segmenter import load_neural

            return load_neural(args.model, users, threads=args.jobs)
        except NeuralError as exc:
            raise UsageError(str(exc)) from None
    try:
        if args.model is not None:
            from . import training

            try:
                trained = training.load_trained(args.model)
            except training.TrainingError as exc:
                raise UsageError(str(exc)) from None
            if trained.tagger is not None and not args.hmm and not args.no_tagger:
                return tagger_segmenter(args, trained, users)
            built = lexicon.from_model(trained, users)
        elif args.dict is None:
            # With auto, the list that the input's start is written in routes,
            # and both lists route the Han runs that hold a character of the
            # other script. Worker threads have cores to spare: the list of
            # both is built beside the main one, instead of at the first run
            # that needs it.
            segmenter_built, script, reason = build.bundled_segmenter(
                args.script, users, sample, args.hmm, mixed_script=auto,
                read_ahead=args.workers == "threads" and args.jobs > 1)
            note(args, f"word list {words.bundled_list(script).name} "
                       f"({reason or f'--script {script}'})")
            return segmenter_built
        else:
            dict_path = args.dict
            built = lexicon.from_file(dict_path, users)
            check_usable(dict_path, built, users)
            if args.hmm and not built.counted:
                note(args, f"--hmm: {os.path.basename(dict_path)} gives every word the same count, so "
                           "the model estimated from it knows no common words from rare ones "
                           "and usually lowers accuracy; a list with counts serves --hmm better")
        return segmenter.Segmenter.from_lexicon(built, args.hmm)
    except words.WordListError as exc:
        raise UsageError(str(exc)) from None
    except ImportError as exc:
        raise UsageError(str(exc)) from None


def is_neural(folder: str) -> bool:
    """Whether --model names a neural model folder (one with a manifest), sound or not."""
    from .neural.folder import MANIFEST_FILE

    return os.path.isfile(os.path.join(folder, MANIFEST_FILE))


def tagger_segmenter(args: argparse.Namespace, trained: training.TrainedModel,
                     users: Sequence[WordList]) -> segmenter.Segmenter:
    """The Segmenter whose Han runs the trained model's tagger cuts, which is said on stderr."""
    from . import tagger, training

    try:
        built = lexicon.from_model(trained, users, tagger=True)
    except tagger.TaggerError as exc:
        raise UsageError(str(exc)) from None
    # Called only for a model with a tagger (see build_segmenter).
    found: tagger.TrainedTagger = trained.tagger  # type: ignore[assignment]
    note(args, f"--model {args.model}: its tagger cuts the Han runs ({training.TAGGER_FILE}, "
               f"{found.model.feature_count:,} features, lexicon: the bundled {found.lexicon} list"
               + (" with the user words" if users else "") + ")")
    try:
        return segmenter.Segmenter.from_lexicon(built)
    except ImportError as exc:
        raise UsageError(str(exc)) from None


def cap_jobs_by_chunks(args: argparse.Namespace, chunks: Lookahead, total_bytes: Optional[int],
                       interactive: bool) -> None:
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


def open_inputs(paths: Optional[Sequence[str]]) -> Inputs:
    """[(name, binary file)] for the given paths, '-' or none meaning stdin."""
    inputs: Inputs = []
    for path in paths or ["-"]:
        if path == "-":
            if sys.stdin is None:
                close_inputs(inputs)
                raise UsageError("cannot read standard input: it is closed")
            inputs.append(("<stdin>", sys.stdin.buffer))
            continue
        try:
            inputs.append((path, open(path, "rb")))
        except OSError as exc:
            close_inputs(inputs)
            raise UsageError(f"cannot read {path}: {exc.strerror}") from None
    return inputs


def close_inputs(inputs: Inputs) -> None:
    for _, handle in inputs:
        if sys.stdin is None or handle is not sys.stdin.buffer:
            handle.close()


def input_size(handle: BinaryIO) -> Optional[int]:
    """Size in bytes of a regular file (also stdin redirected from one), else None."""
    try:
        info = os.fstat(handle.fileno())
    except (OSError, ValueError):
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None


def check_files_are_text(inputs: Inputs) -> None:
    """Refuse an input file that is not UTF-8 text before any output is made.

    Regular files (also standard input redirected from one) are read through
    once from where they stand and rewound to there; a pipe or a terminal
    can only be checked as it is read.
    """
    for name, handle in inputs:
        if input_size(handle) is None:
            continue
        try:
            start = handle.tell()
        except OSError:
            continue
        fault = pipeline.check_text(handle)
        handle.seek(start)
        if fault is not None:
            offset, line, reason = fault
            raise UsageError(f"{name}: not UTF-8 text: {reason} at byte offset {offset:,} "
                             f"(line {line:,})")


def not_text_error(chunk: pipeline.Chunk, exc: NotText) -> UsageError:
    """The UsageError for a chunk that segment_chunk refused."""
    offset = chunk.offset + exc.offset
    line = chunk.first_line + chunk.data.count(b"\n", 0, exc.offset)
    return UsageError(f"{chunk.name}: not UTF-8 text: {exc.reason} at byte offset {offset:,} "
                      f"(line {line:,})")


def check_output_is_not_an_input(args: argparse.Namespace) -> None:
    """Refuse an output that is also read: writing it would destroy what is read.

    Files are compared by device and inode, so another path to the same file,
    a symbolic link or a hard link are caught too. An output that does not
    exist yet cannot be one of the inputs.
    """
    stdin_fd = sys.stdin.fileno() if sys.stdin is not None else -1
    read = [(path, file_identity(stdin_fd) if path == "-" else file_identity(path))
            for path in args.files or ["-"]]
    read += [(path, file_identity(path)) for path in (args.dict, args.eval, *args.user_dict) if path]
    if args.model:
        from . import training
        from .neural import folder as neural_folder

        read += [(path, file_identity(path)) for path in
                 (os.path.join(args.model, training.WORDS_FILE),
                  os.path.join(args.model, training.MODEL_FILE),
                  os.path.join(args.model, training.TAGGER_FILE),
                  *(os.path.join(args.model, name) for name in neural_folder.FOLDER_NAMES))]
    if args.output:
        written, shown = file_identity(args.output), args.output
    elif args.eval is None:
        if sys.stdout is None:
            raise WriteError("cannot write standard output: it is closed")
        written, shown = file_identity(sys.stdout.fileno()), "standard output"
    else:
        return
    if written is None:
        return
    for path, identity in read:
        if identity == written:
            name = "standard input" if path == "-" else path
            raise UsageError(f"refusing to write {shown}: it is the same file as the input {name}")


class StandardOutput:
    """Standard output with OutputFile's write, flushed after each chunk to answer piped lines at once."""

    path = "standard output"

    def __init__(self) -> None:
        self.handle = sys.stdout.buffer

    def write(self, data: bytes) -> None:
        try:
            self.handle.write(data)
            self.handle.flush()
        except BrokenPipeError:
            raise
        except OSError as exc:
            _silence_stdout()
            raise WriteError(f"cannot write standard output: {exc.strerror}") from None

    def commit(self) -> None:
        self.write(b"")

    def discard(self) -> None:
        pass


def _silence_stdout() -> None:
    """Point stdout at /dev/null, so that the interpreter's final flush stays quiet."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        pass


def run(args: argparse.Namespace) -> None:
    check_module(args.hmm)
    if args.eval == "-" and "-" in (args.files or ["-"]):
        raise UsageError("--eval -: standard input cannot be both the gold file and the input")
    check_output_is_not_an_input(args)
    try:
        gold = read_gold(args.eval) if args.eval else None
    except GoldError as exc:
        raise UsageError(str(exc)) from None
    inputs = open_inputs(args.files)
    output: Union[OutputFile, StandardOutput, None] = None
    try:
        if args.output:
            output = OutputFile(args.output)
        elif gold is None:
            output = StandardOutput()
        # Output that is shown as it is written (standard output, a device
        # or FIFO given by -o) must not begin before every file is known to be
        # text; a file that -o replaces whole is discarded on the error
        # anyway, and scores are printed at the end, so those skip the pass.
        if output is not None and not getattr(output, "replaced_whole", False):
            check_files_are_text(inputs)
        segment_inputs(args, inputs, output, gold)
        if output is not None:
            output.commit()
            output = None
    except OutputError as exc:
        raise WriteError(str(exc)) from None
    finally:
        if output is not None:
            output.discard()
        close_inputs(inputs)


def segment_inputs(args: argparse.Namespace, inputs: Inputs,
                   output: Union[OutputFile, StandardOutput, None],
                   gold: Optional[List[List[str]]]) -> None:
    sizes = [input_size(handle) for _, handle in inputs]
    total_bytes = None if None in sizes else sum(sizes)  # type: ignore[arg-type]  # no None
    interactive = any(handle.isatty() for _, handle in inputs)
    chunks = Lookahead(read_chunks(inputs))

    auto = args.dict is None and args.model is None and args.script == "auto"
    if auto:
        chunks.fill(max_chunks=1 if interactive else None, max_bytes=SCRIPT_SAMPLE_BYTES)
    for chunk in chunks.ahead:  # a binary's bytes would only mislead the choice
        try:
            decode_text(chunk.data)
        except NotText as exc:
            raise not_text_error(chunk, exc) from None
    sample = b"".join(chunk.data for chunk in chunks.ahead)[:SCRIPT_SAMPLE_BYTES]
    shared = build_segmenter(args, sample, auto)
    if isinstance(shared, segmenter.Segmenter):
        cap_jobs_by_chunks(args, chunks, total_bytes, interactive)
    else:
        # A neural model's --jobs are the threads of its runtime, in this
        # process: chunks go through it one at a time, batched within each.
        args.jobs = 1

    progress = Progress(total_bytes, enabled=not args.quiet and sys.stderr.isatty())
    scores = Scores(shared.words) if gold is not None else None  # and `gold` is set where it is
    joiner = pipeline.LineJoiner()

    lineno = 0            # input lines read so far
    unmatched = 0         # non-empty input lines past the end of the gold file
    open_line: List[str] = []  # for --eval: the output of the line that runs on across pieces
    results = pipeline.segmented_chunks(chunks, shared, args.jobs, args.workers,
                                        args.format, on_not_text=not_text_error)
    try:
        for segmented, chunk in results:
            if args.format == "text":
                segmented = joiner.join(segmented, chunk)
            if output is not None:
                output.write(segmented)
            if scores is not None:
                # A piece of a line that goes on is held until the line ends.
                open_line.append(segmented.decode("utf-8"))
                if "\n" in open_line[-1]:
                    lines = "".join(open_line).split("\n")
                    open_line = [lines.pop()]  # unfinished (or empty after a final line end)
                    for line in lines:
                        if lineno < len(gold):  # type: ignore[arg-type]
                            scores.add_line(lineno + 1, line.split(" ") if line else [],
                                            gold[lineno])  # type: ignore[index]
                        elif line:
                            unmatched += 1
                        lineno += 1
            progress.advance(pipeline.count_lines(chunk), len(chunk.data))
    except words.WordListError as exc:
        raise UsageError(str(exc)) from None
    finally:
        results.close()  # stops the workers now, also on an error or Ctrl-C
        progress.finish()

    if scores is not None:
        # Trailing blank lines on either side do not count as a difference.
        if unmatched or any(gold[lineno:]):  # type: ignore[index]
            raise UsageError(f"{args.eval} has {len(gold)} lines but the input has {lineno}; "  # type: ignore[arg-type]
                             "they must match line for line")
        if scores.text_mismatches:
            first = scores.text_mismatches[0]
            _warn(f"{args.eval}: {len(scores.text_mismatches)} line(s) whose characters differ "
                  f"from the input, first at line {first}; scored by position")
        report = scores.report() + "\n"
        if sys.stdout is None:
            raise WriteError("cannot write standard output: it is closed")
        StandardOutput().write(report.encode("utf-8"))


TRAIN_EPILOG = """\
DIR gets words.txt (word<TAB>count), hmm.txt (the model as natural-log
probabilities, its format described in its first lines) and tagger.bin
(the tagger: an averaged perceptron over characters and the bundled word
list of the corpus's script; a progress line per epoch shows its F on
held-out text, a tenth of the corpus unless --dev names a file).
DIR is written beside its place and renamed there: it appears whole or
not at all. An existing DIR is replaced only if it is a trained model
folder, and never when it is one of the GOLD files or holds one (the
folder of a --model being trained again). A GOLD that is a word list
(most lines word<TAB>count) is refused. (To segment a file named train,
write ./train or put it after --: {prog} -- train.)

neural models (they need the neural extra: torch, transformers, onnxruntime):
  --neural fine-tunes a pretrained BERT (--base-model, by default
  google-bert/bert-base-chinese from the model hub, or a folder) to tag each
  character B/M/E/S; DIR then holds the fine-tuned weights and tokenizer,
  model.onnx (int8 unless that scores more than 0.002 F below fp32 on the
  held-out lines) and manifest.json. --model DIR segments with it through
  ONNX Runtime, --jobs being its threads. Ctrl-C stops the run, leaving no DIR.
  --teacher DIR --raw FILE trains the native model (its tagger, with
  --epochs, --seed, --dev and --no-tagger as without a teacher) on the gold,
  each line counted three times, plus the neural model DIR's segmentation of
  the raw text.
"""


def parse_train_args(argv: List[str], prog: str = PROG) -> argparse.Namespace:
    from . import tagger

    parser = argparse.ArgumentParser(
        prog=f"{prog} train",
        usage="%(prog)s GOLD [GOLD ...] -o DIR\n"
              "       %(prog)s --neural [--base-model NAME|DIR] GOLD [GOLD ...] -o DIR\n"
              "       %(prog)s --teacher DIR --raw FILE [--raw FILE ...] GOLD [GOLD ...] -o OUT",
        description="Train a word list, a B/M/E/S model and a character tagger from\n"
                    "segmented text (words separated by spaces, as a gold file), for\n"
                    "--model DIR; or, with --neural, fine-tune a pretrained BERT.",
        epilog=TRAIN_EPILOG.format(prog=prog),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("gold", nargs="+", metavar="GOLD",
                        help="segmented UTF-8 text ('-' means standard input)")
    parser.add_argument("--output", "-o", metavar="DIR", required=True,
                        help="the folder to write")
    parser.add_argument("--quiet", "-q", action="store_true", help="no summary on stderr")
    parser.add_argument("--epochs", type=int, default=None, metavar="N",
                        help="the tagger's most epochs; the count with the best held-out F is "
                             f"kept (default {tagger.DEFAULT_EPOCHS}); with --neural, the "
                             "passes over the gold (default 4)")
    parser.add_argument("--seed", type=int, default=None, metavar="N",
                        help="the seed of the tagger's shuffles (or of the neural model's): "
                             "the same corpus and seed give the same tagger "
                             f"(default {tagger.DEFAULT_SEED})")
    parser.add_argument("--dev", metavar="GOLD",
                        help="segmented text to pick the tagger's epoch count on (default: "
                             "every tenth sentence of the corpus, then trained again on all); "
                             "with --neural, to score each epoch on (default: the gold's last "
                             "twentieth, left out of training)")
    parser.add_argument("--no-tagger", action="store_true",
                        help="train the word list and the model only")
    parser.add_argument("--version", action=_Version, help="print the version and exit")
    neural = parser.add_argument_group("neural models")
    neural.add_argument("--neural", action="store_true",
                        help="fine-tune a pretrained BERT as a character tagger")
    neural.add_argument("--base-model", metavar="NAME|DIR", default=None,
                        help="the model to fine-tune: a model hub name or a folder "
                             "(default: google-bert/bert-base-chinese)")
    neural.add_argument("--max-minutes", type=float, default=None, metavar="M",
                        help="stop training after M minutes, wherever it is")
    neural.add_argument("--layers", type=int, default=None, metavar="N",
                        help="keep the base model's first N layers: fewer are faster, more "
                             "a little more accurate (default 6, or all the base model has "
                             "where it has fewer)")
    neural.add_argument("--jobs", "-j", type=int, default=None, metavar="N",
                        help="threads (default: one per core, at most 8)")
    neural.add_argument("--teacher", metavar="DIR",
                        help="a neural model folder whose segmentation of --raw text is "
                             "learned with the gold")
    neural.add_argument("--raw", metavar="FILE", action="append", default=[],
                        help="unsegmented UTF-8 text for --teacher to segment; may be repeated")
    args = parser.parse_args(argv)
    neural_only = [name for name, given in (
        ("--base-model", args.base_model is not None),
        ("--max-minutes", args.max_minutes is not None),
        ("--layers", args.layers is not None)) if given]
    if args.neural and args.teacher:
        parser.error("--neural and --teacher train different models; give one")
    if neural_only and not args.neural:
        parser.error(f"{neural_only[0]} applies to --neural")
    if args.neural and args.no_tagger:
        parser.error("--no-tagger applies to the native model, not to --neural")
    if bool(args.teacher) != bool(args.raw):
        parser.error("--teacher and --raw go together: the teacher segments the raw text")
    if args.jobs is not None and not (args.neural or args.teacher):
        parser.error("--jobs applies to --neural and --teacher")
    if args.epochs is not None and not 1 <= args.epochs <= 1000:
        parser.error("--epochs must be from 1 to 1000")
    if args.seed is not None and not 0 <= args.seed < 2 ** 63:
        parser.error("--seed must be from 0 to 2^63-1")
    for name, value, low in (("--layers", args.layers, 1), ("--jobs", args.jobs, 0)):
        if value is not None and value < low:
            parser.error(f"{name} must be {low} or more")
    if args.max_minutes is not None and not args.max_minutes > 0:
        parser.error("--max-minutes must be more than 0")
    cores = available_cores()
    args.jobs = min(args.jobs or min(cores, 8), cores)
    return args


def check_model_folder_is_not_an_input(args: argparse.Namespace) -> None:
    """Refuse a train -o that is one of the GOLD files or holds one.

    The folder would be replaced by what was trained from its own files, so
    a model given by mistake (its words.txt as GOLD) would be lost. Standard
    input redirected from a file counts as that file.
    """
    for path in args.gold:
        if path == "-":
            if sys.stdin is None:
                continue
            where, name = sys.stdin.fileno(), "standard input"
        else:
            where, name = path, path
        relation = lies_within(where, args.output)
        if relation is not None:
            raise UsageError(f"refusing to write {args.output}: it {relation} the input {name}")


def native_options(args: argparse.Namespace) -> Dict[str, Any]:
    """training.train's options for the native model, from the arguments."""
    from . import tagger

    options: Dict[str, Any] = {"tagger": not args.no_tagger,
               "progress": None if args.quiet else tagger.print_progress}
    if args.epochs is not None:
        options["epochs"] = args.epochs
    if args.seed is not None:
        options["seed"] = args.seed
    return options


def run_train(args: argparse.Namespace) -> None:
    from . import training

    check_model_folder_is_not_an_input(args)
    if args.gold.count("-") > 1:
        raise UsageError("standard input ('-') can be read only once")
    if args.neural:
        return run_train_neural(args)
    if args.teacher:
        return run_train_teacher(args)
    try:
        trained = training.train_files(args.gold, dev=args.dev, **native_options(args))
    except (GoldError, training.TrainingError) as exc:
        raise UsageError(str(exc)) from None
    try:
        trained.save(args.output)
    except training.TrainingError as exc:
        raise WriteError(str(exc)) from None
    note(args, f"trained {len(trained.freq):,} words from {trained.lines:,} lines into "
               f"{args.output}")
    report_tagger(args, trained)


def report_tagger(args: argparse.Namespace, trained: training.TrainedModel) -> None:
    if trained.tagger is not None:
        f = trained.tagger.held_out_f
        note(args, f"tagger: {trained.tagger.epochs} epochs"
                   + (f" (held-out F {f:.4f})" if f is not None and f >= 0 else "")
                   + f", {trained.tagger.model.feature_count:,} features, "
                   f"{trained.tagger.model.file_size:,} bytes, lexicon: the bundled "
                   f"{trained.tagger.lexicon} list")


def _write_failure(message: str) -> bool:
    """Whether a NeuralError's message is about writing the folder (exit status 1, not 2)."""
    return message.startswith("cannot write ")


class ProgressLine:
    """The progress of a neural step on stderr: on a terminal, one line drawn over and kept at
    the end of each stage (an epoch, the teacher's reading); elsewhere only those ends, as
    notes; nothing with --quiet."""

    def __init__(self, quiet: bool) -> None:
        self.quiet = quiet
        self.tty = not quiet and sys.stderr.isatty()
        self.open = False  # a line is drawn and not ended

    def __call__(self, text: str, stage_done: bool) -> None:
        if self.tty:
            sys.stderr.write("\r" + text + "\x1b[K" + ("\n" if stage_done else ""))
            sys.stderr.flush()
            self.open = not stage_done
        elif stage_done and not self.quiet:
            _warn(text)

    def break_line(self) -> None:
        """Ends a drawn line, so that a message after it starts on a line of its own."""
        if self.open:
            sys.stderr.write("\n")
            self.open = False


def run_train_neural(args: argparse.Namespace) -> None:
    from .neural import finetune

    settings = finetune.Settings(threads=args.jobs)
    if args.base_model is not None:
        settings.base_model = args.base_model
    if args.epochs is not None:
        settings.epochs = args.epochs
    if args.seed is not None:
        settings.seed = args.seed
    settings.max_minutes = args.max_minutes
    settings.layers = args.layers
    progress = ProgressLine(args.quiet)
    try:
        manifest = finetune.fine_tune(args.gold, args.output, settings,
                                      [args.dev] if args.dev else (), progress)
    except NeuralError as exc:
        progress.break_line()
        raise (WriteError if _write_failure(str(exc)) else UsageError)(str(exc)) from None
    except KeyboardInterrupt:
        progress.break_line()
        raise
    note(args, f"fine-tuned {manifest['base_model']} on {manifest['training_lines']:,} lines in "
               f"{manifest['training_seconds']:,.0f} s: held-out F {manifest['held_out_f']:.4f} "
               f"({manifest['onnx']}) into {args.output}")


def run_train_teacher(args: argparse.Namespace) -> None:
    from . import training
    from .neural import teacher

    options = native_options(args)
    try:
        dev = read_gold(args.dev) if args.dev else None
    except GoldError as exc:
        raise UsageError(str(exc)) from None

    def trainer(lines: Iterable[Union[str, Sequence[str]]]) -> training.TrainedModel:
        return training.train(lines, dev=dev, **options)

    progress = ProgressLine(args.quiet)
    try:
        trained, taught = teacher.distil(args.teacher, args.raw, args.gold, args.output,
                                         threads=args.jobs, trainer=trainer, progress=progress)
    except NeuralError as exc:
        progress.break_line()
        raise (WriteError if _write_failure(str(exc)) else UsageError)(str(exc)) from None
    except KeyboardInterrupt:
        progress.break_line()
        raise
    note(args, f"trained {len(trained.freq):,} words from the gold and {taught:,} lines "
               f"segmented by {args.teacher} into {args.output}")
    report_tagger(args, trained)


def subcommand_arguments(argv: List[str]) -> Optional[List[str]]:
    """The arguments of `train` when argv asks for it, else None.

    It is asked for by its name as the first argument, or after options that
    it takes too (GLOBAL_FLAGS), as git and pip take theirs; a file named
    train is written ./train, or after --.
    """
    lead = 0
    while lead < len(argv) and argv[lead] in GLOBAL_FLAGS:
        lead += 1
    if argv[lead:lead + 1] != ["train"]:
        return None
    return argv[:lead] + argv[lead + 1:]


def package_version() -> str:
    """The version of the installed distribution; from a checkout that is not installed, its pyproject.toml's."""
    from importlib import metadata

    try:
        return metadata.version("tessera_next_forge")
    except metadata.PackageNotFoundError:
        pass
    import re
    from pathlib import Path

    project = Path(__file__).resolve().parent.parent.parent / "pyproject.toml"
    try:
        found = re.search(r'^version\s*=\s*"([^"]+)"', project.read_text(encoding="utf-8"),
                          re.MULTILINE)
    except (OSError, UnicodeDecodeError):
        found = None
    return f"{found.group(1)} (not installed)" if found else "unknown (not installed)"


def main(argv: Optional[List[str]] = None, prog: str = PROG) -> int:
    set_prefix(prog)
    if argv is None:
        argv = sys.argv[1:]
    with signals.ending_on_signals():
        try:
            train_argv = subcommand_arguments(argv)
            if train_argv is not None:
                run_train(parse_train_args(train_argv, prog))
                return 0
            args = parse_args(argv, prog)
            run(args)
        except UsageError as exc:
            _warn(str(exc))
            return 2
        except WriteError as exc:
            _warn(str(exc))
            return 1
        except BrokenPipeError:
            # The reader went away (| head): not an error.
            _silence_stdout()
            return 0
        except KeyboardInterrupt as exc:  # Ctrl-C, or SIGTERM or SIGHUP (see signals)
            try:
                sys.stderr.write(signals.note(exc) + "\n")
            except (OSError, ValueError, AttributeError):  # no terminal left after SIGHUP
                pass
            return signals.exit_status(exc)
    return 0


def command(prog: str = PROG) -> int:
    """The console command: main(), then the process's exit.

    After Ctrl-C (or SIGTERM, SIGHUP) the run's own cleanup (the unfinished
    output removed, the note printed) is done when main() returns. The
    interrupt may have landed while the main thread held a lock of the worker
    threads' pool, which is then never released: a normal exit would wait
    for those threads forever, so an interrupted run ends at once instead.
    """
    status = main(prog=prog)
    if status > 128:
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except (OSError, ValueError, AttributeError):
                pass
        os._exit(status)
    return status
