"""The engine's calls alone, and the check that reads a file through before them, on a text.

The text is cut into chunks as the command cuts it; the engine of the
bundled lists is built, and the list of both scripts with it, before any
timing, so that the figures are the calls' own (no start-up, no list read).
Then each format, with and without the HMM, segments every chunk in turn,
and check_text reads the whole file. Every figure is the median of
--repeat passes, in milliseconds, with characters per second for the calls.

    python bench/engine_calls.py ../shared/data/fresh/fresh.txt [--repeat 7] [--script simplified]
"""

from __future__ import annotations

import argparse
import statistics
import time
from pathlib import Path

from tessera_segment import lexicon, pipeline


def median_ms(passes: list[float]) -> float:
    return statistics.median(passes) * 1000


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("text", type=Path)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--script", default="simplified", choices=("simplified", "traditional"))
    args = parser.parse_args()

    with open(args.text, "rb") as handle:
        chunks = list(pipeline.read_chunks([(str(args.text), handle)]))
    characters = len(args.text.read_text(encoding="utf-8"))
    lists = lexicon.bundled(args.script)
    for hmm in (False, True):
        engine = lists.engine(hmm=hmm)
        engine.prepare()
        for fmt in pipeline.FORMATS:
            passes = []
            for _ in range(args.repeat):
                start = time.perf_counter()
                for chunk in chunks:
                    engine.segment(chunk.data, fmt, chunk.output_line, chunk.column,
                                   chunk.continues)
                passes.append(time.perf_counter() - start)
            ms = median_ms(passes)
            print(f"segment {fmt:5} {'--hmm' if hmm else '     '}  {ms:7.1f} ms  "
                  f"{characters / ms / 1000:6.1f} M chars/s  ({len(chunks)} chunks)")
    passes = []
    for _ in range(args.repeat):
        with open(args.text, "rb") as handle:
            start = time.perf_counter()
            pipeline.check_text(handle)
            passes.append(time.perf_counter() - start)
    print(f"check_text          {median_ms(passes):7.1f} ms")


if __name__ == "__main__":
    main()
