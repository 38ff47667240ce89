// Feature extraction: the templates of features.h over a padded copy of the text.
#include "kernel/tagger/features.h"

namespace tessera::tagger {
namespace {

// Both marks lie above U+10FFFF, so no code point can equal them, and below 2^24, so they fit the
// packing.
constexpr char32_t kStartMark = 0x110001;
constexpr char32_t kEndMark = 0x110002;

// A bijective mix of 64 bits (the finaliser of splitmix64).
inline std::uint64_t mix(std::uint64_t x) noexcept {
  // Each step can be undone (a shift-xor, or a product with an odd constant), so distinct inputs
  // stay distinct until the key is cut to fewer bits.
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

// Template numbers are below 2^16 and values below 2^24, so the packing is
// one-to-one before the mix.
inline std::uint64_t packed_mix(std::uint32_t template_number, std::uint32_t a,
                                std::uint32_t b) noexcept {
  return mix((std::uint64_t{template_number} << 48) ^ (std::uint64_t{a} << 24) ^ std::uint64_t{b} ^
             0x5DEECE66Dull);
}

// A single key: 30 bits of the mix, group kSingle, never 0.
inline FeatureKey key(std::uint32_t template_number, std::uint32_t a, std::uint32_t b) noexcept {
  // The shift by 34 leaves 30 bits, so the top two are 0, which is kSingle. A result of 0 becomes
  // 1, as 0 marks an empty table slot.
  const auto k = static_cast<FeatureKey>(packed_mix(template_number, a, b) >> 34);
  return k == 0 ? 1 : k;
}

// Template numbers of the row keys, apart from the singles' 10 to 18.
constexpr std::uint32_t kCharTemplate = 1;
constexpr std::uint32_t kPairTemplate = 2;

}  // namespace

FeatureKey char_row(char32_t c) noexcept {
  // The low 3 bits are cleared for the offset that keys_at() ORs in. The group bits keep the key
  // from being 0.
  return kCharRow | (static_cast<FeatureKey>(packed_mix(kCharTemplate, c, 0) >> 34) & ~kOffsetMask);
}

FeatureKey pair_row(char32_t a, char32_t b) noexcept {
  // The two characters go into separate fields of the packing, so (a, b) and (b, a) are different
  // inputs to the mix.
  return kPairRow | (static_cast<FeatureKey>(packed_mix(kPairTemplate, a, b) >> 34) & ~kOffsetMask);
}

CharClass char_class(char32_t c) noexcept {
  // Runs before the range test, since most of these characters are Han too: 三 must come out as
  // kNumeral, not kHan. 〇 and ○ lie outside the ranges below.
  switch (c) {
    case kStartMark:
      return CharClass::kStart;
    case kEndMark:
      return CharClass::kEnd;
    case U'〇': case U'○': case U'零': case U'一': case U'二': case U'三': case U'四':
    case U'五': case U'六': case U'七': case U'八': case U'九': case U'十': case U'百':
    case U'千': case U'万': case U'萬': case U'亿': case U'億': case U'兩': case U'两':
    case U'廿': case U'卅':
      return CharClass::kNumeral;
    case U'年': case U'月': case U'日': case U'时': case U'時': case U'分': case U'秒':
    case U'号': case U'號': case U'点': case U'點': case U'岁': case U'歲': case U'元':
      return CharClass::kUnit;
    default:
      break;
  }
  if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0x20000 && c <= 0x3134F)) {
    return CharClass::kHan;
  }
  return CharClass::kOther;
}

void FeatureScratch::prepare(const char32_t* text, std::size_t n, const Lexicon& lexicon) {
  n_ = n;
  padded_.reset(n + 4);
  // Two marks on each side let offsets -2 to +2 be read at every position without bounds checks.
  padded_[0] = padded_[1] = kStartMark;
  for (std::size_t i = 0; i < n; ++i) padded_[i + 2] = text[i];
  padded_[n + 2] = padded_[n + 3] = kEndMark;
  classes_.reset(n + 4);
  for (std::size_t i = 0; i < n + 4; ++i) {
    classes_[i] = static_cast<std::uint8_t>(char_class(padded_[i]));
  }
  // One block holds three arrays of n: begin, end, inside. Lexicon::mark zeroes them before it
  // marks.
  marks_.reset(3 * n);
  lexicon.mark(text, n, marks_.data(), marks_.data() + n, marks_.data() + 2 * n);
}

void FeatureScratch::keys_at(std::size_t i, FeatureKey* out) const noexcept {
  const char32_t* c = padded_.data() + i;  // the characters at -2 .. +2 are c[0] .. c[4]
  // Here k is the offset plus 2, and fits the 3 bits the row key leaves free. At i = 0, c[0] and
  // c[1] are start marks and c[2] is the first character.
  for (std::size_t k = 0; k < kCharOffsets; ++k) out[k] = char_row(c[k]) | FeatureKey(k);
  for (std::size_t k = 0; k < kPairOffsets; ++k) {
    out[kCharOffsets + k] = pair_row(c[k], c[k + 1]) | FeatureKey(k);
  }
  single_keys_at(i, out + kCharOffsets + kPairOffsets);
}

void FeatureScratch::single_keys_at(std::size_t i, FeatureKey* out) const noexcept {
  const std::uint8_t* begin = marks_.data();
  const std::uint8_t* end = begin + n_;
  const std::uint8_t* inside = end + n_;
  const char32_t* c = padded_.data() + 2 + i;  // c[-2] .. c[2] are valid
  const std::uint8_t* k = classes_.data() + 2 + i;
  // The tests matter because the marks share one block: begin[n] would read end[0], and end[-1]
  // would read the last begin mark.
  const std::uint32_t before = i > 0 ? end[i - 1] : 0;
  const std::uint32_t after = i + 1 < n_ ? begin[i + 1] : 0;
  // One bit per equal pair: the middle of "AAA" gives 7, that of "ABA" gives 4. The two marks
  // differ, so a text of one character gives 0.
  const std::uint32_t repeats = (c[0] == c[-1] ? 1u : 0u) | (c[0] == c[1] ? 2u : 0u) |
                                (c[-1] == c[1] && c[1] != kEndMark ? 4u : 0u);
  // The template numbers go into the hash, so changing one changes the keys a trained model is
  // looked up by.
  out[0] = key(10, c[-1], c[1]);
  out[1] = key(11, begin[i], 0);
  out[2] = key(12, end[i], 0);
  out[3] = key(13, inside[i], 0);
  out[4] = key(14, std::uint32_t{begin[i]} * 8 + end[i], inside[i]);
  out[5] = key(15, before, 0);
  out[6] = key(16, after, 0);
  // Classes are at most 6, so a factor of 16 keeps the pair apart: kStart then kNumeral is 1 * 16
  // + 3 = 19.
  out[7] = key(17, std::uint32_t{k[-1]} * 16 + k[0], k[1]);
  out[8] = key(18, repeats, 0);
}

const FeatureKey* FeatureScratch::extract(const char32_t* text, std::size_t n,
                                          const Lexicon& lexicon) {
  prepare(text, n, lexicon);
  keys_.resize(n * kFeatureCount);
  // Position i starts at i * kFeatureCount, so position 2 starts at key 36.
  for (std::size_t i = 0; i < n; ++i) keys_at(i, keys_.data() + i * kFeatureCount);
  return keys_.data();
}

}  // namespace tessera::tagger
