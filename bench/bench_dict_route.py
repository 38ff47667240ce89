"""Throughput of _get_DAG_and_calc against the same route in pure Python.

Both read the same Python prefix dict (every word with its count, every proper
prefix with 0) on every call, as a host package does when it has no trie; the
native function still makes a str and a dict lookup per fragment, twice, so
this measures how much the interpreter-bound part costs.

The floor of this route is bench/native/call_floor.cpp: the same interpreter
calls (fragments, lookups, value tests, the ints and appends of the result)
in one C loop over all runs, with no call per run and no argument binding.

    python bench/bench_dict_route.py [--limit RUNS] [--no-floor]
"""

from __future__ import annotations

import argparse
import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import tessera_next_forge as tnf  # noqa: E402

from common import ESSAY, best_of, load_word_counts, sighan_runs  # noqa: E402
from pure_route import build_prefix_dict, route_of  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=0, help="use only the first RUNS runs")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-floor", action="store_true", help="skip the C-loop floor")
    args = parser.parse_args()

    counts = load_word_counts(ESSAY)
    total = float(sum(counts.values()))
    prefix_dict = build_prefix_dict(counts)
    runs = sighan_runs()
    if args.limit:
        runs = runs[: args.limit]
    chars = sum(map(len, runs))
    log_total = math.log(total)

    for run in runs[:2000]:
        native = []
        tnf._get_DAG_and_calc(prefix_dict, run, native, total)
        assert native == route_of(run, prefix_dict, log_total), run

    def native_all():
        for run in runs:
            tnf._get_DAG_and_calc(prefix_dict, run, [], total)

    def python_all():
        for run in runs:
            route_of(run, prefix_dict, log_total)

    floor = None
    if not args.no_floor:
        import native_build

        floor = native_build.call_floor()
        assert floor.routes(prefix_dict, runs[:2000], total, True) == [
            route_of(run, prefix_dict, log_total) for run in runs[:2000]]

    # In turns, best of each, so that a change in load hits all alike.
    native_s = python_s = floor_s = float("inf")
    for _ in range(args.repeat):
        native_s = min(native_s, best_of(1, native_all))
        python_s = min(python_s, best_of(1, python_all))
        if floor is not None:
            floor_s = min(floor_s, best_of(1, lambda: floor.routes(prefix_dict, runs, total, False)))
    print(f"runs: {len(runs)}  characters: {chars}  mean run: {chars / len(runs):.1f}")
    print(f"{'route':<28}{'chars/s':>14}")
    print(f"{'_get_DAG_and_calc':<28}{chars / native_s:>14,.0f}")
    print(f"{'pure Python':<28}{chars / python_s:>14,.0f}")
    if floor is not None:
        print(f"{'C-loop floor':<28}{chars / floor_s:>14,.0f}")
    print(f"ratio: {python_s / native_s:.1f}x")
    if floor is not None:
        print(f"module / floor time: {native_s / floor_s:.2f}x")


if __name__ == "__main__":
    main()
