"""The tokeniser: how a line of text falls into tokens before any routing.

Each line is cut into maximal runs of Han characters and of letters/digits
(a number such as 3.14, 1,000, 50% or ３．１４ stays whole); any other
character (punctuation, symbols) is a token by itself and whitespace only
separates. Only Han runs go through the word DAG. On top of that, the token
rules of DEFAULT_RULES keep whole what every reader reads as one token:

- box_dashes: a run of ─ (U+2500, which Taiwanese text uses as a dash) is
  one token; so are runs of — (dashes) and of … (ellipses) when those
  rules are asked for (see TOKEN_RULES);
- urls: http://, https://, ftp:// or www. and what follows up to a space or
  a character that no URL holds (trailing sentence marks stay apart);
- emails: name@host.domain;
- times: 10:30 and 10:30:15 (ASCII or full-width colon);
- numerals: a run of two or more Chinese numerals (二○○一, 三百五十, with
  點 between them as in 十七點六), with the unit 年, 月, 日 or 年代 after it;
- digit_units: a number followed by such a unit, or by 十, 百, 千, 萬, 億
  (1996年, ７月, 300萬); with compound_units the unit may also be two
  magnitudes that read as one (１２３万亿, 3千萬);
- dates: 2024-03-15 (hyphens, ASCII or full-width); slash_dates, when asked
  for: 2024/03/15 and 2024.03.15;
- code_names: letters with ++ or # after them, and digits after that
  (C++, C++17, C#).

Invariants: no token holds whitespace; a character of LINE_CUT never joins
the token before or after it under any rule, so a line cut just after such a
character falls into the same tokens piece by piece as it does whole; with
no numeral run in a line, the faster pattern without the numeral rule gives
the line's tokens.
"""

from __future__ import annotations

import functools
import re
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

if TYPE_CHECKING:
    from typing import (AbstractSet, Callable, Collection, Dict, FrozenSet, Iterable, Iterator, List,
                        Match, Optional, Pattern, Set, Tuple)

    NumeralSearch = Callable[[str], Optional[Match[str]]]

# Han characters: CJK Unified Ideographs and Extension A, the compatibility
# ideographs, the supplementary-plane extensions, and the ideographic zero.
HAN_RANGES = (
    (0x3007, 0x3007),
    (0x3400, 0x4DBF),
    (0x4E00, 0x9FFF),
    (0xF900, 0xFAFF),
    (0x20000, 0x2FA1F),
    (0x30000, 0x3134F),
)
_HAN_CLASS = "".join(
    re.escape(chr(lo)) if lo == hi else f"{re.escape(chr(lo))}-{re.escape(chr(hi))}"
    for lo, hi in HAN_RANGES
)
# A number: digits (any script's, so full-width ones too), optionally in
# groups of three after commas, then decimal parts after an ASCII or
# full-width point, then a percent or per-mille sign. A full-width comma is
# left out: in Chinese text it separates list items, not thousands.
_NUMBER = (r"(?:\d{1,3}(?:,\d{3})+(?!\d)|\d+)"
           r"(?:[.\uff0e]\d+)*"
           r"[%\uff05\u2030]?")

# Chinese numerals. The white circle U+25CB stands for zero in years written
# as 二○○一 as often as the ideographic zero U+3007 does; it is taken into
# Han runs so that such a year is one run (alone, it is routed as a single
# character, the word it was before).
NUMERALS = "〇○零一二三四五六七八九十百千萬万億亿兩两"
_HAN_RUN_CLASS = _HAN_CLASS + "\u25cb"
# Two or more numerals (點 or 点 may stand between two of them: 十七點六),
# then a unit of the date. A single numeral is left to the word list: it
# starts too many ordinary words (一般, 十分, 萬一).
_NUMERAL_RUN = rf"[{NUMERALS}](?:[點点]?[{NUMERALS}])+(?:年代|[年月日])?"
# What may follow a number in the same token.
_UNIT_WORDS = ("年代", "世紀", "世纪")
_UNIT_CHARACTERS = "年月日十百千萬万億亿"
_DIGIT_UNIT = f"(?:{'|'.join(_UNIT_WORDS)}|[{_UNIT_CHARACTERS}])"
# Two magnitudes that read as one (１２３万亿, 3千萬), for compound_units: tried
# before a single unit. Not 萬千, which is 萬 and the 千 of 千瓦 (kilowatt).
_COMPOUND_UNITS = tuple(f"{low}{high}" for high in "萬万" for low in "十百千") + tuple(
    f"{low}{high}" for high in "億亿" for low in "十百千萬万")
_DIGIT_UNITS = f"(?:{'|'.join(_UNIT_WORDS + _COMPOUND_UNITS)}|[{_UNIT_CHARACTERS}])"
# A date of year, month and day: four digits, then one or two and one or two,
# separated by hyphens (dates) or by slashes or points (slash_dates, which
# the AS gold cuts at each mark: １９６０ / ８ / １１).
_DATE = r"\d{4}(?:-\d{1,2}-|\uff0d\d{1,2}\uff0d)\d{1,2}(?!\d)"
_SLASH_DATE = r"\d{4}(?:/\d{1,2}/|\.\d{1,2}\.|\uff0f\d{1,2}\uff0f)\d{1,2}(?!\d)"
# A name of letters with ++ or # after it, and digits after that: C++,
# C++17, C#, F#. Not followed by a letter or digit, so A++B is no such name.
_CODE_NAME = r"[A-Za-z]+(?:\+\+|#)[0-9]*(?![A-Za-z0-9])"

# A URL: a scheme or www., then the characters URLs are written with; it may
# not end in a mark that ends the sentence around it (a period, a comma...).
_URL = (r"(?:(?:https?|ftp)://|www\.)"
        r"[A-Za-z0-9\-._~:/?#\[\]@!$&'*+,;=%]*[A-Za-z0-9\-_~/#=&%+]")
_LABEL = r"[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?"
# An address starts only where no character of a local part comes before it:
# tried at every such character, the scan for the @ would go over the rest
# of a long run of them (2024-2024-...) again and again.
_EMAIL = rf"(?<![A-Za-z0-9._%+\-])[A-Za-z0-9][A-Za-z0-9._%+\-]*@{_LABEL}(?:\.{_LABEL})+"
_TIME = r"\d{1,2}[:\uff1a]\d{2}(?:[:\uff1a]\d{2})?(?!\d)"
_RUNS = {"dashes": "\u2014", "ellipses": "\u2026", "box_dashes": "\u2500"}

# The rules the tokeniser knows, and those it applies unless told otherwise.
# Runs of — and of … are left out of the default: the AS gold writes them as
# one word per mark (— —), and keeping them whole lowers its F, though it
# raises CityU's; so are dates with slashes or points, which the AS gold cuts
# at each mark (bench/token_rules.py measures each rule).
TOKEN_RULES = ("dashes", "ellipses", "box_dashes", "urls", "emails", "times", "numerals",
               "digit_units", "dates", "slash_dates", "code_names", "compound_units")
DEFAULT_RULES = ("box_dashes", "urls", "emails", "times", "numerals", "digit_units", "dates",
                 "code_names", "compound_units")


def token_pattern(rules: Collection[str] = DEFAULT_RULES, numerals: bool = True) -> Pattern[str]:
    """The compiled token pattern with the given rules (a subset of TOKEN_RULES).

    One match per token; the groups are tried in order, so a Han character
    never joins a letter/digit run ([^\\W_] alone would accept it as a
    letter). With numerals=False the numeral rule is left out even if asked
    for: the pattern for lines without a numeral run, where a plain Han run
    is much faster to match than one that checks for a numeral at each
    character.
    """
    unknown = set(rules) - set(TOKEN_RULES)
    if unknown:
        raise ValueError(f"unknown token rules: {', '.join(sorted(unknown))}")
    parts: List[str] = []
    if "numerals" in rules and numerals:
        parts.append(rf"(?P<numeral>{_NUMERAL_RUN})")
        parts.append(rf"(?P<han>(?:(?!{_NUMERAL_RUN})[{_HAN_RUN_CLASS}])+)")
    else:
        parts.append(rf"(?P<han>[{_HAN_RUN_CLASS if 'numerals' in rules else _HAN_CLASS}]+)")
    if "urls" in rules:
        parts.append(rf"(?P<url>{_URL})")
    if "emails" in rules:
        parts.append(rf"(?P<email>{_EMAIL})")
    if "times" in rules:
        parts.append(rf"(?P<time>{_TIME})")
    if "dates" in rules:
        parts.append(rf"(?P<date>{_DATE})")
    if "slash_dates" in rules:
        parts.append(rf"(?P<slash_date>{_SLASH_DATE})")
    if "code_names" in rules:
        parts.append(rf"(?P<code_name>{_CODE_NAME})")
    units = _DIGIT_UNITS if "compound_units" in rules else _DIGIT_UNIT
    unit = rf"(?:(?<=\d){units})?" if "digit_units" in rules else ""
    parts.append(rf"(?P<alnum>(?:{_NUMBER}|(?![{_HAN_CLASS}])[^\W\d_])+{unit})")
    parts.append(r"(?P<space>\s+)")
    for rule, mark in _RUNS.items():
        if rule in rules:
            parts.append(rf"(?P<{rule}>{mark}+)")
    parts.append(r"(?P<other>.)")
    return re.compile("|".join(parts), re.DOTALL)


def numeral_search(rules: Collection[str] = DEFAULT_RULES) -> Optional[NumeralSearch]:
    """A search function that finds a numeral run in a line, or None when the rule is off."""
    if "numerals" not in rules:
        return None
    return re.compile(_NUMERAL_RUN).search


def han_split_pattern(rules: Collection[str] = DEFAULT_RULES) -> Pattern[str]:
    """A pattern whose split() gives the text between Han runs and the runs, in turn."""
    return re.compile(f"([{_HAN_RUN_CLASS if 'numerals' in rules else _HAN_CLASS}]+)")


def han_run_pattern(rules: Collection[str] = DEFAULT_RULES) -> Pattern[str]:
    """A pattern whose fullmatch() tells a word that a Han run under `rules` may hold whole."""
    return re.compile(f"[{_HAN_RUN_CLASS if 'numerals' in rules else _HAN_CLASS}]+")


def character_class(chars: Iterable[str]) -> Optional[Pattern[str]]:
    """A compiled pattern matching any one of `chars` (None when there are none).

    re tests a class of characters of the Basic Multilingual Plane alone
    against a bitmap, but one that also holds characters beyond it against
    each of its ranges in turn (the marks of a script have a thousand
    there): so those are a class of their own, tried only at such a character.
    """
    if not chars:
        return None
    inner = "".join(re.escape(ch) for ch in sorted(ch for ch in chars if ord(ch) <= 0xFFFF))
    outer = "".join(re.escape(ch) for ch in sorted(ch for ch in chars if ord(ch) > 0xFFFF))
    parts = [f"[{inner}]"] if inner else []
    if outer:
        parts.append(f"(?=[\U00010000-\U0010ffff])[{outer}]")
    return re.compile("|".join(parts))


class TokenWords:
    """The user's words that no Han run holds whole (C++, 3D打印, U盘, AT&T), found in a line.

    The route only ever sees a Han run, so a word with a letter, digit or
    symbol in it could never come out of it. Such a word is a token of its
    own wherever it occurs whole, before every other rule: a line is scanned
    from its start, at each position the longest such word that starts
    there and is bounded is taken, and the scan goes on after it (else at
    the next position). A word is bounded where each of its two ends is an
    end of a token of the line as the token pattern cuts it, or lies within
    a Han run (which the route may cut anywhere): `AT` is not taken out of
    `ATM`, nor `C++` out of `C++17`, but `U盘` is out of `买U盘`. Linear in
    the line: one pass of the token pattern where a word occurs, and at each
    position one lookup per distinct length of the words that start with its
    character.
    """

    __slots__ = ("_words", "_lengths", "_starts")

    _words: FrozenSet[str]
    _lengths: Dict[str, List[int]]
    _starts: Pattern[str]

    def __init__(self, words: Iterable[str]) -> None:
        self._words = frozenset(words)
        lengths: Dict[str, Set[int]] = {}
        for word in self._words:
            lengths.setdefault(word[0], set()).add(len(word))
        self._lengths = {first: sorted(found, reverse=True) for first, found in lengths.items()}
        # Made only of a set with words in it (a caller with none has no TokenWords), so never None
        self._starts = character_class(lengths)  # type: ignore[assignment]

    def for_thread(self, number: int) -> TokenWords:
        """A copy with a compiled pattern of its own, for worker thread `number` (see
        Segmenter.for_thread); the words themselves are shared."""
        twin = TokenWords.__new__(TokenWords)
        twin._words, twin._lengths = self._words, self._lengths
        twin._starts = re.compile(f"{self._starts.pattern}(?#thread {number})")
        return twin

    def search(self, text: str) -> bool:
        """Whether `text` holds a character that starts one of the words (a quick test first)."""
        return self._starts.search(text) is not None

    def find(self, line: str, pattern: Pattern[str]) -> List[Tuple[int, int]]:
        """The (start, end) of each word taken in `line`, in order; `pattern` is the
        token pattern that the line's tokens come from."""
        spans = []
        search = self._starts.search
        words, lengths = self._words, self._lengths
        ends: Optional[bytearray] = None  # ends[i]: whether a token may end or start at i; made when first needed
        n = len(line)
        match = search(line)
        while match is not None:
            i = match.start()
            for length in lengths[line[i]]:
                j = i + length
                if j <= n and line[i:j] in words:
                    if ends is None:
                        ends = token_ends(line, pattern)
                    if ends[i] and ends[j]:
                        spans.append((i, j))
                        break
            else:
                j = i + 1
            match = search(line, j)
        return spans


def token_ends(line: str, pattern: Pattern[str]) -> bytearray:
    """A bytearray of len(line) + 1: 1 where a token of `line` under `pattern` starts or
    ends, and at every place within a Han run."""
    ends = bytearray(len(line) + 1)
    for match in pattern.finditer(line):
        start, end = match.span()
        if match.lastgroup == "han":
            ends[start:end + 1] = b"\x01" * (end + 1 - start)
        else:
            ends[start] = ends[end] = 1
    return ends


def han_run_character() -> Pattern[str]:
    """A character that a Han run may hold (under any rules); made when asked for, since
    compiling its ranges is a good part of this module's import."""
    return re.compile(f"[{_HAN_RUN_CLASS}]")


# The first characters of the units that may follow a number in its token.
UNIT_STARTS = "".join(sorted({word[0] for word in _UNIT_WORDS} | set(_UNIT_CHARACTERS)))
# A token whose last character is a digit, after which a unit may come.
ENDS_IN_DIGIT = re.compile(r"\d\Z")
# Byte-order marks at the start of a line, which the line drops.
LINE_BOMS = re.compile("^\ufeff+", re.MULTILINE)

@functools.lru_cache(maxsize=None)
def _default_patterns() -> Tuple[Pattern[str], Pattern[str], NumeralSearch]:
    # Compiled when tokens() is first called, not at import: the command
    # never needs them (its engine has its own scanner).
    # The default rules hold the numeral rule, so numeral_search() is never None here.
    return token_pattern(numerals=False), token_pattern(), numeral_search()  # type: ignore[return-value]


# Where a long line may be cut into pieces: just after whitespace or after a
# sentence or clause mark of Chinese text. Each of these is a token of its
# own (or is dropped, as whitespace is) under every rule above, so the tokens
# on both sides of the cut are those of the whole line. Marks that a token
# rule could take into a run (the ASCII ones, the full-width colon of a time,
# dashes and ellipses that run together) are left out on purpose.
LINE_CUT = re.compile(r"[\s，。、；！？「」『』（）《》〈〉【】]")


def tokens(line: str) -> Iterator[Tuple[str, str, int]]:
    """Yield (kind, text, start) for every token of `line`.

    kind is han, alnum, space or other, or the name of the token rule that
    made it: numeral, url, email, time, date, slash_date, code_name, dashes,
    ellipses or box_dashes.
    """
    token, token_numerals, has_numeral_run = _default_patterns()
    pattern = token_numerals if has_numeral_run(line) else token
    for match in pattern.finditer(line):
        # Every alternative of the pattern is a named group, so lastgroup is never None.
        yield match.lastgroup, match.group(), match.start()  # type: ignore[misc]



def last_cut(text: str, lowest: int = 0) -> int:

    """The position just after the last LINE_CUT character of text[lowest:], or -1 if none."""
    # Searched from the end in growing windows: in ordinary text a mark is
    # only a few characters back, and the whole piece is rarely read.
    size = 256
    high = len(text)
    while True:
        low = max(lowest, high - size)
        found = -1
        for found in (m.end() for m in LINE_CUT.finditer(text, low, high)):
            pass
        if found >= 0:
            return found
        if low == lowest:
            return -1
        high = low
        size *= 8
