"""The progress line on stderr."""

from __future__ import annotations

import sys
import time
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

if TYPE_CHECKING:
    from typing import Optional

# Inputs below this size finish before a progress bar would tell anything.
PROGRESS_MIN_BYTES = 4 * 1024 * 1024


def minutes(seconds: float) -> str:
    """`seconds` as M:SS for a progress line; "?" while it is not known (NaN)."""
    if seconds != seconds:
        return "?"
    whole = max(0, int(seconds))
    return f"{whole // 60}:{whole % 60:02d}"


class Progress:
    """A one-line progress report on stderr: lines, megabytes, MB/s, percent.

    Drawn only on a terminal, only once the input is known to be large, and
    at most a few times a second so that drawing costs nothing measurable.
    """

    REFRESH_SECONDS = 0.2

    def __init__(self, total_bytes: Optional[int], enabled: bool) -> None:
        self._total = total_bytes
        self._enabled = enabled
        self._started = time.monotonic()
        self._last_draw = 0.0
        self._drawn = False
        self.lines = 0
        self.bytes = 0

    def advance(self, lines: int, size: int) -> None:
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

    def finish(self) -> None:
        if self._drawn:
            self._draw(time.monotonic())
            sys.stderr.write("\n")
            sys.stderr.flush()

    def _draw(self, now: float) -> None:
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
