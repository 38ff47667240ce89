// The estimate of the B/M/E/S model from a word list (see bmes_model.h).
#include "kernel/segment/bmes_model.h"

#include <cmath>
#include <unordered_map>

#include "kernel/segment/utf8.h"

namespace tessera::segment {
namespace {

// These values index weight, start, trans and emit, and kStates in build_bmes_model lists its
// letters in the same order, so the two must change together.
enum { B = 0, M = 1, E = 2, S = 3 };

// An exact sum as the interpreter's math.log takes an integer: the nearest
// double, whose log is then taken.
double as_double(__int128 value) { return static_cast<double>(value); }

}  // namespace

// Counts are summed as 128-bit integers and turned into doubles only at the end, so the order of
// the words cannot change a sum through rounding.
BmesSums estimate_bmes_sums(const WordList& words) {
  __int128 single = 0, multi = 0, b_to_m = 0, b_to_e = 0, m_to_m = 0;
  // Per character, its weight in each state.
  std::unordered_map<char32_t, std::size_t> slot;
  std::vector<char32_t> chars;
  std::vector<__int128> weight[4];
  // The four weight vectors grow in step with chars, so an index from slot is valid in each of
  // them, whichever state first met the character.
  auto add = [&](int state, char32_t c, std::int64_t count) {
    const auto [place, added] = slot.emplace(c, chars.size());
    if (added) {
      chars.push_back(c);
      for (auto& w : weight) w.push_back(0);
    }
    weight[state][place->second] += count;
  };
  std::vector<char32_t> text;
  for (const WordList::Entry& entry : words.entries()) {
    if (!entry.has_count || entry.count <= 0) continue;
    const std::int64_t count = entry.count;
    text.clear();
    decode_utf8(words.word(entry).data(), words.word(entry).size(), &text);
    const std::size_t n = text.size();
    if (n == 1) {
      single += count;
      add(S, text[0], count);
      continue;
    }
    multi += count;
    add(B, text[0], count);
    add(E, text[n - 1], count);
    // Only inner characters count as M: a word of two has none, and one of four gives B, M, M, E.
    for (std::size_t i = 1; i + 1 < n; ++i) add(M, text[i], count);
    if (n == 2) {
      b_to_e += count;
    } else {
      b_to_m += count;
      // A word of n characters has n - 2 in M and so n - 3 steps from M to M: n = 5 with count 10
      // adds 20, n = 3 adds nothing.
      m_to_m += static_cast<__int128>(count) * static_cast<__int128>(n - 3);
    }
  }
  const __int128 m_to_e = b_to_m;  // every word that enters M leaves it through E once

  // Pairs not filled below stay at zero, and bmes_tables takes a zero denominator as the mark of
  // an impossible start or transition.
  BmesSums sums{};
  // Add-one smoothed log-probabilities of two weights.
  auto pair = [](__int128 first, __int128 second, double* first_out, double* second_out) {
    // The 2 is one for each outcome: weights 3 and 1 give 4/6 and 2/6, and two zero weights give
    // 1/2 each.
    const double denominator = as_double(first + second + 2);
    first_out[0] = as_double(first + 1);
    first_out[1] = denominator;
    second_out[0] = as_double(second + 1);
    second_out[1] = denominator;
  };
  // A sentence start, an E and an S are each followed by a new word, so all three share the same
  // odds of B against S.
  pair(multi, single, sums.start[B], sums.start[S]);
  pair(b_to_m, b_to_e, sums.trans[B][M], sums.trans[B][E]);
  pair(m_to_m, m_to_e, sums.trans[M][M], sums.trans[M][E]);
  pair(multi, single, sums.trans[E][B], sums.trans[E][S]);
  pair(multi, single, sums.trans[S][B], sums.trans[S][S]);

  // The vocabulary: the list's characters and the Han characters of the BMP.
  static constexpr char32_t kExtra[][2] = {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}};
  for (const auto& range : kExtra) {
    for (char32_t c = range[0]; c <= range[1]; ++c) {
      // A character already met in the list keeps its index and weights; a new one enters with
      // weight 0 in all four states.
      if (slot.emplace(c, chars.size()).second) {
        chars.push_back(c);
        for (auto& w : weight) w.push_back(0);
      }
    }
  }
  // Taken once the ranges are in: each numerator below gains 1, so the denominator must gain one
  // per character.
  const __int128 vocabulary = static_cast<__int128>(chars.size());
  for (int state = 0; state < 4; ++state) {
    __int128 sum = 0;
    for (__int128 w : weight[state]) sum += w;
    sums.emit_denominator[state] = as_double(sum + vocabulary);
    std::vector<double>& emit = sums.emit[state];
    emit.resize(chars.size());
    for (std::size_t k = 0; k < chars.size(); ++k) emit[k] = as_double(weight[state][k] + 1);
  }
  sums.chars = std::move(chars);
  return sums;
}

BmesTables bmes_tables(const BmesSums& sums) {
  BmesTables tables;
  auto entry = [](const double* pair) {
    // Without the test, an unfilled pair would give log(0) - log(0), a NaN.
    return pair[1] == 0.0 ? kernel::kMinLogProb : std::log(pair[0]) - std::log(pair[1]);
  };
  for (int s = 0; s < 4; ++s) {
    tables.start[s] = entry(sums.start[s]);
    for (int t = 0; t < 4; ++t) tables.trans[s][t] = entry(sums.trans[s][t]);
  }
  tables.chars = sums.chars;
  for (int state = 0; state < 4; ++state) {
    const double denominator = std::log(sums.emit_denominator[state]);
    const std::vector<double>& numerators = sums.emit[state];
    std::vector<double>& emit = tables.emit[state];
    emit.resize(numerators.size());
    for (std::size_t k = 0; k < numerators.size(); ++k) emit[k] = std::log(numerators[k]) - denominator;
  }
  return tables;
}

BmesTables estimate_bmes(const WordList& words) { return bmes_tables(estimate_bmes_sums(words)); }

std::unique_ptr<const hmm::HmmModel> build_bmes_model(const BmesTables& tables) {
  static constexpr std::uint32_t kStates[] = {U'B', U'M', U'E', U'S'};
  hmm::HmmModelBuilder builder;
  if (builder.lay_out(kStates, 4) != hmm::ModelStatus::kOk) return nullptr;
  for (hmm::StateId s = 0; s < 4; ++s) {
    // Impossible starts and transitions are not passed to the builder at all.
    if (tables.start[s] != kernel::kMinLogProb) builder.set_start(s, tables.start[s]);
    for (hmm::StateId t = 0; t < 4; ++t) {
      if (tables.trans[s][t] != kernel::kMinLogProb) builder.set_trans(s, t, tables.trans[s][t]);
    }
    for (std::size_t k = 0; k < tables.chars.size(); ++k) {
      if (builder.set_emission(s, tables.chars[k], tables.emit[s][k]) != hmm::ModelStatus::kOk) {
        return nullptr;
      }
    }
  }
  std::unique_ptr<const hmm::HmmModel> model;
  if (std::move(builder).finish(&model) != hmm::ModelStatus::kOk) return nullptr;
  return model;
}

}  // namespace tessera::segment
