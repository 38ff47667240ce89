// CharClasses: what the token rules need to know of a code point, one byte
// each, for every code point.
//
// The flags mirror the character classes of the interpreter's `re` on str:
// kWord is \w (alphanumeric in the interpreter's Unicode database, or '_'),
// kDecimal is \d (a decimal digit), kSpace is \s. The table is filled once by
// whoever owns the Unicode database (the module's glue, from the running
// interpreter, so that the engine's tokens follow that interpreter's Unicode
// version) and only read afterwards; the kernel never guesses a class itself.
// The Han classes are fixed here, since they are a rule of the segmenter and
// not of any Unicode version.
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_CHAR_CLASSES_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_CHAR_CLASSES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/common.h"

namespace tessera::segment {

enum CharFlag : std::uint8_t {
  kWord = 1,     // \w
  kDecimal = 2,  // \d
  kSpace = 4,    // \s
  // The segmenter's own classes, set by the table itself.
  kHan = 8,       // is_han
  kNumeral = 16,  // a Chinese numeral (token_scanner.h)
};

// Han characters: CJK Unified Ideographs and Extension A, the compatibility
// ideographs, the supplementary-plane extensions, and the ideographic zero.
inline bool is_han(char32_t c) noexcept {
  return c == 0x3007 || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         (c >= 0x30000 && c <= 0x3134F);
}

// The white circle stands for zero in years written as 二○○一; with the
// numeral rule it is taken into Han runs.
inline constexpr char32_t kWhiteCircle = 0x25CB;

// The Chinese numerals of a numeral run.
inline constexpr char32_t kNumerals[] = {U'〇', U'○', U'零', U'一', U'二', U'三', U'四',
                                         U'五', U'六', U'七', U'八', U'九', U'十', U'百',
                                         U'千', U'萬', U'万', U'億', U'亿', U'兩', U'两'};

class CharClasses {
 public:
  CharClasses() : flags_(kernel::kMaxCodePoint + 1, 0) {
    for (char32_t c = 0; c <= 0x3134F; ++c) {
      if (is_han(c)) flags_[c] = kHan;
    }
    for (char32_t c : kNumerals) flags_[c] |= kNumeral;
  }

  // Sets the interpreter's classes of `c` (kWord, kDecimal, kSpace).
  void set(char32_t c, std::uint8_t flags) noexcept {
    flags_[c] = static_cast<std::uint8_t>((flags_[c] & (kHan | kNumeral)) | flags);
  }
  std::uint8_t get(char32_t c) const noexcept { return c <= kernel::kMaxCodePoint ? flags_[c] : 0; }

  bool word(char32_t c) const noexcept { return (get(c) & kWord) != 0; }
  bool decimal(char32_t c) const noexcept { return (get(c) & kDecimal) != 0; }
  bool space(char32_t c) const noexcept { return (get(c) & kSpace) != 0; }
  // [^\W\d_] that is no Han character: what a letter/digit run takes besides numbers.
  bool letter(char32_t c) const noexcept {
    return (get(c) & (kWord | kDecimal | kHan)) == kWord && c != U'_';
  }
  bool han(char32_t c) const noexcept { return (get(c) & kHan) != 0; }
  bool numeral(char32_t c) const noexcept { return (get(c) & kNumeral) != 0; }

 private:
  std::vector<std::uint8_t> flags_;
};

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_CHAR_CLASSES_H_
