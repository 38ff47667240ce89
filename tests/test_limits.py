"""Resource limits: very long inputs take memory in proportion to their length,
and a decoding table that cannot be allocated is a MemoryError that the next
call recovers from.

The measurements run in child interpreters, which reset their peak resident
memory (VmHWM, through /proc/self/clear_refs) right before each measured call,
so the peak belongs to that call.  Under TESSERA_SANITIZER the sanitizer's
shadow memory and quarantine make those figures meaningless: the long inputs
then run at a tenth of the length, for their results only.
"""
import json
import math
import os
import textwrap

import pytest

import reference_model as model
from children import run_child

import tessera_next_forge as forge

SANITIZER = bool(os.environ.get("TESSERA_SANITIZER"))
LONG = 1_000_000 if SANITIZER else 10_000_000
SHORT = LONG // 10

# Each block is routed on its own: no word crosses from one block into the
# next, and the astral character is no word.
BLOCK = "\u4e2d\u56fd\U0001F600\u4eba\u6c11"
WORDS = {"\u4e2d": 5, "\u4e2d\u56fd": 10, "\u56fd": 3, "\u4eba": 4, "\u4eba\u6c11": 9,
         "\u6c11": 2}
TOTAL = 100.0

# Bytes of peak memory per character that a call may take on top of its
# input: the candidate lists, the score and route tables and the result
# list (a pointer and an int object per position) all fit well within it.
MAX_BYTES_PER_CHAR = 1024


def run_measured(code, env=None):
    """Runs `code` in a new interpreter with this file imported as `t`; returns
    what it printed as JSON on its last line."""
    prologue = "import json\nimport test_limits as t\n"
    child = run_child(prologue + textwrap.dedent(code), timeout=600, env=env)
    return json.loads(child.stdout.splitlines()[-1])


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} in /proc/self/status")


def peak_growth(call, *args):
    """Runs call(*args); returns (its result, the growth of peak RSS in bytes)."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # the peak restarts from the current RSS
    before = status_kib("VmRSS")
    result = call(*args)
    return result, (status_kib("VmHWM") - before) * 1024


def measure(function_name, sizes):
    """In the child: peak growth of one route function at each size, and
    whether its route is the route of one block, repeated."""
    block_route = model.PrefixDict(WORDS, TOTAL).get_dag_and_calc(BLOCK)[:-1]
    width = len(BLOCK)
    if function_name == "PrefixDict":
        route_of = forge.PrefixDict(WORDS, TOTAL).get_dag_and_calc
    else:
        def route_of(sentence):
            route = []
            forge._get_DAG_and_calc(WORDS, sentence, route, TOTAL)
            return route
    report = {}
    for size in sizes:
        sentence = BLOCK * (size // width)
        route, growth = peak_growth(route_of, sentence)
        correct = len(route) == len(sentence) + 1 and route[-1] == 0 and all(
            route[offset:-1:width] == list(range(block_route[offset], len(sentence), width))
            for offset in range(width))
        report[size] = {"growth": growth, "correct": correct}
        del route, sentence
    return report


def assert_proportional(report, what):
    short, long = report[str(SHORT)], report[str(LONG)]
    assert short["correct"] and long["correct"], f"{what}: wrong route"
    if SANITIZER:
        return
    figures = (f"{what}: peak grew {short['growth'] / 2**20:.1f} MiB for {SHORT} characters "
               f"and {long['growth'] / 2**20:.1f} MiB for {LONG}")
    assert long["growth"] <= MAX_BYTES_PER_CHAR * LONG, figures
    # Ten times the input, about ten times the memory.
    assert 5 * short["growth"] <= long["growth"] <= 15 * short["growth"], figures


@pytest.mark.parametrize("function_name", ["_get_DAG_and_calc", "PrefixDict"])
def test_long_sentence_memory_is_proportional(function_name):
    report = run_measured(f"print(json.dumps(t.measure({function_name!r}, [{SHORT}, {LONG}])))")
    assert_proportional(report, function_name)


# A small BMES model: on "xy" repeated, every pair is the word
# B E, so the path is known at any length.
START = {"B": -0.5, "S": -1.0}
TRANS = {"B": {"E": -0.5, "M": -1.0}, "M": {"E": -0.25, "M": -1.5},
         "E": {"B": -0.75, "S": -0.5}, "S": {"B": -0.5, "S": -1.0}}
EMIT = {"B": {"x": -1.0, "y": -2.0}, "M": {"x": -1.5, "y": -1.5},
        "E": {"x": -2.0, "y": -1.0}, "S": {"x": -1.0, "y": -1.0}}


def measure_viterbi(sizes):
    report = {}
    for size in sizes:
        obs = "xy" * (size // 2)
        (probability, path), growth = peak_growth(
            forge._viterbi, obs, "BMES", START, TRANS, EMIT)
        report[size] = {"growth": growth, "probability": probability,
                        "correct": path == ["B", "E"] * (size // 2)}
        del path, obs
    return report


def test_long_observation_memory_is_proportional():
    short_model = model.HmmProcess().viterbi("xy" * 500, "BMES", START, TRANS, EMIT)
    assert short_model[1] == ["B", "E"] * 500
    # the first pair costs start + emissions; every later one adds the same
    first_pair = -3.0
    per_pair = (short_model[0] - first_pair) / 499
    report = run_measured(f"print(json.dumps(t.measure_viterbi([{SHORT}, {LONG}])))")
    for size in (SHORT, LONG):
        expected = first_pair + per_pair * (size // 2 - 1)
        assert math.isclose(report[str(size)]["probability"], expected, rel_tol=1e-9)
    assert_proportional(report, "_viterbi")


def impossible_table(cap_address_space):
    """In the child: the T x S tables of a 20-million-character observation
    (640 MiB of scores alone) cannot be had, because the address space is
    capped just above what the process uses, or because the sanitizer refuses
    allocations that large; the call raises MemoryError and the next one
    works."""
    import resource

    obs = "x" * 20_000_000  # made before the cap
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if cap_address_space:
        cap = status_kib("VmSize") * 1024 + 256 * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    try:
        forge._viterbi(obs, "BMES", START, TRANS, EMIT)
        outcome = "returned"
    except MemoryError:
        outcome = "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    del obs
    probability, path = forge._viterbi("xyxx", "BMES", {}, {}, {})
    return {"outcome": outcome, "next": [probability.hex(), path]}


@pytest.mark.not_emulated(reason="qemu-user does not apply RLIMIT_AS to the guest")
def test_unallocatable_decoding_tables_raise_memory_error_and_the_next_call_works():
    env = None
    if SANITIZER:
        # The sanitizer reserves its address space up front, so a cap on it
        # fails no allocation; its own size limit does.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":max_allocation_size_mb=256"
    report = run_measured(f"print(json.dumps(t.impossible_table({not SANITIZER})))", env=env)
    expected = model.HmmProcess().viterbi("xyxx", "BMES", START, TRANS, EMIT)
    assert report == {"outcome": "MemoryError",
                      "next": [expected[0].hex(), expected[1]]}
