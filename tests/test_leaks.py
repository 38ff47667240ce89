"""Leak checks: many calls of every callable, on normal input and on every
error path, leave the process as they found it.

Each case runs a call LEAK_CALLS times after a warm-up and then compares:
  * sys.getrefcount of every argument (and of the values inside them, and of
    the names of keyword arguments): a reference kept or dropped once per call
    shows as LEAK_CALLS;
  * the interpreter's live allocations (sys.getallocatedblocks, which counts
    every object) and the number of objects the collector tracks: one object
    per call shows as LEAK_CALLS;
  * the native heap in use (glibc's mallinfo2, or the sanitizer's own count
    under TESSERA_SANITIZER): one forgotten buffer of the smallest size per
    call shows as 32 * LEAK_CALLS bytes;
  * resident memory (VmRSS), except under TESSERA_SANITIZER, whose quarantine
    keeps freed memory resident on purpose.

`_viterbi` keeps its model for the rest of the process, so its checks run in
a child interpreter.
"""
import ctypes
import gc
import os
import sys

import pytest

import tessera_next_forge as forge
from children import run_child
from hooks import Floaty, Halt, Index, Successive

LEAK_CALLS = 50_000
WARM_UP = 2_000
SANITIZER = bool(os.environ.get("TESSERA_SANITIZER"))

# Tolerances, far below what a per-call leak of LEAK_CALLS items gives.
MAX_BLOCKS = LEAK_CALLS // 50
MAX_HEAP_BYTES = 256 * 1024
MAX_RSS_KIB = 2 * 1024


# --------------------------------------------------------------------------
# Measurements
# --------------------------------------------------------------------------

def _native_heap_meter():
    """A function giving the bytes of native heap in use, or None."""
    process = ctypes.CDLL(None)
    sanitizer_count = getattr(process, "__sanitizer_get_current_allocated_bytes", None)
    if sanitizer_count is not None:
        sanitizer_count.restype = ctypes.c_size_t
        return sanitizer_count
    if SANITIZER or not hasattr(process, "mallinfo2"):
        return None

    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
            "uordblks", "fordblks", "keepcost")]

    process.mallinfo2.restype = MallInfo2

    def in_use():
        info = process.mallinfo2()
        return info.uordblks + info.hblkhd

    return in_use


native_heap = _native_heap_meter()


def rss_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS in /proc/self/status")


def snapshot(watched):
    gc.collect()
    return {
        "refcounts": [sys.getrefcount(obj) for obj in watched],
        "blocks": sys.getallocatedblocks(),
        "tracked": len(gc.get_objects()),
        "heap": native_heap() if native_heap else 0,
        "rss": rss_kib(),
    }


def _shared(obj):
    """Objects the whole interpreter references, whose counts move anyway."""
    return (obj is None or isinstance(obj, bool)
            or (type(obj) is int and -5 <= obj <= 256)
            or (type(obj) is str and len(obj) <= 1))


def assert_flat(call, watched=(), calls=LEAK_CALLS):
    """Run `call` many times; nothing it touches may grow."""
    watched = [obj for obj in watched if not _shared(obj)]
    for _ in range(WARM_UP):
        call()
    before = snapshot(watched)
    for _ in range(calls):
        call()
    after = snapshot(watched)
    growth = {key: after[key] - before[key] for key in ("blocks", "tracked", "heap", "rss")}
    refs = [b - a for a, b in zip(before["refcounts"], after["refcounts"])]
    figures = f"after {calls} calls: growth {growth}, refcount changes {refs}"
    assert refs == [0] * len(refs), figures
    assert growth["blocks"] < MAX_BLOCKS, figures
    assert growth["tracked"] < MAX_BLOCKS, figures
    assert growth["heap"] < MAX_HEAP_BYTES, figures
    if not SANITIZER:
        assert growth["rss"] < MAX_RSS_KIB, figures


def raises(exception, function, *args, **kwargs):
    """A call of `function` that must raise `exception`, every time."""
    def call():
        try:
            function(*args, **kwargs)
        except exception:
            return
        raise AssertionError(f"{function.__name__} did not raise {exception.__name__}")
    return call


# --------------------------------------------------------------------------
# Values whose conversions run Python code
# --------------------------------------------------------------------------

class RaisingTruth:
    def __bool__(self):
        raise ValueError("no truth value")


class RaisingEq(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise ValueError("no comparison")


class RaisingAppend(list):
    def append(self, item):
        raise ValueError("append refused")


def private(text):
    """A str equal to `text` that no other code holds. A literal spelled like
    an identifier ("ab") is interned, the same object as every such literal
    and name in the interpreter, whose own code moves its reference count."""
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "surrogatepass")


# A keyword name and value that no other code holds: a reference kept on the
# unexpected-keyword path shows in their counts.
BAD_KEYWORD = private("Total")
BAD_VALUE = private("value")
# A name without a UTF-8 form, which the message shows with replacement
# characters.
UNENCODABLE_KEYWORD = private("Total\udc80")


def lenient_values():
    """Values of every kind the word test and the integer conversion meet,
    none of which makes a call fail; the failing conversions among them
    raise and clear an exception on every call."""
    return [1000, -7, 2**70, 2.5, float("nan"), True, None, private("xyz"), "",
            Index(1001), Index(ValueError), Index("no int"),
            Floaty(2.5), Floaty(ValueError), Floaty(7)]


def word_dict():
    """Keys that overlap and share prefixes, one per lenient value."""
    words = ["a", "ab", "abc", "b", "bc", "\U0001F600", "\U0001F600a", "c", "ca",
             "cab", "\u4e2d", "\u4e2d\u6587", "ba", "bca", "aa"]
    return dict(zip(map(private, words), lenient_values()))


SENTENCE = "abca\U0001F600a\u4e2d\u6587cabc"


def contents(mapping):
    return [*mapping.keys(), *mapping.values()]


# --------------------------------------------------------------------------
# _get_DAG_and_calc
# --------------------------------------------------------------------------

def dict_route_cases():
    freq, sentence, total = word_dict(), SENTENCE, 1e4
    route = []
    watched = [freq, sentence, route, total, *contents(freq)]

    def normal():
        forge._get_DAG_and_calc(freq, sentence, route, total)
        del route[:]

    surrogate = "ab\ud800"
    eq_freq = {"a": 1, RaisingEq("ab"): 2}
    truth_freq = {"a": 1, "ab": RaisingTruth()}
    # A value whose failure no fallback may hide, in the word test and in the
    # second lookup.
    halt_freq = {"a": 1, "ab": Index(Halt)}

    def halted_in_second_lookup():
        second = {"a": 1, "ab": Successive(2, Halt)}
        with pytest.raises(Halt):
            forge._get_DAG_and_calc(second, "ab", route, total)

    appender = RaisingAppend()
    not_a_number = "x"
    raising_total = Floaty(ValueError)
    f = forge._get_DAG_and_calc
    return {
        "normal": (normal, watched),
        "missing": (raises(TypeError, f, freq, sentence), watched),
        "surplus": (raises(TypeError, f, freq, sentence, route, total, 5), watched),
        "keyword": (raises(TypeError, f, freq=freq, sentence=sentence, route=route,
                           total=total, **{BAD_KEYWORD: BAD_VALUE}),
                    watched + [BAD_KEYWORD, BAD_VALUE]),
        "unencodable keyword": (raises(TypeError, f, freq, sentence, route, total,
                                       **{UNENCODABLE_KEYWORD: BAD_VALUE}),
                                watched + [UNENCODABLE_KEYWORD, BAD_VALUE]),
        "twice": (raises(TypeError, f, freq, sentence, route, total, freq=freq), watched),
        "freq type": (raises(TypeError, f, [], sentence, route, total), watched),
        "sentence type": (raises(TypeError, f, freq, 5, route, total), watched),
        "route type": (raises(TypeError, f, freq, sentence, (), total), watched),
        "total type": (raises(TypeError, f, freq, sentence, route, not_a_number),
                       watched + [not_a_number]),
        "total raises": (raises(ValueError, f, freq, sentence, route, raising_total),
                         watched + [raising_total]),
        "surrogate": (raises(UnicodeEncodeError, f, freq, surrogate, route, total),
                      [surrogate, freq, route]),
        "append raises": (raises(ValueError, f, freq, "ab", appender, total),
                          watched + [appender]),
        "__eq__ raises": (raises(ValueError, f, eq_freq, "ab", route, total),
                          [eq_freq, route, *contents(eq_freq)]),
        "truth raises": (raises(ValueError, f, truth_freq, "ab", route, total),
                         [truth_freq, route, *contents(truth_freq)]),
        "value halts": (raises(Halt, f, halt_freq, "ab", route, total),
                        [halt_freq, route, *contents(halt_freq)]),
        "second lookup halts": (halted_in_second_lookup, [route]),
    }


@pytest.mark.parametrize("case", list(dict_route_cases()))
def test_dictionary_route_does_not_leak(case):
    call, watched = dict_route_cases()[case]
    assert_flat(call, watched)


# --------------------------------------------------------------------------
# PrefixDict and get_dag_and_calc
# --------------------------------------------------------------------------

class GrowsDict:
    """A value whose __index__ adds a key to the dict being visited."""

    def __init__(self, mapping):
        self.mapping = mapping

    def __index__(self):
        self.mapping["zz"] = 1
        return 3


def prefix_dict_cases():
    cls = forge.PrefixDict
    freq, total = word_dict(), 1e4
    watched = [freq, total, *contents(freq)]
    trie = cls(freq, total)
    sentence = SENTENCE
    int_key = {"a": 1, 5: 2}
    surrogate_key = {"a": 1, "b\ud800": 2}
    grows = {"a": 1}
    grows["b"] = GrowsDict(grows)
    halt_freq = {"a": 1, "b": Index(Halt)}
    not_a_number = "x"
    raising_total = Floaty(ValueError)

    def mutated():
        # Which exception reports the change is the module's choice.
        with pytest.raises(Exception):
            cls(grows, total)
        del grows["zz"]

    method = getattr(trie, "get_dag_and_calc", None)
    on_trie = [trie, sentence]
    return {
        "build": (lambda: cls(freq, total), watched),
        "no arguments": (raises(TypeError, cls), watched),
        "missing": (raises(TypeError, cls, freq), watched),
        "surplus": (raises(TypeError, cls, freq, total, 1), watched),
        "keyword": (raises(TypeError, cls, freq=freq, total=total, **{BAD_KEYWORD: BAD_VALUE}),
                    watched + [BAD_KEYWORD, BAD_VALUE]),
        "twice": (raises(TypeError, cls, freq, total, freq=freq), watched),
        "freq type": (raises(TypeError, cls, [], total), watched),
        "total type": (raises(TypeError, cls, freq, not_a_number), watched + [not_a_number]),
        "total raises": (raises(ValueError, cls, freq, raising_total),
                         watched + [raising_total]),
        "int key": (raises(TypeError, cls, int_key, total), [int_key, *contents(int_key)]),
        "surrogate key": (raises(UnicodeEncodeError, cls, surrogate_key, total),
                          [surrogate_key, *contents(surrogate_key)]),
        "changed during visit": (mutated, [grows, *contents(grows)]),
        "value halts": (raises(Halt, cls, halt_freq, total), [halt_freq, *contents(halt_freq)]),
        "route": (lambda: method(sentence), on_trie),
        "route missing": (raises(TypeError, method), on_trie),
        "route surplus": (raises(TypeError, method, sentence, sentence), on_trie),
        "route keyword": (raises(TypeError, method, sentence=sentence,
                                 **{BAD_KEYWORD: BAD_VALUE}),
                          on_trie + [BAD_KEYWORD, BAD_VALUE]),
        "route type": (raises(TypeError, method, b"ab"), on_trie),
        "route surrogate": (raises(UnicodeEncodeError, method, "a\ud800"), on_trie),
    }


PREFIX_DICT_CASES = ["build", "no arguments", "missing", "surplus", "keyword", "twice",
                     "freq type", "total type", "total raises", "int key",
                     "surrogate key", "changed during visit", "value halts", "route",
                     "route missing",
                     "route surplus", "route keyword", "route type", "route surrogate"]


@pytest.mark.parametrize("case", PREFIX_DICT_CASES)
def test_prefix_dict_does_not_leak(case):
    call, watched = prefix_dict_cases()[case]
    assert_flat(call, watched)


@pytest.mark.not_emulated(reason="qemu's translated code grows resident memory")
def test_large_prefix_dict_built_and_dropped_does_not_grow_the_process():
    cls = forge.PrefixDict
    alphabet = "abcdefghij\u4e2d\u6587\U0001F600"
    words = {}
    for n in range(10_000):
        word, rest = "", n
        while True:  # a base-13 spelling of n: many shared prefixes
            word += alphabet[rest % 13]
            rest //= 13
            if not rest:
                break
        words[word + alphabet[len(word)]] = n + 1
    assert len(words) == 10_000
    for _ in range(20):
        cls(words, 1e6)
    before = rss_kib()
    heap_before = native_heap() if native_heap else 0
    for _ in range(300):
        cls(words, 1e6)
    growth = rss_kib() - before
    heap_growth = (native_heap() if native_heap else 0) - heap_before
    figures = f"after 300 builds: VmRSS grew {growth} KiB, native heap {heap_growth} bytes"
    assert heap_growth < MAX_HEAP_BYTES, figures
    if not SANITIZER:
        assert growth < MAX_RSS_KIB, figures


# --------------------------------------------------------------------------
# _viterbi, in a child interpreter
# --------------------------------------------------------------------------

def viterbi_checks():
    """Runs in the child: failed builds first (the cache stays empty), then
    the call that stores the model, then calls served from the cache."""
    viterbi = forge._viterbi
    states = private("BMES")
    start = {"B": -0.5, "S": -1.0, "M": Floaty(ValueError)}
    trans = {"B": {"E": -0.5, "M": -1.0}, "M": {"E": -0.25, "M": -1.5},
             "E": {"B": -0.75, "S": -0.5}, "S": {"B": -0.5, "S": -1.0}}
    emit = {s: {"x": -1.0, "y": -2.0, private("xz"): Floaty(-1.5), "": 7} for s in states}
    model = [start, trans, emit]
    watched = [states, *model, *contents(start), *contents(trans), *contents(emit),
               BAD_KEYWORD, BAD_VALUE]
    watched += [v for inner in trans.values() for v in contents(inner)]
    watched += [v for inner in emit.values() for v in contents(inner)]

    none_row = {"B": None}
    int_key = {"B": {5: -1.0}}
    eq_start = {RaisingEq("B"): -1.0}
    grows = {"x": -1.0}
    grows["y"] = Floaty(-2.0)

    class GrowsOnFloat:
        def __float__(self):
            grows["zz"] = -3.0
            return -1.0

    grows["w"] = GrowsOnFloat()
    grows_emit = {"B": grows}
    halt_start = {"B": Floaty(Halt)}
    halt_emit = {"B": {"x": -1.0, "y": Floaty(MemoryError)}}

    def mutated():
        # Which exception reports the change is the module's choice.
        with pytest.raises(Exception):
            viterbi("xy", states, start, trans, grows_emit)
        del grows["zz"]

    obs = "xyxxyyxy\U0001F600z" * 3
    failing_builds = {
        "trans item not a dict": (raises(TypeError, viterbi, obs, states, start, none_row,
                                         emit), [none_row]),
        "emission key not a str": (raises(TypeError, viterbi, obs, states, start, trans,
                                          int_key), [int_key, *contents(int_key)]),
        "__eq__ raises": (raises(ValueError, viterbi, obs, states, eq_start, trans, emit),
                          [eq_start, *contents(eq_start)]),
        "emission dict changed": (mutated, [grows, grows_emit, *contents(grows)]),
        "start value halts": (raises(Halt, viterbi, obs, states, halt_start, trans, emit),
                              [halt_start, *contents(halt_start)]),
        "emission runs out of memory": (raises(MemoryError, viterbi, obs, states, start, trans,
                                               halt_emit),
                                        [halt_emit, *contents(halt_emit["B"])]),
    }
    argument_errors = {
        "missing": raises(TypeError, viterbi, obs, states),
        "surplus": raises(TypeError, viterbi, obs, states, *model, 1),
        "keyword": raises(TypeError, viterbi, obs, states, *model, **{BAD_KEYWORD: BAD_VALUE}),
        "twice": raises(TypeError, viterbi, obs, states, *model, obs=obs),
        "obs type": raises(TypeError, viterbi, b"x", states, *model),
        "start_p type": raises(TypeError, viterbi, obs, states, [], trans, emit),
        "obs surrogate": raises(UnicodeEncodeError, viterbi, "x\ud800", states, *model),
        "states surrogate": raises(UnicodeEncodeError, viterbi, obs, "B\ud800", *model),
    }
    checked = []
    for name, (call, extra) in failing_builds.items():
        checked.append(name)
        assert_flat(call, watched + extra)
    for name, call in argument_errors.items():
        checked.append(name)
        assert_flat(call, watched)
    assert viterbi("xy", states, *model)[1] == ["B", "E"]
    checked.append("decode")
    assert_flat(lambda: viterbi(obs, states, *model), watched + [obs])
    for name, call in argument_errors.items():
        checked.append(name + " (model stored)")
        assert_flat(call, watched)
    print("checked:", ", ".join(checked))


def test_viterbi_does_not_leak():
    run_child("import test_leaks\ntest_leaks.viterbi_checks()", timeout=600)
