"""Two builds of the module in one process, timed in turns on the same data.

    python bench/compare_builds.py DIR_A DIR_B [--rounds N]

DIR_A and DIR_B each hold a built tessera_next_forge extension (for example
the build directories of two checkouts: `cmake -S CHECKOUT -B DIR` then
`cmake --build DIR`). Both are loaded into this interpreter under the module's
own name, each its own copy with its own model cache, and given the same word
list, model and texts. The two builds are timed in turns, so that a change in
the machine's load hits both alike, and the median of B's time over A's is
printed for get_dag_and_calc on the SIGHAN runs and on 1,000-character
sentences and for _viterbi on the runs. Before timing, both must give the same
results.

Rates between separate processes on a shared machine drift by more than the
differences worth measuring; a ratio taken in turns in one process does not.
"""

from __future__ import annotations

import argparse
import importlib.machinery
import importlib.util
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import bench_route  # noqa: E402
import common  # noqa: E402
from bmes_model import STATES, essay_model  # noqa: E402


def load_build(directory: Path):
    """The extension built in `directory`, loaded as a module of its own."""
    found = sorted(directory.glob("tessera_next_forge*.so")) + sorted(
        directory.glob("tessera_next_forge*.pyd"))
    if not found:
        raise SystemExit(f"no tessera_next_forge extension in {directory}")
    loader = importlib.machinery.ExtensionFileLoader("tessera_next_forge", str(found[0]))
    spec = importlib.util.spec_from_file_location("tessera_next_forge", str(found[0]),
                                                  loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def in_turns(calls, rounds: int):
    """(best seconds of each call, median of the second's time over the first's)."""
    best = [float("inf")] * len(calls)
    ratios = []
    for _ in range(rounds):
        seconds = []
        for k, call in enumerate(calls):
            start = time.perf_counter()
            call()
            seconds.append(time.perf_counter() - start)
            best[k] = min(best[k], seconds[-1])
        ratios.append(seconds[1] / seconds[0])
    return best, statistics.median(ratios)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_a", type=Path)
    parser.add_argument("build_b", type=Path)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()

    builds = [load_build(args.build_a), load_build(args.build_b)]
    runs = common.sighan_runs()
    counts = common.load_word_counts(common.ESSAY)
    total = sum(counts.values())
    tries = [build.PrefixDict(counts, total) for build in builds]
    start_p, trans_p, emit_p = essay_model()

    # One call per text, each result dropped at once, as a segmenter's loop does.
    def route_loop(trie, texts):
        route = trie.get_dag_and_calc

        def loop():
            for text in texts:
                route(text)

        return loop

    def viterbi_loop(build):
        decode = build._viterbi

        def loop():
            for run in runs:
                decode(run, STATES, start_p, trans_p, emit_p)

        return loop

    sample = runs[:5000]
    if [tries[0].get_dag_and_calc(r) for r in sample] != [
            tries[1].get_dag_and_calc(r) for r in sample]:
        raise SystemExit("the two builds give different routes")
    if [builds[0]._viterbi(r, STATES, start_p, trans_p, emit_p) for r in sample] != [
            builds[1]._viterbi(r, STATES, start_p, trans_p, emit_p) for r in sample]:
        raise SystemExit("the two builds give different paths")

    print(f"A: {args.build_a}\nB: {args.build_b}")
    print(f"{'figure':<44}{'A ns/char':>11}{'B ns/char':>11}{'B / A':>8}")
    for label, texts in (("get_dag_and_calc, SIGHAN runs", runs),
                         ("get_dag_and_calc, 1,000-character sentences",
                          bench_route.long_pieces(runs, 1000))):
        best, ratio = in_turns([route_loop(trie, texts) for trie in tries], args.rounds)
        characters = sum(map(len, texts))
        print(f"{label:<44}{best[0] / characters * 1e9:>11.1f}{best[1] / characters * 1e9:>11.1f}"
              f"{ratio:>8.3f}")
    best, ratio = in_turns([viterbi_loop(build) for build in builds], args.rounds)
    characters = sum(map(len, runs))
    print(f"{'_viterbi, SIGHAN runs':<44}{best[0] / characters * 1e9:>11.1f}"
          f"{best[1] / characters * 1e9:>11.1f}{ratio:>8.3f}")


if __name__ == "__main__":
    main()
