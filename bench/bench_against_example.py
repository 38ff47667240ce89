"""The command against the example it grew from, end to end, on GIL and free-threaded builds in one run.

For each interpreter given (the one running this script first, then any
--python PATH, e.g. a free-threaded 3.13t with the module installed):

- one worker: `examples/segment.py` of commit EXAMPLE_COMMIT (taken from git
  with its word lists into a temporary folder) against `tessera-segment`,
  run in turns, best of --repeat; the speed-up is their ratio;
- the command's output against that of the command at REFERENCE_COMMIT (the
  same word rules, before the speed work), which must be byte-identical;
- --jobs N (default: 8, or the cores there are) with threads and with
  processes, for both programs; for the command's processes, the summed
  proportional set size (PSS, /proc/PID/smaps_rollup) of the parent and its
  workers at its peak, against their summed RSS (the difference is what the
  forked workers share: the PrefixDicts the parent built) and against the
  example's PSS (whose workers build a PrefixDict each);
- the choice --workers auto makes on that build.

The corpus is the SIGHAN 2005 test texts repeated to --size-mb (default 30),
under /tmp. Run from the repository's root, with the module installed in
each interpreter's environment:

    TESSERA_SIGHAN=... python bench/bench_against_example.py --python /path/to/python3.13t
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from bench_segment import build_corpus, digest, machine
from common import REPO
from tessera_segment.cli import available_cores

# The example that the installed command replaced, and the command just
# before its speed work (with the word rules it has now).
EXAMPLE_COMMIT = "624736a"
EXAMPLE_FILES = ("examples/segment.py", "examples/data/essay-top50k.txt",
                 "examples/data/essay-top50k-simplified.txt")
REFERENCE_COMMIT = "b8eee7b"


def git_files(commit: str, paths, target: Path) -> None:
    """Write `paths` as they are at `commit` under `target`."""
    for path in paths:
        data = subprocess.run(["git", "-C", str(REPO), "show", f"{commit}:{path}"],
                              check=True, capture_output=True).stdout
        out = target / path
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(data)


def git_tree(commit: str, folder: str, target: Path) -> None:
    """The folder `folder` as it is at `commit`, under `target`."""
    archive = subprocess.run(["git", "-C", str(REPO), "archive", commit, folder],
                             check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(target)], input=archive, check=True)


def pss_and_rss(pid: int) -> tuple[int, int]:
    """Summed PSS and RSS in bytes of `pid` and its children (0, 0 once it is gone)."""
    pids = [pid]
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                pids += [int(child) for child in f.read().split()]
    except OSError:
        return 0, 0
    pss = rss = 0
    for one in pids:
        try:
            with open(f"/proc/{one}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1]) * 1024
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1]) * 1024
        except OSError:
            pass
    return pss, rss


def run(command: list[str], env: dict, sample_memory: bool = False) -> tuple[float, int, int]:
    """Wall-clock seconds of one run, and its peak summed PSS and RSS when asked."""
    peak = [0, 0]
    started = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL)
    if sample_memory:
        def sample():
            while child.poll() is None:
                pss, rss = pss_and_rss(child.pid)
                if pss > peak[0]:
                    peak[:] = [pss, rss]
                time.sleep(0.05)
        sampler = threading.Thread(target=sample)
        sampler.start()
    status = child.wait()
    elapsed = time.perf_counter() - started
    if sample_memory:
        sampler.join()
    if status:
        raise SystemExit(f"failed with status {status}: {' '.join(command)}")
    return elapsed, peak[0], peak[1]


def build_kind(python: str) -> str:
    probe = ("import sys, sysconfig; print(sys.version.split()[0] + ('t' if "
             "sysconfig.get_config_var('Py_GIL_DISABLED') else ''), "
             "'GIL off' if not getattr(sys, '_is_gil_enabled', lambda: True)() else 'GIL')")
    return subprocess.run([python, "-c", probe], check=True, capture_output=True,
                          text=True).stdout.strip()


def auto_choice(python: str, env: dict) -> str:
    probe = ("from tessera_segment.cli import parse_args; "
             "print(parse_args(['--workers', 'auto', '-j', '2']).workers)")
    return subprocess.run([python, "-c", probe], env=env, check=True, capture_output=True,
                          text=True).stdout.strip()


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--python", action="append", default=[],
                        help="another interpreter with the module installed (repeatable)")
    parser.add_argument("--size-mb", type=float, default=30)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=min(8, available_cores()))
    args = parser.parse_args(argv)

    corpus = build_corpus(args.size_mb, Path(tempfile.gettempdir()))
    print(f"corpus {corpus} ({corpus.stat().st_size / 1e6:.1f} MB); {machine()}")
    with tempfile.TemporaryDirectory(prefix="tessera-vs-example-") as tmp:
        work = Path(tmp)
        git_files(EXAMPLE_COMMIT, EXAMPLE_FILES, work / "example")
        example = str(work / "example" / "examples" / "segment.py")
        (work / "reference").mkdir()
        git_tree(REFERENCE_COMMIT, "src/tessera_segment", work / "reference")
        out = str(work / "out.txt")
        reference_out = work / "reference.txt"
        # Byte code is cached, as it is for an installed command.
        environ = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
        here = dict(environ, PYTHONPATH=str(REPO / "src"))
        before = dict(environ, PYTHONPATH=str(work / "reference" / "src"))
        rows = []
        for python in [sys.executable, *args.python]:
            kind = build_kind(python)
            old = [python, example, "-q", "-o", out, str(corpus)]
            new = [python, "-m", "tessera_segment", "-q", "-o", out, str(corpus)]
            if not reference_out.exists():
                run([python, "-m", "tessera_segment", "-q", "-o", str(reference_out),
                     str(corpus)], before)
            times = {"old": [], "new": []}
            for _ in range(args.repeat):
                times["old"].append(run(old, here)[0])
                times["new"].append(run(new, here)[0])
            same = digest(Path(out)) == digest(reference_out)
            old1, new1 = min(times["old"]), min(times["new"])
            rows.append((kind, "1 worker", f"{old1:.2f}", f"{new1:.2f}", f"x{old1 / new1:.2f}",
                         "same as before the speed work" if same else "OUTPUT DIFFERS"))
            jobs = ["-j", str(args.jobs)]
            for workers in ("threads", "processes"):
                forked = workers == "processes"
                old_n, old_pss, _ = run([*old, *jobs, "--workers", workers], here, forked)
                new_n, pss, rss = run([*new, *jobs, "--workers", workers], here, forked)
                memory = (f"PSS {pss / 2**20:.0f} MiB (RSS {rss / 2**20:.0f} MiB), example's "
                          f"PSS {old_pss / 2**20:.0f} MiB" if forked else "")
                rows.append((kind, f"{args.jobs} {workers}", f"{old_n:.2f}", f"{new_n:.2f}",
                             f"x{old_n / new_n:.2f}", memory))
            rows.append((kind, "--workers auto", "", "", "", auto_choice(python, here)))
    print(f"\n| build | workers | example {EXAMPLE_COMMIT} s | tessera-segment s | speed-up | |")
    print("|---|---|---:|---:|---:|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
