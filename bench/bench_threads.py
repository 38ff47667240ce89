"""Route throughput of threads sharing one PrefixDict, for 1, 2, 4 and 8 threads.

One PrefixDict is built from the rime-essay word list; every thread routes
all the runs of the SIGHAN 2005 test texts through it with
get_dag_and_calc, the threads started together behind a barrier. The figure
is characters routed by all threads together per second of wall-clock time,
best of --repeat rounds. Threads pay only where they run in parallel: on a
free-threaded interpreter, where importing the module keeps the GIL off:

    /path/to/python3.13t bench/bench_threads.py
    python bench/bench_threads.py --threads 1 2 4 8 16 --json

The "target" lines compare the speed-up against one thread with what the
machine should give: at least 5x with 8 threads where there are 16 cores or
more, and at least 0.65 x N with N threads for N up to half the cores.
"""

from __future__ import annotations

import argparse
import json
import platform
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import common  # noqa: E402
from tessera_segment.cli import available_cores  # noqa: E402


def gil_enabled() -> bool:
    check = getattr(sys, "_is_gil_enabled", None)
    return True if check is None else check()


def route_all(trie, runs, rounds: int) -> None:
    route = trie.get_dag_and_calc
    for _ in range(rounds):
        for run in runs:
            route(run)


def time_threads(trie, runs, threads: int, rounds: int) -> float:
    """Wall-clock seconds for `threads` threads to route every run `rounds` times each."""
    barrier = threading.Barrier(threads + 1)
    errors = []

    def work():
        barrier.wait()
        try:
            route_all(trie, runs, rounds)
        except BaseException as exc:  # reported by the main thread
            errors.append(exc)

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for worker in workers:
        worker.start()
    barrier.wait()
    started = time.perf_counter()
    for worker in workers:
        worker.join()
    elapsed = time.perf_counter() - started
    if errors:
        raise errors[0]
    return elapsed


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--rounds", type=int, default=4,
                        help="passes over the SIGHAN runs per thread (default 4)")
    parser.add_argument("--repeat", type=int, default=3, help="rounds per point; the best counts")
    parser.add_argument("--json", action="store_true", help="print JSON instead of a table")
    args = parser.parse_args(argv)

    from tessera_next_forge import PrefixDict

    counts = common.load_word_counts(common.ESSAY)
    runs = common.sighan_runs()
    chars = sum(map(len, runs))
    trie = PrefixDict(counts, sum(counts.values()))
    route_all(trie, runs, 1)  # warm the caches before the first timing

    rows = []
    for threads in args.threads:
        seconds = min(time_threads(trie, runs, threads, args.rounds) for _ in range(args.repeat))
        rows.append({"threads": threads, "chars_per_s": threads * args.rounds * chars / seconds})
    base = rows[0]["chars_per_s"] if rows and rows[0]["threads"] == 1 else None
    for row in rows:
        row["speedup"] = row["chars_per_s"] / base if base else None

    result = {
        "benchmark": "threads",
        "python": platform.python_version(),
        "gil_enabled": gil_enabled(),
        "cores": available_cores(),
        "characters": chars,
        "runs": len(runs),
        "rows": rows,
    }
    if args.json:
        json.dump(result, sys.stdout, indent=1)
        print()
        return 0

    gil = "on" if result["gil_enabled"] else "off"
    print(f"one PrefixDict of {common.ESSAY} ({len(counts):,} words) shared by threads; "
          f"{len(runs):,} SIGHAN runs, {chars:,} characters, {args.rounds} passes per thread")
    print(f"Python {result['python']}, GIL {gil}, {result['cores']} cores")
    if result["gil_enabled"]:
        print("note: with the GIL on, threads take turns; run a free-threaded build "
              "(python3.13t, PYTHON_GIL unset or 0) to see them scale")
    print(f"{'threads':>7} {'chars/s':>14} {'speed-up':>9}")
    for row in rows:
        speedup = f"{row['speedup']:.2f}x" if row["speedup"] else "-"
        print(f"{row['threads']:>7} {row['chars_per_s']:>14,.0f} {speedup:>9}")
    if base:
        for row in rows:
            n = row["threads"]
            if n == 1:
                continue
            if n == 8 and result["cores"] >= 16:
                print(f"target: 8 threads >= 5x one thread: {row['speedup']:.2f}x "
                      f"{'met' if row['speedup'] >= 5 else 'MISSED'}")
            if n <= result["cores"] // 2:
                goal = 0.65 * n
                print(f"target: {n} threads >= {goal:.2f}x: {row['speedup']:.2f}x "
                      f"{'met' if row['speedup'] >= goal else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
