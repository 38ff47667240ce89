"""Word lists: the bundled ones, reading a list file, and adding the user's words.

A word list is a dict word -> count. PrefixDict stores each count as a signed
64-bit integer and makes no word of one it cannot store, so every count that
leaves this module lies between 0 and MAX_COUNT; a larger one is reported
with its file and line and capped.
"""

import io
import math
import re
from pathlib import Path

from . import checks
from .messages import warn

DATA = Path(__file__).resolve().parent / "data"

# The bundled lists by name: the one place that says which file each is.
BUNDLED_LISTS = {
    "traditional": DATA / "words-traditional.txt",
    "simplified": DATA / "words-simplified.txt",
}
DEFAULT_LIST = "traditional"

# The largest count that still makes a word (a signed 64-bit integer).
MAX_COUNT = 2 ** 63 - 1
# Malformed lines shown one by one per file; the rest are only counted.
MALFORMED_LINES_SHOWN = 5


class WordListError(Exception):
    """A word list that cannot be read at all."""


def bundled_list(name):
    """The path of the bundled list `name` (a key of BUNDLED_LISTS)."""
    checks.require_choice(name, BUNDLED_LISTS, "bundled_list", "name")
    return BUNDLED_LISTS[name]


def read_word_list(path, on_missing_count=None):
    """Read a word list file into a dict word -> count.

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

    A word alone counts 1, unless `on_missing_count` is given: then it is
    recorded with the count None, for the caller to decide. With
    `on_missing_count` (a list of the user's words), a word with whitespace
    in it is skipped and reported too: whitespace only separates words, so
    it could never come out as one.
    """
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except OSError as exc:
        raise WordListError(f"cannot read dictionary {path}: {exc.strerror}") from None
    freq = _read_plain_list(data)
    if freq is not None:
        return freq
    freq = {}
    malformed = 0
    with io.BytesIO(data) as handle:
        for lineno, raw in enumerate(handle, 1):
            problem = None
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError as exc:
                problem = f"line that is not UTF-8 text (byte 0x{raw[exc.start]:02x})"
            else:
                if lineno == 1:
                    line = line.lstrip("\ufeff")
                line = line.rstrip("\r\n")
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                tabbed = "\t" in line
                fields = line.split("\t") if tabbed else line.split()
                word = fields[0].strip()
                count = fields[1].strip() if len(fields) > 1 else ""
                if not word:
                    problem = f"line with an empty word: {line[:60]!r}"
                elif tabbed and not count:
                    problem = (f"line with an empty count field (expected 'word<TAB>count' "
                               f"or a word alone): {line[:60]!r}")
                elif on_missing_count is not None and any(ch.isspace() for ch in word):
                    problem = (f"user word that can never match: whitespace in it only "
                               f"separates words: {word[:60]!r}")
                elif not count:
                    if on_missing_count is not None:
                        if word not in freq:
                            freq[word] = None
                    else:
                        _add(freq, word, 1, path, lineno)
                elif count.isdigit() and count.isascii():
                    _add(freq, word, int(count), path, lineno)
                elif count[:1] == "-" and count[1:].isdigit() and count.isascii():
                    problem = f"line with a negative count: {line[:60]!r}"
                elif on_missing_count is not None and not tabbed:
                    problem = (f"user word that can never match (whitespace in it only separates "
                               f"words), or a count that is not a non-negative integer: "
                               f"{line[:60]!r}")
                else:
                    problem = (f"line whose count is not a non-negative integer "
                               f"(expected 'word<TAB>count' or a word alone): {line[:60]!r}")
            if problem is not None:
                malformed += 1
                if malformed <= MALFORMED_LINES_SHOWN:
                    warn(f"{path}:{lineno}: skipped {problem}")
    if malformed > MALFORMED_LINES_SHOWN:
        warn(f"{path}: skipped {malformed - MALFORMED_LINES_SHOWN:,} more malformed lines "
             f"({malformed:,} in all)")
    return freq


# A list of the plain form that nearly every list has: comment lines first,
# then lines of a word without whitespace, a tab, and a count that no sum of
# such counts can take past MAX_COUNT. Checked whole, without a group, so
# that the words and counts are then one split of the text.
_HEADER = re.compile(r"(?:#[^\n]*\n)*")
_PLAIN_BODY = re.compile(r"(?:[^\s#]\S*\t[0-9]{1,15}\r?\n)*(?:[^\s#]\S*\t[0-9]{1,15}\r?)?")
# The same line by line, for a list with comments or empty lines further on.
# At most one match a line.
_PLAIN_LINE = re.compile(r"^([^\s#]\S*)\t([0-9]{1,15})\r?$", re.MULTILINE)
_COMMENT_LINE = re.compile(r"^#", re.MULTILINE)
_EMPTY_LINE = re.compile(r"^$", re.MULTILINE)


def _read_plain_list(data):
    """The dict of a list whose every line is a comment, empty or plain; None for any other list.

    The same dict as the line by line reading gives such a list, in a few
    passes over its text; any other list (a word alone, a line with more
    columns, a word listed twice, bytes that are not UTF-8) is left to that
    reading, which reports what it skips.
    """
    try:
        text = data.decode("utf-8").lstrip("\ufeff")
    except UnicodeDecodeError:
        return None
    body = text[_HEADER.match(text).end():]
    if _PLAIN_BODY.fullmatch(body) is not None:
        # Every line is word, tab, count: whitespace splits it into exactly those.
        fields = body.split()
        freq = dict(zip(fields[0::2], map(int, fields[1::2])))
        return freq if 2 * len(freq) == len(fields) else None
    pairs = _PLAIN_LINE.findall(text)
    lines = text.count("\n") + 1  # as many as text.split("\n") gives
    others = len(_COMMENT_LINE.findall(text)) + len(_EMPTY_LINE.findall(text))
    if len(pairs) != lines - others:
        return None
    freq = {word: int(count) for word, count in pairs}
    return freq if len(freq) == len(pairs) else None


def _add(freq, word, count, path, lineno):
    before = freq.get(word) or 0
    total = before + count
    if total > MAX_COUNT:
        if count > MAX_COUNT:
            warn(f"{path}:{lineno}: the count {count} of {word!r} is more than a word can have; "
                 f"capped at {MAX_COUNT}")
        else:
            warn(f"{path}:{lineno}: the counts of {word!r} add up past what a word can have; "
                 f"capped at {MAX_COUNT}")
        total = MAX_COUNT
    freq[word] = total


def has_counts(freq):
    """Whether the counts tell words apart: False for a plain list, where every word counts alike."""
    return len(set(freq.values())) > 1


def whole_word_count(word, freq, total):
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


def add_user_words(freq, *user_lists):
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
    given = {}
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


def load_user_list(path):
    """A user word list from `path`: counts as given, None for a word alone."""
    return read_word_list(path, on_missing_count=True)
