"""The native side of the benchmarks: the kernels alone and the call floors,
run inside the benchmark's own process on the data it gives the module.

Builds bench/native with CMake (once per interpreter, into
build/bench-native-<tag>/ under the repository; no Python headers are needed
for the kernels, and call_floor is built against this interpreter), then:

- kernel_trie_route(counts, total, runs, rounds) and kernel_viterbi(model,
  runs, rounds) time the kernel library through ctypes, with the same build
  and the same conversions of the runs that the module makes, and return the
  best time with a checksum of the results;
- call_floor() imports the benchmark-only extension with the dictionary
  route's interpreter calls in one C loop and the minimal builtins nop1/nop5.
"""

from __future__ import annotations

import ctypes
import importlib.machinery
import importlib.util
import itertools
import shutil
import struct
import subprocess
import sys
import sysconfig
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
BUILD = REPO / "build" / f"bench-native-{sys.implementation.cache_tag}"

_U64 = ctypes.c_uint64
_P = ctypes.POINTER


def native_dir() -> Path:
    """The built bench/native directory (configured and built when needed)."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise SystemExit("the native benchmarks need cmake")
    if not (BUILD / "CMakeCache.txt").exists():
        subprocess.run(
            [cmake, "-S", str(REPO), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release",
             "-DTESSERA_BUILD_MODULE=OFF", "-DTESSERA_BUILD_BENCH=ON",
             f"-DPython_EXECUTABLE={sys.executable}"],
            check=True, capture_output=True)
    done = subprocess.run([cmake, "--build", str(BUILD), "--parallel"], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"building bench/native failed:\n{done.stdout}\n{done.stderr}")
    return BUILD / "bench" / "native"


def _timer():
    library = ctypes.CDLL(str(native_dir() / "libkernel_timer.so"))
    trie = library.tessera_time_trie_route
    trie.restype = ctypes.c_double
    trie.argtypes = [_P(ctypes.c_uint32), _P(_U64), _P(ctypes.c_int64), _U64, ctypes.c_double,
                     _P(ctypes.c_uint32), _P(_U64), _U64, ctypes.c_int,
                     _P(ctypes.c_double), _P(_U64), _P(_U64)]
    viterbi = library.tessera_time_viterbi
    viterbi.restype = ctypes.c_double
    viterbi.argtypes = [_P(ctypes.c_uint32), _U64, _P(ctypes.c_double), _P(ctypes.c_double),
                        _P(_U64), _P(ctypes.c_uint32), _P(ctypes.c_double),
                        _P(ctypes.c_uint32), _P(_U64), _U64, ctypes.c_int, _P(_U64)]
    return library


def _flat(texts):
    """(code points, offsets) of a list of strs, as ctypes arrays."""
    data = "".join(texts).encode("utf-32-le")
    units = (ctypes.c_uint32 * (len(data) // 4)).from_buffer_copy(data)
    offsets = (_U64 * (len(texts) + 1))(0, *itertools.accumulate(map(len, texts)))
    return units, offsets


def _int64_or_zero(value) -> int:
    """A value as PrefixDict stores it, for the word lists the benchmarks read."""
    return value if type(value) is int and -(2**63) <= value < 2**63 else 0


def route_checksum(routes) -> int:
    """What the kernel timer reports for these routes."""
    return sum((i + 1) * entry for i, route in enumerate(routes) for entry in route) % 2**64


def kernel_trie_route(counts: dict, total: float, runs: list[str], rounds: int) -> dict:
    import math

    words = list(counts)
    word_units, word_offsets = _flat(words)
    values = (ctypes.c_int64 * len(words))(*(_int64_or_zero(counts[w]) for w in words))
    run_units, run_offsets = _flat(runs)
    build = ctypes.c_double()
    trie_bytes = _U64()
    checksum = _U64()
    seconds = _timer().tessera_time_trie_route(
        word_units, word_offsets, values, len(words), math.log(total), run_units, run_offsets,
        len(runs), rounds, ctypes.byref(build), ctypes.byref(trie_bytes), ctypes.byref(checksum))
    if seconds < 0:
        raise SystemExit("the kernel timer could not build the trie")
    return {"seconds": seconds, "build_seconds": build.value, "trie_bytes": trie_bytes.value,
            "checksum": checksum.value}


def viterbi_digest(results) -> int:
    """What the kernel timer reports for these (score, path) results."""
    value = 0xCBF29CE484222325
    for score, path in results:
        for byte in struct.pack("<d", score) + bytes(ord(s) & 0xFF for s in path):
            value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def kernel_viterbi(states: str, model, runs: list[str], rounds: int) -> dict:
    """Times decoding under the model as _viterbi converts it (values that
    are floats, every state a one-character key)."""
    start_p, trans_p, emit_p = model
    from pure_viterbi import MIN_LOG_PROB as minimum
    count = len(states)
    state_units = (ctypes.c_uint32 * count)(*map(ord, states))
    start = (ctypes.c_double * count)(*(float(start_p.get(s, minimum)) for s in states))
    trans = (ctypes.c_double * (count * count))(
        *(float(trans_p.get(a, {}).get(b, minimum)) for a in states for b in states))
    chars, values, offsets = [], [], [0]
    for s in states:
        for key, value in emit_p.get(s, {}).items():
            if key:
                chars.append(ord(key[0]))
                values.append(float(value))
        offsets.append(len(chars))
    run_units, run_offsets = _flat(runs)
    checksum = _U64()
    seconds = _timer().tessera_time_viterbi(
        state_units, count, start, trans, (_U64 * len(offsets))(*offsets),
        (ctypes.c_uint32 * len(chars))(*chars), (ctypes.c_double * len(values))(*values),
        run_units, run_offsets, len(runs), rounds, ctypes.byref(checksum))
    if seconds < 0:
        raise SystemExit("the kernel timer could not decode")
    return {"seconds": seconds, "checksum": checksum.value}


def call_floor():
    """The call_floor extension module, built for this interpreter."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    path = native_dir() / f"call_floor{suffix}"
    if not path.exists():
        raise SystemExit(f"call_floor was not built ({path}): Python headers missing?")
    loader = importlib.machinery.ExtensionFileLoader("call_floor", str(path))
    spec = importlib.util.spec_from_file_location("call_floor", str(path), loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module
