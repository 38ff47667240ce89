"""How the command ends on a signal: SIGTERM and SIGHUP end a run as Ctrl-C does.

The interpreter turns Ctrl-C (SIGINT) into KeyboardInterrupt, and the run's
cleanup (the unfinished output removed, the workers stopped) happens as the
exception unwinds. SIGTERM (kill, a service manager) and SIGHUP (the
terminal went away) would end the process on the spot instead, and leave
the temporary output behind. While `ending_on_signals` runs they raise
Interrupted, a KeyboardInterrupt, so the same cleanup runs; the command then
exits with 128 + the signal's number, as a shell reports a process that the
signal ended.

Invariants: a signal that the process was started with ignored (nohup)
stays ignored; only the first of these signals raises, so that a second one
cannot cut the cleanup short; the handlers of before are back when the block
ends. (Worker processes set their own: see pipeline._init_worker.)
"""

from __future__ import annotations

import contextlib
import signal
import threading

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import Any, Iterator, List

# The signals that end a run like Ctrl-C, with what the command then prints.
ENDING = {signal.SIGTERM: "terminated", signal.SIGHUP: "hung up"}
# Ctrl-C's own note.
INTERRUPTED = "interrupted"

class Interrupted(KeyboardInterrupt):
    """Raised in the main thread when one of ENDING arrives; `signum` is the signal's number."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def exit_status(exc: KeyboardInterrupt) -> int:
    """128 + the number of the signal that raised `exc` (Ctrl-C: 130)."""
    return 128 + getattr(exc, "signum", signal.SIGINT)


def note(exc: KeyboardInterrupt) -> str:
    """What the command prints when `exc` ends it."""
    return ENDING.get(getattr(exc, "signum", None), INTERRUPTED)  # type: ignore[arg-type]


@contextlib.contextmanager
def ending_on_signals() -> Iterator[None]:
    """Within the block, SIGTERM and SIGHUP raise Interrupted in the main thread (see the module's doc)."""
    if threading.current_thread() is not threading.main_thread():
        yield  # only the main thread may set handlers; a caller's thread keeps the process's
        return
    raised: List[int] = []

    def handler(signum: int, frame: Any) -> None:
        if not raised:
            raised.append(signum)
            raise Interrupted(signum)

    installed = {}
    for signum in ENDING:
        if signal.getsignal(signum) == signal.SIG_DFL:
            installed[signum] = signal.signal(signum, handler)
    try:
        yield
    finally:
        for signum, previous in installed.items():
            signal.signal(signum, previous)
