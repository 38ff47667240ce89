"""A BMES hidden Markov model estimated from a weighted word list.

Each word of ``word<TAB>weight`` counts ``weight`` times. A one-character word is
one S; a longer word is B, then M for every inner character, then E. Within a
word the states follow B -> M -> ... -> E (or B -> E); between words the next
word starts with B or S in proportion to how much weight the list gives to
longer and to one-character words, which is also the start distribution.

Every distribution is add-one smoothed over the outcomes it can have (the start
and the transitions over the two successors that the BMES structure allows,
each emission over every character of the list) and stored as natural
logarithms, in dicts keyed by "B", "M", "E" and "S", as _viterbi takes them.

    python bench/bmes_model.py   # prints a summary of the model
"""

from __future__ import annotations

import math
import sys
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import ESSAY, load_word_counts  # noqa: E402

STATES = "BMES"

# The successors each state can have in a segmentation.
SUCCESSORS = {"B": ("M", "E"), "M": ("M", "E"), "E": ("B", "S"), "S": ("B", "S")}


def _log_smoothed(counts: Counter, outcomes) -> dict[str, float]:
    """Add-one smoothed natural-log probabilities of `outcomes`."""
    outcomes = list(outcomes)
    total = sum(counts[o] for o in outcomes) + len(outcomes)
    return {o: math.log((counts[o] + 1) / total) for o in outcomes}


def estimate(word_counts: dict[str, int]):
    """(start_p, trans_p, emit_p) of the BMES model of `word_counts`."""
    emissions = {state: Counter() for state in STATES}
    transitions = {state: Counter() for state in STATES}
    word_starts = Counter()
    for word, weight in word_counts.items():
        if not word:
            continue
        if len(word) == 1:
            emissions["S"][word] += weight
            word_starts["S"] += weight
            continue
        word_starts["B"] += weight
        emissions["B"][word[0]] += weight
        for char in word[1:-1]:
            emissions["M"][char] += weight
        emissions["E"][word[-1]] += weight
        inner = len(word) - 2
        if inner == 0:
            transitions["B"]["E"] += weight
        else:
            transitions["B"]["M"] += weight
            transitions["M"]["M"] += weight * (inner - 1)
            transitions["M"]["E"] += weight
    # A word that ends (in E or S) is followed by a word that starts.
    for state in ("E", "S"):
        transitions[state].update(word_starts)

    vocabulary = sorted({char for word in word_counts for char in word})
    start_p = _log_smoothed(word_starts, ("B", "S"))
    trans_p = {s: _log_smoothed(transitions[s], SUCCESSORS[s]) for s in STATES}
    emit_p = {s: _log_smoothed(emissions[s], vocabulary) for s in STATES}
    return start_p, trans_p, emit_p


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
