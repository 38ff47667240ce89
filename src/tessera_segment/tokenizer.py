"""The tokeniser: how a line of text falls into runs before any routing.

Each line is cut into maximal runs of Han characters and of letters/digits
(a number such as 3.14, 1,000, 50% or ３．１４ stays whole); any other
character (punctuation, symbols) is a token by itself and whitespace only
separates. Only Han runs go through the word DAG.

Invariants: no token holds whitespace, and a character of LINE_CUT never
joins the token before or after it, so a line cut just after such a character
falls into the same tokens piece by piece as it does whole.
"""

import re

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
# One match per token. The groups are tried in order, so a Han character
# never joins a letter/digit run ([^\W_] alone would accept it as a letter).
_TOKEN = re.compile(
    rf"(?P<han>[{_HAN_CLASS}]+)"
    rf"|(?P<alnum>(?:{_NUMBER}|(?![{_HAN_CLASS}])[^\W\d_])+)"
    r"|(?P<space>\s+)"
    r"|(?P<other>.)",
    re.DOTALL,
)

# Where a long line may be cut into pieces: just after whitespace or after a
# sentence or clause mark of Chinese text. Each of these is a token of its
# own (or is dropped, as whitespace is) under every rule above, so the tokens
# on both sides of the cut are those of the whole line. Marks that a token
# rule could take into a run (the ASCII ones, the full-width colon of a time,
# dashes and ellipses that run together) are left out on purpose.
LINE_CUT = re.compile(r"[\s，。、；！？「」『』（）《》〈〉【】]")


def tokens(line):
    """Yield (kind, text, start) for every token of `line`; kind is han, alnum, space or other."""
    for match in _TOKEN.finditer(line):
        yield match.lastgroup, match.group(), match.start()


def last_cut(text, lowest=0):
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
