"""Cutting a line's characters into the windows the model reads, so that no line is truncated.

A window is (start, end, own_start, own_end) over the characters: the model
reads characters[start:end] and its tags are kept for [own_start, own_end)
only. The owned ranges of a line's windows follow one another and cover it
exactly once, so the tags put back in place are one per character; the
characters around an owned range (up to `context` on each side) are read
only to give the model what comes before and after. An owned range ends
just after a sentence or clause mark where one lies in its second half,
so that a cut falls where the context matters least.
"""

from __future__ import annotations

from ..tokenizer import LINE_CUT
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

if TYPE_CHECKING:
    from typing import List, Tuple


def cut(text: str, width: int, context: int) -> List[Tuple[int, int, int, int]]:
    """The windows of `text` (a str of the characters the model reads) for a model of `width`
    characters; context 0 gives windows that are their owned ranges (for training)."""
    n = len(text)
    if n <= width:
        return [(0, n, 0, n)]
    own = width - 2 * context
    if own < 1:
        raise ValueError(f"a window of {width} characters cannot hold {context} of context "
                         "on both sides")
    windows: List[Tuple[int, int, int, int]] = []
    start = 0
    while start < n:
        end = min(start + own, n)
        if end < n:
            # The last mark in the range's second half, if there is one.
            mark = -1
            for match in LINE_CUT.finditer(text, start + own // 2, end):
                mark = match.end()
            if mark > start:
                end = mark
        windows.append((max(0, start - context), min(n, end + context), start, end))
        start = end
    return windows
