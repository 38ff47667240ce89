"""Where a neural model's decoding time goes: the whole pipeline against its ONNX session alone.

The pipeline (NeuralSegmenter.segment_lines: tokens, windows, batches, the
session, the best paths) segments the text's lines once, and the batches it
hands the session are kept; then the session alone runs those same batches.
The gap between the two is what the pipeline adds around the model; the
share of padding in the batches is what the batching wastes inside it.

    python bench/neural_speed.py MODEL_DIR TEXT [--threads 8] [--lines 3000]
"""

from __future__ import annotations

import argparse
import os
import sys
import time


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("model", help="a folder of train --neural")
    parser.add_argument("text", help="UTF-8 text, one line to segment a line")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--lines", type=int, default=3000, help="the text's first N non-empty lines")
    args = parser.parse_args()

    from tessera_segment.neural.segmenter import load_neural

    with open(args.text, encoding="utf-8-sig") as handle:
        lines = [line for line in (raw.strip() for raw in handle) if line][:args.lines]
    chars = sum(map(len, lines))
    segmenter = load_neural(args.model, threads=args.threads)
    segmenter.segment_lines(lines[:64])  # the runtime's first call sets itself up

    session = segmenter._score
    batches = []

    def kept(ids, mask):
        batches.append((ids, mask))
        return session(ids, mask)

    segmenter._score = kept
    started = time.monotonic()
    segmenter.segment_lines(lines)
    pipeline = time.monotonic() - started
    started = time.monotonic()
    for ids, mask in batches:
        session(ids, mask)
    alone = time.monotonic() - started
    slots = sum(ids.size for ids, _ in batches)
    real = sum(int(mask.sum()) for _, mask in batches)
    print(f"{args.model}, {len(lines):,} lines, {chars:,} characters, {args.threads} threads "
          f"of {os.cpu_count()}, {len(batches)} batches")
    print(f"pipeline       {chars / pipeline:10,.0f} chars/s")
    print(f"session alone  {chars / alone:10,.0f} chars/s (the same batches)")
    print(f"tokens read    {real:,} for {chars:,} characters (windows' context, [CLS] and [SEP]); "
          f"padding {1 - real / slots:.1%} of the batches")
    return 0


if __name__ == "__main__":
    sys.exit(main())
