"""Variants of train --teacher on one fold: how many raw lines, the gold's weight, the teacher's sure lines.

It works in the folder that `bench/neural.py --keep DIR` leaves (SET-FOLD.gold,
SET-FOLD.txt and the neural model SET-FOLD.neural[-N]). The teacher labels the
raw text once, with each line's confidence
(NeuralSegmenter.segment_lines_confidently), kept in DIR: by default the raw
lines that bench/neural.py takes from fresh/fresh.txt (the other set's test
text and the first --raw-lines other lines, never a line of the scored set's
text); with --raw-from test, the scored half's own text, which shows how much
of the teacher the tagger can take in when the raw text is the very text it
is scored on (a ceiling, not a fair score). Then, for each variant
WEIGHT:CONFIDENCE, the native model is trained on the gold WEIGHT times plus
the taught lines at least CONFIDENCE sure (as train --teacher does with its
own weight and no threshold), and scored on the other half with
`tessera-segment --eval`.

    TESSERA_SIGHAN=... python bench/neural_distil.py DIR --set AS --fold 1 \\
        [--raw-lines 20000] [--raw-from fresh|test] [--threads 8] [--variants 1:0 3:0 3:0.9]

A confidence above 1 keeps no taught line: 3:2 is the gold alone, three times.
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import sighan_sets
from neural import FRESH

COMMAND = [sys.executable, "-m", "tessera_segment"]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("keep", type=Path, help="the folder of bench/neural.py --keep")
    parser.add_argument("--set", default="AS", choices=["AS", "CityU"])
    parser.add_argument("--fold", type=int, default=1, choices=[1, 2])
    parser.add_argument("--raw-lines", type=int, default=20000)
    parser.add_argument("--raw-from", choices=["fresh", "test"], default="fresh")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--variants", nargs="+", default=["1:0", "3:0", "3:0.9"],
                        help="WEIGHT:CONFIDENCE, the gold's weight and the least confidence kept")
    args = parser.parse_args()

    from tessera_segment import evaluate, training
    from tessera_segment.neural.segmenter import load_neural

    name, fold, keep = args.set, args.fold, args.keep
    teacher = sorted(keep.glob(f"{name}-{fold}.neural*"))[0]
    if args.raw_from == "test":
        labels = keep / f"{name}-{fold}.taught-test.json"
    else:
        labels = keep / f"{name}-{fold}.taught-news-{args.raw_lines}.json"
    if not labels.exists():
        if args.raw_from == "test":
            raw = sighan_sets.lines(keep / f"{name}-{fold}.txt")
        else:
            raw = sighan_sets.raw_lines(FRESH, args.raw_lines, name)
        segmenter = load_neural(str(teacher), threads=args.threads)
        started = time.monotonic()
        taught = []
        for start in range(0, len(raw), 2048):
            taught.extend(segmenter.segment_lines_confidently(raw[start:start + 2048]))
        print(f"{teacher.name} taught {len(raw):,} lines, {sum(map(len, raw)):,} characters, in "
              f"{time.monotonic() - started:.0f} s", flush=True)
        labels.write_text(json.dumps(taught, ensure_ascii=False), encoding="utf-8")
    taught = json.loads(labels.read_text(encoding="utf-8"))
    gold = evaluate.read_gold(str(keep / f"{name}-{fold}.gold"))
    _, gold_file, _ = sighan_sets.files(name)
    test_gold = keep / f"{name}-{fold}.test-gold"
    test_gold.write_text("\n".join(sighan_sets.lines(gold_file)[2 - fold::2]) + "\n",
                         encoding="utf-8")
    what = "the scored text" if args.raw_from == "test" else f"{args.raw_lines:,} + news"
    print("| raw lines | gold weight | least confidence | lines kept | F |")
    print("|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory(prefix="tessera-distil-") as tmp:
        for number, variant in enumerate(args.variants):
            weight, confidence = int(variant.split(":")[0]), float(variant.split(":")[1])
            kept = [words for words, sure in taught if sure >= confidence]
            folder = Path(tmp) / str(number)
            training.train(gold * weight + kept).save(str(folder))
            out = subprocess.run([*COMMAND, "-q", "--model", str(folder), "--eval", str(test_gold),
                                  str(keep / f"{name}-{fold}.txt")],
                                 check=True, capture_output=True, text=True).stdout
            f = out.split(" F ")[1].split()[0]
            print(f"| {what} | {weight} | {confidence:g} | {len(kept):,} | {f} |",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
