"""Shared helpers of the benchmarks: the real data and how memory is read.

Data: Debian's rime-essay word list (``word<TAB>weight`` a line) as the
dictionary, and the SIGHAN 2005 test texts, cut the way a segmenter cuts text
before routing it: into maximal runs of Han characters, letters and digits,
one call per run.
"""

from __future__ import annotations

import os
import re
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

# The word-list reader and the BMES estimator are the installed segmenter's
# (the tessera_segment package), so that the benchmarks time what its users run.
import tessera_segment as segment  # noqa: E402

# The installed dictionary (apt-get install rime-essay).
ESSAY = Path("/usr/share/rime-data/essay.txt")

# The SIGHAN 2005 bakeoff's test texts: the folder holding as_test.utf8 and
# the others, named by TESSERA_SIGHAN. None when unset.
SIGHAN = Path(os.environ["TESSERA_SIGHAN"]) if os.environ.get("TESSERA_SIGHAN") else None
SIGHAN_TESTS = ("as_test.utf8", "cityu_test.utf8")

# Han characters are letters to str.isalnum(); so are other scripts' letters,
# and full-width letters and digits count as well. Punctuation, spaces, the
# byte-order mark and line ends all split runs.
_RUN = re.compile(r"[^\W_]+")


def missing_data(message: str):
    """Stop the benchmark with one line saying what data to install or set."""
    raise SystemExit(f"{Path(sys.argv[0]).name}: {message}")


def essay_path() -> Path:
    """The rime-essay word list, or a one-line exit saying how to get it."""
    if not ESSAY.is_file():
        missing_data(f"{ESSAY} is missing; install it with: apt-get install rime-essay")
    return ESSAY


def sighan_path(name: str) -> Path:
    """A file of the SIGHAN 2005 data, or a one-line exit saying where to point."""
    if SIGHAN is None:
        missing_data("set TESSERA_SIGHAN to the folder holding the SIGHAN 2005 test texts "
                      f"({', '.join(SIGHAN_TESTS)})")
    path = SIGHAN / name
    if not path.is_file():
        missing_data(f"{path} is missing; TESSERA_SIGHAN must name the folder holding "
                      f"the SIGHAN 2005 test texts ({', '.join(SIGHAN_TESTS)})")
    return path


def han_runs(path) -> list[str]:
    """Maximal runs of Han characters, letters and digits in a text file.

    A leading byte-order mark and CRLF line ends are tolerated.
    """
    with open(path, encoding="utf-8-sig", newline="") as f:
        return _RUN.findall(f.read())


def sighan_runs() -> list[str]:
    """The runs of both SIGHAN test texts, in file order."""
    runs: list[str] = []
    for name in SIGHAN_TESTS:
        runs.extend(han_runs(sighan_path(name)))
    return runs


def load_word_counts(path) -> dict[str, int]:
    """A word list as a dict word -> count, read as the tessera-segment command reads it.

    The rime-essay list is checked for first, so that a machine without it
    gets a line saying what to install.
    """
    if Path(path) == ESSAY:
        essay_path()
    try:
        return segment.read_word_list(str(path))
    except segment.WordListError as exc:
        missing_data(str(exc))


def rss_bytes() -> int:
    """This process's resident set size (VmRSS), in bytes.

    Native allocations are invisible to tracemalloc, so memory is compared
    through what the kernel reports as resident.
    """
    return _status_bytes("VmRSS:")


def best_of(repeat: int, fn) -> float:
    """The shortest of `repeat` wall-clock timings of `fn()`, in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def _status_bytes(field: str) -> int:
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"{field} not found in /proc/self/status")


def reset_peak_rss() -> None:
    """Starts the peak (VmHWM) again from the current RSS, so that the next
    peak_rss_bytes() sees only what happens from here on."""
    with open("/proc/self/clear_refs", "w", encoding="ascii") as f:
        f.write("5")


def peak_rss_bytes() -> int:
    """The highest resident set size (VmHWM) since the process started or
    since reset_peak_rss(), in bytes."""
    return _status_bytes("VmHWM:")
