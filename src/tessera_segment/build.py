"""A Segmenter from the bundled word lists, as both the command and load() make it.

This is the one home of what script "auto" means: the start of the text to
segment picks the main list by the characters in it that mark each script
(see scripts.py; traditional on a tie, and so for no text at all), and both
lists route the Han runs that hold a character of the other script, the
other one read only when a run first needs it.

Invariants: the user words go on top of both lists (the Segmenter puts
them there); the main list is read here, the other one at most once, and
only when the Segmenter asks for it.
"""

from __future__ import annotations

import threading
from typing import Callable, Dict, Iterable, List, Optional, Tuple, TypeVar, Union

from . import scripts, words
from .hmm import estimate_bmes_model
from .segmenter import Segmenter

# The scripts a caller may ask for: a bundled list by name, or auto.
SCRIPTS = ("auto", *words.BUNDLED_LISTS)
# How much of the input's start is read to tell traditional from simplified.
SCRIPT_SAMPLE_BYTES = 64 * 1024

UserList = Dict[str, Optional[int]]
T = TypeVar("T")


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


def bundled_segmenter(script: str = "auto", users: Iterable[UserList] = (),
                      sample: Union[bytes, str] = b"", hmm: bool = False,
                      mixed_script: bool = True, read_ahead: bool = False,
                      ) -> Tuple[Segmenter, str, Optional[str]]:
    """(the Segmenter, the bundled list it routes with, why that list when `script` is auto).

    `script` is a name of words.BUNDLED_LISTS or "auto" (chosen by `sample`,
    the start of the text); `users` are user lists put on top, in order. With
    auto or `mixed_script`, a Han run that holds a character of the other
    script is routed by both lists. `read_ahead`: the other list is read now
    by a thread of its own instead of when first needed (for worker threads
    that run in parallel, which would otherwise wait for it at their first
    such run). WordListError if a list cannot be read.
    """
    users = list(users)
    if isinstance(sample, str):
        sample = sample.encode("utf-8")
    sample = sample[:SCRIPT_SAMPLE_BYTES]
    reason = None
    mixed = script == "auto" or mixed_script
    if script == "auto":
        script, reason = choose_script(sample)
    freq = words.read_word_list(words.bundled_list(script))
    hmm_model = estimate_bmes_model(words.add_user_words(freq, *users)) if hmm else None
    if not mixed:
        return Segmenter(freq, hmm_model, user_words=users), script, reason
    other = scripts.other(script)
    alternate: Callable[[], Dict[str, int]] = (
        lambda: words.read_word_list(words.bundled_list(other)))
    if read_ahead:
        alternate = read_in_background(alternate)
    return (Segmenter(freq, hmm_model, user_words=users, alternate=alternate, script=script),
            script, reason)


def read_in_background(read: Callable[[], T]) -> Callable[[], T]:
    """A function that gives what `read()` returns (or raises what it raises), read by a thread started now."""
    result: List[Tuple[Optional[T], Optional[BaseException]]] = []

    def run() -> None:
        try:
            result.append((read(), None))
        except BaseException as exc:  # handed to whichever thread asks for the result
            result.append((None, exc))

    reader = threading.Thread(target=run, name="read-word-list", daemon=True)
    reader.start()

    def wait() -> T:
        reader.join()
        value, exc = result[0]
        if exc is not None:
            raise exc
        return value  # type: ignore[return-value]

    return wait
