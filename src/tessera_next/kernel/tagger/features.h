// The features of the character tagger: what a position of a Han run looks
// like, as kFeatureCount 32-bit keys per position.
//
// Templates (offsets relative to the position; the text is padded with a
// start mark before it and an end mark after it):
//   characters at -2, -1, 0, +1, +2; the pairs (-2,-1) (-1,0) (0,+1) (+1,+2)
//   and (-1,+1);
//   the lexicon's begin, end and inside lengths here (Lexicon::mark), the
//   three together, the end length at -1 and the begin length at +1;
//   the classes of the characters at -1, 0, +1 (CharClass);
//   which of the characters at -1, 0, +1 repeat one another.
// The tag prior is not a feature: the model keeps it apart (TaggerModel::bias).
//
// A key is 32 bits of a 64-bit mix of the template number and its values,
// with 0 never used (it marks an empty table slot). Its top two bits say its
// group: the five character templates share one row per character, and the
// four pair templates one row per pair, so that a decoder looks a character
// or a pair up once, not once per template (TaggerModel):
//   kCharRow  | the character's row key | offset + 2 (0 to 4) in the low 3 bits
//   kPairRow  | the pair's row key      | offset + 2 (0 to 3) in the low 3 bits
//   kSingle   | any other template's key
// kFeatureSet names this exact list of templates and these hashes: a model
// file records it, and a change to either must change it.
#ifndef TESSERA_NEXT_KERNEL_TAGGER_FEATURES_H_
#define TESSERA_NEXT_KERNEL_TAGGER_FEATURES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/tagger/lexicon.h"
#include "kernel/tagger/small_buffer.h"

namespace tessera::tagger {

inline constexpr std::uint32_t kFeatureSet = 1;
inline constexpr std::size_t kFeatureCount = 18;
inline constexpr std::size_t kSingleCount = kFeatureCount - 5 - 4;

using FeatureKey = std::uint32_t;

// The group of a key (its top two bits) and the row key of a row group's key.
inline constexpr FeatureKey kGroupMask = 0xC0000000u;
inline constexpr FeatureKey kSingle = 0x00000000u;
inline constexpr FeatureKey kCharRow = 0x40000000u;
inline constexpr FeatureKey kPairRow = 0x80000000u;
inline constexpr FeatureKey kOffsetMask = 7;
inline constexpr std::size_t kCharOffsets = 5;  // -2 .. +2
inline constexpr std::size_t kPairOffsets = 4;  // (-2,-1) .. (+1,+2)
inline constexpr FeatureKey row_of(FeatureKey key) noexcept { return key & ~kOffsetMask; }
inline constexpr std::size_t offset_of(FeatureKey key) noexcept { return key & kOffsetMask; }

// Row keys: a character's (a pad mark included) and a pair's.
FeatureKey char_row(char32_t c) noexcept;
FeatureKey pair_row(char32_t a, char32_t b) noexcept;

// The class of a character of a Han run, or of a pad mark.
enum class CharClass : std::uint8_t {
  kStart = 1,
  kEnd = 2,
  kNumeral = 3,  // a Chinese numeral, as in 二〇〇一 or 三十五
  kUnit = 4,     // what follows a number: 年 月 日 時 号 ...
  kHan = 5,
  kOther = 6,
};
CharClass char_class(char32_t c) noexcept;

// The features of one text: prepare() reads the text and its lexicon marks
// once, keys_at() gives any position's keys from them, so that a decoder
// needs no more than a few positions' keys at a time, however long the text.
// Buffers are kept for reuse: a caller keeps one per thread.
class FeatureScratch {
 public:
  // Takes text[0, n) and its lexicon marks; the keys read them until the
  // next prepare. Throws std::bad_alloc.
  void prepare(const char32_t* text, std::size_t n, const Lexicon& lexicon);
  // The kFeatureCount keys of position i (below the prepared n) into out:
  // the five character keys, the four pair keys, then kSingleCount singles.
  void keys_at(std::size_t i, FeatureKey* out) const noexcept;
  // The single keys of position i alone (out[0, kSingleCount)).
  void single_keys_at(std::size_t i, FeatureKey* out) const noexcept;
  // The prepared text with its pad marks: padded()[j + 2] is text[j], for j
  // from -2 to n + 1.
  const char32_t* padded() const noexcept { return padded_.data(); }
  // The keys of text[0, n), kFeatureCount per position, position-major; the
  // pointer is valid until the next call. Throws std::bad_alloc.
  const FeatureKey* extract(const char32_t* text, std::size_t n, const Lexicon& lexicon);

 private:
  static constexpr std::size_t kInline = 64;  // characters of a run held inline
  std::size_t n_ = 0;
  SmallBuffer<char32_t, kInline + 4> padded_;       // two marks, the text, two marks
  SmallBuffer<std::uint8_t, kInline + 4> classes_;  // CharClass of each padded character
  SmallBuffer<std::uint8_t, 3 * kInline> marks_;    // begin, end, inside: n each
  std::vector<FeatureKey> keys_;                    // extract's, for the trainer
};

}  // namespace tessera::tagger

#endif  // TESSERA_NEXT_KERNEL_TAGGER_FEATURES_H_
