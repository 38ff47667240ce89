"""From input bytes to output bytes: chunks, long lines in pieces, formats, workers.

Input is read in chunks of whole lines; a line longer than a chunk is cut
into pieces just after a tokenizer.LINE_CUT character, so that memory stays
bounded and the pieces of one line can be segmented in parallel. A chunk
knows where it lies in its line (`column`, in code points) and whether its
last line goes on in the next chunk, so that each piece comes out exactly
as its part of the whole line would.

Invariants: output chunk i is the segmentation of input chunk i, in order
even with several workers; the BOM and CR rules of a line apply once, at the
line's true start and end; the Segmenter is built once, in the parent, and
worker processes (forked) and threads all use that one (what it builds when
first needed is built before the processes fork).
"""

from __future__ import annotations

import collections
import os
import signal

from . import signals
from .tokenizer import last_cut
from .words import WordListError

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import (Any, BinaryIO, Callable, Deque, Generator, Iterable, Iterator, Optional,
                        Protocol, Set, Tuple)

    class ChunkEngine(Protocol):
        def segment(self, __data: bytes, __format: str, __first_line: int, __column: int,
                    __continues: bool) -> bytes: ...

    class ChunkSegmenter(Protocol):
        """What segments chunks: a Segmenter, or a neural one."""

        @property
        def engine(self) -> ChunkEngine: ...

        def prepare(self) -> None: ...

    # What a worker segments a chunk from (see Chunk.job): data, first line, column, continues,
    # format
    Job = Tuple[bytes, int, int, bool, str]

# Lines are handed to workers in chunks of about this many bytes: large
# enough to amortise the round trip to a worker, small enough to keep every
# worker busy and the progress bar moving. A line longer than this is cut
# into pieces of about this size.
CHUNK_BYTES = 256 * 1024
# How many chunks may be queued or in flight per worker; bounds the memory
# used for a corpus of any size while keeping the workers fed.
CHUNKS_IN_FLIGHT_PER_JOB = 4
# The bytes that continue a UTF-8 character: a piece's code points are its
# bytes without them.
_CONTINUATION_BYTES = bytes(range(0x80, 0xC0))
_BOM = "\ufeff".encode("utf-8")
# How far back from the end of an unfinished line a cut is looked for first.
_CUT_WINDOW_BYTES = 4096

FORMATS = ("text", "tsv", "jsonl")


class NotText(ValueError):
    """A chunk of input that is not UTF-8 text; `offset` is the first bad byte's."""

    def __init__(self, offset: int, reason: str) -> None:
        super().__init__(offset, reason)  # both in args, so that it pickles back from a worker
        self.offset = offset
        self.reason = reason


def decode_text(data: bytes) -> str:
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


def check_text(handle: BinaryIO, block_bytes: int = 1 << 20) -> Optional[Tuple[int, int, str]]:
    """Read a whole binary file as decode_text would; (byte offset, line, reason) of the first fault, or None.

    The bytes are checked natively, block by block, as the interpreter's
    incremental decoder would take them: a character cut at a block's end
    is held and checked with the next block, and a block's refused byte is
    named before its NUL. One buffer serves every block. Lines are counted
    only for a fault, by reading the file again up to it: so `handle` must
    be seekable (a regular file).
    """
    from ._engine import count_line_ends, text_fault

    origin = handle.tell()
    buffer = bytearray(block_bytes + 3)  # a block after the <= 3 bytes held from the last
    with memoryview(buffer) as view:
        held = 0
        offset = 0  # of buffer[0] in the file
        while True:
            # typing's BinaryIO lacks the readinto that every binary file has.
            got = handle.readinto(view[held:held + block_bytes])  # type: ignore[attr-defined]
            final = not got
            bad, nul, whole = text_fault(view[:held + got], final)
            if bad >= 0:
                fault, reason = offset + bad, f"byte 0x{buffer[bad]:02x} is not UTF-8"
                break
            if nul >= 0:
                fault, reason = offset + nul, "NUL byte (binary or UTF-16 data?)"
                break
            if final:
                return None
            buffer[:held + got - whole] = view[whole:held + got]
            offset += whole
            held += got - whole
        handle.seek(origin)
        lines = 1
        left = fault
        while left > 0:
            got = handle.readinto(view[:min(block_bytes, left)])  # type: ignore[attr-defined]
            if not got:
                break
            lines += count_line_ends(view[:got])
            left -= got
    return fault, lines, reason


class Chunk:
    """Lines, or a piece of one, of one input: their bytes and where they lie in it."""

    __slots__ = ("data", "name", "offset", "first_line", "column", "continues", "output_line",
                 "line_ends")

    def __init__(self, data: bytes, name: str, offset: int, first_line: int, column: int = 0,
                 continues: bool = False, output_line: Optional[int] = None,
                 line_ends: Optional[int] = None) -> None:
        self.data = data
        self.line_ends = data.count(b"\n") if line_ends is None else line_ends  # in data
        self.name = name              # the input's name, for messages
        self.offset = offset          # byte offset of data in that input
        self.first_line = first_line  # line number of data's first line in that input, from 1
        # ... and in all the inputs read one after another, as the text output numbers it
        self.output_line = first_line if output_line is None else output_line
        self.column = column          # code points of that line before data (0: data starts it)
        self.continues = continues    # data's last line goes on in the next chunk

    def job(self, fmt: str) -> Job:
        """What a worker needs to segment this chunk (picklable, small)."""
        return self.data, self.output_line, self.column, self.continues, fmt


def read_chunks(inputs: Iterable[Tuple[str, Any]], chunk_bytes: int = CHUNK_BYTES) -> Iterator[Chunk]:
    """Yield Chunks from every input in turn.

    A chunk is what one read returns (at most chunk_bytes; less from a pipe
    or a terminal, so that typed lines are answered at once), cut after its
    last line end; the rest goes to the next chunk. Once the unfinished line
    holds chunk_bytes, it is cut after its last LINE_CUT character, and the
    part up to there goes out as a piece. A line with no such character
    grows until one comes. A chunk never spans two inputs. Lines are not
    split here: the worker does that, so the parent stays free to feed them.
    """
    from ._engine import count_line_ends

    lines_before = 0  # lines of the inputs before this one
    for name, handle in inputs:
        pending = bytearray()  # the bytes after the last line end or cut
        searched = 0           # bytes of pending known to hold no cut
        offset = 0
        line = 1
        column = 0
        while True:
            block = handle.read1(chunk_bytes)
            if not block:
                break
            end = block.rfind(b"\n") + 1
            if end:
                # One copy of the block's bytes: into the chunk, by way of no other.
                data = b"".join((pending, memoryview(block)[:end]))
                ends = count_line_ends(data)
                yield Chunk(data, name, offset, line, column, output_line=lines_before + line,
                            line_ends=ends)
                offset += len(data)
                line += ends
                column = 0
                pending = bytearray(block[end:])
                searched = 0
            else:
                pending += block
            if len(pending) >= chunk_bytes:
                cut = _piece_end(pending, searched, column == 0)
                if cut <= 0:
                    searched = max(len(pending) - 8, 0)
                    continue
                data = bytes(pending[:cut])
                yield Chunk(data, name, offset, line, column, continues=True,
                            output_line=lines_before + line, line_ends=0)
                offset += len(data)
                column += len(data.translate(None, _CONTINUATION_BYTES))
                del pending[:cut]
                searched = 0
        if pending or column:
            # A last line without a line end; after a piece, possibly empty,
            # to end the line that the piece left open.
            yield Chunk(bytes(pending), name, offset, line, column, output_line=lines_before + line,
                        line_ends=0)
            line += 1
        lines_before += line - 1


def _piece_end(pending: bytearray, searched: int, at_line_start: bool) -> int:
    """Where to cut the unfinished line `pending` (bytes): just after its last LINE_CUT character.

    0 when there is no such character past `searched`. At a line's start the
    cut must come after its leading BOMs, which the line drops as a whole.
    """
    # The last few KiB hold a mark in any ordinary text; the rest is decoded
    # only when they do not.
    for low in (max(searched, len(pending) - _CUT_WINDOW_BYTES), searched):
        while low < len(pending) and 0x80 <= pending[low] < 0xC0:
            low += 1  # begin on a character
        # Bytes that are not UTF-8 decode to lone surrogates, one per byte,
        # so a position in the text maps back to the same count of bytes;
        # the piece is refused with its offset when it is segmented.
        text = pending[low:].decode("utf-8", "surrogateescape")
        cut = last_cut(text)
        if cut >= 0:
            break
        if low <= searched:
            return 0
    else:
        return 0
    cut = len(pending) - len(text[cut:].encode("utf-8", "surrogateescape"))
    if at_line_start and not bytes(pending[:cut]).replace(_BOM, b""):
        return 0
    return cut


def segment_chunk(segmenter: ChunkSegmenter, job: Job) -> bytes:
    """Segment a chunk (see Chunk.job) into output bytes in the format asked for.

    The engine does it all, with the GIL released: lines are cut at "\\n"
    only (str.splitlines would also cut at characters such as U+2028 and
    break the line-for-line alignment with a gold file), BOMs at the start
    of a line are dropped (a CR is whitespace). Input that is not text
    raises NotText (see decode_text).

    text: a line's words separated by spaces, a line end after each whole
    line. When the chunk goes on a line that an earlier chunk began and its
    part has words, the output starts with a space, which the writer drops
    if nothing of the line came out before. tsv and jsonl: one record per
    word, with its start and end in code points of its line and the line
    number.
    """
    data, first_line, column, continues, fmt = job
    try:
        return segmenter.engine.segment(data, fmt, first_line, column, continues)
    except ValueError as exc:
        raise NotText(*exc.args) from None
    except OSError as exc:  # the other script's list, read when a run first needs it
        raise WordListError(str(exc)) from None


# Worker processes are forked from the parent after it has built the
# Segmenter: each inherits it (the PrefixDicts' tries are shared pages, never
# written), so no worker builds or unpickles a dictionary. Nothing else is
# kept between tasks.
_worker_segmenter: Optional[ChunkSegmenter] = None


# The signals that end a run. They often reach the workers too (Ctrl-C and a
# closed terminal reach the whole process group, and so do `timeout` and a
# service manager's stop), but the parent alone may act on them: a worker
# that dies while it holds one of the pool's queue locks (as an idle worker
# does, waiting for a task) leaves the parent waiting for that lock forever.
# So workers ignore them; the parent ends its workers with SIGKILL once it
# has what it needs of them (_kill_pool), whether the run ends well or not.
_WORKER_HELD_SIGNALS = {signal.SIGINT, *signals.ENDING}


def _init_worker(mask: Set[int]) -> None:
    for signum in _WORKER_HELD_SIGNALS:
        signal.signal(signum, signal.SIG_IGN)
    signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def _start_pool(context: Any, jobs: int) -> Any:
    """A pool of `jobs` forked workers, none of which can get a signal before its handlers are set."""
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, _WORKER_HELD_SIGNALS)
    pool = None
    try:
        pool = context.Pool(jobs, initializer=_init_worker, initargs=(mask,))
    finally:
        try:
            # A signal held meanwhile is handled here, in the parent.
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        except BaseException:
            if pool is not None:
                _kill_pool(pool)
            raise
    return pool


def _segment_chunk_in_worker(job: Job) -> bytes:
    return segment_chunk(_worker_segmenter, job)  # type: ignore[arg-type]  # set before the fork


class Lookahead:
    """An iterator of chunks that can read some of them ahead of use.

    Reading ahead lets the start of the input choose the word list and bound
    the number of workers before any of it is segmented; the chunks read are
    then handed out first, in order.
    """

    def __init__(self, chunks: Iterator[Chunk]) -> None:
        self._chunks = chunks
        self.ahead: Deque[Chunk] = collections.deque()
        self.exhausted = False

    def fill(self, max_chunks: Optional[int] = None, max_bytes: Optional[int] = None) -> None:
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

    def __iter__(self) -> Lookahead:
        return self

    def __next__(self) -> Chunk:
        if self.ahead:
            return self.ahead.popleft()
        if self.exhausted:
            raise StopIteration
        chunk = next(self._chunks, None)
        if chunk is None:
            self.exhausted = True
            raise StopIteration
        return chunk


def count_lines(chunk: Chunk) -> int:
    """The lines a chunk finishes (a piece that goes on finishes none)."""
    return chunk.line_ends + (not chunk.continues and not chunk.data.endswith(b"\n"))


def segmented_chunks(chunks: Iterable[Chunk], segmenter: ChunkSegmenter, jobs: int,
                     workers: str = "processes", fmt: str = "text",
                     on_not_text: Optional[Callable[[Chunk, NotText], BaseException]] = None
                     ) -> Generator[Tuple[bytes, Chunk], None, None]:
    """Yield (output bytes, input Chunk) per chunk, in input order, segmented by `segmenter`.

    With jobs > 1, `workers` says how: "threads" share the Segmenter, whose
    engine releases the GIL for each chunk, so they run in parallel on every
    build; "processes" are forked from this one and inherit the Segmenter
    as it is.
    `on_not_text(chunk, exc)` makes the exception raised for a chunk that is
    not text.
    """
    def refused(chunk: Chunk, exc: NotText) -> BaseException:
        return on_not_text(chunk, exc) if on_not_text is not None else exc

    if jobs == 1:
        for chunk in chunks:
            try:
                yield segment_chunk(segmenter, chunk.job(fmt)), chunk
            except NotText as exc:
                raise refused(chunk, exc) from None
        return

    # Tasks go out with a bounded queue of pending results, taken in order:
    # the output keeps the input's order, and at most a few chunks per worker
    # are held in memory however large the input is.
    pending: Deque[Tuple[Callable[[], bytes], Chunk]] = collections.deque()
    limit = jobs * CHUNKS_IN_FLIGHT_PER_JOB

    def take() -> Tuple[bytes, Chunk]:
        task, chunk = pending.popleft()
        try:
            return task(), chunk
        except NotText as exc:
            raise refused(chunk, exc) from None

    if workers == "threads":
        from concurrent.futures import ThreadPoolExecutor

        def segment_in_thread(job: Job) -> bytes:
            return segment_chunk(segmenter, job)

        pool: Any = ThreadPoolExecutor(jobs)  # and below, a multiprocessing Pool
        try:
            for chunk in chunks:
                pending.append((pool.submit(segment_in_thread, chunk.job(fmt)).result, chunk))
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

    global _worker_segmenter
    # Fork, whatever the default start method (3.14 made it forkserver):
    # only a forked worker inherits the parent's Segmenter.
    context = multiprocessing.get_context("fork")
    segmenter.prepare()  # so that the workers share it, not build one each
    _worker_segmenter = segmenter
    pool = None
    try:
        pool = _start_pool(context, jobs)
        for chunk in chunks:
            pending.append((pool.apply_async(_segment_chunk_in_worker,
                                             (chunk.job(fmt),)).get, chunk))
            if len(pending) >= limit:
                yield take()
        while pending:
            yield take()
    finally:
        _worker_segmenter = None
        if pool is not None:
            # Killed even after the last result: Pool.terminate takes the
            # queue lock that an idle worker holds and waits for each worker
            # to end, and a worker that missed its SIGTERM there left the
            # run waiting forever once all its output was written.
            _kill_pool(pool)


def _kill_pool(pool: Any) -> None:
    """End the workers of `pool` at once, wherever they are, and leave the pool's threads.

    Pool.terminate is safe only when every worker can still take a task: it
    takes the queue locks that a worker holds while it waits for a task or
    sends a result, and reads what a worker was sending. After an error or
    an interrupt the workers may be anywhere, and a worker that it ends in
    the middle of sending a result leaves it waiting for the rest of it
    forever; even after the last result, a worker that misses its SIGTERM
    leaves it waiting. So every run ends its workers here: they are killed
    and waited for, and nothing of
    the pool runs again: its finaliser does not run Pool.terminate at exit,
    and the thread that starts a worker in place of one that has ended is
    stopped first (it looks at the workers whenever a result comes in, and
    would start new ones in place of those killed here). That thread takes
    no lock that a worker holds; the pool's other two threads are daemons,
    left waiting, as the run ends at once after this.
    """
    from multiprocessing import pool as pools

    handler = pool._worker_handler
    handler._state = pools.TERMINATE
    pool._state = pools.TERMINATE
    pool._terminate.cancel()
    pool._change_notifier.put(None)  # wakes the handler, which sees TERMINATE and ends
    handler.join()
    workers = list(pool._pool)
    for process in workers:
        process.kill()
    for process in workers:
        process.join()


class LineJoiner:
    """Joins the text output of chunks whose lines run on across pieces.

    A chunk that goes on a line begun earlier starts with a space when its
    part has words; the space goes only where words of the line came out
    before, so the pieces together are the whole line's output.
    """

    def __init__(self) -> None:
        self._line_has_words = False

    def join(self, out: bytes, chunk: Chunk) -> bytes:
        if chunk.column and out.startswith(b" ") and not self._line_has_words:
            out = out[1:]
        if chunk.continues:
            newline = out.rfind(b"\n")
            tail_has_words = len(out) > newline + 1
            self._line_has_words = tail_has_words or (newline < 0 and self._line_has_words)
        else:
            self._line_has_words = False
        return out
