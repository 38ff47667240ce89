"""A plain model of what the segmenting engine must give, written to be read: no caches, no speed.

The user's words that no Han run can hold whole (a letter, digit or mark
in them) are taken out of a line first, left to right, the longest that
starts at a place and is bounded (each end an end of a token of the line,
or inside a Han run); the text between them is a line of its own. A line
falls into tokens by the tokenizer's regular expressions (the one statement
of the token rules); a Han token holding a mark of the other script is
routed by the list of both (the main list's words and counts, the words only
the other list has), any other by the main list, the user words on top of
each, through the max-probability route of the word DAG (at most twelve words considered from each start, the later one winning
a tie); with a model, runs of two or more one-character words that are no
word as a whole are decoded again by the B/M/E/S Viterbi of reference_model.
A chunk is cut at "\\n", a line's leading U+FEFF are dropped where the line
starts, and each format writes the words as the command does.
"""

import json
import math

from reference_model import HmmModel
from tessera_segment import scripts, tokenizer
from tessera_segment.hmm import path_to_words
from tessera_segment.words import add_user_words

MOST_CANDIDATES = 12


def route(freq, total, run):
    """The words of the max-probability route of `run` through the words of `freq`."""
    n = len(run)
    log_total = math.log(total)
    longest = max(map(len, freq), default=0)
    score = [0.0] * (n + 1)
    end = [0] * (n + 1)
    for i in range(n - 1, -1, -1):
        best, best_end = -3.14e100, i
        met = 0
        for j in range(i, min(n, i + longest)):
            count = freq.get(run[i:j + 1])
            if count is not None and count > 0:
                candidate = (math.log(float(count)) - log_total) + score[j + 1]
                if candidate >= best:
                    best, best_end = candidate, j
                met += 1
                if met == MOST_CANDIDATES:
                    break
        if met == 0:
            candidate = (0.0 - log_total) + score[i + 1]
            if candidate >= best:
                best, best_end = candidate, i
        score[i], end[i] = best, best_end
    words, i = [], 0
    while i < n:
        words.append(run[i:end[i] + 1])
        i = end[i] + 1
    return words


class Oracle:
    """The words of lines, from a main list, an optional list of the other script and a model."""

    def __init__(self, freq, rules=tokenizer.DEFAULT_RULES, alternate=None, model=None,
                 users=(), script="traditional"):
        self.lists = [add_user_words(freq, *users)]
        if alternate is not None:
            both = {word: count for word, count in alternate.items() if word not in freq}
            both.update(freq)
            self.lists.append(add_user_words(both, *users))
        self.marks = scripts.marks(scripts.other(script))
        self.rules = rules
        self.pattern = tokenizer.token_pattern(rules)
        self.model = HmmModel("BMES", *model) if model is not None else None
        given = {}
        for user in users:
            given.update(user)
        han_run = tokenizer.han_run_pattern(rules).fullmatch
        self.token_words = {word for word, count in given.items()
                            if (count is None or count > 0) and word and not han_run(word)
                            and not any(ch.isspace() for ch in word)}
        self.longest = max(map(len, self.token_words), default=0)

    def list_of(self, run):
        if len(self.lists) > 1 and any(ch in self.marks for ch in run):
            return self.lists[1]
        return self.lists[0]

    def is_word(self, text):
        return any((words.get(text) or 0) > 0 for words in self.lists)

    def run_words(self, run):
        freq = self.list_of(run)
        words = route(freq, sum(freq.values()), run)
        if self.model is None:
            return words
        out, singles = [], []
        for word in words + [None]:
            if word is not None and len(word) == 1:
                singles.append(word)
                continue
            text = "".join(singles)
            if len(singles) >= 2 and not self.is_word(text):
                out.extend(path_to_words(text, self.model.decode(text)[1]))
            else:
                out.extend(singles)
            singles = []
            if word is not None:
                out.append(word)
        return out

    def tokenize(self, line):
        """(word, start, end) of the words of one line."""
        if not self.token_words:
            return self.plain_tokens(line)
        ends = set()
        for match in self.pattern.finditer(line):
            if match.lastgroup == "han":
                ends.update(range(match.start(), match.end() + 1))
            else:
                ends.update(match.span())
        out, start, i = [], 0, 0
        while i < len(line):
            taken = [j for j in range(min(len(line), i + self.longest), i, -1)
                     if line[i:j] in self.token_words and i in ends and j in ends]
            if not taken:
                i += 1
                continue
            out.extend((w, start + s, start + e) for w, s, e in self.plain_tokens(line[start:i]))
            out.append((line[i:taken[0]], i, taken[0]))
            start = i = taken[0]
        out.extend((w, start + s, start + e) for w, s, e in self.plain_tokens(line[start:]))
        return out

    def plain_tokens(self, line):
        out = []
        for match in self.pattern.finditer(line):
            if match.lastgroup == "space":
                continue
            if match.lastgroup != "han":
                out.append((match.group(), match.start(), match.end()))
                continue
            start = match.start()
            for word in self.run_words(match.group()):
                out.append((word, start, start + len(word)))
                start += len(word)
        return out

    def chunk(self, text, fmt="text", first_line=1, column=0, continues=False):
        """The output of a chunk of text (a str), as the command writes it."""
        lines = text.split("\n")
        if lines[-1] == "":
            lines.pop()
        out = []
        for i, line in enumerate(lines):
            base = column if i == 0 else 0
            if i > 0 or column == 0:
                stripped = line.lstrip("\ufeff")
                base, line = len(line) - len(stripped), stripped
            words = self.tokenize(line)
            if fmt == "text":
                head = " " if i == 0 and column and words else ""
                out.append(head + " ".join(word for word, _, _ in words))
                continue
            for word, start, end in words:
                if fmt == "tsv":
                    out.append(f"{word}\t{base + start}\t{base + end}\t{first_line + i}\n")
                else:
                    out.append(json.dumps({"word": word, "start": base + start,
                                           "end": base + end, "line": first_line + i},
                                          ensure_ascii=False) + "\n")
        if fmt != "text":
            return "".join(out)
        return "\n".join(out) + ("" if continues else "\n")
