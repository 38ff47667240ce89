"""Route benchmark: PrefixDict.get_dag_and_calc against the pure-Python route.

    python bench/bench_route.py [--quick] [--no-kernel]

Dictionary: Debian's rime-essay word list; text: the SIGHAN 2005 test texts cut
into maximal runs of Han characters, letters and digits, one call per run, as
a segmenter calls it. Prints one table: route throughput and its ratio to pure
Python, build time, resident memory added and the build's peak (each measured
in a fresh process), bytes per trie node, and the cost per character of single
long sentences.

Then the trie kernel alone, with no interpreter, in this same process and on
the same data (bench/native_build.py builds it with CMake): its throughput on
the runs and on 1,000-character sentences, and the module's time over the
kernel's for each, which is what the call boundary costs. The call floor
(call_floor.list1: bind the sentence, build a route list of its length) is
timed on the same texts; module / (kernel + floor) is how far the module is
from the least that any builtin returning that list could take.
"""

from __future__ import annotations

import argparse
import gc
import json
import math
import platform
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import common  # noqa: E402
import pure_route  # noqa: E402

LONG_LENGTHS = (10**3, 10**4, 10**5, 10**6)

TARGETS = {
    "throughput": 30.0,  # at least this many times the pure-Python route
    "build": 0.3,  # at most this fraction of the Python prefix dict's build time
    "memory": 1 / 3,  # at most this fraction of the Python prefix dict's RSS
    "peak": 2.0,  # the build's peak RSS at most this many times what it keeps
    "flatness": 1.5,  # per-character cost from 1e3 to 1e6 within this factor
}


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

    return common.best_of(repeats, loop)


def time_python(prefix_dict, log_total, runs, repeats):
    route_of = pure_route.route_of

    def loop():
        for run in runs:
            route_of(run, prefix_dict, log_total)

    return common.best_of(repeats, loop)


def long_pieces(runs, length):
    """Consecutive pieces of `length` characters of the runs joined end to end
    (repeated up to a million characters): each piece is fresh text."""
    joined = "".join(runs)
    text = joined * math.ceil(max(LONG_LENGTHS) / len(joined))
    return [text[at:at + length] for at in range(0, len(text) - length + 1, length)]


def measure_rss(kind: str) -> dict:
    """In this (fresh) process: the RSS that building one structure adds, and
    the most it added at any moment of the build, with the word list already
    loaded."""
    from tessera_next_forge import PrefixDict

    counts = common.load_word_counts(common.ESSAY)
    total = sum(counts.values())
    gc.collect()
    before = common.rss_bytes()
    common.reset_peak_rss()
    start = time.perf_counter()
    if kind == "native":
        built = PrefixDict(counts, total)
    else:
        built = pure_route.build_prefix_dict(counts)
    seconds = time.perf_counter() - start
    peak = common.peak_rss_bytes() - before
    gc.collect()
    added = common.rss_bytes() - before
    del built
    return {"rss_added": added, "peak_added": peak, "build_seconds": seconds}


def rss_in_fresh_process(kind: str) -> dict:
    out = subprocess.run(
        [sys.executable, __file__, "--measure-rss", kind],
        check=True, capture_output=True, text=True,
    ).stdout
    return json.loads(out)


def time_floor(floor, texts, repeats):
    """The call floor over the texts: a builtin that binds the sentence and
    builds a route list of its length, with no route computed."""
    build = floor.list1

    def loop():
        for text in texts:
            build(text)

    return common.best_of(repeats, loop)


def kernel_ratios(counts, total, runs, native, repeats) -> dict:
    """The kernel alone against the module, on the runs and on 1,000-character
    sentences, and the call floor (call_floor.list1) on the same texts. The
    three are timed in turns, best of each, so that a change in the machine's
    load hits all alike. kernel + floor is the least a module could take: the
    computation with no interpreter, plus what the interpreter charges for a
    call and a result of that size."""
    import native_build

    floor = native_build.call_floor()
    figures = {}
    for name, texts in (("runs", runs), ("1000", long_pieces(runs, 1000))):
        characters = sum(map(len, texts))
        module_seconds = kernel_seconds = floor_seconds = math.inf
        for _ in range(repeats):
            kernel = native_build.kernel_trie_route(counts, total, texts, 3)
            kernel_seconds = min(kernel_seconds, kernel["seconds"])
            module_seconds = min(module_seconds, time_native(native, texts, 2))
            floor_seconds = min(floor_seconds, time_floor(floor, texts, 2))
        routes = native_routes(native, texts)
        figures[name] = {
            "characters": characters,
            "module_rate": characters / module_seconds,
            "kernel_rate": characters / kernel_seconds,
            "floor_rate": characters / floor_seconds,
            "ratio": module_seconds / kernel_seconds,
            "limit_ratio": module_seconds / (kernel_seconds + floor_seconds),
            "identical": native_build.route_checksum(routes) == kernel["checksum"],
            "build_ms": kernel["build_seconds"] * 1e3,
            "trie_bytes": kernel["trie_bytes"],
        }
    return figures


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--no-kernel", action="store_true", help="skip the kernel alone")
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

    build_native = common.best_of(repeats, lambda: PrefixDict(counts, total))
    build_python = common.best_of(repeats, lambda: pure_route.build_prefix_dict(counts))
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
    peak_ratio = rss_native["peak_added"] / rss_native["rss_added"]
    print(row.format("  peak during the build (MB)", f"{rss_native['peak_added'] / 2**20:.1f}",
                     f"{rss_python['peak_added'] / 2**20:.1f}", "",
                     f"<= {TARGETS['peak']:.0f}x kept: {verdict(peak_ratio <= TARGETS['peak'])}"
                     f" ({peak_ratio:.2f}x)"))
    print(row.format("  bytes per trie node", f"{rss_native['rss_added'] / nodes:.1f}",
                     f"{rss_python['rss_added'] / nodes:.1f}", "", ""))
    print()
    print("cost per character of one sentence (ns), PrefixDict:")
    for length, cost in long_costs.items():
        print(f"  {length:>9,} characters: {cost:6.1f}")
    print(f"  largest / smallest: {flatness:.2f} "
          f"(<= {TARGETS['flatness']}: {verdict(flatness <= TARGETS['flatness'])})")

    if args.no_kernel:
        return
    print()
    kernel = kernel_ratios(counts, total, runs, native, repeats)
    first = kernel["runs"]
    print(f"kernel alone, same process (trie {first['trie_bytes'] / 2**20:.1f} MB, "
          f"{first['trie_bytes'] / nodes:.1f} bytes per node, built in {first['build_ms']:.1f} ms):")
    print(row.format("figure", "PrefixDict", "kernel", "ratio", ""))
    for name, label in (("runs", "SIGHAN runs (chars/s)"), ("1000", "1,000-char sentences")):
        f = kernel[name]
        print(row.format(label, f"{f['module_rate']:,.0f}", f"{f['kernel_rate']:,.0f}",
                         f"{f['ratio']:.2f}x", "same routes" if f["identical"] else "ROUTES DIFFER"))
        print(row.format("  call floor alone (chars/s)", "", f"{f['floor_rate']:,.0f}", "", ""))
    for name, label in (("runs", "SIGHAN runs"), ("1000", "1,000-character sentences")):
        f = kernel[name]
        print(f"module / kernel time ({label}): {f['ratio']:.2f}x")
        print(f"module / (kernel + call floor) time ({label}): {f['limit_ratio']:.2f}x")

if __name__ == "__main__":
    main()
