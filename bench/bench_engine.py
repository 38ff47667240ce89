"""The command on its native engine, against the Python command it replaced and the 624736a example.

Whole-process figures, each the median of --repeat runs, the programs run in
turns so that a busy moment hits all of them alike:

- FRESH (--fresh PATH: the text that ../shared/data/fresh/build writes) and
  the four SIGHAN test texts repeated 17 times (TESSERA_SIGHAN), with one
  job, with --hmm, and with -j 8 as threads and as processes;
- chars/s (the input's code points over the wall time), peak RSS of the
  process and its workers (their largest, from wait4), and the cores the
  run had;
- start-up: one line, the bundled list read;
- with --adversarial-mb N: lines of N MB of "a", of "a." repeated, of Han
  with no punctuation and of digits, the time per byte against FRESH's, and
  the peak RSS.

The reference command is --reference PATH (a tessera-segment installed
from the last Python segmenter, main at 4bc6bb5, whose rules the engine
keeps, e.g. in a venv of its own); the example is taken from git at
624736a with its word lists into a temporary folder and run with this
interpreter. Every program's output on each text must be byte-identical to
the reference command's (the example's is only timed). Run from the
repository's root:

    python bench/bench_engine.py --fresh ../shared/data/fresh/fresh.txt \\
        --reference /path/to/4bc6bb5/venv/bin/tessera-segment
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_against_example import EXAMPLE_COMMIT, EXAMPLE_FILES, git_files
from bench_segment import build_corpus, digest, machine

TIME = "/usr/bin/time"  # GNU time, for the peak RSS
COMMAND = [sys.executable, "-m", "tessera_segment", "--quiet"]


def run(args: list[str], output: Path) -> tuple[float, int]:
    """(wall seconds, peak RSS in KiB of the process or its largest worker) of one run.

    GNU time reads the peak: a child forked from this process would count
    this process's pages, resident at the fork, as its own.
    """
    report = output.with_suffix(".rss")
    start = time.perf_counter()
    with open(output, "wb") as out:
        status = subprocess.run([TIME, "-f", "%M", "-o", str(report), *args], stdout=out,
                                stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{' '.join(args)} exited with {status}")
    peak = int(report.read_text().split()[-1])
    report.unlink()
    return elapsed, peak


def chars_of(path: Path) -> int:
    return len(path.read_text(encoding="utf-8"))


def measure(programs: dict[str, list[str]], text: Path, repeat: int, work: Path) -> dict:
    """Per program: (median seconds, median peak RSS KiB, output digest), run in turns."""
    times: dict[str, list[float]] = {name: [] for name in programs}
    rss: dict[str, list[int]] = {name: [] for name in programs}
    digests = {}
    for _ in range(repeat):
        for name, args in programs.items():
            out = work / f"out-{len(digests)}.txt"
            seconds, peak = run([*args, str(text)], out)
            times[name].append(seconds)
            rss[name].append(peak)
            digests[name] = digest(out)
            out.unlink()
    return {name: (statistics.median(times[name]), statistics.median(rss[name]), digests[name])
            for name in programs}


def adversarial(size_mb: float, work: Path) -> dict[str, Path]:
    size = int(size_mb * 1e6)
    pieces = {"a": b"a", "a.": b"a.", "han": "中文分詞工具大學生".encode("utf-8"), "digits": b"0123456789"}
    paths = {}
    for name, piece in pieces.items():
        path = work / f"line-{name}-{size_mb}MB.txt"
        with open(path, "wb") as out:
            block = piece * max(1, (1 << 20) // len(piece))
            written = 0
            while written < size:
                out.write(block)
                written += len(block)
            out.write(b"\n")
        paths[name] = path
    return paths


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--fresh", type=Path, required=True, help="FRESH's text")
    parser.add_argument("--reference", required=True, help="tessera-segment of the Python segmenter (4bc6bb5)")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--adversarial-mb", type=float, default=0)
    parser.add_argument("--no-example", action="store_true")
    args = parser.parse_args(argv)

    info = machine()
    print(f"# {info['cpu']}, {info['cores']} cores available, Python {info['python']}")
    with tempfile.TemporaryDirectory(prefix="bench-engine-") as folder:
        work = Path(folder)
        texts = {"FRESH": args.fresh, "SIGHAN x17": build_corpus(0, work)}
        sighan = texts["SIGHAN x17"].read_bytes()
        texts["SIGHAN x17"].write_bytes(sighan * 17)
        example = None
        if not args.no_example:
            git_files(EXAMPLE_COMMIT, EXAMPLE_FILES, work / "example")
            example = [sys.executable, str(work / "example" / EXAMPLE_FILES[0])]
        line = work / "one-line.txt"
        line.write_text("我們今天去公園散步。\n", encoding="utf-8")

        print("| text | options | program | s | M chars/s | x python | peak RSS MB | same output |")
        print("|---|---|---|---:|---:|---:|---:|---|")
        j = str(args.jobs)
        for text_name, text in texts.items():
            chars = chars_of(text)
            for options in ([], ["--hmm"], ["-j", j, "--workers", "threads"],
                            ["-j", j, "--workers", "processes"]):
                programs = {"engine": [*COMMAND, *options],
                            "python": [args.reference, "--quiet", *options]}
                if example is not None and options in ([], ["--hmm"]):
                    programs["624736a example"] = [*example, *options]
                result = measure(programs, text, args.repeat, work)
                reference = result["python"]
                for name, (seconds, peak, out) in result.items():
                    same = "" if name == "624736a example" else ("yes" if out == reference[2] else "NO")
                    print(f"| {text_name} | {' '.join(options) or '-'} | {name} | {seconds:.3f} | "
                          f"{chars / seconds / 1e6:.2f} | {reference[0] / seconds:.2f} | "
                          f"{peak / 1024:.1f} | {same} |", flush=True)
        result = measure({"engine": COMMAND, "python": [args.reference, "--quiet"]}, line,
                         args.repeat, work)
        for name, (seconds, peak, _) in result.items():
            print(f"start-up, one line: {name} {seconds * 1000:.0f} ms, {peak / 1024:.1f} MB")

        if args.adversarial_mb:
            fresh_seconds = measure({"engine": COMMAND}, args.fresh, 1, work)["engine"][0]
            per_byte = fresh_seconds / args.fresh.stat().st_size
            for name, path in adversarial(args.adversarial_mb, work).items():
                seconds, peak, _ = measure({"engine": COMMAND}, path, 1, work)["engine"]
                ratio = seconds / path.stat().st_size / per_byte
                print(f"adversarial line of {name}, {args.adversarial_mb} MB: {seconds:.2f} s, "
                      f"{ratio:.2f} x FRESH's time per byte, peak RSS {peak / 1024:.0f} MB")
                path.unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main())
