// Times the trie kernel alone, with no interpreter in the loop: the build of a
// word<TAB>weight dictionary, the route over runs of text (one line each), and
// the cost per character of single long sentences. Strings are held in their
// narrowest storage width, as the interpreter holds them. Prints one JSON object.
//
// Usage: trie_kernel_bench DICTIONARY RUNS
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "route/prefix_trie.h"
#include "route/trie_route.h"
#include "native/texts.h"
#include "native/trie_build.h"
#include "native/utf8.h"

namespace {

using tessera::bench::decode_utf8;
using tessera::bench::build_trie;
using tessera::bench::Texts;
using tessera::route::compute_trie_route;
using tessera::route::PrefixTrie;
using tessera::route::RouteTables;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Routes every string once; returns a checksum so the work cannot be dropped.
std::size_t route_all(const PrefixTrie& trie, double log_total, const Texts& texts) {
  std::size_t checksum = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts.visit(i, [&](const auto* units, std::size_t length) {
      RouteTables tables;
      if (!tables.reserve(length)) std::abort();
      compute_trie_route(trie, log_total, units, length, tables.score(), tables.route());
      checksum += tables.route()[0];
    });
  }
  return checksum;
}

// Best of `rounds` timings of route_all, in seconds.
double time_routes(const PrefixTrie& trie, double log_total, const Texts& texts, int rounds,
                   std::size_t* checksum) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    *checksum += route_all(trie, log_total, texts);
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DICTIONARY RUNS\n", argv[0]);
    return 2;
  }
  Texts keys;
  std::vector<std::int64_t> values;
  double total = 0.0;
  {
    std::ifstream in(argv[1]);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      keys.add(decode_utf8(line.substr(0, tab)));
      values.push_back(std::stoll(line.substr(tab + 1)));
      total += static_cast<double>(values.back());
    }
  }
  std::vector<std::u32string> run_text;
  Texts runs;
  {
    std::ifstream in(argv[2]);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      run_text.push_back(decode_utf8(line));
      runs.add(run_text.back());
    }
  }
  if (keys.size() == 0 || runs.size() == 0) {
    std::fprintf(stderr, "no words or no runs read\n");
    return 2;
  }

  PrefixTrie trie;
  double build_seconds = 1e30;
  for (int r = 0; r < 5; ++r) {
    PrefixTrie fresh;
    const auto start = Clock::now();
    if (!build_trie(keys, values.data(), &fresh)) {
      std::fprintf(stderr, "build failed\n");
      return 1;
    }
    build_seconds = std::min(build_seconds, seconds_since(start));
    trie = std::move(fresh);
  }
  const double log_total = std::log(total);

  std::size_t checksum = 0;
  const double run_seconds = time_routes(trie, log_total, runs, 7, &checksum);

  // Single long sentences: the runs joined end to end (repeated as needed),
  // cut into consecutive pieces of one length. Each piece is new text, so
  // every length sees the caches and branch history of a real corpus rather
  // than one piece learnt by heart.
  std::u32string joined;
  for (std::size_t i = 0; joined.size() < 2000000; i = (i + 1) % run_text.size()) {
    joined += run_text[i];
  }
  std::string long_json;
  for (std::size_t length : {std::size_t{1000}, std::size_t{10000}, std::size_t{100000},
                             std::size_t{1000000}}) {
    Texts pieces;
    for (std::size_t at = 0; at + length <= joined.size(); at += length) {
      pieces.add(joined.substr(at, length));
    }
    const double seconds = time_routes(trie, log_total, pieces, 3, &checksum);
    char item[96];
    std::snprintf(item, sizeof item, "%s\"%zu\": %.3f", long_json.empty() ? "" : ", ", length,
                  seconds * 1e9 / static_cast<double>(pieces.characters()));
    long_json += item;
  }

  std::printf(
      "{\"words\": %zu, \"nodes\": %zu, \"trie_bytes\": %zu, \"bytes_per_node\": %.2f, "
      "\"build_ms\": %.2f, \"runs\": %zu, \"run_chars\": %zu, \"chars_per_s\": %.0f, "
      "\"ns_per_char\": %.3f, \"ns_per_run\": %.2f, \"long_ns_per_char\": {%s}, "
      "\"checksum\": %zu}\n",
      keys.size(), trie.node_count(), trie.memory_bytes(),
      static_cast<double>(trie.memory_bytes()) / static_cast<double>(trie.node_count()),
      build_seconds * 1e3, runs.size(), runs.characters(),
      static_cast<double>(runs.characters()) / run_seconds,
      run_seconds * 1e9 / static_cast<double>(runs.characters()),
      run_seconds * 1e9 / static_cast<double>(runs.size()), long_json.c_str(), checksum);
  return 0;
}
