"""The B/M/E/S hidden Markov model that re-cuts runs the word list leaves as single characters.

The model is estimated from the word list itself, so it needs counts that
tell common words from rare ones. A list without counts still gets this
estimate, with a note on stderr: flat models measured no better on such lists.
"""

from __future__ import annotations

import collections
import math
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

if TYPE_CHECKING:
    from typing import Counter, Dict, List, Mapping, Optional, Sequence, Set, Tuple

    # (start_p, trans_p, emit_p): natural-log probabilities by state (and by next state or
    # by character)
    BmesModel = Tuple[Dict[str, float], Dict[str, Dict[str, float]], Dict[str, Dict[str, float]]]
    # The model as the engine takes it (pack_model())
    PackedModel = Tuple[List[Optional[float]], List[List[Optional[float]]], str,
                        List[List[Optional[float]]]]

# The emission tables of the BMES model cover every character of the word
# list plus the Han characters of the Basic Multilingual Plane, so that add-one
# smoothing gives an unseen but ordinary ideograph a small probability in
# every state instead of none.
_HMM_EXTRA_VOCABULARY_RANGES = ((0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF))


def estimate_bmes_model(freq: Mapping[str, int]) -> BmesModel:
    """Estimate a B/M/E/S hidden Markov model from a word-frequency dict.

    Every word is taken as a labelled sample with its count as its weight:
    a one-character word is S, a longer word is B, M..., E. Start, transition
    and emission probabilities are relative frequencies with add-one
    smoothing, as natural logarithms. Transitions that cannot happen (a word
    that starts in M, B followed by B...) are left out, which the decoder
    reads as impossible. Consecutive words are taken as independent, so the
    step out of a word (from E or S) goes to B or S in the proportion of
    multi- and single-character words.

    Returns (start_p, trans_p, emit_p) in the shape `_viterbi` takes.
    """
    single = multi = 0            # weight of one- and multi-character words
    b_to_m = b_to_e = 0           # weight of words of 3+ and of 2 characters
    m_to_m = 0                    # weight of inner M->M steps
    emit: Dict[str, Counter[str]] = {state: collections.Counter() for state in "BMES"}
    for word, count in freq.items():
        if count <= 0:
            continue
        if len(word) == 1:
            single += count
            emit["S"][word] += count
            continue
        multi += count
        emit["B"][word[0]] += count
        emit["E"][word[-1]] += count
        for ch in word[1:-1]:
            emit["M"][ch] += count
        if len(word) == 2:
            b_to_e += count
        else:
            b_to_m += count
            m_to_m += count * (len(word) - 3)
    m_to_e = b_to_m  # every word that enters M leaves it through E once

    def log_distribution(weights: Mapping[str, int]) -> Dict[str, float]:
        """Add-one smoothed natural-log probabilities of a dict of weights."""
        denominator = math.log(sum(weights.values()) + len(weights))
        return {key: math.log(weight + 1) - denominator for key, weight in weights.items()}

    next_word = {"B": multi, "S": single}
    start_p = log_distribution(next_word)
    trans_p = {
        "B": log_distribution({"M": b_to_m, "E": b_to_e}),
        "M": log_distribution({"M": m_to_m, "E": m_to_e}),
        "E": log_distribution(next_word),
        "S": log_distribution(next_word),
    }

    vocabulary: Set[str] = set()
    for counter in emit.values():
        vocabulary.update(counter)
    for lo, hi in _HMM_EXTRA_VOCABULARY_RANGES:
        vocabulary.update(map(chr, range(lo, hi + 1)))
    emit_p: Dict[str, Dict[str, float]] = {}
    for state, counter in emit.items():
        denominator = math.log(sum(counter.values()) + len(vocabulary))
        emit_p[state] = {ch: math.log(counter[ch] + 1) - denominator for ch in vocabulary}
    return start_p, trans_p, emit_p


def path_to_words(text: str, path: Sequence[str]) -> List[str]:
    """Cut `text` after every E or S state of `path` and before every B or S.

    A path that the decoder completed by its fallback rule can hold any
    sequence of states (M first, B after B); cutting on both sides keeps every
    character in exactly one word whatever the sequence.
    """
    words = []
    begin = 0
    for i, state in enumerate(path):
        if state in "BS" and i > begin:
            words.append(text[begin:i])
            begin = i
        if state in "ES":
            words.append(text[begin:i + 1])
            begin = i + 1
    if begin < len(text):
        words.append(text[begin:])
    return words


def pack_model(model: Tuple[Mapping[str, float], Mapping[str, Mapping[str, float]],
                            Mapping[str, Mapping[str, float]]]) -> PackedModel:
    """A (start_p, trans_p, emit_p) triple as the engine takes it: states B, M, E, S in order,
    start a list of 4 and trans a 4 x 4 list (None where a step cannot happen), the emitted
    characters as one str and one list of log-probabilities per state (None where a state
    does not emit the character)."""
    start_p, trans_p, emit_p = model
    states = "BMES"
    chars = sorted({ch for state in states for ch in emit_p.get(state, {})})
    start = [start_p.get(state) for state in states]
    trans = [[trans_p.get(a, {}).get(b) for b in states] for a in states]
    emit = [[emit_p.get(state, {}).get(ch) for ch in chars] for state in states]
    return start, trans, "".join(chars), emit
