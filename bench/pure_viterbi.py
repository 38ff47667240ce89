"""The BMES Viterbi decoding of _viterbi in pure Python, for the benchmark.

Same semantics, to the bit: the model is converted once (the first model of the
process is kept, as _viterbi keeps it), with the same reading of the
dictionaries (state characters looked up in the dicts' own tables, the first
character of an emission key, a later key winning, unreadable values at
MIN_LOG_PROB), and decoding follows the same steps: each state's first and
second predecessor from the fixed table, sums formed as
(score + transition) + emission, strict comparisons against MIN_LOG_PROB, the
first predecessor winning a tie, the last state chosen between E and S with E
winning a tie, and the fallback predecessors when nothing scores.

It is written the way a host package would write it without the native module:
plain lists and dicts, one emission dict lookup per (position, state).
"""

from __future__ import annotations

import sys
from pathlib import Path

# The floor of an impossible event has one home, the tests' model of the module.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from reference_model import MIN_LOG_PROB  # noqa: E402

# State character -> (first, second, fallback) predecessor characters; every
# other character takes the row of S.
PREV_STATES = {"B": ("E", "S", "S"), "E": ("B", "M", "M"), "M": ("M", "B", "M")}
_OTHER_ROW = ("S", "E", "S")

_ABSENT = object()


def _log_prob(value) -> float:
    """A dict value as a log-probability; what does not read as a float is
    impossible. (float() would also parse strings, which the native rule does
    not.)"""
    if type(value) is float:
        return value
    if isinstance(value, (str, bytes, bytearray)):
        return MIN_LOG_PROB
    try:
        return float(value)
    except Exception:
        return MIN_LOG_PROB


def _item(mapping, key):
    return dict.get(mapping, key, _ABSENT)


def _inner(mapping, key):
    item = _item(mapping, key)
    if item is not _ABSENT and not isinstance(item, dict):
        raise TypeError(f"'{type(item).__qualname__}' object cannot be converted to 'PyDict'")
    return item


class PureHmm:
    """A converted model: per state its start, its predecessors with their
    transition log-probabilities, its fallback and its emission dict."""

    def __init__(self, states: str, start_p: dict, trans_p: dict, emit_p: dict):
        chars = list(states)
        index = {char: i for i, char in enumerate(chars)}  # last occurrence wins
        size = len(chars)
        trans = [[MIN_LOG_PROB] * size for _ in range(size)]
        for i, char in enumerate(chars):
            row = _inner(trans_p, char)
            if row is _ABSENT:
                continue
            for j, other in enumerate(chars):
                value = _item(row, other)
                if value is not _ABSENT:
                    trans[i][j] = _log_prob(value)
        self.chars = chars
        self.start = []
        self.emit = []
        for char in chars:
            value = _item(start_p, char)
            self.start.append(MIN_LOG_PROB if value is _ABSENT else _log_prob(value))
            table = {}
            source = _inner(emit_p, char)
            if source is not _ABSENT:
                for key, value in dict.items(source):
                    if not isinstance(key, str):
                        raise TypeError(
                            f"'{type(key).__qualname__}' object cannot be converted to 'PyString'"
                        )
                    key.encode("utf-8")
                    if key:
                        table[key[0]] = _log_prob(value)
            self.emit.append(table)
        # (state, predecessor, transition into the state) for the two candidates.
        self.first = []
        self.second = []
        self.fallback = []
        for s, char in enumerate(chars):
            first, second, fallback = PREV_STATES.get(char, _OTHER_ROW)
            p = index.get(first)
            self.first.append(None if p is None else (p, trans[p][s]))
            p = index.get(second)
            self.second.append(None if p is None else (p, trans[p][s]))
            self.fallback.append(index.get(fallback, s))
        self.end_e = index.get("E", 0)
        self.end_s = index.get("S", 0)

    def decode(self, obs: str) -> tuple[float, list[str]]:
        size = len(self.chars)
        if not obs or not size:
            return 0.0, []
        states = range(size)
        emit = self.emit
        first, second, fallback = self.first, self.second, self.fallback
        score = [emit[s].get(obs[0], MIN_LOG_PROB) + self.start[s] for s in states]
        back = [list(states)]
        for char in obs[1:]:
            previous = score
            score = [MIN_LOG_PROB] * size
            pointers = list(fallback)
            for s in states:
                table = emit[s]
                e = table.get(char, MIN_LOG_PROB) if table else MIN_LOG_PROB
                best = MIN_LOG_PROB
                choice = None
                for candidate in (first[s], second[s]):
                    if candidate is not None:
                        p, trans = candidate
                        value = previous[p] + trans + e
                        if value > best:
                            best = value
                            choice = p
                if choice is not None:
                    score[s] = best
                    pointers[s] = choice
            back.append(pointers)
        state = self.end_s if score[self.end_s] > score[self.end_e] else self.end_e
        log_prob = score[state]
        path = [""] * len(obs)
        for t in range(len(obs) - 1, -1, -1):
            path[t] = self.chars[state]
            state = back[t][state]
        return log_prob, path


_CACHE: list[PureHmm] = []


def viterbi(obs, states, start_p, trans_p, emit_p) -> tuple[float, list[str]]:
    """_viterbi in pure Python: the first model converted is kept."""
    if not _CACHE:
        _CACHE.append(PureHmm(states, start_p, trans_p, emit_p))
    return _CACHE[0].decode(obs)
