"""F on the four SIGHAN test sets with one bundled list, and with the list chosen per Han run.

The command reads both bundled lists when it picks one by the input's
script: a Han run holding more characters that only the other list has is
routed by that list. This compares the F of each set with the main list
alone and with the other list beside it (no F may fall by more than 0.002),
and shows the mixed-script line both ways.

    TESSERA_SIGHAN=... python bench/mixed_script.py
"""

from __future__ import annotations

import sys

import sighan_sets
from tessera_segment import Segmenter, bundled_list, read_word_list

MIXED = "我們在台灣用繁體字，你们在大陆用简体字"
TOLERANCE = 0.002


def main() -> int:
    lists = {script: read_word_list(bundled_list(script)) for script in ("traditional", "simplified")}
    segmenters = {}
    for script, freq in lists.items():
        other = lists["simplified" if script == "traditional" else "traditional"]
        segmenters[script] = (Segmenter(freq), Segmenter(freq, alternate=other))
    print("| test set | one list | per Han run | change |")
    print("|---|---:|---:|---:|")
    worst = 0.0
    for name in sighan_sets.SETS:
        text, gold, script = sighan_sets.files(name)
        alone, mixed = (sighan_sets.score(s.segment_line, text, gold) for s in segmenters[script])
        worst = min(worst, mixed - alone)
        print(f"| {name} | {alone:.4f} | {mixed:.4f} | {mixed - alone:+.5f} |")
    print()
    for script, (alone, mixed) in segmenters.items():
        print(f"{script} list alone:   {' '.join(alone.segment_line(MIXED))}")
        print(f"{script} list per run: {' '.join(mixed.segment_line(MIXED))}")
    verdict = "met" if worst >= -TOLERANCE else "NOT met"
    print(f"\nlargest fall {-worst:.5f} (at most {TOLERANCE}): {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
