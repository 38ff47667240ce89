"""Route benchmark: PrefixDict.get_dag_and_calc against the pure-Python route.

    python bench/bench_route.py [--kernel PATH] [--quick]

Dictionary: Debian's rime-essay word list; text: the SIGHAN 2005 test texts cut
into maximal runs of Han characters, letters and digits, one call per run, as
a segmenter calls it. Prints one table: route throughput and its ratio to pure
Python, build time, resident memory added (each measured in a fresh process),
bytes per trie node, and the cost per character of single long sentences.

If the native kernel benchmark is built (cmake -S . -B build/bench
-DTESSERA_BUILD_MODULE=OFF -DTESSERA_BUILD_BENCH=ON && cmake --build build/bench),
its figures for the same data are printed too, so that the cost of the call
boundary can be read off; --kernel names the program when it is elsewhere.
"""

from __future__ import annotations

import argparse
import gc
import json
import math
import os
import platform
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import common  # noqa: E402
import pure_route  # noqa: E402

LONG_LENGTHS = (10**3, 10**4, 10**5, 10**6)

TARGETS = {
    "throughput": 30.0,  # at least this many times the pure-Python route
    "build": 0.5,  # at most this fraction of the Python prefix dict's build time
    "memory": 1 / 3,  # at most this fraction of the Python prefix dict's RSS
    "flatness": 1.5,  # per-character cost from 1e3 to 1e6 within this factor
}


def best_time(fn, repeats: int) -> float:
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def native_routes(prefix_dict, runs):
    route = prefix_dict.get_dag_and_calc
    return [route(run) for run in runs]


def python_routes(prefix_dict, log_total, runs):
    route_of = pure_route.route_of
    return [route_of(run, prefix_dict, log_total) for run in runs]


def time_native(prefix_dict, runs, repeats):
    route = prefix_dict.get_dag_and_calc

    def loop():
        for run in runs:
            route(run)

    return best_time(loop, repeats)


def time_python(prefix_dict, log_total, runs, repeats):
    route_of = pure_route.route_of

    def loop():
        for run in runs:
            route_of(run, prefix_dict, log_total)

    return best_time(loop, repeats)


def long_pieces(runs, length):
    """Consecutive pieces of `length` characters of the runs joined end to end
    (repeated up to a million characters): each piece is fresh text."""
    joined = "".join(runs)
    text = joined * math.ceil(max(LONG_LENGTHS) / len(joined))
    return [text[at:at + length] for at in range(0, len(text) - length + 1, length)]


def measure_rss(kind: str) -> dict:
    """In this (fresh) process: the RSS that building one structure adds, with
    the word list already loaded."""
    from tessera_next_forge import PrefixDict

    counts = common.load_word_counts(common.ESSAY)
    total = sum(counts.values())
    gc.collect()
    before = common.rss_bytes()
    start = time.perf_counter()
    if kind == "native":
        built = PrefixDict(counts, total)
    else:
        built = pure_route.build_prefix_dict(counts)
    seconds = time.perf_counter() - start
    gc.collect()
    added = common.rss_bytes() - before
    del built
    return {"rss_added": added, "build_seconds": seconds}


def rss_in_fresh_process(kind: str) -> dict:
    out = subprocess.run(
        [sys.executable, __file__, "--measure-rss", kind],
        check=True, capture_output=True, text=True,
    ).stdout
    return json.loads(out)


def find_kernel(explicit: str | None) -> Path | None:
    if explicit:
        return Path(explicit)
    if os.environ.get("TESSERA_KERNEL_BENCH"):
        return Path(os.environ["TESSERA_KERNEL_BENCH"])
    found = sorted(common.REPO.glob("build*/**/trie_kernel_bench"))
    return found[0] if found else None


def run_kernel(program: Path, runs) -> dict | None:
    with tempfile.TemporaryDirectory() as tmp:
        runs_file = Path(tmp) / "runs.txt"
        runs_file.write_text("\n".join(runs) + "\n", encoding="utf-8")
        out = subprocess.run(
            [str(program), str(common.ESSAY), str(runs_file)],
            check=True, capture_output=True, text=True,
        ).stdout
    return json.loads(out)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kernel", help="path of the trie_kernel_bench program")
    parser.add_argument("--quick", action="store_true", help="fewer repeats")
    parser.add_argument("--measure-rss", choices=["native", "python"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure_rss:
        print(json.dumps(measure_rss(args.measure_rss)))
        return

    from tessera_next_forge import PrefixDict

    repeats = 2 if args.quick else 5
    runs = common.sighan_runs()
    characters = sum(map(len, runs))
    counts = common.load_word_counts(common.ESSAY)
    total = sum(counts.values())
    log_total = math.log(total)

    build_native = best_time(lambda: PrefixDict(counts, total), repeats)
    build_python = best_time(lambda: pure_route.build_prefix_dict(counts), repeats)
    native = PrefixDict(counts, total)
    python = pure_route.build_prefix_dict(counts)
    nodes = len(python) + 1  # every word and proper prefix, and the root

    identical = native_routes(native, runs) == python_routes(python, log_total, runs)
    native_seconds = time_native(native, runs, repeats)
    python_seconds = time_python(python, log_total, runs, max(2, repeats // 2))
    native_rate = characters / native_seconds
    python_rate = characters / python_seconds
    ratio = native_rate / python_rate

    long_costs = {}
    for length in LONG_LENGTHS:
        pieces = long_pieces(runs, length)
        seconds = time_native(native, pieces, max(2, repeats // 2))
        long_costs[length] = seconds * 1e9 / (len(pieces) * length)
    flatness = max(long_costs.values()) / min(long_costs.values())

    rss_native = rss_in_fresh_process("native")
    rss_python = rss_in_fresh_process("python")
    memory_ratio = rss_native["rss_added"] / rss_python["rss_added"]
    build_ratio = build_native / build_python

    def verdict(ok: bool) -> str:
        return "met" if ok else "NOT met"

    print(f"trie route benchmark, CPython {platform.python_version()}")
    print(f"dictionary: {common.ESSAY} ({len(counts):,} words, {nodes:,} trie nodes)")
    print(f"text: {' + '.join(common.SIGHAN_TESTS)}: {len(runs):,} runs, "
          f"{characters:,} characters ({characters / len(runs):.1f} per run)")
    print(f"routes identical to the pure-Python route on every run: {'yes' if identical else 'NO'}")
    print()
    row = "{:<34} {:>14} {:>14} {:>9}  {}"
    print(row.format("figure", "PrefixDict", "pure Python", "ratio", "target"))
    print(row.format("route throughput (chars/s)", f"{native_rate:,.0f}", f"{python_rate:,.0f}",
                     f"{ratio:.1f}x",
                     f">= {TARGETS['throughput']:.0f}x: {verdict(ratio >= TARGETS['throughput'])}"))
    print(row.format("  per character (ns)", f"{1e9 / native_rate:.1f}", f"{1e9 / python_rate:.1f}",
                     "", ""))
    print(row.format("  per call (ns)", f"{native_seconds * 1e9 / len(runs):.0f}",
                     f"{python_seconds * 1e9 / len(runs):.0f}", "", ""))
    print(row.format("build time (ms)", f"{build_native * 1e3:.1f}", f"{build_python * 1e3:.1f}",
                     f"{build_ratio:.2f}",
                     f"<= {TARGETS['build']}: {verdict(build_ratio <= TARGETS['build'])}"))
    print(row.format("RSS added, fresh process (MB)", f"{rss_native['rss_added'] / 2**20:.1f}",
                     f"{rss_python['rss_added'] / 2**20:.1f}", f"{memory_ratio:.2f}",
                     f"<= 1/3: {verdict(memory_ratio <= TARGETS['memory'])}"))
    print(row.format("  bytes per trie node", f"{rss_native['rss_added'] / nodes:.1f}",
                     f"{rss_python['rss_added'] / nodes:.1f}", "", ""))
    print()
    print("cost per character of one sentence (ns), PrefixDict:")
    for length, cost in long_costs.items():
        print(f"  {length:>9,} characters: {cost:6.1f}")
    print(f"  largest / smallest: {flatness:.2f} "
          f"(<= {TARGETS['flatness']}: {verdict(flatness <= TARGETS['flatness'])})")

    program = find_kernel(args.kernel)
    print()
    if program is None or not program.exists():
        print("kernel alone: not built (see the module docstring)")
        return
    kernel = run_kernel(program, runs)
    boundary = native_seconds * 1e9 / len(runs) - kernel["ns_per_run"]
    print(f"kernel alone, C++ ({program}):")
    print(f"  route: {kernel['chars_per_s']:,.0f} chars/s, {kernel['ns_per_char']:.1f} ns/char, "
          f"{kernel['ns_per_run']:.0f} ns per run")
    print(f"  a call from Python costs {boundary:.0f} ns more per run "
          f"({boundary / (native_seconds * 1e9 / len(runs)):.0%} of a call): binding, the result "
          f"list, and caches that the interpreter uses between calls")
    print(f"  build: {kernel['build_ms']:.1f} ms; trie: {kernel['trie_bytes'] / 2**20:.1f} MB, "
          f"{kernel['bytes_per_node']:.1f} bytes per node")
    print("  per character of one sentence (ns): " + ", ".join(
        f"{int(length):,}: {cost:.1f}" for length, cost in kernel["long_ns_per_char"].items()))


if __name__ == "__main__":
    main()
