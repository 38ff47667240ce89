"""Throughput of _viterbi against the same decoding in pure Python.

The model is the BMES model of the rime-essay word list (bmes_model.py); the
observations are the runs of the SIGHAN 2005 test texts (about ten characters
each, as a host package hands them over). Both sides keep their converted
model after the first call, so the timed loop is one call per run. Before
timing, every run is decoded by both and compared: paths equal, scores equal
to the bit.

    python bench/bench_viterbi.py [--limit RUNS] [--repeat ROUNDS] [--no-kernel]

Then the decode kernel alone, with no interpreter, in this same process and on
the same runs and model (bench/native_build.py builds it with CMake), and the
module's time over the kernel's; and the call floor (call_floor.pair5: the same
five arguments bound, a result of the same shape and size built, nothing
decoded), so that module / (kernel + floor) shows how far the module is from
the least that any builtin returning that result could take.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import tessera_next_forge as tnf  # noqa: E402

from bmes_model import STATES, essay_model  # noqa: E402
from common import best_of, sighan_runs  # noqa: E402
from pure_viterbi import viterbi as pure_viterbi  # noqa: E402


def check_equal(runs, model):
    for run in runs:
        native = tnf._viterbi(run, STATES, *model)
        pure = pure_viterbi(run, STATES, *model)
        assert native[1] == pure[1], run
        assert native[0].hex() == pure[0].hex(), (run, native[0], pure[0])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=0, help="use only the first RUNS runs")
    parser.add_argument("--repeat", type=int, default=5, help="timing rounds (best is kept)")
    parser.add_argument("--no-kernel", action="store_true", help="skip the kernel alone")
    args = parser.parse_args()

    model = essay_model()
    runs = sighan_runs()
    if args.limit:
        runs = runs[: args.limit]
    chars = sum(map(len, runs))

    check_equal(runs, model)

    start_p, trans_p, emit_p = model

    # Called as a host calls them: five positional arguments, no unpacking.
    def native_all(decode=tnf._viterbi):
        for run in runs:
            decode(run, STATES, start_p, trans_p, emit_p)

    # The call floor: a builtin that binds the same five arguments and builds a
    # result of the same shape and size, (0.0, [state] * len(run)).
    def floor_all():
        build = floor.pair5
        for run in runs:
            build(run, STATES, start_p, trans_p, emit_p)

    def python_all(decode=pure_viterbi):
        for run in runs:
            decode(run, STATES, start_p, trans_p, emit_p)

    # Alternate the contenders so that a change in machine load hits all
    # alike, and keep the best time of each.
    native_s = python_s = kernel_s = floor_s = float("inf")
    kernel = None
    if not args.no_kernel:
        import native_build

        floor = native_build.call_floor()
        kernel = native_build.kernel_viterbi(STATES, model, runs, 3)
        same = kernel["checksum"] == native_build.viterbi_digest(
            [tnf._viterbi(run, STATES, *model) for run in runs])
    for _ in range(args.repeat):
        native_s = min(native_s, best_of(3, native_all))
        python_s = min(python_s, best_of(1, python_all))
        if kernel is not None:
            kernel_s = min(kernel_s, native_build.kernel_viterbi(STATES, model, runs, 3)["seconds"])
            floor_s = min(floor_s, best_of(3, floor_all))
    print(f"runs: {len(runs)}  characters: {chars}  mean run: {chars / len(runs):.1f}")
    print(f"{'decoder':<28}{'chars/s':>14}{'us/run':>10}")
    print(f"{'_viterbi':<28}{chars / native_s:>14,.0f}{native_s / len(runs) * 1e6:>10.2f}")
    print(f"{'pure Python':<28}{chars / python_s:>14,.0f}{python_s / len(runs) * 1e6:>10.2f}")
    if kernel is not None:
        print(f"{'kernel alone':<28}{chars / kernel_s:>14,.0f}{kernel_s / len(runs) * 1e6:>10.2f}")
        print(f"{'call floor alone':<28}{chars / floor_s:>14,.0f}{floor_s / len(runs) * 1e6:>10.2f}")
    print(f"ratio: {python_s / native_s:.1f}x")
    if kernel is not None:
        print(f"module / kernel time: {native_s / kernel_s:.2f}x "
              f"({'same results' if same else 'RESULTS DIFFER'})")
        print(f"module / (kernel + call floor) time: {native_s / (kernel_s + floor_s):.2f}x")


if __name__ == "__main__":
    main()
