#!/usr/bin/env python3
"""Make the simplified-Chinese word list from the traditional one, with OpenCC.

    apt-get install opencc
    python examples/make_simplified_list.py    # rewrites src/tessera_segment/data/essay-top50k-simplified.txt

Run by hand when the traditional list changes; the result is committed. Each
word is converted alone (one word a line through `opencc -c t2s.json`), so a
word never borrows context from its neighbours. Several traditional words can
become one simplified word (乾/幹/干 all become 干); such a word gets the sum of
their counts and stands where the first of them stood. The output keeps the
input's order otherwise, so a rerun with the same OpenCC data gives the same
bytes.
"""

import argparse
import subprocess
import sys
from pathlib import Path

DATA = Path(__file__).resolve().parent.parent / "src" / "tessera_segment" / "data"
SOURCE = DATA / "essay-top50k.txt"
TARGET = DATA / "essay-top50k-simplified.txt"

HEADER = (
    "# The words of essay-top50k.txt converted to simplified Chinese by OpenCC (t2s.json), "
    "word<TAB>weight; words that became equal have the sum of their weights.\n"
    "# LGPL-3, derived work: see NOTICE, copyright and COPYING.LGPL-3 in this folder.\n"
)


def read_entries(path):
    entries = []
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            if line.startswith("#") or not line.strip():
                continue
            word, count = line.rstrip("\n").split("\t")[:2]
            entries.append((word, int(count)))
    return entries


def convert(words, opencc):
    text = "".join(word + "\n" for word in words)
    result = subprocess.run([opencc, "-c", "t2s.json"], input=text.encode("utf-8"),
                            capture_output=True, check=True)
    converted = result.stdout.decode("utf-8").split("\n")
    if converted and converted[-1] == "":
        converted.pop()
    if len(converted) != len(words):
        raise SystemExit(f"opencc returned {len(converted)} lines for {len(words)} words")
    return converted


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", type=Path, default=SOURCE)
    parser.add_argument("--output", type=Path, default=TARGET)
    parser.add_argument("--opencc", default="opencc", help="the opencc program (default: opencc)")
    args = parser.parse_args(argv)

    entries = read_entries(args.source)
    simplified = convert([word for word, _ in entries], args.opencc)
    merged = {}  # insertion order: where each simplified word first appeared
    for (_, count), word in zip(entries, simplified):
        merged[word] = merged.get(word, 0) + count
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        out.write(HEADER)
        for word, count in merged.items():
            out.write(f"{word}\t{count}\n")
    print(f"{args.output}: {len(merged):,} words from {len(entries):,}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
