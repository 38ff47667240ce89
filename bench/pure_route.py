"""The route as a host package computes it without the native module.

A prefix dict maps every word to its count and every proper prefix of a word
to 0; the route of a sentence is found in two passes, first the DAG of words
that start at each character (a walk that goes on while the fragment is a
prefix, keeping at most 12 words of count > 0), then the recurrence from the
end of the sentence, each candidate scoring ln(count) - ln(total) plus the best
score after it, the later candidate winning a tie and a NaN never winning.
This is the baseline that PrefixDict.get_dag_and_calc is measured against,
and it gives the same routes.
"""

from __future__ import annotations

import sys
from pathlib import Path

from math import log

# The floor of an impossible event has one home, the tests' model of the module.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from reference_model import MIN_LOG_PROB  # noqa: E402
MAX_CANDIDATES = 12


def build_prefix_dict(word_counts: dict[str, int]) -> dict[str, int]:
    """Every word with its count, every proper prefix of a word with 0."""
    prefix_dict: dict[str, int] = {}
    for word, count in word_counts.items():
        prefix_dict[word] = count
        for end in range(1, len(word)):
            prefix_dict.setdefault(word[:end], 0)
    return prefix_dict


def dag_of(sentence: str, prefix_dict: dict[str, int]) -> list[list[int]]:
    n = len(sentence)
    dag = []
    for start in range(n):
        ends = []
        end = start
        fragment = sentence[start]
        while fragment in prefix_dict:
            if prefix_dict[fragment] > 0:
                ends.append(end)
                if len(ends) == MAX_CANDIDATES:
                    break
            end += 1
            if end == n:
                break
            fragment = sentence[start:end + 1]
        if not ends:
            ends.append(start)
        dag.append(ends)
    return dag


def route_of(sentence: str, prefix_dict: dict[str, int], log_total: float) -> list[int]:
    """The route (N+1 ends, the last 0) of `sentence`."""
    dag = dag_of(sentence, prefix_dict)
    n = len(sentence)
    score = [0.0] * (n + 1)
    route = [0] * (n + 1)
    for start in range(n - 1, -1, -1):
        best = MIN_LOG_PROB
        best_end = start
        for end in dag[start]:
            # A single character that is no word counts once.
            count = prefix_dict.get(sentence[start:end + 1]) or 1
            candidate = score[end + 1] + (log(count) - log_total)
            if candidate >= best:
                best = candidate
                best_end = end
        score[start] = best
        route[start] = best_end
    return route
