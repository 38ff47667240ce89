// Cross-checks the trie builder and the trie route kernel against a slow,
// obviously-correct model: keys in a hash map, prefixes in a hash set, the DAG
// built in full and scored afterwards, exactly as the route is defined.
// Random dictionaries over small alphabets (shared prefixes, zero and negative
// values, long runs of one letter) and degenerate totals; every route and every
// score must match bit for bit, in all three code-unit widths. With a real
// word list (word<TAB>weight a line, such as rime-essay's essay.txt), sentences
// made of its words and of stray characters are checked against it as well.
// One case refuses the walk its per-call id array (through the array form of
// nothrow new, replaced here) and checks the per-step lookups it falls back on.
//
// Usage: trie_route_check [CASES [WORDLIST]]   (exit status 0 when all match;
// a WORDLIST that does not exist is reported and skipped)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/route/prefix_trie.h"
#include "support/utf8.h"
#include "kernel/route/trie_route.h"

// Array allocations of exactly this many bytes fail, while it is not 0: the
// way to make the walk do without its per-call id array.
static std::size_t refused_array_bytes = 0;

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  if (bytes == refused_array_bytes) return nullptr;
  try {
    return ::operator new[](bytes);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using tessera::route::compute_trie_route;
using tessera::route::kMaxCandidates;
using tessera::route::kMinLogProb;
using tessera::route::NodeId;
using tessera::route::PrefixTrie;
using tessera::route::PrefixTrieBuilder;
using tessera::route::RouteTables;
using tessera::route::TrieStatus;

using Entry = std::pair<std::u32string, std::int64_t>;

int failures = 0;

void fail(const char* what, std::size_t case_number) {
  if (++failures <= 20) std::fprintf(stderr, "case %zu: %s\n", case_number, what);
}

// The model: later values win, every non-empty prefix of a key continues a walk.
struct Model {
  std::unordered_map<std::u32string, std::int64_t> value;
  std::unordered_set<std::u32string> prefixes;

  explicit Model(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      value[e.first] = e.second;
      for (std::size_t n = 1; n <= e.first.size(); ++n) prefixes.insert(e.first.substr(0, n));
    }
  }

  void route(const std::u32string& text, double log_total, std::vector<double>* score,
             std::vector<std::size_t>* route) const {
    const std::size_t n = text.size();
    std::vector<std::vector<std::pair<std::size_t, std::int64_t>>> dag(n);
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t l = j; l < n; ++l) {
        const std::u32string fragment = text.substr(j, l - j + 1);
        if (prefixes.count(fragment) == 0) break;
        auto found = value.find(fragment);
        if (found != value.end() && found->second > 0) {
          dag[j].emplace_back(l, found->second);
          if (dag[j].size() == kMaxCandidates) break;
        }
      }
      if (dag[j].empty()) dag[j].emplace_back(j, 1);
    }
    score->assign(n + 1, 0.0);
    route->assign(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) {
      double best = kMinLogProb;
      std::size_t best_end = i;
      for (const auto& [x, f] : dag[i]) {
        const double w = std::log(static_cast<double>(f)) - log_total;
        const double s = (*score)[x + 1] + w;
        if (s >= best) {
          best = s;
          best_end = x;
        }
      }
      (*score)[i] = best;
      (*route)[i] = best_end;
    }
  }
};

template <class CodeUnit>
bool build(const std::vector<Entry>& entries, PrefixTrieBuilder* builder) {
  for (const Entry& e : entries) {
    std::vector<CodeUnit> units(e.first.begin(), e.first.end());
    NodeId node = 0;
    if (builder->add_path(units.data(), units.size(), &node) != TrieStatus::kOk) return false;
    builder->set_frequency(node, e.second);
  }
  return true;
}

bool same_bits(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// Builder numbering: replays creation order with a map and compares every
// edge and every node's value.
void check_numbering(const std::vector<Entry>& entries, const PrefixTrieBuilder& builder,
                     std::size_t case_number) {
  std::map<std::pair<NodeId, char32_t>, NodeId> edges;
  std::vector<std::int64_t> value(1, 0);
  for (const Entry& e : entries) {
    NodeId node = 0;
    for (char32_t c : e.first) {
      auto [it, created] = edges.try_emplace({node, c}, static_cast<NodeId>(value.size()));
      if (created) value.push_back(0);
      node = it->second;
    }
    value[node] = e.second;
  }
  if (builder.node_count() != value.size()) return fail("node count", case_number);
  for (const auto& [edge, child] : edges) {
    if (builder.find_child(edge.first, edge.second) != child) return fail("numbering", case_number);
  }
  for (std::size_t n = 0; n < value.size(); ++n) {
    if (builder.frequency(static_cast<NodeId>(n)) != value[n]) return fail("value", case_number);
  }
}

template <class CodeUnit>
void check_routes(const Model& model, const PrefixTrie& trie, double log_total,
                  const std::u32string& text, std::size_t case_number) {
  std::vector<double> want_score;
  std::vector<std::size_t> want_route;
  model.route(text, log_total, &want_score, &want_route);
  const std::vector<CodeUnit> units(text.begin(), text.end());
  RouteTables tables;
  if (!tables.reserve(units.size())) return fail("reserve", case_number);
  compute_trie_route(trie, log_total, units.data(), units.size(), tables.score(), tables.route());
  if (!std::equal(want_route.begin(), want_route.end(), tables.route())) {
    return fail("route", case_number);
  }
  if (!same_bits(want_score.data(), tables.score(), want_score.size())) {
    return fail("score", case_number);
  }
}

template <class CodeUnit>
void check_case(const std::vector<Entry>& entries, const std::vector<std::u32string>& texts,
                const std::vector<double>& log_totals, std::size_t case_number) {
  PrefixTrieBuilder builder;
  if (!build<CodeUnit>(entries, &builder)) return fail("build", case_number);
  check_numbering(entries, builder, case_number);
  PrefixTrie trie;
  if (builder.freeze(&trie) != TrieStatus::kOk) return fail("freeze", case_number);
  if (trie.node_count() != builder.node_count()) return fail("frozen count", case_number);
  const Model model(entries);
  for (double log_total : log_totals) {
    for (const std::u32string& text : texts) {
      check_routes<CodeUnit>(model, trie, log_total, text, case_number);
    }
  }
}

// Runs one case in every width that can hold all of its characters.
void check_all_widths(const std::vector<Entry>& entries, const std::vector<std::u32string>& texts,
                      const std::vector<double>& log_totals, std::size_t case_number) {
  char32_t widest = 0;
  for (const Entry& e : entries) for (char32_t c : e.first) widest = std::max(widest, c);
  for (const std::u32string& t : texts) for (char32_t c : t) widest = std::max(widest, c);
  if (widest < 0x100) check_case<std::uint8_t>(entries, texts, log_totals, case_number);
  if (widest < 0x10000) check_case<std::uint16_t>(entries, texts, log_totals, case_number);
  check_case<std::uint32_t>(entries, texts, log_totals, case_number);
}

std::u32string repeat(char32_t c, std::size_t n) { return std::u32string(n, c); }

void check_worked_examples() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::size_t number = 1000000;
  // The examples a reader can check by hand; the model decides the answers.
  check_all_widths({}, {U"", U"abc"}, {std::log(9.0)}, number++);
  check_all_widths({{U"ab", 3}, {U"a", 5}, {U"b", 1}}, {U"ab", U"ba", U"abab"},
                   {std::log(9.0), -inf, nan, inf, std::log(-1.0)}, number++);
  check_all_widths({{U"a", 1}, {U"b", 1}, {U"ab", 1}}, {U"ab"}, {0.0}, number++);
  check_all_widths({{U"ab", 0}, {U"abc", 2}}, {U"abc", U"ab"}, {std::log(10.0)}, number++);
  check_all_widths({{U"a", -3}}, {U"a", U"aa"}, {std::log(10.0)}, number++);
  check_all_widths({{U"", 9}, {U"x", 2}}, {U"xx", U"y"}, {std::log(10.0)}, number++);
  std::vector<Entry> runs;
  for (std::size_t n = 1; n <= 13; ++n) runs.emplace_back(repeat(U'a', n), 1);
  check_all_widths(runs, {repeat(U'a', 13), repeat(U'a', 30)}, {0.0, std::log(3.0)}, number++);
  check_all_widths({{U"\U0001F600\u4E2D", 4}, {U"\U0001F600", 2}},
                   {U"\U0001F600\u4E2D\U0001F600", U"\u4E2D"}, {std::log(7.0)}, number++);

  // The 12-word limit by hand: position 0 never sees the 13-letter word.
  PrefixTrieBuilder builder;
  build<std::uint8_t>(runs, &builder);
  PrefixTrie trie;
  builder.freeze(&trie);
  const std::u32string text = repeat(U'a', 13);
  const std::vector<std::uint8_t> units(text.begin(), text.end());
  RouteTables tables;
  tables.reserve(units.size());
  compute_trie_route(trie, 0.0, units.data(), units.size(), tables.score(), tables.route());
  std::vector<std::size_t> want(14, 12);
  want[0] = 11;
  want[13] = 0;
  if (!std::equal(want.begin(), want.end(), tables.route())) fail("limit of 12", number);
}

void check_random(std::size_t cases) {
  std::mt19937_64 rng(20240613);
  // Letters of every width, so keys mix storage sizes in the 32-bit runs.
  const std::vector<char32_t> letters = {U'a', U'b', U'c', 0xE9, 0x4E2D, 0x6587, 0xFFFF,
                                         0x10000, 0x1F600, 0x10FFFF};
  const std::vector<std::int64_t> values = {-3, 0, 0, 1, 1, 2, 5, 1000,
                                            std::numeric_limits<std::int64_t>::max()};
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> degenerate = {-inf, inf, std::numeric_limits<double>::quiet_NaN()};
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

  for (std::size_t number = 0; number < cases; ++number) {
    const std::size_t alphabet = 1 + pick(4);
    std::vector<char32_t> chosen;
    for (std::size_t k = 0; k < alphabet; ++k) chosen.push_back(letters[pick(letters.size())]);
    std::vector<Entry> entries;
    const std::size_t keys = pick(40);
    for (std::size_t k = 0; k < keys; ++k) {
      std::u32string key;
      if (!entries.empty() && pick(2) == 0) key = entries[pick(entries.size())].first;  // shared prefix
      const std::size_t extra = pick(6);
      for (std::size_t c = 0; c < extra; ++c) key += chosen[pick(chosen.size())];
      if (pick(8) == 0) key = repeat(chosen[0], 1 + pick(20));  // many words from one start
      entries.emplace_back(key, values[pick(values.size())]);
    }
    std::vector<std::u32string> texts;
    for (std::size_t t = 0; t < 4; ++t) {
      std::u32string text;
      const std::size_t length = pick(40);
      for (std::size_t c = 0; c < length; ++c) {
        text += pick(10) == 0 ? letters[pick(letters.size())] : chosen[pick(chosen.size())];
      }
      texts.push_back(text);
    }
    std::vector<double> log_totals = {std::log(1.0 + static_cast<double>(pick(5000)))};
    if (pick(4) == 0) log_totals.push_back(degenerate[pick(degenerate.size())]);
    check_all_widths(entries, texts, log_totals, number);
  }
}

// The route by the builder's own trie (creation-order numbers, edge table),
// which check_numbering holds to the model: the reference for dictionaries
// too deep or too wide for the model's set of prefixes.
template <class CodeUnit>
void builder_route(const PrefixTrieBuilder& builder, const std::vector<CodeUnit>& text,
                   double log_total, std::vector<double>* score, std::vector<std::size_t>* route) {
  const std::size_t n = text.size();
  score->assign(n + 1, 0.0);
  route->assign(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    double best = kMinLogProb;
    std::size_t best_end = i;
    std::size_t words = 0;
    NodeId node = 0;
    for (std::size_t end = i; end < n && words < kMaxCandidates; ++end) {
      node = builder.find_child(node, static_cast<char32_t>(text[end]));
      if (node == 0) break;
      const std::int64_t f = builder.frequency(node);
      if (f <= 0) continue;
      ++words;
      const double s = (*score)[end + 1] + (std::log(static_cast<double>(f)) - log_total);
      if (s >= best) {
        best = s;
        best_end = end;
      }
    }
    if (words == 0) {
      const double s = (*score)[i + 1] + (0.0 - log_total);
      if (s >= best) best = s;
    }
    (*score)[i] = best;
    (*route)[i] = best_end;
  }
}

// Builds `entries` in one width, freezes, and checks each text's route
// against builder_route.
template <class CodeUnit>
void check_against_builder(const std::vector<std::pair<std::vector<CodeUnit>, std::int64_t>>& entries,
                           const std::vector<std::vector<CodeUnit>>& texts, double log_total,
                           std::size_t case_number) {
  PrefixTrieBuilder builder;
  for (const auto& [key, value] : entries) {
    NodeId node = 0;
    if (builder.add_path(key.data(), key.size(), &node) != TrieStatus::kOk) {
      return fail("build", case_number);
    }
    builder.set_frequency(node, value);
  }
  // The builder's routes first: freeze drops the edge table they walk.
  std::vector<std::vector<double>> want_scores(texts.size());
  std::vector<std::vector<std::size_t>> want_routes(texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    builder_route(builder, texts[k], log_total, &want_scores[k], &want_routes[k]);
  }
  PrefixTrie trie;
  if (builder.freeze(&trie) != TrieStatus::kOk) return fail("freeze", case_number);
  if (trie.node_count() != builder.node_count()) return fail("frozen count", case_number);
  const CodeUnit one_more[1] = {CodeUnit{'a'}};
  NodeId after = 0;
  if (builder.add_path(one_more, 1, &after) != TrieStatus::kFrozen) {
    return fail("key added after freeze", case_number);
  }
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::vector<CodeUnit>& text = texts[k];
    const std::vector<double>& want_score = want_scores[k];
    const std::vector<std::size_t>& want_route = want_routes[k];
    RouteTables tables;
    if (!tables.reserve(text.size())) return fail("reserve", case_number);
    compute_trie_route(trie, log_total, text.data(), text.size(), tables.score(), tables.route());
    if (!std::equal(want_route.begin(), want_route.end(), tables.route())) {
      return fail("route", case_number);
    }
    if (!same_bits(want_score.data(), tables.score(), want_score.size())) {
      return fail("score", case_number);
    }
  }
}

// Shapes that stress the layout rather than the recurrence: one node with
// 100,000 children (every code point from U+0100 on, lone surrogates
// included, the last ones above the BMP), a key of 100,000 characters, more
// distinct frequencies than 16-bit word entries can name, and sentence units
// above the last code point.
void check_extremes() {
  std::mt19937_64 rng(99);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  using Key32 = std::vector<std::uint32_t>;
  {  // wide root and wide second level
    std::vector<std::pair<Key32, std::int64_t>> entries;
    for (std::uint32_t k = 0; k < 100000; ++k) {
      const std::uint32_t c = 0x100 + k;
      entries.push_back({{c}, static_cast<std::int64_t>(1 + k % 7)});
      if (k % 50 == 0) entries.push_back({{0x100, c}, 3});  // node U+0100 gets 2,000 children
    }
    std::vector<Key32> texts;
    for (std::size_t t = 0; t < 200; ++t) {
      Key32 text;
      for (std::size_t n = pick(60); n-- > 0;) {
        const std::size_t kind = pick(10);
        text.push_back(kind == 0   ? 0x100u
                       : kind == 1 ? static_cast<std::uint32_t>(0x10000 + 100000 + pick(0x1000))
                       : kind == 2 ? static_cast<std::uint32_t>(0x110000 + pick(3))  // not code points
                       : kind == 3 ? 0xFFFFFFFFu
                                   : static_cast<std::uint32_t>(0x100 + pick(100000)));
      }
      texts.push_back(text);
    }
    check_against_builder(entries, texts, std::log(5e5), 3000000);
  }
  {  // a key of 100,000 characters over two letters, with words along it
    Key32 deep;
    for (std::size_t k = 0; k < 100000; ++k) deep.push_back(pick(2) == 0 ? 'a' : 'b');
    std::vector<std::pair<Key32, std::int64_t>> entries = {{deep, 5}};
    for (std::size_t cut : {1, 2, 3, 50, 99999}) entries.push_back({Key32(deep.begin(), deep.begin() + cut), 2});
    std::vector<Key32> texts = {deep, Key32(deep.begin(), deep.begin() + 5000),
                                Key32(deep.begin() + 1, deep.end())};
    check_against_builder(entries, texts, std::log(100.0), 3000001);
    // The same in the narrowest width.
    std::vector<std::pair<std::vector<std::uint8_t>, std::int64_t>> narrow;
    for (const auto& [key, value] : entries) narrow.push_back({{key.begin(), key.end()}, value});
    std::vector<std::vector<std::uint8_t>> narrow_texts;
    for (const Key32& text : texts) narrow_texts.emplace_back(text.begin(), text.end());
    check_against_builder(narrow, narrow_texts, std::log(100.0), 3000002);
  }
  {  // 70,000 distinct keys of distinct frequencies: 32-bit word entries
    std::vector<Entry> entries;
    for (std::int64_t f = 1; f <= 70000; ++f) {
      std::u32string key = {static_cast<char32_t>(0x4E00 + f % 300),
                            static_cast<char32_t>(0x4E00 + f / 300)};
      if (pick(4) == 0) key += static_cast<char32_t>(0x4E00 + pick(300));
      entries.emplace_back(key, f * 1000 + static_cast<std::int64_t>(pick(1000)));
    }
    std::vector<std::u32string> texts;
    for (std::size_t t = 0; t < 300; ++t) {
      std::u32string text;
      for (std::size_t n = pick(50); n-- > 0;) text += static_cast<char32_t>(0x4E00 + pick(320));
      texts.push_back(text);
    }
    check_case<std::uint16_t>(entries, texts, {std::log(1e9)}, 3000003);
  }
  {  // a key unit above the last code point cannot be frozen
    PrefixTrieBuilder builder;
    const std::uint32_t key[] = {'a', 0x110000};
    NodeId node = 0;
    builder.add_path(key, 2, &node);
    PrefixTrie trie;
    if (builder.freeze(&trie) != TrieStatus::kNotACodePoint) fail("unit above U+10FFFF", 3000004);
  }
}

// A sentence long enough for a heap id array, whose allocation fails: the
// walk then looks each id up per step, and the route must not change.
void check_without_id_array() {
  const std::vector<Entry> entries = {{U"ab", 3}, {U"a", 5}, {U"b", 1}, {U"abc", 2}, {U"ca", 4}};
  PrefixTrieBuilder builder;
  PrefixTrie trie;
  if (!build<std::uint32_t>(entries, &builder) || builder.freeze(&trie) != TrieStatus::kOk) {
    return fail("build", 4000000);
  }
  const Model model(entries);
  std::u32string text;
  for (std::size_t k = 0; text.size() < 1500; ++k) text += k % 7 == 0 ? U"x\U0001F600" : U"abcab";
  std::vector<double> want_score;
  std::vector<std::size_t> want_route;
  model.route(text, std::log(15.0), &want_score, &want_route);
  const std::vector<std::uint32_t> units(text.begin(), text.end());
  RouteTables tables;
  if (!tables.reserve(units.size())) return fail("reserve", 4000000);
  refused_array_bytes = (units.size() + 1) * sizeof(std::uint32_t);
  compute_trie_route(trie, std::log(15.0), units.data(), units.size(), tables.score(), tables.route());
  refused_array_bytes = 0;
  if (!std::equal(want_route.begin(), want_route.end(), tables.route()) ||
      !same_bits(want_score.data(), tables.score(), want_score.size())) {
    fail("route without the id array", 4000000);
  }
}

void check_tables() {
  // Inline and heap storage both hold length + 1 entries.
  for (std::size_t length : {std::size_t{0}, std::size_t{127}, std::size_t{128}, std::size_t{5000}}) {
    RouteTables tables;
    if (!tables.reserve(length)) fail("tables", length);
    tables.score()[length] = 1.0;
    tables.route()[length] = 1;
  }
  RouteTables huge;
  if (huge.reserve(static_cast<std::size_t>(-1))) fail("oversized tables", 0);
}

// A real dictionary: its own words strung together (so walks run long and
// meet many candidates), broken now and then by characters it may lack.
void check_word_list(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::printf("word list %s absent: skipped\n", path);
    return;
  }
  std::vector<Entry> entries;
  double total = 0.0;
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    entries.emplace_back(tessera::support::decode_utf8(line.substr(0, tab)),
                         std::stoll(line.substr(tab + 1)));
    total += static_cast<double>(entries.back().second);
  }
  std::mt19937_64 rng(7);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<std::u32string> texts;
  for (std::size_t t = 0; t < 2020; ++t) {
    std::u32string text;
    // The last sentences run over several blocks of the route's id buffer.
    const std::size_t words = t < 2000 ? pick(30) : 500 + pick(1500);
    for (std::size_t w = 0; w < words; ++w) {
      text += pick(12) == 0 ? std::u32string(1, static_cast<char32_t>(0x4E00 + pick(0x5000)))
                            : entries[pick(entries.size())].first;
    }
    texts.push_back(text);
  }
  check_case<std::uint32_t>(entries, texts, {std::log(total)}, 2000000);
  std::printf("word list %s: %zu words, %zu sentences checked\n", path, entries.size(),
              texts.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t cases = argc > 1 ? std::stoul(argv[1]) : 3000;
  check_worked_examples();
  check_tables();
  check_without_id_array();
  check_extremes();
  check_random(cases);
  if (argc > 2) check_word_list(argv[2]);
  if (failures != 0) {
    std::printf("%d failed\n", failures);
    return 1;
  }
  std::printf("trie kernel matches the model on %zu random cases\n", cases);
  return 0;
}
