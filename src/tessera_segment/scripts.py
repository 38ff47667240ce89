"""The two scripts of Chinese: which characters mark each, and which script a text or a list is in.

A Han character marks a script when its form in the other script differs:
it is traditional when OpenCC's t2s conversion makes another character of
it (電 -> 电), simplified when s2t does (电 -> 電). Most characters (我, 的,
今天) mark neither; a handful mark both. Whether a bundled list holds a
character says nothing of its script (the simplified list holds most
traditional characters as words of one character), so only these marks
decide. data/script-characters.txt holds them (tools/build-word-lists writes
it from OpenCC's data); it is read once, on first use.

Invariants: SCRIPTS is the one order of the scripts (and a tie goes to its
first); every decision here counts marks, never list membership.
"""

from __future__ import annotations

import collections
import functools
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

from .words import DATA

if TYPE_CHECKING:
    from typing import Dict, FrozenSet, Mapping, Optional

SCRIPTS = ("traditional", "simplified")
SCRIPT_CHARACTERS = DATA / "script-characters.txt"


def other(script: Optional[str]) -> str:
    """The script that is not `script`."""
    return SCRIPTS[1] if script == SCRIPTS[0] else SCRIPTS[0]


@functools.lru_cache(maxsize=None)
def marks(script: str) -> FrozenSet[str]:
    """The characters that mark `script` (a frozenset)."""
    lines = SCRIPT_CHARACTERS.read_text(encoding="utf-8").split("\n")
    found = dict(line.split("\t") for line in lines if line and not line.startswith("#"))
    return frozenset(found[script])


def count_marks(text: str) -> Dict[str, int]:
    """{script: how many characters of `text` mark it} (a character that marks both counts for both)."""
    # One pass that counts every character: counting each mark on its own
    # took a pass of the text per mark present.
    seen = collections.Counter(text)
    return {script: sum(seen[ch] for ch in marks(script) & seen.keys()) for script in SCRIPTS}


def decide(counts: Mapping[str, int]) -> str:
    """The script that `counts` (count_marks's dict) point to: simplified when it has
    more marks than traditional, else traditional (so on a tie, and with no marks)."""
    return "simplified" if counts["simplified"] > counts["traditional"] else "traditional"


def script_of_list(freq: Mapping[str, Optional[int]]) -> str:
    """The script of word list `freq`: decide() on how many of its words (with a
    positive count) hold a mark of each script."""
    held = {script: 0 for script in SCRIPTS}
    for script in SCRIPTS:
        chars = marks(script)
        held[script] = sum(1 for word, count in freq.items()
                           if count is not None and count > 0 and not chars.isdisjoint(word))
    return decide(held)
