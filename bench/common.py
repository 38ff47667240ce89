"""Shared helpers of the benchmarks: the real data and how memory is read.

Data: Debian's rime-essay word list (``word<TAB>weight`` a line) as the
dictionary, and the SIGHAN 2005 test texts, cut the way a segmenter cuts text
before routing it: into maximal runs of Han characters, letters and digits,
one call per run.
"""

from __future__ import annotations

import os
import re
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

# The installed dictionary (apt-get install rime-essay).
ESSAY = Path("/usr/share/rime-data/essay.txt")

# The shared data sits beside the repository, in development and in CI alike.
SIGHAN = Path(os.environ.get("TESSERA_SIGHAN", REPO.parent / "shared" / "data" / "sighan2005"))
SIGHAN_TESTS = ("as_test.utf8", "cityu_test.utf8")

# Han characters are letters to str.isalnum(); so are other scripts' letters,
# and full-width letters and digits count as well. Punctuation, spaces, the
# byte-order mark and line ends all split runs.
_RUN = re.compile(r"[^\W_]+")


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
        runs.extend(han_runs(SIGHAN / name))
    return runs


def load_word_counts(path) -> dict[str, int]:
    """A ``word<TAB>weight`` file as a dict, in file order."""
    counts: dict[str, int] = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            word, sep, weight = line.rstrip("\r\n").partition("\t")
            if sep:
                counts[word] = int(weight)
    return counts


def rss_bytes() -> int:
    """This process's resident set size (VmRSS), in bytes.

    Native allocations are invisible to tracemalloc, so memory is compared
    through what the kernel reports as resident.
    """
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("VmRSS not found in /proc/self/status")


def best_of(repeat: int, fn) -> float:
    """The shortest of `repeat` wall-clock timings of `fn()`, in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)
