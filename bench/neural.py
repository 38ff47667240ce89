"""Two-fold cross-validation of the neural tier on the SIGHAN AS and CityU gold.

Each gold text's lines are dealt into two halves (odd and even lines, as
bench/cross_validate.py deals them); the neural model is fine-tuned on one
half (`tessera-segment train --neural`, its held-out slice taken from that
half) and scored on the other, then the halves swap. Beside it: the native
model trained on the gold half alone, and the native model distilled from
the neural one (`train --teacher`, the raw text being lines of
fresh/fresh.txt: the other set's test text, which fresh.txt holds, and its
first --raw-lines other lines, never a line of the scored set's text; see
sighan_sets.raw_lines). Per row: F, OOV recall (against the training half's words),
training time, and decoding speed in characters per second (in-process,
with the model already loaded), with the cores used.

    TESSERA_SIGHAN=/work/shared/data/sighan2005 python bench/neural.py \\
        --threads 8 [--sets AS CityU] [--folds 1 2] [--epochs 4] [--layers N] \\
        [--raw-lines 20000] [--also-scored-text] [--no-native] [--keep DIR [--reuse]]

--also-scored-text adds a row per fold: the native model distilled with the
scored half's own text added to the raw text, as fresh.txt taken whole would
add it. That shows how far the tagger follows the teacher on text the
teacher has labelled; it is not a score for new text.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import sighan_sets
from tessera_segment.evaluate import Scores

COMMAND = [sys.executable, "-m", "tessera_segment"]
FRESH = Path(os.environ.get("TESSERA_FRESH", "/work/shared/data/fresh/fresh.txt"))


def score(out_lines, gold_lines, known):
    scores = Scores(known)
    for number, (words, gold) in enumerate(zip(out_lines, gold_lines), 1):
        scores.add_line(number, words, gold)
    p = scores.correct / scores.segmented
    r = scores.correct / scores.gold
    return 2 * p * r / (p + r), scores.oov_found / max(1, scores.oov)


def run(argv, **kw):
    started = time.monotonic()
    subprocess.run(argv, check=True, **kw)
    return time.monotonic() - started


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sets", nargs="+", default=["AS", "CityU"])
    parser.add_argument("--folds", nargs="+", type=int, default=[1, 2])
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--epochs", type=int, default=4)
    parser.add_argument("--layers", type=int, default=None)
    parser.add_argument("--base-model", default=None)
    parser.add_argument("--raw-lines", type=int, default=20000,
                        help="lines of fresh.txt for the teacher besides the other set's text "
                             "(0: no distilled row)")
    parser.add_argument("--also-scored-text", action="store_true",
                        help="a row distilled with the scored half's text as raw text too")
    parser.add_argument("--no-native", action="store_true")
    parser.add_argument("--native-options", default=None,
                        help="options of the native models' decoding (default: --hmm, or none "
                             "where the folder has a tagger)")
    parser.add_argument("--keep", metavar="DIR", help="keep the models under DIR")
    parser.add_argument("--reuse", action="store_true",
                        help="with --keep: a neural model already there is used as it is (its "
                             "training time is its manifest's)")
    args = parser.parse_args()

    from tessera_segment.neural.segmenter import load_neural

    rows = []
    with tempfile.TemporaryDirectory(prefix="tessera-neural-") as tmp:
        work = Path(args.keep or tmp)
        work.mkdir(parents=True, exist_ok=True)
        for name in args.sets:
            _, gold, _ = sighan_sets.files(name)
            lines = sighan_sets.lines(gold)
            halves = [lines[0::2], lines[1::2]]
            for fold in args.folds:
                train_half, test_half = halves[fold - 1], halves[2 - fold]
                gold_file = work / f"{name}-{fold}.gold"
                gold_file.write_text("\n".join(train_half) + "\n", encoding="utf-8")
                test_gold = [line.split() for line in test_half]
                test_text = ["".join(words) for words in test_gold]
                text_file = work / f"{name}-{fold}.txt"
                text_file.write_text("\n".join(test_text) + "\n", encoding="utf-8")
                chars = sum(map(len, test_text))
                known = frozenset(word for line in train_half for word in line.split())
                model = work / f"{name}-{fold}.neural{'-' + str(args.layers) if args.layers else ''}"
                extra = ["--epochs", str(args.epochs), "--jobs", str(args.threads)]
                if args.layers:
                    extra += ["--layers", str(args.layers)]
                if args.base_model:
                    extra += ["--base-model", args.base_model]
                if args.reuse and (model / "manifest.json").is_file():
                    seconds = json.loads((model / "manifest.json").read_text(
                        encoding="utf-8"))["training_seconds"]
                else:
                    seconds = run([*COMMAND, "train", "--neural", *extra, str(gold_file),
                                   "-o", str(model)])
                segmenter = load_neural(str(model), threads=args.threads)
                segmenter.segment_lines(test_text[:64])  # the runtime's first call sets itself up
                started = time.monotonic()
                out = segmenter.segment_lines(test_text)
                decode = time.monotonic() - started
                f, oov = score(out, test_gold, known)
                manifest = (model / "manifest.json").read_text(encoding="utf-8")
                onnx = "int8" if '"onnx": "int8"' in manifest else "fp32"
                rows.append((name, fold, f"neural ({onnx})", f, oov, seconds, chars / decode))
                print(rows[-1], flush=True)
                if args.no_native:
                    continue
                native = work / f"{name}-{fold}.native"
                seconds = run([*COMMAND, "train", "-q", str(gold_file), "-o", str(native)])
                f, oov, speed = native_scores(native, text_file, test_gold, known,
                                               args.native_options)
                rows.append((name, fold, "native, gold only", f, oov, seconds, speed))
                print(rows[-1], flush=True)
                if args.raw_lines:
                    raw = work / f"raw-{name}-{args.raw_lines}.txt"
                    if not raw.exists():
                        taken = sighan_sets.raw_lines(FRESH, args.raw_lines, name)
                        raw.write_text("\n".join(taken) + "\n", encoding="utf-8")
                    distilled = work / f"{name}-{fold}.distilled"
                    seconds = run([*COMMAND, "train", "-q", "--teacher", str(model), "--raw",
                                   str(raw), "--jobs", str(args.threads), str(gold_file),
                                   "-o", str(distilled)])
                    f, oov, speed = native_scores(distilled, text_file, test_gold, known,
                                                   args.native_options)
                    rows.append((name, fold, "native, distilled", f, oov, seconds, speed))
                    print(rows[-1], flush=True)
                if args.raw_lines and args.also_scored_text:
                    taught_on_test = work / f"{name}-{fold}.distilled-on-test"
                    seconds = run([*COMMAND, "train", "-q", "--teacher", str(model), "--raw",
                                   str(raw), "--raw", str(text_file), "--jobs", str(args.threads),
                                   str(gold_file), "-o", str(taught_on_test)])
                    f, oov, speed = native_scores(taught_on_test, text_file, test_gold, known,
                                                   args.native_options)
                    rows.append((name, fold, "native, distilled, the scored text taught too", f, oov,
                                 seconds, speed))
                    print(rows[-1], flush=True)

    print(f"\ncores: {args.threads} threads of {os.cpu_count()} ({platform_cpu()})")
    print("| set | fold | model | F | OOV recall | training s | decoding chars/s |")
    print("|---|---:|---|---:|---:|---:|---:|")
    for name, fold, label, f, oov, seconds, speed in rows:
        print(f"| {name} | {fold} | {label} | {f:.4f} | {oov:.4f} | {seconds:.0f} | {speed:,.0f} |")
    return 0


def native_scores(model, text_file, test_gold, known, options=None):
    """(F, OOV recall, chars/s) of the native model folder: F through the command, with its
    tagger where it has one, else its list and HMM (--hmm); chars/s in-process, as for the
    neural model, with the model already loaded (the best of five runs over the test text)."""
    from tessera_segment import load

    if options is None:
        options = "" if (model / "tagger.bin").exists() else "--hmm"
    out = subprocess.run([*COMMAND, "-q", "--model", str(model), *options.split(),
                          str(text_file)],
                         check=True, capture_output=True, text=True).stdout
    out_lines = [line.split() for line in out.split("\n")[:len(test_gold)]]
    f, oov = score(out_lines, test_gold, known)
    segmenter = load(model=str(model), hmm="--hmm" in options.split(),
                     tagger=False if "--no-tagger" in options.split() else None)
    text = text_file.read_text(encoding="utf-8")
    seconds = min(timed(segmenter.segment_text, text) for _ in range(5))
    chars = sum(len(w) for words in test_gold for w in words)
    return f, oov, chars / seconds


def timed(function, *args):
    started = time.perf_counter()
    function(*args)
    return time.perf_counter() - started


def platform_cpu():
    try:
        for line in open("/proc/cpuinfo", encoding="utf-8"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    sys.exit(main())
