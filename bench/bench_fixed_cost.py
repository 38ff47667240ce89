"""The fixed cost of a call: each member on empty input against a minimal
builtin of the same arity and calling convention (call_floor.nop1 and nop5,
which bind their arguments and return None; list1 and pair5, which also build
[0] and (0.0, []), the members' results on empty input), and len("abc").

    python bench/bench_fixed_cost.py [--rounds N]

Each figure is the median over N rounds of the best of five timeit repeats,
in nanoseconds per call; "above" is the member's figure minus the builtin's.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import tessera_next_forge as tnf  # noqa: E402

import native_build  # noqa: E402

CALLS = 200_000


def per_call(stmt: str, names: dict) -> float:
    return min(timeit.repeat(stmt, globals=names, number=CALLS, repeat=5)) / CALLS * 1e9


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    floor = native_build.call_floor()
    states = "BMES"
    start_p = {"B": -0.5, "S": -1.0}
    trans_p = {s: {} for s in states}
    emit_p = {s: {} for s in states}
    tnf._viterbi("x", states, start_p, trans_p, emit_p)  # the model is cached from here on
    names = {
        "route": tnf.PrefixDict({"ab": 3, "a": 5}, 9).get_dag_and_calc,
        "viterbi": tnf._viterbi, "nop1": floor.nop1, "nop5": floor.nop5,
        "list1": floor.list1, "pair5": floor.pair5,
        "S": states, "sp": start_p, "tp": trans_p, "ep": emit_p, "s": "abc",
    }
    contenders = {
        "len('abc')": "len(s)",
        "nop1('')": "nop1('')",
        "list1('')": "list1('')",
        "get_dag_and_calc('')": "route('')",
        "nop5('', ...)": "nop5('', S, sp, tp, ep)",
        "pair5('', ...)": "pair5('', S, sp, tp, ep)",
        "_viterbi('', ...)": "viterbi('', S, sp, tp, ep)",
    }
    samples = {name: [] for name in contenders}
    for _ in range(args.rounds):  # in turns, so that load changes hit all alike
        for name, stmt in contenders.items():
            samples[name].append(per_call(stmt, names))
    median = {name: statistics.median(values) for name, values in samples.items()}
    quiet = {name: min(values) for name, values in samples.items()}
    print(f"{'call':<24}{'median ns':>10}{'best ns':>10}")
    for name in contenders:
        print(f"{name:<24}{median[name]:>10.1f}{quiet[name]:>10.1f}")
    for member, builtin in (("get_dag_and_calc('')", "nop1('')"),
                            ("get_dag_and_calc('')", "list1('')"),
                            ("_viterbi('', ...)", "nop5('', ...)"),
                            ("_viterbi('', ...)", "pair5('', ...)")):
        print(f"{member} above {builtin}: {median[member] - median[builtin]:.1f} ns (median), "
              f"{quiet[member] - quiet[builtin]:.1f} ns (best)")

if __name__ == "__main__":
    main()
