"""A Segmenter from the bundled word lists, as both the command and load() make it.

This is the one home of what script "auto" means: the start of the text to
segment picks the main list by the Han characters in it that only one list
has (traditional on a tie, and so for no text at all), and the other list
routes the Han runs that it knows better, read only when a run first needs
it.

Invariants: the user words go on top of both lists; the main list is read
here, the other one at most once, and only when the Segmenter asks for it.
"""

from __future__ import annotations

import threading
from typing import Callable, Dict, Iterable, List, Optional, Set, Tuple, TypeVar, Union

from . import words
from .hmm import estimate_bmes_model
from .segmenter import Segmenter

# The scripts a caller may ask for: a bundled list by name, or auto.
SCRIPTS = ("auto", *words.BUNDLED_LISTS)
# How much of the input's start is read to tell traditional from simplified.
SCRIPT_SAMPLE_BYTES = 64 * 1024

UserList = Dict[str, Optional[int]]
T = TypeVar("T")


def choose_script(sample: bytes, characters: Dict[str, Set[str]]) -> Tuple[str, str]:
    """(script, reason): the bundled list for input starting with `sample` (bytes).

    `characters` maps each script to the Han characters of its list; the
    characters of the sample that only one list has are counted.
    """
    text = sample.decode("utf-8", errors="ignore")
    present = set(text)
    only = {"traditional": characters["traditional"] - characters["simplified"],
            "simplified": characters["simplified"] - characters["traditional"]}
    seen = {script: sum(map(text.count, chars & present)) for script, chars in only.items()}
    traditional, simplified = seen["traditional"], seen["simplified"]
    script = "simplified" if simplified > traditional else "traditional"
    if traditional == simplified:
        reason = ("no characters of one script only in the input's first "
                  f"{len(sample):,} bytes; traditional by default")
    else:
        reason = (f"the input's first {len(sample):,} bytes have {simplified:,} simplified-only "
                  f"and {traditional:,} traditional-only characters")
    return script, reason


def bundled_segmenter(script: str = "auto", users: Iterable[UserList] = (),
                      sample: Union[bytes, str] = b"", hmm: bool = False,
                      mixed_script: bool = True, read_ahead: bool = False,
                      ) -> Tuple[Segmenter, str, Optional[str]]:
    """(the Segmenter, the bundled list it routes with, why that list when `script` is auto).

    `script` is a name of words.BUNDLED_LISTS or "auto" (chosen by `sample`,
    the start of the text); `users` are user lists put on top, in order. With
    auto or `mixed_script`, the other bundled list routes the Han runs it
    knows better. `read_ahead`: the other list is read now by a thread of its
    own instead of when first needed (for worker threads that run in
    parallel, which would otherwise wait for it at their first such run).
    WordListError if a list cannot be read.
    """
    users = list(users)
    if isinstance(sample, str):
        sample = sample.encode("utf-8")
    sample = sample[:SCRIPT_SAMPLE_BYTES]
    mixed = script == "auto" or mixed_script
    characters: Dict[str, Optional[Set[str]]] = {}
    lists: Dict[str, Dict[str, int]] = {}
    if mixed:
        # The characters of both are known without reading their words; a
        # user word of count 0 or less may take some away, and then only
        # reading both lists tells.
        characters = {name: words.bundled_characters(name, users) for name in words.BUNDLED_LISTS}
        if None in characters.values():
            lists = {name: words.add_user_words(words.read_word_list(path), *users)
                     for name, path in words.BUNDLED_LISTS.items()}
            characters = {name: words.han_characters(freq) for name, freq in lists.items()}
    reason = None
    if script == "auto":
        script, reason = choose_script(sample, characters)  # type: ignore[arg-type]
    freq = lists.get(script) or words.add_user_words(
        words.read_word_list(words.bundled_list(script)), *users)
    hmm_model = estimate_bmes_model(freq) if hmm else None
    if not mixed:
        return Segmenter(freq, hmm_model), script, reason
    other = next(name for name in words.BUNDLED_LISTS if name != script)
    alternate = lists.get(other) or (lambda: words.add_user_words(
        words.read_word_list(words.bundled_list(other)), *users))
    if callable(alternate) and read_ahead:
        alternate = read_in_background(alternate)
    return (Segmenter(freq, hmm_model, alternate=alternate,
                      characters=(characters[script], characters[other])),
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
