#!/usr/bin/env python3
"""Segment a corpus on a Dask cluster, partition by partition.

    python -m pip install ".[cluster]"
    python examples/cluster.py --out out corpus/*.txt                       # a local cluster
    python examples/cluster.py --scheduler tcp://HOST:8786 --out out corpus/*.txt

The corpus is read as a bag of lines; every partition builds one Segmenter
of the tessera_segment package (one PrefixDict) and segments its lines as
the tessera-segment command does, so that the output files, read in order,
hold exactly what `tessera-segment --dict WORDS corpus...` prints. The word
list is read once, on the client, and sent to every worker once; this file
is uploaded to the workers, which need nothing but the installed package.
"""

import argparse
import sys
from pathlib import Path

from tessera_segment import DEFAULT_LIST, Segmenter, bundled_list
from tessera_segment import read_word_list as load_word_list

HERE = Path(__file__).resolve().parent


def segment_partition(lines, freq):
    segmenter = Segmenter(freq)                  # one PrefixDict per partition, not per line
    return [" ".join(segmenter.segment_line(line.rstrip("\r\n").lstrip("\ufeff"))) for line in lines]


def segment_corpus(client, paths, out_dir, freq, blocksize="64MiB"):
    """Segment the text files `paths` into out_dir/0.txt, 1.txt, ... (one file per partition)."""
    import dask.bag

    client.upload_file(str(HERE / "cluster.py"))
    [shared_freq] = client.scatter([freq], broadcast=True)
    # Lines end at "\n" only, as in tessera-segment (a lone CR or U+2028 ends no line).
    lines = dask.bag.read_text([str(path) for path in paths], blocksize=blocksize, linedelimiter="\n")
    return lines.map_partitions(segment_partition, shared_freq).to_textfiles(
        str(Path(out_dir) / "*.txt"), last_endline=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Segment text files on a Dask cluster.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="UTF-8 text files")
    parser.add_argument("--out", required=True, metavar="DIR", help="folder for the output files")
    parser.add_argument("--dict", default=str(bundled_list(DEFAULT_LIST)), metavar="PATH",
                        help="word list, word<TAB>count a line (default: the bundled list)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="address of a running scheduler (default: start a local cluster)")
    parser.add_argument("--workers", type=int, default=2, metavar="N",
                        help="worker processes of the local cluster (default: 2)")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster

    freq = load_word_list(args.dict)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True))
    with client:
        written = segment_corpus(client, args.files, args.out, freq)
        if not args.scheduler:
            client.cluster.close()
    print(f"{len(written)} file(s) in {args.out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
