// The kernels alone, timed inside the benchmark's own process: a small shared
// library that the Python benchmarks load with ctypes and hand the very data
// they give the module (word list, runs of text, model). Each entry point
// builds what the module would build, converts the runs once into the storage
// width the interpreter would use, then times only the kernel over all runs,
// best of `rounds`, and reports a checksum of the results so that the Python
// side can compare them with the module's. Never part of the wheel.
//
// Text crosses as UTF-32 code points, one flat array with offsets: string i is
// units[offsets[i] .. offsets[i + 1]).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/hmm/hmm_model.h"
#include "kernel/hmm/viterbi_decode.h"
#include "kernel/route/prefix_trie.h"
#include "kernel/route/trie_route.h"
#include "native/texts.h"
#include "native/trie_build.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessera::bench::build_trie;
using tessera::bench::Texts;
using tessera::hmm::DecodeStatus;
using tessera::hmm::HmmModel;
using tessera::hmm::HmmModelBuilder;
using tessera::hmm::ModelStatus;
using tessera::hmm::StateId;
using tessera::hmm::ViterbiPath;
using tessera::route::PrefixTrie;
using tessera::route::RouteTables;

// The strings units[offsets[i] .. offsets[i + 1]) for i < count.
Texts texts_of(const std::uint32_t* units, const std::uint64_t* offsets, std::size_t count) {
  Texts texts;
  for (std::size_t i = 0; i < count; ++i) texts.add(units + offsets[i], units + offsets[i + 1]);
  return texts;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

extern "C" {

// Builds the trie of the word list (values as the module reads them), times
// the route over every run, and returns the best time in seconds, or a
// negative number when the build failed. *build_seconds gets the best build
// time, *trie_bytes the trie's size, *checksum the sum over runs of
// (run number + 1) * route[k] over every k, which bench_route.py recomputes
// from the module's routes.
__attribute__((visibility("default"))) double tessera_time_trie_route(
    const std::uint32_t* word_units, const std::uint64_t* word_offsets, const std::int64_t* values,
    std::uint64_t words, double log_total, const std::uint32_t* run_units,
    const std::uint64_t* run_offsets, std::uint64_t runs, int rounds, double* build_seconds,
    std::uint64_t* trie_bytes, std::uint64_t* checksum) {
  const Texts keys = texts_of(word_units, word_offsets, words);
  PrefixTrie trie;
  *build_seconds = std::numeric_limits<double>::infinity();
  for (int r = 0; r < std::max(1, rounds / 2); ++r) {
    const Clock::time_point start = Clock::now();
    PrefixTrie fresh;
    if (!build_trie(keys, values, &fresh)) return -1.0;
    *build_seconds = std::min(*build_seconds, seconds_since(start));
    trie = std::move(fresh);
  }
  *trie_bytes = trie.memory_bytes();

  const Texts texts = texts_of(run_units, run_offsets, runs);
  std::uint64_t sum = 0;
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < rounds; ++r) {
    sum = 0;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      texts.visit(i, [&](const auto* units, std::size_t length) {
        RouteTables tables;
        if (!tables.reserve(length)) return;
        tessera::route::compute_trie_route(trie, log_total, units, length, tables.score(),
                                           tables.route());
        const std::size_t* route = tables.route();
        for (std::size_t k = 0; k <= length; ++k) sum += (i + 1) * route[k];
      });
    }
    best = std::min(best, seconds_since(start));
  }
  *checksum = sum;
  return best;
}

// Builds the model (S states, start[S], trans[S x S] row-major, and per state
// the emission entries emit_offsets[s] .. emit_offsets[s + 1] of emit_chars
// and emit_values), times decoding every run, and returns the best time in
// seconds, or a negative number when the build or a decode failed. *checksum is the FNV-1a
// hash of every run's score (8 little-endian bytes) and state characters (the
// low byte of each), which bench_viterbi.py recomputes from the module's.
__attribute__((visibility("default"))) double tessera_time_viterbi(
    const std::uint32_t* states, std::uint64_t state_count, const double* start,
    const double* trans, const std::uint64_t* emit_offsets, const std::uint32_t* emit_chars,
    const double* emit_values, const std::uint32_t* run_units, const std::uint64_t* run_offsets,
    std::uint64_t runs, int rounds, std::uint64_t* checksum) {
  HmmModelBuilder builder;
  if (builder.lay_out(states, state_count) != ModelStatus::kOk) return -1.0;
  for (std::size_t s = 0; s < state_count; ++s) {
    builder.set_start(static_cast<StateId>(s), start[s]);
    for (std::size_t t = 0; t < state_count; ++t) {
      builder.set_trans(static_cast<StateId>(s), static_cast<StateId>(t), trans[s * state_count + t]);
    }
    for (std::uint64_t e = emit_offsets[s]; e < emit_offsets[s + 1]; ++e) {
      if (builder.set_emission(static_cast<StateId>(s), emit_chars[e], emit_values[e]) !=
          ModelStatus::kOk) {
        return -1.0;
      }
    }
  }
  std::unique_ptr<const HmmModel> model;
  if (std::move(builder).finish(&model) != ModelStatus::kOk) return -1.0;
  const Texts texts = texts_of(run_units, run_offsets, runs);

  std::uint64_t digest = 0xcbf29ce484222325ull;
  ViterbiPath path;
  auto add = [&digest](unsigned char byte) {
    digest ^= byte;
    digest *= 0x100000001b3ull;
  };
  bool ok = true;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts.visit(i, [&](const auto* units, std::size_t length) {
      ok = ok && tessera::hmm::viterbi_decode(*model, units, length, &path) == DecodeStatus::kDecoded;
      unsigned char bytes[sizeof(double)];
      std::memcpy(bytes, &path.log_prob, sizeof bytes);  // little-endian hosts only
      for (unsigned char byte : bytes) add(byte);
      for (std::size_t t = 0; t < path.length; ++t) {
        add(static_cast<unsigned char>(model->state_char(path.states()[t])));
      }
    });
  }
  if (!ok) return -1.0;
  *checksum = digest;

  double best = std::numeric_limits<double>::infinity();
  double sink = 0.0;
  for (int r = 0; r < rounds; ++r) {
    const Clock::time_point start_time = Clock::now();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      texts.visit(i, [&](const auto* units, std::size_t length) {
        tessera::hmm::viterbi_decode(*model, units, length, &path);
        sink += path.log_prob;
      });
    }
    best = std::min(best, seconds_since(start_time));
  }
  // Keeps the timed decodes observable without printing anything.
  if (sink == 1.0) *checksum ^= 1;
  return best;
}

}  // extern "C"
