// Times the Viterbi decode kernel alone, with no interpreter in the loop, over
// the runs of text that bench_viterbi.py decodes through _viterbi. Runs are held
// in the narrowest storage width that fits them, as the interpreter holds them.
// Prints one JSON object; its "digest" is the FNV-1a hash of every run's score
// (8 little-endian bytes) and state characters (one byte each), which the
// Python side recomputes from _viterbi's results.
//
// Usage: hmm_kernel_bench MODEL RUNS [REPEAT]
//   MODEL: "states c c ..." then "start v ...", "trans v ..." (S x S, row
//          major), then "emit s n" followed by n lines "c v"; c are code points
//          in decimal, v are C99 hexadecimal floats.
//   RUNS:  UTF-8 text, one run a line.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hmm/hmm_model.h"
#include "hmm/viterbi_decode.h"
#include "native/utf8.h"

namespace {

using tessera::bench::decode_utf8;
using tessera::hmm::DecodeStatus;
using tessera::hmm::HmmModel;
using tessera::hmm::HmmModelBuilder;
using tessera::hmm::StateId;
using tessera::hmm::viterbi_decode;
using tessera::hmm::ViterbiPath;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "hmm_kernel_bench: %s\n", what);
  std::exit(2);
}

double parse_double(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) die("bad number in the model");
  return value;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::unique_ptr<const HmmModel> read_model(const char* path) {
  std::ifstream in(path);
  if (!in) die("cannot open the model");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> words = words_of(line);
  if (words.empty() || words[0] != "states") die("model: expected states");
  std::vector<std::uint32_t> states;
  for (std::size_t i = 1; i < words.size(); ++i) {
    states.push_back(static_cast<std::uint32_t>(std::stoul(words[i])));
  }
  HmmModelBuilder builder(states.data(), states.size());
  const std::size_t count = states.size();

  std::getline(in, line);
  words = words_of(line);
  if (words.size() != count + 1 || words[0] != "start") die("model: expected start");
  for (std::size_t i = 0; i < count; ++i) {
    builder.set_start(static_cast<StateId>(i), parse_double(words[i + 1]));
  }
  std::getline(in, line);
  words = words_of(line);
  if (words.size() != count * count + 1 || words[0] != "trans") die("model: expected trans");
  for (std::size_t k = 0; k < count * count; ++k) {
    builder.set_trans(static_cast<StateId>(k / count), static_cast<StateId>(k % count),
                      parse_double(words[k + 1]));
  }
  while (std::getline(in, line)) {
    words = words_of(line);
    if (words.size() != 3 || words[0] != "emit") die("model: expected emit");
    const auto state = static_cast<StateId>(std::stoul(words[1]));
    const std::size_t entries = std::stoul(words[2]);
    for (std::size_t e = 0; e < entries && std::getline(in, line); ++e) {
      words = words_of(line);
      if (words.size() != 2) die("model: bad emission");
      builder.set_emission(state, static_cast<std::uint32_t>(std::stoul(words[0])),
                           parse_double(words[1]));
    }
  }
  return std::move(builder).finish();
}

// One run in the narrowest width that holds all of its characters.
struct Run {
  int width = 1;
  std::vector<std::uint8_t> narrow;
  std::vector<std::uint16_t> medium;
  std::vector<std::uint32_t> wide;
  std::size_t length = 0;
};

Run make_run(const std::u32string& text) {
  Run run;
  run.length = text.size();
  const char32_t widest = text.empty() ? 0 : *std::max_element(text.begin(), text.end());
  if (widest < 0x100) {
    run.width = 1;
    for (char32_t c : text) run.narrow.push_back(static_cast<std::uint8_t>(c));
  } else if (widest < 0x10000) {
    run.width = 2;
    for (char32_t c : text) run.medium.push_back(static_cast<std::uint16_t>(c));
  } else {
    run.width = 4;
    for (char32_t c : text) run.wide.push_back(static_cast<std::uint32_t>(c));
  }
  return run;
}

DecodeStatus decode(const HmmModel& model, const Run& run, ViterbiPath* path) {
  switch (run.width) {
    case 1:
      return viterbi_decode(model, run.narrow.data(), run.length, path);
    case 2:
      return viterbi_decode(model, run.medium.data(), run.length, path);
    default:
      return viterbi_decode(model, run.wide.data(), run.length, path);
  }
}

struct Digest {
  std::uint64_t value = 0xcbf29ce484222325ull;
  void add(unsigned char byte) {
    value ^= byte;
    value *= 0x100000001b3ull;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: hmm_kernel_bench MODEL RUNS [REPEAT]");
  const int repeat = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::unique_ptr<const HmmModel> model = read_model(argv[1]);

  std::ifstream in(argv[2], std::ios::binary);
  if (!in) die("cannot open the runs");
  std::vector<Run> runs;
  std::size_t chars = 0;
  for (std::string line; std::getline(in, line);) {
    runs.push_back(make_run(decode_utf8(line)));
    chars += runs.back().length;
  }

  Digest digest;
  ViterbiPath path;
  for (const Run& run : runs) {
    if (decode(*model, run, &path) != DecodeStatus::kDecoded) die("decode failed");
    unsigned char bytes[sizeof(double)];
    std::memcpy(bytes, &path.log_prob, sizeof bytes);  // little-endian hosts only
    for (unsigned char byte : bytes) digest.add(byte);
    for (std::size_t t = 0; t < path.length; ++t) {
      digest.add(static_cast<unsigned char>(model->state_char(path.states()[t])));
    }
  }

  double best = std::numeric_limits<double>::infinity();
  double sink = 0.0;  // keeps the timed decodes observable
  for (int r = 0; r < repeat; ++r) {
    const Clock::time_point start = Clock::now();
    for (const Run& run : runs) {
      decode(*model, run, &path);
      sink += path.log_prob;
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf(
      "{\"runs\": %zu, \"chars\": %zu, \"seconds\": %.6f, \"chars_per_second\": %.0f, "
      "\"digest\": \"%016llx\", \"sink\": %g}\n",
      runs.size(), chars, best, static_cast<double>(chars) / best,
      static_cast<unsigned long long>(digest.value), sink);
  return 0;
}
