"""Where a fine-tuning step's time goes: forward, backward (with the clipping) and the optimiser.

It builds the training pieces of a gold file as train --neural does, runs a
few of its batches (two to warm up, then --steps timed) through the base
model with the first --layers layers, and prints the characters per second
and each part's seconds, for the AdamW step fused or looped over the tensors.

    python bench/neural_train_step.py GOLD [--layers 6] [--threads 8] [--batch-size 32] [--loop]
"""

from __future__ import annotations

import argparse
import random
import sys
import time


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("gold", help="a segmented UTF-8 file (words separated by spaces)")
    parser.add_argument("--layers", type=int, default=6)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--batch-size", type=int, default=32)
    parser.add_argument("--steps", type=int, default=10)
    parser.add_argument("--loop", action="store_true", help="AdamW looped over the tensors")
    args = parser.parse_args()

    import torch

    from tessera_segment.neural import finetune
    from tessera_segment.neural.folder import CharacterTable

    torch.set_num_threads(args.threads)
    tokenizer, model = finetune.load_base(finetune.DEFAULT_BASE_MODEL, args.layers)
    characters = CharacterTable.from_vocabulary(tokenizer.get_vocab(), tokenizer.unk_token_id)
    examples = finetune._Examples(finetune.read_lines([args.gold]), characters,
                                  finetune.MAX_LENGTH - 2)
    optimizer = torch.optim.AdamW(model.parameters(), lr=5e-5, fused=not args.loop,
                                  foreach=False if args.loop else None)
    model.train()
    parts = [0.0, 0.0, 0.0]
    seen = 0
    batches = examples.batches(args.batch_size, random.Random(0))[:args.steps + 2]
    for number, batch in enumerate(batches):
        if number == 2:
            parts, seen = [0.0, 0.0, 0.0], 0
        longest = max(len(examples.pieces[i][0]) for i in batch) + 2
        ids = torch.full((len(batch), longest), tokenizer.pad_token_id, dtype=torch.long)
        mask = torch.zeros_like(ids)
        tags = torch.full_like(ids, finetune.IGNORED)
        for row, i in enumerate(batch):
            piece_ids, piece_tags = examples.pieces[i]
            n = len(piece_ids)
            ids[row, 0], ids[row, n + 1] = tokenizer.cls_token_id, tokenizer.sep_token_id
            ids[row, 1:n + 1] = torch.tensor(piece_ids)
            mask[row, :n + 2] = 1
            tags[row, 1:n + 1] = torch.tensor(piece_tags)
            seen += n
        started = time.monotonic()
        loss = model(input_ids=ids, attention_mask=mask, labels=tags).loss
        forward = time.monotonic()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        backward = time.monotonic()
        optimizer.step()
        optimizer.zero_grad(set_to_none=True)
        done = time.monotonic()
        parts[0] += forward - started
        parts[1] += backward - forward
        parts[2] += done - backward
    total = sum(parts)
    print(f"{args.layers} layers, {args.threads} threads, batches of {args.batch_size}, AdamW "
          f"{'looped' if args.loop else 'fused'}: {seen / total:,.0f} chars/s; forward "
          f"{parts[0]:.2f} s, backward {parts[1]:.2f} s, optimiser {parts[2]:.2f} s "
          f"of {total:.2f} s ({len(batches) - 2} steps)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
