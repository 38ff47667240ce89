"""The BMES hidden Markov model that the tessera_segment package estimates, for the benchmarks.

One estimator serves both: segment.estimate_bmes_model, which takes every
word of a weighted list as a labelled sample (S for a one-character word, B,
M..., E for a longer one), smooths every distribution by add-one and spans
the emissions over the list's characters and the Basic Multilingual Plane's
Han characters. See its docstring for the details.

    python bench/bmes_model.py   # prints a summary of the model
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import ESSAY, load_word_counts, segment  # noqa: E402

STATES = "BMES"


def estimate(word_counts: dict[str, int]):
    """(start_p, trans_p, emit_p) of the BMES model of `word_counts`."""
    return segment.estimate_bmes_model(word_counts)


def essay_model():
    """The model of the installed rime-essay word list."""
    return estimate(load_word_counts(ESSAY))


def main() -> None:
    start_p, trans_p, emit_p = essay_model()
    print("start_p", {s: round(p, 4) for s, p in start_p.items()})
    for state in STATES:
        print(f"trans_p[{state}]", {s: round(p, 4) for s, p in trans_p[state].items()})
    print("emission characters per state", len(emit_p["S"]))


if __name__ == "__main__":
    main()
