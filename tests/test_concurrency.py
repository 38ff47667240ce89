"""Concurrency: threads sharing the module's inputs, calls that re-enter the
module, and dictionaries that change while the module walks them, through a
value's conversion hook or through other threads.

On an interpreter without a GIL the calls really run side by side.  With a
GIL, the Python code that they invoke (a value's __index__ or __float__) may
let other threads run; the hooks here call time.sleep(0) to make sure that
they do.  Everything that touches the HMM cache runs in a child interpreter,
where the cache starts empty.  Every test here ends within a minute or fails.
"""
import itertools
import json
import sys
import textwrap
import threading
import time

import pytest

import children
import reference_model as model
from hooks import Mutating, fresh, own_key

import tessera_next_forge as forge

THREADS = 8
ROUNDS = 200


@pytest.fixture
def frequent_switches():
    """Ask the interpreter to switch threads as often as it can."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def run_in_threads(work, count=THREADS):
    """Runs work(k) on `count` threads released together; their results."""
    barrier = threading.Barrier(count)
    results = [None] * count
    errors = []

    def body(k):
        try:
            barrier.wait()
            results[k] = work(k)
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=body, args=(k,)) for k in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return results


def run_child(code):
    """Runs `code` in a new interpreter with this file imported as `t`; returns
    what it printed as JSON on its last line."""
    prologue = "import json\nimport test_concurrency as t\n"
    child = children.run_child(prologue + textwrap.dedent(code), timeout=300)
    return json.loads(child.stdout.splitlines()[-1])


class Yielding:
    """A number whose conversions let other threads run first."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        time.sleep(0)
        return self.value

    def __float__(self):
        time.sleep(0)
        return float(self.value)


WORDS = {"a": 3, "ab": Yielding(5), "abc": 2, "b": 4, "bc": Yielding(1), "c": 2.5,
         "\U0001F600": 7, "\U0001F600a": Yielding(2), "\u4e2d": 1, "\u4e2d\u6587": 9}
SENTENCES = ["abcab\U0001F600a\u4e2d\u6587c", "cba" * 5, "", "\u4e2d\u6587\u4e2d",
             "ab\U0001F600\U0001F600abc"]


# --------------------------------------------------------------------------
# Routes from threads
# --------------------------------------------------------------------------

def test_threads_share_one_prefix_dict(frequent_switches):
    cls = forge.PrefixDict
    trie = cls(WORDS, 100.0)
    expected = [trie.get_dag_and_calc(s) for s in SENTENCES]

    def work(k):
        return [[trie.get_dag_and_calc(SENTENCES[(k + i) % len(SENTENCES)])
                 for i in range(len(SENTENCES))] for _ in range(ROUNDS)]

    for k, rounds in enumerate(run_in_threads(work)):
        rotated = expected[k % len(SENTENCES):] + expected[:k % len(SENTENCES)]
        assert all(r == rotated for r in rounds)


def test_threads_share_one_dict_for_dictionary_route(frequent_switches):
    # The Yielding values switch threads in the middle of a call.
    dag = forge._get_DAG_and_calc

    def routes():
        out = []
        for sentence in SENTENCES:
            route = []
            dag(WORDS, sentence, route, 100.0)
            out.append(route)
        return out

    expected = routes()
    for rounds in run_in_threads(lambda k: [routes() for _ in range(ROUNDS // 4)]):
        assert all(r == expected for r in rounds)


# --------------------------------------------------------------------------
# The first _viterbi calls of a process, in a child
# --------------------------------------------------------------------------

# A small BMES model; thread k offers a start value of its own for
# B, so the stored model tells which thread's build won.
TRANS = {"B": {"E": -0.5, "M": -1.0}, "M": {"E": -0.25, "M": -1.5},
         "E": {"B": -0.75, "S": -0.5}, "S": {"B": -0.5, "S": -1.0}}
EMIT = {"B": {"x": -1.0, "y": -2.0}, "M": {"x": -1.5, "y": -1.5},
        "E": {"x": -2.0, "y": -1.0}, "S": {"x": -1.0, "y": -1.0}}
OBS = "xyxxyx"


def start_of(k):
    return -0.5 - k / 8


def decode_with_model(start_b, obs=OBS):
    result = model.HmmProcess().viterbi(obs, "BMES", {"B": start_b, "S": -1.0}, TRANS, EMIT)
    return [result[0].hex(), result[1]]


def racing_first_calls():
    """In the child: THREADS threads make the first call together.  Each
    build waits in its first conversion until every thread is inside a build
    of its own, so they all race to store a model whatever the scheduler
    does; the timeout turns a build that holds the others out into a
    failure instead of a hang."""
    sys.setswitchinterval(1e-6)
    built = set()
    inside_builds = threading.Barrier(THREADS, timeout=60)

    class Recording(Yielding):
        def __init__(self, value, k):
            super().__init__(value)
            self.k = k

        def __float__(self):
            if self.k not in built:
                built.add(self.k)
                inside_builds.wait()
            return super().__float__()

    def work(k):
        start = {"B": Recording(start_of(k), k), "S": Recording(-1.0, k)}
        probability, path = forge._viterbi(OBS, "BMES", start, TRANS, EMIT)
        return [probability.hex(), path]

    results = run_in_threads(work)
    probability, path = forge._viterbi(OBS, "BMES", {}, {}, {})
    return {"results": results, "later": [probability.hex(), path], "built": len(built)}


def test_first_viterbi_calls_from_threads_share_one_stored_model():
    report = run_child("print(json.dumps(t.racing_first_calls()))")
    assert report["built"] == THREADS, report
    stored = report["later"]
    assert all(result == stored for result in report["results"]), report
    assert stored in [decode_with_model(start_of(k)) for k in range(THREADS)], report


def reentrant_call():
    """In the child: a value converted during the first build calls _viterbi
    with another model, which it builds and stores first."""
    inner_result = []

    class Reentering:
        def __float__(self):
            if not inner_result:
                inner_result.append(forge._viterbi(OBS, "BMES", {"B": -3.0, "S": -1.0},
                                                   TRANS, EMIT))
            return -0.5

    outer = forge._viterbi(OBS, "BMES", {"B": Reentering(), "S": -1.0}, TRANS, EMIT)
    later = forge._viterbi(OBS, "BMES", {}, {}, {})
    return {name: [r[0].hex(), r[1]] for name, r in
            (("inner", inner_result[0]), ("outer", outer), ("later", later))}


def test_reentrant_viterbi_keeps_the_model_stored_first():
    report = run_child("print(json.dumps(t.reentrant_call()))")
    inner = decode_with_model(-3.0)
    assert inner != decode_with_model(-0.5)
    assert report == {"inner": inner, "outer": inner, "later": inner}


# --------------------------------------------------------------------------
# Dictionaries changed by a value's hook while the module reads them (the
# walks' own rule for such changes is in test_dict_walk.py)
# --------------------------------------------------------------------------

def transition_row_dropped():
    """In the child: a transition value's __float__ removes its row from
    trans_p (the row's last outside reference) while the build still reads
    it; the row stays what it was, so the model comes out unchanged."""
    trans = {s: dict(TRANS[s]) for s in "BMES"}
    row = trans["B"]
    row["E"] = Mutating(row, lambda d, v: trans.pop("B"), -0.5)
    del row
    result = forge._viterbi(OBS, "BMES", {"B": -0.5, "S": -1.0}, trans, EMIT)
    return [result[0].hex(), result[1]]


def test_transition_row_dropped_during_build_is_still_read():
    assert run_child("print(json.dumps(t.transition_row_dropped()))") == decode_with_model(-0.5)


def test_dictionary_route_with_a_dict_changed_by_a_value_matches_model():
    # Every lookup reads the dict afresh, so the route follows the changes;
    # the model sees the same changes in the same order.
    dag = forge._get_DAG_and_calc

    def build():
        freq = {fresh("a"): 1, fresh("ab"): 3, fresh("abc"): 2, fresh("b"): 1}
        freq[fresh("ab")] = Mutating(freq, lambda d, v: (d.pop(own_key(d, v)),
                                                         d.pop(fresh("abc"))), 3)
        return freq

    expected, actual = [], []
    model.get_DAG_and_calc(build(), "abcab", expected, 10.0)
    dag(build(), "abcab", actual, 10.0)
    assert actual == expected


# --------------------------------------------------------------------------
# Dictionaries that other threads change while calls read them
# --------------------------------------------------------------------------

# Keys that stay put, and keys that the changing threads insert and delete.
# Some values yield in their conversion, so that on an interpreter with a GIL
# the other threads still get to run in the middle of a walk.
STABLE = {"a": 3, "ab": 5, "b": 4, "bc": Yielding(2), "abc": 2, "\u4e2d": 1}
CHURN = ["c", "ca", "cab", "bca", "\u4e2d\u6587", "\u6587", "abca", "x", "xy"]
CHURN_SENTENCES = ["abcabca", "\u4e2d\u6587abcxy", "cabcab" * 3, "xyx\u4e2d"]
CHANGERS = 3
CALLERS = 4
# Seconds; a hung call fails the test instead of the run. It bounds a hang,
# not the speed, so it is stretched where code runs slower (see children).
DEADLINE = 60.0 * (children.EMULATION_SLOWDOWN if children.EMULATED else 1)


def valid_route(route, sentence, words):
    """N+1 entries; each start i either ends its own word or ends a word of
    `words` that starts there; the last entry is 0."""
    n = len(sentence)
    if len(route) != n + 1 or route[n] != 0:
        return False
    return all(r == i or (i < r < n and sentence[i:r + 1] in words)
               for i, r in enumerate(route[:n]))


def churning(freq, work, callers=CALLERS):
    """Runs work(k) on `callers` threads while CHANGERS threads insert and
    delete the CHURN keys of `freq` until every caller is done; returns the
    callers' results."""
    done = threading.Event()
    failures = []

    def change(k):
        try:
            for turn in itertools.count():
                if done.is_set():
                    break
                if int(time.monotonic() * 100) % 2:
                    time.sleep(1e-4)  # every other 10 ms are quiet: walks can finish
                    continue
                key = fresh(CHURN[(turn * CHANGERS + k) % len(CHURN)])
                if turn % 2:
                    freq.pop(key, None)
                else:
                    freq[key] = Yielding(turn % 5) if turn % 4 else turn % 7
        except BaseException as exc:  # noqa: BLE001 - reported below
            failures.append(exc)

    changers = [threading.Thread(target=change, args=(k,)) for k in range(CHANGERS)]
    for thread in changers:
        thread.start()
    try:
        results = run_in_threads(work, callers)
    finally:
        done.set()
        for thread in changers:
            thread.join(DEADLINE)
    assert not any(thread.is_alive() for thread in changers)
    assert not failures, failures
    return results


@pytest.fixture
def changing_freq(frequent_switches):
    """STABLE and CHURN, behind words that no sentence holds, so that a walk
    of the dict takes a while."""
    freq = {f"z{i}": i for i in range(256)}
    freq.update((fresh(k), v) for k, v in STABLE.items())
    for i, key in enumerate(CHURN):
        freq[fresh(key)] = i + 1
    return freq


def test_dictionary_route_while_other_threads_change_the_dict(changing_freq):
    words = set(STABLE) | set(CHURN)
    dag = forge._get_DAG_and_calc

    def work(k):
        routes = []
        start = time.monotonic()
        for i in range(ROUNDS // 2):
            sentence = CHURN_SENTENCES[(k + i) % len(CHURN_SENTENCES)]
            route = []
            dag(changing_freq, sentence, route, 100.0)
            routes.append((sentence, route))
            assert time.monotonic() - start < DEADLINE
        return routes

    for routes in churning(changing_freq, work):
        for sentence, route in routes:
            assert valid_route(route, sentence, words), (sentence, route)


def test_threads_append_to_one_route_list():
    # Each call appends its N+1 entries one by one; other calls' entries may
    # come in between, but none is lost or torn.
    shared = []
    sentence = CHURN_SENTENCES[2]
    calls = ROUNDS // 4
    run_in_threads(lambda k: [forge._get_DAG_and_calc(STABLE, sentence, shared, 100.0)
                              for _ in range(calls)])
    assert len(shared) == THREADS * calls * (len(sentence) + 1)
    alone = []
    forge._get_DAG_and_calc(STABLE, sentence, alone, 100.0)
    assert sorted(shared) == sorted(alone * (THREADS * calls))


DICT_CHANGED = ("dictionary changed size during iteration",
                "dictionary keys changed during iteration")


def test_prefix_dicts_built_while_other_threads_change_the_dict(changing_freq):
    words = set(STABLE) | set(CHURN)
    cls = forge.PrefixDict

    def work(k):
        # Until one build at least has come through: the changers keep quiet
        # spells, in which a walk can finish however slow the machine is.
        outcomes = []
        start = time.monotonic()
        while len(outcomes) < ROUNDS or all(o is None for o in outcomes):
            try:
                trie = cls(changing_freq, 100.0)
            except RuntimeError as exc:
                assert str(exc) in DICT_CHANGED, exc
                outcomes.append(None)
            else:
                outcomes.append([(s, trie.get_dag_and_calc(s)) for s in CHURN_SENTENCES])
            assert time.monotonic() - start < DEADLINE
        return outcomes

    for outcomes in churning(changing_freq, work):
        for routes in filter(None, outcomes):
            for sentence, route in routes:
                assert valid_route(route, sentence, words), (sentence, route)
