"""Both scripts in one text: F with one bundled list and with both, and words of
one script inside sentences of the other.

1. F of the four SIGHAN test sets with the list of the set's script alone, and
   with the other bundled list beside it as `--script auto` has it (no F may
   fall by more than 0.002).
2. Words inside a sentence of the other script: the WORDS most common words of
   each bundled list that the other list lacks and that hold a character
   marking the list's script (see tessera_segment/scripts.py), each put
   between two words of a gold sentence of the other script, so that one run
   of Han characters holds both scripts. The slot lies between two words of
   Han characters inside a run that holds a mark of the sentence's own
   script. Each sentence is segmented as `--script auto` segments a text in
   the sentence's script (`Segmenter.segment_text`, the sentence's list main,
   the word's list beside it); a word is split when a cut falls inside it,
   and whole when cuts fall at both its ends and none inside. No more than 2%
   may come out split either way.

    TESSERA_SIGHAN=... python bench/mixed_script.py
"""

from __future__ import annotations

import sys

import sighan_sets
from tessera_segment import Segmenter, bundled_list, read_word_list
from tessera_segment.evaluate import read_gold
from tessera_segment.scripts import SCRIPTS, marks, other
from tessera_segment.tokenizer import HAN_RUN_CHARACTER

MIXED = "我們在台灣用繁體字，你们在大陆用简体字"
TOLERANCE = 0.002
WORDS = 2000
MOST_SPLIT = 0.02
EXAMPLES = 8
# The gold texts whose sentences take the other script's words, by script.
SENTENCES = {"traditional": ("AS", "CityU"), "simplified": ("AS simplified", "CityU simplified")}


def is_han(word: str) -> bool:
    return len(HAN_RUN_CHARACTER.findall(word)) == len(word)


def common_words(script: str, lists: dict) -> list[str]:
    """The WORDS most common words of `script`'s list that the other list lacks and that mark it."""
    own, others, chars = lists[script], lists[other(script)], marks(script)
    chosen = [word for word, _ in sorted(lists[script].items(), key=lambda item: (-item[1], item[0]))
              if len(word) > 1 and is_han(word) and word not in others
              and not chars.isdisjoint(word)]
    assert all(own[word] > 0 for word in chosen)
    return chosen[:WORDS]


def slots(script: str) -> list[tuple[list[str], int]]:
    """(gold words of a sentence, k): places between words k-1 and k that lie inside a
    Han run holding a mark of `script`, in the order of the gold texts."""
    chars = marks(script)
    found = []
    for name in SENTENCES[script]:
        _, gold, _ = sighan_sets.files(name)
        for words in read_gold(gold):
            if any(ch.isspace() for word in words for ch in word):
                continue
            han = [is_han(word) for word in words]
            for k in range(1, len(words)):
                if not (han[k - 1] and han[k]):
                    continue
                start = k - 1
                while start > 0 and han[start - 1]:
                    start -= 1
                end = k + 1
                while end < len(words) and han[end]:
                    end += 1
                if not chars.isdisjoint("".join(words[start:end])):
                    found.append((words, k))
    return found


def inserted(words: list[str], word_script: str, places: list) -> tuple[int, int, list[str]]:
    """(split, whole, examples) of `words` of `word_script` put into `places` of the other script."""
    sentence_script = other(word_script)
    segmenter = Segmenter(read_word_list(bundled_list(sentence_script)),
                          alternate=read_word_list(bundled_list(word_script)),
                          script=sentence_script)
    lines, spans = [], []
    for i, word in enumerate(words):
        sentence, k = places[i * len(places) // len(words)]
        before = "".join(sentence[:k])
        lines.append(before + word + "".join(sentence[k:]))
        spans.append((len(before), len(before) + len(word)))
    split = whole = 0
    examples = []
    for word, line, (start, end), out in zip(words, lines, spans,
                                            segmenter.segment_text("\n".join(lines)).split("\n")):
        cuts, at = {0}, 0
        for piece in out.split(" "):
            at += len(piece)
            cuts.add(at)
        assert at == len(line), (line, out)
        inside = any(start < cut < end for cut in cuts)
        split += inside
        whole += not inside and start in cuts and end in cuts
        if inside and len(examples) < EXAMPLES:
            examples.append(f"{word}: {out}")
    return split, whole, examples


def main() -> int:
    lists = {script: read_word_list(bundled_list(script)) for script in SCRIPTS}
    segmenters = {}
    for script, freq in lists.items():
        segmenters[script] = (Segmenter(freq),
                              Segmenter(freq, alternate=lists[other(script)], script=script))
    print("| test set | one list | both lists | change |")
    print("|---|---:|---:|---:|")
    worst = 0.0
    for name in sighan_sets.SETS:
        text, gold, script = sighan_sets.files(name)
        alone, mixed = (sighan_sets.score(s.segment_line, text, gold) for s in segmenters[script])
        worst = min(worst, mixed - alone)
        print(f"| {name} | {alone:.4f} | {mixed:.4f} | {mixed - alone:+.5f} |")
    print(f"\nlargest fall {-worst:.5f} (at most {TOLERANCE}): "
          f"{'met' if worst >= -TOLERANCE else 'NOT met'}\n")
    for script, (alone, mixed) in segmenters.items():
        print(f"{script} list alone: {' '.join(alone.segment_line(MIXED))}")
        print(f"{script} list and the other: {' '.join(mixed.segment_line(MIXED))}")

    print("\n| words | inside sentences of | sentences | split | whole |")
    print("|---|---|---:|---:|---:|")
    verdicts, shown = [], []
    for script in SCRIPTS:
        words = common_words(script, lists)
        places = slots(other(script))
        split, whole, examples = inserted(words, script, places)
        verdicts.append(split <= MOST_SPLIT * len(words))
        print(f"| {len(words):,} {script} | {other(script)} | {len(places):,} places | "
              f"{split:,} ({split / len(words):.1%}) | {whole:,} ({whole / len(words):.1%}) |")
        shown += [f"  {script}: {example}" for example in examples]
    print("\nsplit, for example:")
    print("\n".join(shown) or "  none")
    print(f"\nat most {MOST_SPLIT:.0%} split either way: {'met' if all(verdicts) else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
