// TaggerModel: the weights of a trained tagger, and the Viterbi decoder that
// tags a Han run with them.
//
// A feature's weights are four 8-bit integers (one per tag), kept in key
// order as the model file stores them and regrouped for decoding into three
// open-addressing tables: a row per character (its five offsets), a row per
// pair (its four) and the single features (features.h says which key is
// which). The tag prior (bias) and the transitions are 32-bit integers on
// the same scale. A position's score for a
// tag is the bias plus the sum of the weights of its features; a path's score
// is the sum of its positions' scores and of its steps' transition weights.
// The decoder picks the best path among the allowed ones (tags.h), ties going
// to the lower tag, so the tags of a text depend on nothing else.
//
// Invariants: immutable once made (by the trainer or the model file reader),
// so any number of threads may decode with one model at once; each table
// holds a key at most once and never key 0; a row holds exactly the weights
// of the features whose keys it gathers, 0 for the offsets it has none of.
#ifndef TESSERA_NEXT_KERNEL_TAGGER_TAGGER_MODEL_H_
#define TESSERA_NEXT_KERNEL_TAGGER_TAGGER_MODEL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/common.h"
#include "kernel/tagger/features.h"
#include "kernel/tagger/lexicon.h"
#include "kernel/tagger/small_buffer.h"
#include "kernel/tagger/tags.h"

namespace tessera::tagger {

using Weights4 = std::array<std::int8_t, kTagCount>;

struct Feature {
  FeatureKey key;
  Weights4 weights;
};

template <class Score>
using Transitions = std::array<std::array<Score, kTagCount>, kTransitionRows>;

// An open-addressing table of rows of W weights under FeatureKeys, at most a
// quarter full: most keys a text asks for are in no model (a pair of
// characters never seen together), and a lookup of an absent key ends at the
// first free slot, about one slot on at 1/4 and two at 1/2 (decoding measured
// 15% faster for the table twice the size). Key 0 marks a free slot.
template <std::size_t W>
class RowTable {
 public:
  struct Row {
    FeatureKey key;
    std::array<std::int8_t, W> weights;
  };

  // `rows` with distinct keys, none 0. Throws std::bad_alloc.
  void build(const std::vector<Row>& rows) {
    bits_ = 4;
    while ((std::size_t{1} << bits_) < 4 * rows.size()) ++bits_;
    table_.assign(std::size_t{1} << bits_, Row{0, {}});
    mask_ = table_.size() - 1;
    for (const Row& row : rows) {
      std::size_t slot = kernel::fibonacci_hash(row.key, bits_);
      while (table_[slot].key != 0) slot = (slot + 1) & mask_;
      table_[slot] = row;
    }
  }

  // Asks the cache for the slot where a lookup of `key` starts.
  void prefetch(FeatureKey key) const noexcept {
    __builtin_prefetch(&table_[kernel::fibonacci_hash(key, bits_)]);
  }

  // The weights of `key`, or `absent` when the table has none.
  const std::int8_t* find(FeatureKey key, const std::int8_t* absent) const noexcept {
    std::size_t slot = kernel::fibonacci_hash(key, bits_);
    for (;;) {
      const Row& entry = table_[slot];
      if (entry.key == key) return entry.weights.data();
      if (entry.key == 0) return absent;
      slot = (slot + 1) & mask_;
    }
  }

 private:
  std::vector<Row> table_;  // power-of-two size
  unsigned bits_ = 0;
  std::size_t mask_ = 0;
};

class TaggerModel {
 public:
  TaggerModel() = default;
  TaggerModel(TaggerModel&&) noexcept = default;
  TaggerModel& operator=(TaggerModel&&) noexcept = default;

  // `features` sorted by key, keys distinct and non-zero. Throws std::bad_alloc.
  TaggerModel(std::vector<Feature> features, const std::array<std::int32_t, kTagCount>& bias,
              const Transitions<std::int32_t>& transitions, double scale, std::string note);

  std::size_t feature_count() const noexcept { return features_.size(); }
  // Sorted by key: the form the model file stores.
  const std::vector<Feature>& features() const noexcept { return features_; }
  const std::array<std::int32_t, kTagCount>& bias() const noexcept { return bias_; }
  const Transitions<std::int32_t>& transitions() const noexcept { return transitions_; }
  // What one unit of weight is in the trainer's averaged weights.
  double scale() const noexcept { return scale_; }
  // Free text that the model's maker stored with it (the trainer's caller).
  const std::string& note() const noexcept { return note_; }

  // The features regrouped for decoding (features.h): a character's weights
  // for its five offsets (20, offset-major), a pair's for its four (16), and
  // the single features' four; all zeros when the model has none.
  const std::int8_t* char_weights(FeatureKey row) const noexcept { return chars_.find(row, kZeros); }
  const std::int8_t* pair_weights(FeatureKey row) const noexcept { return pairs_.find(row, kZeros); }
  const std::int8_t* single_weights(FeatureKey key) const noexcept { return singles_.find(key, kZeros); }
  void prefetch_single(FeatureKey key) const noexcept { singles_.prefetch(key); }
  void prefetch_pair(FeatureKey row) const noexcept { pairs_.prefetch(row); }

 private:
  static constexpr std::int8_t kZeros[kCharOffsets * kTagCount] = {};
  std::vector<Feature> features_;  // sorted by key
  RowTable<kCharOffsets * kTagCount> chars_;
  RowTable<kPairOffsets * kTagCount> pairs_;
  RowTable<kTagCount> singles_;
  std::array<std::int32_t, kTagCount> bias_{};
  Transitions<std::int32_t> transitions_{};
  double scale_ = 1.0;
  std::string note_;
};

// The buffers of decoding, inline for a short run: one per call or per thread.
class DecodeScratch {
 public:
  static constexpr std::size_t kInline = 64;  // characters
  FeatureScratch features;
  SmallBuffer<std::int32_t, kTagCount * kInline> scores;  // kTagCount per position
  SmallBuffer<std::uint8_t, kTagCount * kInline> back;    // kTagCount per position
  SmallBuffer<TagMask, kInline> allowed;                  // per position
  SmallBuffer<char32_t, kInline> text;                    // the run as code points
  SmallBuffer<Tag, kInline> tags;                         // the result
  // The weight rows of each padded character and of each pair of them.
  SmallBuffer<const std::int8_t*, kInline + 4> char_rows;
  SmallBuffer<const std::int8_t*, kInline + 4> pair_rows;
};

// The best allowed tag path of scores[0, n*kTagCount) under `transitions`,
// with allowed[i] the tags position i may take (null: any), ties going to the
// lower tag. Path sums are int64 for integer scores, so no text is too long.
// Writes n tags to `out`; `back` has room for n*kTagCount. A text whose masks
// leave no path gets the path of the unmasked scores.
template <class Score>
void best_path(const Score* scores, std::size_t n, const TagMask* allowed,
               const Transitions<Score>& transitions, std::uint8_t* back, Tag* out) noexcept;

// Tags text[0, n) with `model`: features from `lexicon`, and each word of
// `forced` found in the text (leftmost, then longest, not overlapping) tagged
// as one word. Throws std::bad_alloc.
void tag_text(const TaggerModel& model, const Lexicon& lexicon, const Lexicon* forced,
              const char32_t* text, std::size_t n, DecodeScratch& scratch, Tag* out);

}  // namespace tessera::tagger

#endif  // TESSERA_NEXT_KERNEL_TAGGER_TAGGER_MODEL_H_
