"""One picture of the module's speed: the benchmark report.

Runs the benchmark scripts beside this file and plots what they measure:

1. route throughput (characters per second) of PrefixDict.get_dag_and_calc
   and _get_DAG_and_calc against the pure-Python route and the C-loop floor
   of the dictionary route (bench_route.py, bench_dict_route.py);
2. Viterbi throughput of _viterbi against the pure-Python decoding and the
   kernel alone (bench_viterbi.py), and the module/kernel time ratios that
   the scripts print (printed as a table, not plotted);
3. cost per character against sentence length, for the three routes and two
   decoders, on one sentence of 10 to 100,000 characters (measured here);
4. end-to-end throughput (MB/s) of examples/segment.py for --jobs 1, 2, 4,
   ... cores, with and without --hmm (bench_segment.py).

    pip install '.[bench]'
    python bench/report.py --out bench/report.png
    python bench/report.py --from-json figures.json --out report.png   # re-plot only

It prints the tables it plots, as Markdown. Matplotlib is needed only here
(the optional `bench` extra); nothing in the module depends on it.
"""

from __future__ import annotations

import argparse
import json
import math
import re
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

# Sentence lengths of the cost-per-character sweep.
SWEEP_LENGTHS = (10, 100, 1_000, 10_000, 100_000)
# Each point is timed for at least this long, so short sentences are timed
# over many calls and no point is a single noisy call.
SWEEP_MIN_SECONDS = 0.25

# The throughput scripts print tables for people, not for programs; these
# are the lines read from them. bench_route.py: "route throughput (chars/s)"
# followed by the PrefixDict and the pure-Python figure; bench_dict_route.py
# and bench_viterbi.py: one line per implementation, its name, two or more
# spaces, then characters per second ("_viterbi      8,589,448      1.13").
_NUMBER = r"\d{1,3}(?:,\d{3})+|\d+"
_ROUTE_ROW = re.compile(rf"^route throughput \(chars/s\)\s+(?P<native>{_NUMBER})\s+(?P<python>{_NUMBER})")
# The memory rows of bench_route.py's table: what the build keeps and its peak.
_KEPT_ROW = re.compile(r"^RSS added, fresh process \(MB\)\s+(?P<native>[\d.]+)\s+(?P<python>[\d.]+)")
_PEAK_ROW = re.compile(r"^\s+peak during the build \(MB\)\s+(?P<native>[\d.]+)\s+(?P<python>[\d.]+)")
_RESULT_LINE = re.compile(rf"^(?P<name>\S.*?)\s{{2,}}(?P<rate>{_NUMBER})(?:\s|$)")
# The ratios of the module's time to its no-interpreter kernel's, to that
# kernel plus the call floor of a result of the same size, or, for the
# dictionary route, to its C-loop floor: "module / kernel time (...): 1.46x".
_RATIO_LINE = re.compile(r"^module / (?P<what>kernel|floor|\(kernel \+ call floor\)) time(?: \((?P<data>[^)]*)\))?: (?P<ratio>[\d.]+)x")


# ---------------------------------------------------------------------------
# Measuring

def run_script(name: str, *args: str) -> str:
    """Stdout of a benchmark script beside this file, run by this interpreter."""
    done = subprocess.run([sys.executable, str(HERE / name), *args],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{name} failed:\n{done.stderr}")
    return done.stdout


def _number(text: str) -> float:
    return float(text.replace(",", ""))


def trie_route_throughputs(output: str) -> dict[str, float]:
    """{implementation: characters per second} from bench_route.py's table."""
    for line in output.splitlines():
        match = _ROUTE_ROW.match(line)
        if match:
            return {"PrefixDict.get_dag_and_calc": _number(match["native"]),
                    "pure Python": _number(match["python"])}
    raise SystemExit("bench_route.py printed no 'route throughput (chars/s)' line; "
                     "report.py must be taught its new format")


def build_memory(output: str) -> dict[str, dict[str, float]]:
    """{"kept" | "peak": {implementation: MB}} from bench_route.py's table."""
    found = {}
    for key, pattern in (("kept", _KEPT_ROW), ("peak", _PEAK_ROW)):
        for line in output.splitlines():
            match = pattern.match(line)
            if match:
                found[key] = {"PrefixDict": _number(match["native"]),
                              "pure Python": _number(match["python"])}
                break
        else:
            raise SystemExit("bench_route.py printed no memory rows that report.py can read; "
                             "it must be taught the new format")
    return found


def named_throughputs(name: str, output: str) -> dict[str, float]:
    """{implementation: characters per second} from a one-line-per-decoder table."""
    rates = {}
    for line in output.splitlines():
        match = _RESULT_LINE.match(line)
        if match and not line.startswith(("runs:", "ratio")):
            rates.setdefault(match["name"].strip(), _number(match["rate"]))
    if len(rates) < 2:
        raise SystemExit(f"{name} printed no table of characters per second that "
                         "report.py can read; it must be taught the new format")
    return rates


def ratios(name: str, output: str) -> dict[str, float]:
    """{"<script>: module / kernel (data)": ratio} from a script's ratio lines."""
    found = {}
    for line in output.splitlines():
        match = _RATIO_LINE.match(line)
        if match:
            data = f" ({match['data']})" if match["data"] else ""
            found[f"{name}: module / {match['what']}{data}"] = float(match["ratio"])
    return found


def seconds_per_call(fn, sentence: str) -> float:
    calls = 0
    started = time.perf_counter()
    elapsed = 0.0
    while elapsed < SWEEP_MIN_SECONDS:
        fn(sentence)
        calls += 1
        elapsed = time.perf_counter() - started
    return elapsed / calls


def length_sweep() -> dict[str, list[list[float]]]:
    """{implementation: [[length, nanoseconds per character], ...]}."""
    import tessera_next_forge as tnf

    from bmes_model import STATES, essay_model
    from common import ESSAY, load_word_counts, sighan_runs
    from pure_route import build_prefix_dict, route_of
    from pure_viterbi import viterbi as pure_viterbi

    counts = load_word_counts(ESSAY)
    total = float(sum(counts.values()))
    prefix_dict = build_prefix_dict(counts)
    log_total = math.log(total)
    model = essay_model()
    text = "".join(sighan_runs())
    while len(text) < max(SWEEP_LENGTHS):
        text += text

    contenders = {}
    contenders["PrefixDict.get_dag_and_calc"] = tnf.PrefixDict(counts, total).get_dag_and_calc
    contenders["_get_DAG_and_calc"] = lambda s: tnf._get_DAG_and_calc(prefix_dict, s, [], total)
    contenders["pure Python route"] = lambda s: route_of(s, prefix_dict, log_total)
    contenders["_viterbi"] = lambda s: tnf._viterbi(s, STATES, *model)
    contenders["pure Python Viterbi"] = lambda s: pure_viterbi(s, STATES, *model)

    sweep = {}
    for name, fn in contenders.items():
        fn(text[:10])  # the first _viterbi call converts the model; keep it out of the timing
        sweep[name] = [[n, seconds_per_call(fn, text[:n]) / n * 1e9] for n in SWEEP_LENGTHS]
        print(f"  swept {name}", file=sys.stderr)
    return sweep


def measure(args) -> dict:
    figures = {}
    print("running bench_route.py, bench_dict_route.py, bench_viterbi.py ...", file=sys.stderr)
    route_output = run_script("bench_route.py")
    route = trie_route_throughputs(route_output)
    dict_output = run_script("bench_dict_route.py")
    for name, rate in named_throughputs("bench_dict_route.py", dict_output).items():
        route.setdefault(name, rate)  # both scripts time the same pure-Python route
    figures["route"] = route
    figures["build_memory"] = build_memory(route_output)
    viterbi_output = run_script("bench_viterbi.py")
    figures["viterbi"] = named_throughputs("bench_viterbi.py", viterbi_output)
    figures["ratios"] = {**ratios("PrefixDict", route_output), **ratios("_viterbi", viterbi_output),
                         **ratios("_get_DAG_and_calc", dict_output)}
    print("sweeping sentence lengths ...", file=sys.stderr)
    figures["sweep"] = length_sweep()
    print("running bench_segment.py ...", file=sys.stderr)
    segment_args = ["--json", "--size-mb", str(args.size_mb), "--repeat", str(args.segment_repeat)]
    figures["segment"] = json.loads(run_script("bench_segment.py", *segment_args))
    return figures


# ---------------------------------------------------------------------------
# Reporting

def markdown_tables(figures: dict) -> str:
    lines = []
    for key, title in (("route", "Route"), ("viterbi", "Viterbi")):
        rates = figures[key]
        slowest = min(rates.values())
        lines += [f"| {title} | characters/s | vs slowest |", "|---|---:|---:|"]
        lines += [f"| {name} | {rate:,.0f} | {rate / slowest:.1f}x |" for name, rate in rates.items()]
        lines.append("")
    if figures.get("build_memory"):
        memory = figures["build_memory"]
        lines += ["| prefix dict build, fresh process | kept (MB) | peak (MB) | peak / kept |",
                  "|---|---:|---:|---:|"]
        for name in memory["kept"]:
            kept, peak = memory["kept"][name], memory["peak"][name]
            lines.append(f"| {name} | {kept:.1f} | {peak:.1f} | {peak / kept:.2f}x |")
        lines.append("")
    if figures.get("ratios"):
        lines += ["| time ratio, same data, same process | ratio |", "|---|---:|"]
        lines += [f"| {name} | {ratio:.2f}x |" for name, ratio in figures["ratios"].items()]
        lines.append("")
    sweep = figures["sweep"]
    lines.append("| ns per character at length | " + " | ".join(f"{n:,}" for n, _ in next(iter(sweep.values()))) + " |")
    lines.append("|---|" + "---:|" * len(next(iter(sweep.values()))))
    lines += [f"| {name} | " + " | ".join(f"{ns:,.0f}" for _, ns in points) + " |"
              for name, points in sweep.items()]
    lines.append("")
    segment = figures["segment"]
    m = segment["machine"]
    lines.append(f"examples/segment.py, {segment['corpus_mb']:.1f} MB, {segment['dict']} dictionary:")
    lines.append("")
    lines += ["| mode | --jobs | seconds | MB/s | speed-up |", "|---|---:|---:|---:|---:|"]
    base = {}
    for row in segment["rows"]:
        if row["jobs"] == 1:
            base[row["mode"]] = row["mb_per_s"]
        speedup = row["mb_per_s"] / base[row["mode"]] if row["mode"] in base else float("nan")
        lines.append(f"| {row['mode']} | {row['jobs']} | {row['seconds']:.2f} | "
                     f"{row['mb_per_s']:.2f} | {speedup:.2f}x |")
    lines.append("")
    lines.append(f"Machine: {m['cpu']}, {m['cores']} cores, {m['system']}, Python {m['python']}.")
    return "\n".join(lines)


# One colour per implementation across the panels; native blue and red,
# pure Python in muted tones, and dashed where it is a line.
_COLOURS = {
    "PrefixDict.get_dag_and_calc": "tab:blue",
    "_get_DAG_and_calc": "tab:cyan",
    "_viterbi": "tab:red",
}


def _colour(name: str) -> str:
    if "pure" in name.lower():
        return "tab:brown" if "viterbi" in name.lower() else "tab:grey"
    return _COLOURS.get(name, "tab:purple")


def _label(name: str) -> str:
    # Matplotlib leaves labels that start with "_" out of legends.
    return "tnf." + name if name.startswith("_") or name.startswith("PrefixDict") else name


def plot(figures: dict, out: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(12, 10))
    (route_ax, viterbi_ax), (sweep_ax, jobs_ax) = axes

    for ax, key, title in ((route_ax, "route", "Route through the word DAG"),
                           (viterbi_ax, "viterbi", "BMES Viterbi decoding")):
        rates = figures[key]
        names = sorted(rates, key=lambda n: "pure" in n.lower())  # native first, stable
        values = [rates[n] / 1e6 for n in names]
        bars = ax.barh([_label(n) for n in names], values, color=[_colour(n) for n in names])
        ax.bar_label(bars, labels=[f"{v:,.2f}" for v in values], padding=3)
        ax.invert_yaxis()
        ax.set_xlabel("million characters/s, SIGHAN runs of ~10 characters")
        ax.set_title(title)
        ax.set_xlim(0, max(values) * 1.2)

    for name, points in figures["sweep"].items():
        style = "--" if "pure" in name.lower() else "-"
        sweep_ax.plot([n for n, _ in points], [ns for _, ns in points], style, marker="o",
                      color=_colour(name), label=_label(name))
    sweep_ax.set_xscale("log")
    sweep_ax.set_yscale("log")
    sweep_ax.set_xlabel("sentence length (characters)")
    sweep_ax.set_ylabel("nanoseconds per character")
    sweep_ax.set_title("Cost per character against sentence length")
    sweep_ax.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=2)
    sweep_ax.grid(True, which="both", alpha=0.3)

    segment = figures["segment"]
    for mode in dict.fromkeys(row["mode"] for row in segment["rows"]):
        rows = [row for row in segment["rows"] if row["mode"] == mode]
        label = "segment.py --hmm" if mode == "hmm" else "segment.py"
        line, = jobs_ax.plot([r["jobs"] for r in rows], [r["mb_per_s"] for r in rows],
                             marker="o", label=label)
        one = [r["mb_per_s"] for r in rows if r["jobs"] == 1]
        if one:
            jobs = [r["jobs"] for r in rows]
            jobs_ax.plot(jobs, [one[0] * j for j in jobs], ":", color=line.get_color(),
                         alpha=0.6, label=f"{label}, linear")
    jobs_ax.set_xscale("log", base=2)
    jobs_ax.set_yscale("log")
    jobs_ax.set_xticks([r["jobs"] for r in segment["rows"]])
    jobs_ax.xaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
    jobs_ax.yaxis.set_major_locator(matplotlib.ticker.LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
    jobs_ax.yaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
    jobs_ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    jobs_ax.set_xlabel("--jobs (worker processes)")
    jobs_ax.set_ylabel("MB/s, whole command")
    jobs_ax.set_title(f"examples/segment.py on {segment['corpus_mb']:.1f} MB")
    jobs_ax.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=2)
    jobs_ax.grid(True, which="both", alpha=0.3)

    m = segment["machine"]
    fig.suptitle(f"tnf = tessera_next_forge; {m['cpu']}, {m['cores']} cores, Python {m['python']}")
    fig.tight_layout()
    fig.savefig(out, dpi=110)


# ---------------------------------------------------------------------------
# Threads sharing one PrefixDict (bench_threads.py), on a free-threaded build

def measure_threads(python: str) -> dict:
    """bench_threads.py's figures, run by `python` with the GIL kept off."""
    import os

    print(f"running bench_threads.py on {python} ...", file=sys.stderr)
    done = subprocess.run([python, str(HERE / "bench_threads.py"), "--json"],
                          capture_output=True, text=True, env={**os.environ, "PYTHON_GIL": "0"})
    if done.returncode != 0:
        raise SystemExit(f"bench_threads.py failed:\n{done.stderr}")
    return json.loads(done.stdout)


def threads_table(threads: dict) -> str:
    gil = "on" if threads["gil_enabled"] else "off"
    lines = [f"\nThreads sharing one PrefixDict, Python {threads['python']}, GIL {gil}:\n",
             "| threads | characters/s | vs 1 thread |", "|---:|---:|---:|"]
    for row in threads["rows"]:
        speedup = f"{row['speedup']:.2f}x" if row.get("speedup") else "-"
        lines.append(f"| {row['threads']} | {row['chars_per_s']:,.0f} | {speedup} |")
    return "\n".join(lines)


def plot_threads(threads: dict, out: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = threads["rows"]
    counts = [row["threads"] for row in rows]
    rates = [row["chars_per_s"] / 1e6 for row in rows]
    fig, ax = plt.subplots(figsize=(6, 4.5))
    ax.plot(counts, rates, "o-", color="tab:blue", label="PrefixDict.get_dag_and_calc")
    if counts and counts[0] == 1:
        ax.plot(counts, [rates[0] * n for n in counts], ":", color="tab:grey", label="linear")
    ax.set_xscale("log", base=2)
    ax.set_xticks(counts, [str(n) for n in counts])
    ax.set_xlabel("threads sharing one PrefixDict")
    ax.set_ylabel("million characters/s, all threads")
    gil = "on" if threads["gil_enabled"] else "off"
    ax.set_title(f"Python {threads['python']}, GIL {gil}, {threads['cores']} cores")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(out, dpi=110)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=HERE / "report.png", help="PNG to write")
    parser.add_argument("--size-mb", type=float, default=32.0,
                        help="corpus size for bench_segment.py (default 32)")
    parser.add_argument("--segment-repeat", type=int, default=1,
                        help="runs per --jobs point, the best counts (default 1)")
    parser.add_argument("--save-json", type=Path, help="also write the measured figures here")
    parser.add_argument("--from-json", type=Path, help="plot figures saved before; measure nothing")
    parser.add_argument("--threads-python", metavar="PYTHON",
                        help="a free-threaded interpreter (with the module installed) to run "
                             "bench_threads.py on; its plot goes beside --out as *-threads.png")
    args = parser.parse_args(argv)

    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise SystemExit("report.py needs matplotlib: pip install '.[bench]'") from None

    if args.from_json:
        figures = json.loads(args.from_json.read_text(encoding="utf-8"))
    else:
        figures = measure(args)
        if args.threads_python:
            figures["threads"] = measure_threads(args.threads_python)
    if args.save_json:
        args.save_json.write_text(json.dumps(figures, indent=1) + "\n", encoding="utf-8")
    print(markdown_tables(figures))
    plot(figures, args.out)
    print(f"\nwrote {args.out}", file=sys.stderr)
    if "threads" in figures:
        threads_out = args.out.with_name(args.out.stem + "-threads.png")
        print(threads_table(figures["threads"]))
        plot_threads(figures["threads"], threads_out)
        print(f"wrote {threads_out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
