"""B/M/E/S tags: those of gold words, and the best words of a Han run from the model's scores.

B starts a word of two or more characters, M is inside it, E ends it, S is
a word of one character. The best path takes only the steps that make words
(B or M to M or E; E or S to B or S), starts at B or S and ends at E or S,
so the run always falls into whole words; a forced word's characters can
only take B, M... E (or S alone), which keeps it whole and cut from its
neighbours.
"""

from __future__ import annotations

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import AbstractSet, List, Optional, Sequence, Tuple

B, M, E, S = range(4)  # the positions of the tags in folder.LABELS
_NEVER = float("-inf")


def labels_of(words: Sequence[str]) -> List[int]:
    """The tag ids of the characters of `words`, in order."""
    tags = []
    for word in words:
        if len(word) == 1:
            tags.append(S)
        else:
            tags.append(B)
            tags.extend([M] * (len(word) - 2))
            tags.append(E)
    return tags


def forced_spans(run: str, user_words: AbstractSet[str], longest: int) -> List[Tuple[int, int]]:
    """[(start, end)]: where the words of `user_words` (a set) lie in `run`, leftmost and longest
    first, never overlapping; words of one character are whole anyway and are not looked for."""
    spans = []
    n = len(run)
    i = 0
    while i < n - 1:
        for size in range(min(longest, n - i), 1, -1):
            if run[i:i + size] in user_words:
                spans.append((i, i + size))
                i += size
                break
        else:
            i += 1
    return spans


def best_lengths(scores: Sequence[Sequence[float]],
                 spans: Sequence[Tuple[int, int]] = ()) -> List[int]:
    """The lengths of the words of the best path through `scores` (a list of [B, M, E, S]
    log-probabilities per character), the words of `spans` kept whole."""
    n = len(scores)
    if n == 0:
        return []
    if n == 1:
        return [1]
    allowed: Optional[List[Optional[int]]] = None
    if spans:
        allowed = [None] * n
        for start, end in spans:
            allowed[start] = B
            for k in range(start + 1, end - 1):
                allowed[k] = M
            allowed[end - 1] = E
    first = scores[0]
    p_b, p_m, p_e, p_s = first[B], _NEVER, _NEVER, first[S]
    if allowed is not None and allowed[0] is not None:
        p_b, p_s = (p_b, _NEVER) if allowed[0] == B else (_NEVER, p_s)
    back: List[Tuple[int, int]] = []  # per step: (the state before a B or S, the state before an M or E)
    for t in range(1, n):
        row = scores[t]
        if p_e >= p_s:
            from_word_end, word_end = E, p_e
        else:
            from_word_end, word_end = S, p_s
        if p_b >= p_m:
            from_inside, inside = B, p_b
        else:
            from_inside, inside = M, p_m
        back.append((from_word_end, from_inside))
        p_b, p_m, p_e, p_s = word_end + row[B], inside + row[M], inside + row[E], word_end + row[S]
        if allowed is not None:
            only = allowed[t]
            if only is not None:
                p_b = p_b if only == B else _NEVER
                p_m = p_m if only == M else _NEVER
                p_e = p_e if only == E else _NEVER
                p_s = _NEVER
    state = E if p_e >= p_s else S
    lengths = []
    size = 0
    for t in range(n - 1, -1, -1):
        size += 1
        if state in (B, S):
            lengths.append(size)
            size = 0
        if t:
            before = back[t - 1]
            state = before[0] if state in (B, S) else before[1]
    lengths.reverse()
    return lengths


def words_of(run: str, lengths: Sequence[int]) -> List[str]:
    words = []
    i = 0
    for size in lengths:
        words.append(run[i:i + size])
        i += size
    return words

