"""The character tagger against the trained list + HMM and the bundled defaults, on the SIGHAN gold texts.

Two-fold cross-validation, as bench/cross_validate.py deals it: each gold
text's odd lines train a model that segments its even lines, then the
other way round. `tessera-segment train` makes one folder per half (the
tagger beside the list and HMM); the halves' text is segmented by the
command with --model (the tagger), --model --hmm (the trained list and
HMM) and with no model (the bundled defaults), each in a subprocess, and
the output is scored here against the gold half, OOV meaning a word that
the training half lacks (the same words for the three ways). The table
gives F, OOV and IV recall (the two folds' words together), the time of
the train command (the mean of the two halves, tagger and list+HMM both,
one process, so one core) and the tagger's size beside the training text's.

Then the speed: the command segments FRESH (fresh/fresh.txt beside the
SIGHAN folder, or the file named by TESSERA_FRESH), one job, with the AS fold-1 tagger, the
same model's list + HMM, and the bundled defaults; chars/s is its
characters over the command's wall time.

    TESSERA_SIGHAN=/work/shared/data/sighan2005 python bench/tagger.py [SET ...]

SET is AS, CityU, "AS simplified", "CityU simplified" (the simplified ones
need opencc; default: all four).
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import sighan_sets
from common import SIGHAN, missing_data
from tessera_segment.evaluate import Scores

COMMAND = [sys.executable, "-m", "tessera_segment"]
# FRESH: named by TESSERA_FRESH, else the fresh/ folder beside the SIGHAN one.
FRESH = (Path(os.environ["TESSERA_FRESH"]) if os.environ.get("TESSERA_FRESH")
         else SIGHAN.parent / "fresh/fresh.txt" if SIGHAN is not None else None)
WAYS = (("tagger", ["--model", "{model}"]),
        ("list + HMM", ["--model", "{model}", "--hmm"]),
        ("bundled defaults", []))


def segment(args: list[str], text: Path, output: Path) -> float:
    """Runs the command on `text` into `output`; its wall time in seconds."""
    start = time.perf_counter()
    subprocess.run([*COMMAND, "-q", *args, str(text), "-o", str(output)], check=True)
    return time.perf_counter() - start


def score(output: Path, gold: list[list[str]], vocabulary: set[str]) -> Scores:
    """The scores of the command's output against the gold, OOV meaning not in `vocabulary`."""
    scores = Scores(vocabulary)
    lines = output.read_text(encoding="utf-8").split("\n")
    for number, (line, gold_words) in enumerate(zip(lines, gold), 1):
        scores.add_line(number, line.split(), gold_words)
    return scores


def ratios(folds: list[Scores]) -> tuple[float, float, float]:
    """F, OOV recall and IV recall over the words of all the folds."""
    def total(name: str) -> int:
        return sum(getattr(s, name) for s in folds)

    p = total("correct") / total("segmented")
    r = total("correct") / total("gold")
    return (2 * p * r / (p + r), total("oov_found") / max(total("oov"), 1),
            total("iv_found") / max(total("iv"), 1))


def cross_validate(name: str, work: Path) -> tuple[list[str], Path]:
    """The table rows of one set, and its fold-1 model folder."""
    _, gold_path, _ = sighan_sets.files(name)
    lines = sighan_sets.lines(gold_path)
    halves = [lines[0::2], lines[1::2]]
    tag = name.replace(" ", "-")
    folds = []
    train_seconds = []
    sizes = []
    for i, half in enumerate(halves):
        gold_half = work / f"{tag}-{i}.gold"
        text_half = work / f"{tag}-{i}.txt"
        gold_half.write_text("\n".join(half) + "\n", encoding="utf-8")
        text_half.write_text("\n".join("".join(line.split()) for line in half) + "\n",
                             encoding="utf-8")
        model = work / f"{tag}-{i}.model"
        start = time.perf_counter()
        subprocess.run([*COMMAND, "train", "-q", str(gold_half), "-o", str(model)], check=True)
        train_seconds.append(time.perf_counter() - start)
        sizes.append(((model / "tagger.bin").stat().st_size, gold_half.stat().st_size,
                      sum(len(line.split()) for line in half)))
        folds.append((gold_half, text_half, model, [line.split() for line in half]))
    rows = []
    for label, args in WAYS:
        scores = []
        for i in (0, 1):
            _, _, model, train_words = folds[i]
            _, text_half, _, gold = folds[1 - i]
            vocabulary = {word for words in train_words for word in words}
            output = work / f"{tag}-{i}.{label.replace(' ', '')}.out"
            segment([a.format(model=model) for a in args], text_half, output)
            scores.append(score(output, gold, vocabulary))
        f, oov, iv = ratios(scores)
        if label == "tagger":
            tagger_bytes = sum(s[0] for s in sizes) / 2
            text_bytes = sum(s[1] for s in sizes) / 2
            words = sum(s[2] for s in sizes) / 2
            seconds = sum(train_seconds) / 2
            extra = (f"{seconds:.2f} s ({seconds / words * 1e6:.0f} s per M words) | "
                     f"{tagger_bytes / 1024:,.0f} KiB ({tagger_bytes / text_bytes:.2f}x text)")
        else:
            extra = "(same train command) | -" if label == "list + HMM" else "- | -"
        rows.append(f"| {name} | {label} | {f:.4f} | {oov:.4f} | {iv:.4f} | {extra} |")
    return rows, folds[0][2]


def speed(model: Path, work: Path) -> list[str]:
    if FRESH is None or not FRESH.is_file():
        missing_data(f"{FRESH} is missing: build it with fresh/build OUT_DIR (in the shared data "
                     "folder) and set TESSERA_FRESH to OUT_DIR/fresh.txt")
    chars = len(FRESH.read_text(encoding="utf-8"))
    rows = []
    for label, args in WAYS:
        output = work / f"fresh.{label.replace(' ', '')}.out"
        best = min(segment([a.format(model=model) for a in args], FRESH, output)
                   for _ in range(3))
        rows.append(f"| {label} | {chars / best / 1e6:.2f} M chars/s | {best:.2f} s |")
    return rows


def main() -> int:
    names = sys.argv[1:] or list(sighan_sets.SETS)
    print("| set | segmented by | F | OOV recall | IV recall | train (one half) | tagger size |")
    print("|---|---|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory(prefix="tessera-tagger-") as tmp:
        work = Path(tmp)
        first_model = None
        for name in names:
            rows, model = cross_validate(name, work)
            first_model = first_model or model
            print("\n".join(rows), flush=True)
        print()
        print(f"FRESH ({FRESH.name}), one job, best of three runs of the command:")
        print()
        print("| segmented by | speed | wall time |")
        print("|---|---:|---:|")
        print("\n".join(speed(first_model, work)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
