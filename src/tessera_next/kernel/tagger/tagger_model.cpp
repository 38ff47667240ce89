// TaggerModel's table, and decoding: position scores, forced words, Viterbi.
#include "kernel/tagger/tagger_model.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "kernel/common.h"

namespace tessera::tagger {

TaggerModel::TaggerModel(std::vector<Feature> features,
                         const std::array<std::int32_t, kTagCount>& bias,
                         const Transitions<std::int32_t>& transitions, double scale, std::string note)
    : features_(std::move(features)), bias_(bias), transitions_(transitions), scale_(scale),
      note_(std::move(note)) {
  // A row's keys differ only in their offset bits, so in key order they are
  // neighbours: one pass gathers each row.
  std::vector<RowTable<kCharOffsets * kTagCount>::Row> chars;
  std::vector<RowTable<kPairOffsets * kTagCount>::Row> pairs;
  std::vector<RowTable<kTagCount>::Row> singles;
  for (const Feature& feature : features_) {
    TESSERA_DCHECK(feature.key != 0);
    const FeatureKey group = feature.key & kGroupMask;
    const FeatureKey row = row_of(feature.key);
    const std::size_t offset = offset_of(feature.key);
    if (group == kCharRow && offset < kCharOffsets) {
      if (chars.empty() || chars.back().key != row) chars.push_back({row, {}});
      for (std::size_t t = 0; t < kTagCount; ++t) chars.back().weights[offset * kTagCount + t] = feature.weights[t];
    } else if (group == kPairRow && offset < kPairOffsets) {
      if (pairs.empty() || pairs.back().key != row) pairs.push_back({row, {}});
      for (std::size_t t = 0; t < kTagCount; ++t) pairs.back().weights[offset * kTagCount + t] = feature.weights[t];
    } else {
      // A single, or a row key with an offset no template makes (never asked for).
      singles.push_back({feature.key, feature.weights});
    }
  }
  chars_.build(chars);
  pairs_.build(pairs);
  singles_.build(singles);
}

template <class Score>
void best_path(const Score* scores, std::size_t n, const TagMask* allowed,
               const Transitions<Score>& transitions, std::uint8_t* back, Tag* out) noexcept {
  if (n == 0) return;
  // Integer scores add up in 64 bits; doubles (the trainer's averages) stay doubles.
  using Sum = std::conditional_t<std::is_integral_v<Score>, std::int64_t, double>;
  constexpr Sum kNone = std::is_integral_v<Score> ? static_cast<Sum>(std::numeric_limits<std::int64_t>::min() / 4)
                                                  : static_cast<Sum>(-1e300);
  Sum best[kTagCount];
  Sum next[kTagCount];
  auto permitted = [&](std::size_t i, Tag t) {
    return allowed == nullptr || ((allowed[i] >> t) & 1) != 0;
  };
  for (Tag t = 0; t < kTagCount; ++t) {
    best[t] = step_allowed(kStartRow, t) && permitted(0, t)
                  ? static_cast<Sum>(transitions[kStartRow][t]) + static_cast<Sum>(scores[t])
                  : kNone;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const Score* row = scores + i * kTagCount;
    std::uint8_t* from = back + i * kTagCount;
    // Each tag has two possible predecessors, the lower one p and p + 1:
    // E and S before B and S, B and M before M and E. The lower wins a tie.
    for (Tag t = 0; t < kTagCount; ++t) {
      const Tag p = (t == kB || t == kS) ? kE : kB;
      const Sum x = best[p] == kNone ? kNone : best[p] + static_cast<Sum>(transitions[p][t]);
      const Sum y = best[p + 1] == kNone ? kNone : best[p + 1] + static_cast<Sum>(transitions[p + 1][t]);
      const bool second = y > x;
      const Sum top = second ? y : x;
      next[t] = top == kNone || !permitted(i, t) ? kNone : top + static_cast<Sum>(row[t]);
      from[t] = static_cast<std::uint8_t>(second ? p + 1 : p);
    }
    for (Tag t = 0; t < kTagCount; ++t) best[t] = next[t];
  }
  Sum top = kNone;
  Tag last = kS;
  for (Tag t = 0; t < kTagCount; ++t) {
    if (may_end(t) && best[t] != kNone && best[t] > top) {
      top = best[t];
      last = t;
    }
  }
  if (top == kNone) {
    // Only masks can leave no path (every position may otherwise take S).
    TESSERA_DCHECK(allowed != nullptr);
    best_path(scores, n, nullptr, transitions, back, out);
    return;
  }
  out[n - 1] = last;
  for (std::size_t i = n - 1; i > 0; --i) out[i - 1] = back[i * kTagCount + out[i]];
}

template void best_path<std::int32_t>(const std::int32_t*, std::size_t, const TagMask*,
                                      const Transitions<std::int32_t>&, std::uint8_t*, Tag*) noexcept;
template void best_path<double>(const double*, std::size_t, const TagMask*,
                                const Transitions<double>&, std::uint8_t*, Tag*) noexcept;

namespace {

// Masks that make each forced word one word: B M..M E, or S for one character.
void force_words(const Lexicon& forced, const char32_t* text, std::size_t n, TagMask* allowed) {
  std::size_t i = 0;
  while (i < n) {
    const std::size_t length = forced.longest_at(text, n, i);
    if (length < 2) {
      ++i;
      continue;
    }
    allowed[i] = TagMask{1} << kB;
    for (std::size_t k = i + 1; k + 1 < i + length; ++k) allowed[k] = TagMask{1} << kM;
    allowed[i + length - 1] = TagMask{1} << kE;
    i += length;
  }
}

}  // namespace

void tag_text(const TaggerModel& model, const Lexicon& lexicon, const Lexicon* forced,
              const char32_t* text, std::size_t n, DecodeScratch& scratch, Tag* out) {
  if (n == 0) return;
  scratch.features.prepare(text, n, lexicon);
  scratch.scores.reset(n * kTagCount);
  scratch.back.reset(n * kTagCount);
  std::int32_t* scores = scratch.scores.data();
  const std::array<std::int32_t, kTagCount>& bias = model.bias();
  // Each character's and each pair's row is looked up once, for all the
  // positions whose window holds it.
  const char32_t* x = scratch.features.padded();
  scratch.char_rows.reset(n + 4);
  scratch.pair_rows.reset(n + 3);
  for (std::size_t j = 0; j + 1 < n + 4; ++j) model.prefetch_pair(pair_row(x[j], x[j + 1]));
  for (std::size_t j = 0; j < n + 4; ++j) scratch.char_rows[j] = model.char_weights(char_row(x[j]));
  for (std::size_t j = 0; j + 1 < n + 4; ++j) {
    scratch.pair_rows[j] = model.pair_weights(pair_row(x[j], x[j + 1]));
  }
  const std::int8_t* const* chars = scratch.char_rows.data();
  const std::int8_t* const* pairs = scratch.pair_rows.data();
  // The single keys of the position kAhead further on are made and their
  // slots fetched while this one's are read, in a ring of kAhead + 1.
  constexpr std::size_t kAhead = 2;
  FeatureKey ring[kAhead + 1][kSingleCount];
  auto fetch = [&](std::size_t i) {
    FeatureKey* keys = ring[i % (kAhead + 1)];
    scratch.features.single_keys_at(i, keys);
    for (std::size_t f = 0; f < kSingleCount; ++f) model.prefetch_single(keys[f]);
  };
  for (std::size_t i = 0; i < std::min(n, kAhead); ++i) fetch(i);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) fetch(i + kAhead);
    std::int32_t s[kTagCount] = {bias[0], bias[1], bias[2], bias[3]};
    // Padded position i + k holds the character at offset k - 2.
    for (std::size_t k = 0; k < kCharOffsets; ++k) {
      const std::int8_t* w = chars[i + k] + k * kTagCount;
      for (std::size_t t = 0; t < kTagCount; ++t) s[t] += w[t];
    }
    for (std::size_t k = 0; k < kPairOffsets; ++k) {
      const std::int8_t* w = pairs[i + k] + k * kTagCount;
      for (std::size_t t = 0; t < kTagCount; ++t) s[t] += w[t];
    }
    const FeatureKey* keys = ring[i % (kAhead + 1)];
    for (std::size_t f = 0; f < kSingleCount; ++f) {
      const std::int8_t* w = model.single_weights(keys[f]);
      for (std::size_t t = 0; t < kTagCount; ++t) s[t] += w[t];
    }
    for (std::size_t t = 0; t < kTagCount; ++t) scores[i * kTagCount + t] = s[t];
  }
  const TagMask* allowed = nullptr;
  if (forced != nullptr && !forced->empty()) {
    scratch.allowed.assign(n, kAnyTag);
    force_words(*forced, text, n, scratch.allowed.data());
    allowed = scratch.allowed.data();
  }
  best_path(scores, n, allowed, model.transitions(), scratch.back.data(), out);
}

}  // namespace tessera::tagger
