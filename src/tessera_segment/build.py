"""A Segmenter from the bundled word lists, as both the command and load() make it.

This is the one home of what script "auto" means: the start of the text to
segment picks the main list by the characters in it that mark each script
(see scripts.py; traditional on a tie, and so for no text at all), and both
lists route the Han runs that hold a character of the other script, the
other one read only when a run first needs it.

Invariants: the user words go on top of both lists (the engine puts them
there); the main list is read here, the other one at most once, by the
engine, and only when a run first asks for it.
"""

from __future__ import annotations

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

from . import scripts, words
from .segmenter import Segmenter

if TYPE_CHECKING:
    from typing import Any, Iterable, Optional, Tuple, Union

# The scripts a caller may ask for: a bundled list by name, or auto.
SCRIPTS = ("auto", *words.BUNDLED_LISTS)
# How much of the input's start is read to tell traditional from simplified.
SCRIPT_SAMPLE_BYTES = 64 * 1024


def choose_script(sample: bytes) -> Tuple[str, str]:
    """(script, reason): the bundled list for input starting with `sample` (bytes),
    by the characters in it that mark each script (see scripts.py)."""
    seen = scripts.count_marks(sample.decode("utf-8", errors="ignore"))
    traditional, simplified = seen["traditional"], seen["simplified"]
    script = scripts.decide(seen)
    if traditional == simplified:
        reason = (f"as many simplified as traditional characters ({simplified:,}) in the input's "
                  f"first {len(sample):,} bytes; traditional by default")
    else:
        reason = (f"the input's first {len(sample):,} bytes have {simplified:,} simplified "
                  f"and {traditional:,} traditional characters")
    return script, reason


def bundled_segmenter(script: str = "auto", users: Iterable[Any] = (),
                      sample: Union[bytes, str] = b"", hmm: bool = False,
                      mixed_script: bool = True, read_ahead: bool = False,
                      ) -> Tuple[Segmenter, str, Optional[str]]:
    """(the Segmenter, the bundled list it routes with, why that list when `script` is auto).

    `script` is a name of words.BUNDLED_LISTS or "auto" (chosen by `sample`,
    the start of the text); `users` are user lists put on top, in order
    (native WordLists, or dicts word -> count). With auto or `mixed_script`,
    a Han run that holds a character of the other script is routed by both
    lists. `read_ahead`: the list of both is built now by a thread of its
    own instead of when first needed (for worker threads that run in
    parallel, which would otherwise wait for it at their first such run).
    WordListError if a list cannot be read.
    """
    from . import lexicon

    users = lexicon.user_lists(list(users))
    if isinstance(sample, str):
        sample = sample.encode("utf-8")
    sample = sample[:SCRIPT_SAMPLE_BYTES]
    reason = None
    mixed = script == "auto" or mixed_script
    if script == "auto":
        script, reason = choose_script(sample)
    return (Segmenter.from_lexicon(lexicon.bundled(script, users, mixed), hmm, background=read_ahead),
            script, reason)

