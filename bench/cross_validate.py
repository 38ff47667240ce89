"""Two-fold cross-validation of `tessera-segment train` on the SIGHAN gold texts.

Each gold text's lines are dealt into two halves (odd and even lines); a
model is trained on one half and scored on the other (its text being the
gold with the spaces taken out), then the halves swap; the table gives both
folds' F and their mean, with the trained word list alone (--model) and with
the trained model too (--model --hmm). Everything runs through the command,
in subprocesses (the decoder's model is one per process), with files under a
temporary folder.

    TESSERA_SIGHAN=... python bench/cross_validate.py
"""

from __future__ import annotations

import re
import subprocess
import sys
import tempfile
from pathlib import Path

import sighan_sets

COMMAND = [sys.executable, "-m", "tessera_segment"]
GOLD_SETS = ("AS", "CityU")


def f_score(report: str) -> float:
    return float(re.search(r"\bF (\d\.\d+)", report).group(1))


def main() -> int:
    print("| gold text | words | fold 1 F | fold 2 F | mean F |")
    print("|---|---|---:|---:|---:|")
    with tempfile.TemporaryDirectory(prefix="tessera-cv-") as tmp:
        work = Path(tmp)
        for name in GOLD_SETS:
            _, gold, _ = sighan_sets.files(name)
            lines = sighan_sets.lines(gold)
            halves = [lines[0::2], lines[1::2]]
            paths = []
            for i, half in enumerate(halves):
                gold_half = work / f"{name}-{i}.gold"
                text_half = work / f"{name}-{i}.txt"
                gold_half.write_text("\n".join(half) + "\n", encoding="utf-8")
                text_half.write_text("\n".join("".join(line.split()) for line in half) + "\n",
                                     encoding="utf-8")
                model = work / f"{name}-{i}.model"
                subprocess.run([*COMMAND, "train", "-q", str(gold_half), "-o", str(model)], check=True)
                paths.append((gold_half, text_half, model))
            for label, extra in (("trained list", []), ("trained list + model (--hmm)", ["--hmm"])):
                folds = []
                for i in (0, 1):
                    gold_half, text_half, _ = paths[1 - i]
                    model = paths[i][2]
                    report = subprocess.run(
                        [*COMMAND, "-q", "--model", str(model), *extra, "--eval", str(gold_half),
                         str(text_half)], check=True, capture_output=True, text=True).stdout
                    folds.append(f_score(report))
                print(f"| {name} | {label} | {folds[0]:.4f} | {folds[1]:.4f} | "
                      f"{sum(folds) / 2:.4f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
