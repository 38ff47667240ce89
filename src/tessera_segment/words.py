"""Word lists: the bundled ones, reading a list file, and adding the user's words.

A word list is a dict word -> count. PrefixDict stores each count as a signed
64-bit integer and makes no word of one it cannot store, so every count that
leaves this module lies between 0 and MAX_COUNT; a larger one is reported
with its file and line and capped.
"""

from __future__ import annotations

import math
from pathlib import Path
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

from . import checks
from .messages import warn

if TYPE_CHECKING:
    import os
    from typing import Any, Dict, Mapping, Optional, Union

    from ._engine import LexiconImage, WordList

    StrPath = Union[str, "os.PathLike[str]"]

DATA = Path(__file__).resolve().parent / "data"

# The bundled lists by name: the one place that says which file each is.
BUNDLED_LISTS = {
    "traditional": DATA / "words-traditional.txt",
    "simplified": DATA / "words-simplified.txt",
}
DEFAULT_LIST = "traditional"
# The compiled form of each bundled list, made when the package was built
# (docs/lexicon-image.md); a build that could not make them has none.
BUNDLED_IMAGES = {name: path.with_suffix(".image") for name, path in BUNDLED_LISTS.items()}

# The largest count that still makes a word (a signed 64-bit integer).
MAX_COUNT = 2 ** 63 - 1
# Malformed lines shown one by one per file; the rest are only counted.
MALFORMED_LINES_SHOWN = 5


class WordListError(Exception):
    """A word list that cannot be read at all."""


def bundled_list(name: str) -> Path:
    """The path of the bundled list `name` (a key of BUNDLED_LISTS)."""
    checks.require_choice(name, BUNDLED_LISTS, "bundled_list", "name")
    return BUNDLED_LISTS[name]


def bundled_image(name: str) -> Optional[LexiconImage]:
    """The lexicon image of the bundled list `name`, checked against the list files installed
    beside it; None when there is none or it does not hold (the list is read then, as the image
    is only a faster way to the same lexicon)."""
    from ._engine import LexiconImage

    other = next(other for other in BUNDLED_LISTS if other != name)
    try:
        return LexiconImage(BUNDLED_IMAGES[name], BUNDLED_LISTS[name], BUNDLED_LISTS[other])
    except (OSError, ValueError):
        return None


def read_list(path: StrPath, user: bool = False, quiet: bool = False) -> WordList:
    """Read a word list file natively: a tessera_segment._engine.WordList.

    A line is `word<TAB>count`, `word count`, or a word alone. Blank lines
    and lines starting with '#' are skipped; columns after the count (a
    part-of-speech tag, say) are ignored. Any other line is skipped and
    reported on stderr with its file and line number (the first few one by
    one, then the number of the rest): one that is not UTF-8, whose word is
    empty, whose count is not a non-negative integer (a negative one
    included), or that has a tab and an empty word or count field
    (`word<TAB><TAB>5`, `word<TAB>`). A word listed twice gets the sum of
    its counts. A count above MAX_COUNT, or a sum past it, is reported and
    capped at MAX_COUNT.

    A word alone counts 1, unless `user` is true: then it has no count (None),
    for the user words' rule to decide, and a word with whitespace in it is
    skipped and reported too: whitespace only separates words, so it could
    never come out as one. `quiet`: the lines skipped are not reported (a
    list read again, whose report was given the first time).
    """
    from ._engine import WordList

    try:
        words = WordList(path, user)
    except OSError as exc:
        raise WordListError(f"cannot read dictionary {path}: {exc.strerror}") from None
    if not quiet:
        report_events(path, words)
    return words


# What is said of each kind of event the reader reports, after "path:line: ".
# The fields: byte (not_utf8), shown (the start of the line or of the word
# the event names), word and count (count_too_large), word (sum_too_large).
_EVENT_MESSAGES = {
    "not_utf8": "skipped line that is not UTF-8 text (byte 0x{byte:02x})",
    "empty_word": "skipped line with an empty word: {shown!r}",
    "bad_count": "skipped line whose count is not a non-negative integer "
                 "(expected 'word<TAB>count' or a word alone): {shown!r}",
    "empty_count": "skipped line with an empty count field (expected "
                   "'word<TAB>count' or a word alone): {shown!r}",
    "negative_count": "skipped line with a negative count: {shown!r}",
    "spaced_word": "skipped user word that can never match: whitespace in it "
                   "only separates words: {shown!r}",
    "spaced_or_bad_count": "skipped user word that can never match (whitespace in it "
                           "only separates words), or a count that is not a non-negative "
                           "integer: {shown!r}",
    "count_too_large": "the count {count} of {word!r} is more than a word can have; "
                       "capped at {cap}",
    "sum_too_large": "the counts of {word!r} add up past what a word can have; capped at {cap}",
}


def report_events(path: StrPath, words: WordList) -> None:
    """Warn about what the reader of `path` met on its lines (see read_list), in line order."""
    detail: Any  # its type goes with `kind`
    for kind, lineno, detail in words.events:
        fields: Dict[str, Any] = {"cap": MAX_COUNT}
        if kind == "not_utf8":
            fields["byte"] = detail
        elif kind == "count_too_large":
            fields["word"], count = detail
            fields["count"] = int(count)
        elif kind == "sum_too_large":
            fields["word"] = detail
        else:
            fields["shown"] = detail[:60]
        warn(f"{path}:{lineno}: " + _EVENT_MESSAGES[kind].format(**fields))
    malformed = words.malformed
    if malformed > MALFORMED_LINES_SHOWN:
        warn(f"{path}: skipped {malformed - MALFORMED_LINES_SHOWN:,} more malformed lines "
             f"({malformed:,} in all)")


def read_word_list(path: StrPath, on_missing_count: Optional[bool] = None) -> Dict[str, Any]:
    """Read a word list file into a dict word -> count (see read_list for the rules).

    A word alone counts 1, unless `on_missing_count` is given: then it is
    recorded with the count None, for the caller to decide (so the counts are
    Optional[int] then, int otherwise).
    """
    return dict(read_list(path, user=on_missing_count is not None).items())


def has_counts(freq: Mapping[str, Optional[int]]) -> bool:
    """Whether the counts tell words apart: False for a plain list, where every word counts alike."""
    return len(set(freq.values())) > 1


def whole_word_count(word: str, freq: Mapping[str, Optional[int]], total: float) -> int:
    """The smallest count with which the route keeps `word` whole against `freq`.

    The route picks the split of a run with the highest product of
    count/total; this is one more than what the best split of `word` into
    the words of `freq` (or single characters, count 0 -> never better than
    any word) scores, so a user's word given without a count wins over the
    words it is made of.
    """
    if total <= 0:
        return 1
    n = len(word)
    # best[i]: the best log-probability of word[i:] split into listed words;
    # a character that no listed word covers stands alone with count 1.
    best = [0.0] * (n + 1)
    log_total = math.log(total)
    for i in range(n - 1, -1, -1):
        score = -math.inf
        for end in range(i + 1, n + 1):
            if end - i == n:
                continue  # the word itself, in case the list has it already
            count = freq.get(word[i:end]) or 0
            if count <= 0 and end > i + 1:
                continue
            score = max(score, math.log(max(count, 1)) - log_total + best[end])
        best[i] = score
    if n == 1:
        return max(freq.get(word) or 0, 1)
    needed = math.exp(best[0] + log_total)
    return min(max(int(needed) + 1, 1), MAX_COUNT)


def add_user_words(freq: Dict[str, int], *user_lists: Mapping[str, Optional[int]]) -> Dict[str, int]:
    """A word list: `freq` with the words of each user list put on top, in order.

    `freq` itself is never changed: with no user words it is returned as it is,
    else a new dict.

    A user list maps words to counts; a later list wins for a word that two
    lists give, and a user word's count replaces the count `freq` has for it.
    A count of None means "keep this word whole": the word gets the larger of
    the count `freq` has for it and the smallest count with which the route
    takes it over the words of `freq` it is made of, so that it never loses
    count.
    """
    given: Dict[str, Optional[int]] = {}
    for user in user_lists:
        given.update(user)
    if not given:
        return freq
    merged = dict(freq)
    total = sum(merged.values())
    for word, count in given.items():
        if count is None:
            count = max(merged.get(word) or 0, whole_word_count(word, merged, total))
        merged[word] = min(count, MAX_COUNT)
    return merged


def load_user_list(path: StrPath) -> Dict[str, Optional[int]]:
    """A user word list from `path`: counts as given, None for a word alone."""
    return read_word_list(path, on_missing_count=True)
