#!/usr/bin/env python3
"""Segment Chinese text into words: the tessera-segment command, run from a checkout.

    echo '今天天氣很好，我們去公園散步。' | python examples/segment.py
    python examples/segment.py --hmm --jobs 0 corpus.txt -o corpus.seg

The command itself lives in the installed package tessera_segment (install
the project first: pip install .). Using the package from Python takes a
few lines:

    from tessera_segment import load
    segmenter = load(script="simplified", user_dicts=[{"南京市": None}])
    for word, start, end in segmenter.tokenize("南京市长江大桥"):
        print(word, start, end)
"""

import sys

from tessera_segment.cli import command

if __name__ == "__main__":
    sys.exit(command(prog="segment.py"))
