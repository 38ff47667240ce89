"""End-to-end throughput of the tessera-segment command against the number of workers.

Measures what a user of the command sees: the wall-clock time of the whole
command (start-up, word list, PrefixDict, optional HMM estimate, segmenting,
writing) on a corpus of tens of megabytes, for --jobs 1, 2, 4, ... up to the
cores of the machine, with and without --hmm. The corpus is the two SIGHAN
2005 test texts repeated to the requested size, written once under /tmp
(never into the repository).

    python bench/bench_segment.py                 # table on stdout
    python bench/bench_segment.py --json          # the same figures as JSON
    python bench/bench_segment.py --size-mb 8 --jobs 1 4
    python bench/bench_segment.py --one-line --size-mb 200 --jobs 1 4 --modes route

With --one-line the corpus is a single line (the texts' lines joined), which
the command reads and segments in pieces; the table then also gives each
run's peak resident memory and checks that every --jobs gives the same
output. The table names the cores the process could use.

Start-up is measured apart, as the time of the same command on an empty
input, so that the table also shows what a large job amortises.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import platform
import subprocess
import sys
import time
from pathlib import Path

from common import SIGHAN_TESTS, sighan_path
from tessera_segment.cli import available_cores

COMMAND = [sys.executable, "-m", "tessera_segment"]


def default_jobs(cores: int) -> list[int]:
    """1, 2, 4, ... below the core count, then the core count itself."""
    jobs = []
    n = 1
    while n < cores:
        jobs.append(n)
        n *= 2
    jobs.append(cores)
    return jobs


def build_corpus(size_mb: float, directory: Path, one_line: bool = False) -> Path:
    """The SIGHAN test texts repeated to at least size_mb megabytes, on one line if asked.

    Reused when a file of the right size is already there, so repeated runs
    do not rewrite tens of megabytes.
    """
    sample = b"".join(sighan_path(name).read_bytes().replace(b"\xef\xbb\xbf", b"")
                      for name in SIGHAN_TESTS)
    if one_line:
        sample = sample.replace(b"\r", b"").replace(b"\n", b"")
    elif not sample.endswith(b"\n"):
        sample += b"\n"
    copies = max(1, -(-int(size_mb * 1e6) // len(sample)))
    end = b"\n" if one_line else b""
    kind = "line" if one_line else "corpus"
    path = directory / f"tessera-segment-{kind}-{copies}x.txt"
    if not path.exists() or path.stat().st_size != copies * len(sample) + len(end):
        tmp = path.with_suffix(".tmp")
        with open(tmp, "wb") as out:
            for _ in range(copies):
                out.write(sample)
            out.write(end)
        tmp.replace(path)
    return path


def time_command(args: list[str], repeat: int, output: str = os.devnull) -> tuple[float, int]:
    """Best wall-clock seconds of `repeat` runs of the command, and its largest peak RSS in bytes."""
    best = float("inf")
    peak = 0
    for _ in range(repeat):
        started = time.perf_counter()
        child = subprocess.Popen([*COMMAND, "--quiet", "-o", output, *args],
                                 stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") \
            else status >> 8
        if child.returncode:
            raise SystemExit(f"the command failed with status {child.returncode}: {args}")
        best = min(best, time.perf_counter() - started)
        peak = max(peak, usage.ru_maxrss * 1024)  # kilobytes on Linux
    return best, peak


def digest(path: Path) -> str:
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def machine() -> dict:
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {
        "cpu": model,
        "cores": available_cores(),
        "python": platform.python_version(),
        "system": f"{platform.system()} {platform.release()}",
    }


def main(argv=None) -> int:
    cores = available_cores()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=32.0, help="corpus size (default 32)")
    parser.add_argument("--jobs", type=int, nargs="+", default=default_jobs(cores),
                        help=f"worker counts to measure (default: {default_jobs(cores)})")
    parser.add_argument("--modes", nargs="+", choices=["route", "hmm"], default=["route", "hmm"])
    parser.add_argument("--dict", help="word list for the command (default: its bundled list)")
    parser.add_argument("--one-line", action="store_true",
                        help="the corpus on a single line: pieces, peak memory, same output")
    parser.add_argument("--repeat", type=int, default=1, help="runs per point; the best counts")
    parser.add_argument("--workdir", type=Path, default=Path("/tmp"), help="where the corpus goes")
    parser.add_argument("--json", action="store_true", help="print JSON instead of a table")
    args = parser.parse_args(argv)

    corpus = build_corpus(args.size_mb, args.workdir, args.one_line)
    empty = args.workdir / "tessera-segment-empty.txt"
    empty.write_bytes(b"")
    megabytes = corpus.stat().st_size / 1e6
    dict_args = ["--dict", args.dict] if args.dict else []

    rows = []
    for mode in args.modes:
        mode_args = dict_args + (["--hmm"] if mode == "hmm" else [])
        startup, _ = time_command(mode_args + [str(empty)], args.repeat)
        digests = set()
        for jobs in args.jobs:
            output = args.workdir / "tessera-segment-output.txt" if args.one_line else os.devnull
            seconds, peak = time_command(mode_args + ["--jobs", str(jobs), str(corpus)],
                                         args.repeat, str(output))
            row = {"mode": mode, "jobs": jobs, "seconds": seconds,
                   "mb_per_s": megabytes / seconds, "startup_seconds": startup,
                   "peak_rss_mb": peak / 1e6}
            if args.one_line:
                digests.add(digest(output))
                output.unlink()
                row["same_output"] = len(digests) == 1
            rows.append(row)
            if not args.json:
                print(f"  {mode:5} --jobs {jobs:<3} {seconds:7.2f} s  {peak / 1e6:7.1f} MB peak",
                      file=sys.stderr)

    result = {"benchmark": "segment", "machine": machine(), "corpus_mb": megabytes,
              "one_line": args.one_line, "dict": args.dict or "bundled", "rows": rows}
    if args.json:
        json.dump(result, sys.stdout, indent=1)
        print()
    else:
        print_table(result)
    return 0


def print_table(result: dict) -> None:
    m = result["machine"]
    shape = "one line" if result.get("one_line") else "lines"
    print(f"tessera-segment on {result['corpus_mb']:.1f} MB ({shape}), dictionary {result['dict']}; "
          f"{m['cpu']}, {m['cores']} cores available, Python {m['python']}")
    print(f"{'mode':6} {'jobs':>4} {'seconds':>8} {'MB/s':>7} {'speed-up':>8} {'start-up s':>10} "
          f"{'peak MB':>8}" + ("  same output" if result.get("one_line") else ""))
    base = {}
    for row in result["rows"]:
        base.setdefault(row["mode"], row["mb_per_s"] if row["jobs"] == 1 else None)
        speedup = f"{row['mb_per_s'] / base[row['mode']]:.2f}x" if base[row["mode"]] else "-"
        same = f"  {'yes' if row['same_output'] else 'NO'}" if "same_output" in row else ""
        print(f"{row['mode']:6} {row['jobs']:>4} {row['seconds']:>8.2f} {row['mb_per_s']:>7.2f} "
              f"{speedup:>8} {row['startup_seconds']:>10.2f} {row['peak_rss_mb']:>8.1f}{same}")


if __name__ == "__main__":
    sys.exit(main())
