// The strict UTF-8 decoder and checker (see utf8.h): one rule for a
// sequence, which both apply, and a fast path for runs of ASCII.
#include "kernel/segment/utf8.h"

#include <cstring>

namespace tessera::segment {
namespace {

// Whether s starts a character of three bytes whose lead is E1 to EC or EE
// to EF (most of Han and of the rest of the BMP): its second byte takes the
// whole continuation range.
inline bool common_three(const unsigned char* s) noexcept {
  return s[0] >= 0xE1 && s[0] <= 0xEF && s[0] != 0xED &&
         (((s[1] & 0xC0) == 0x80) & ((s[2] & 0xC0) == 0x80));
}

// What the bytes at s[0, available) start, available > 0.
enum class Sequence { kWhole, kRefused, kCut };

// Classifies the sequence at s; a whole one sets *width and *c. A sequence
// is refused at the first byte that no longer fits, as the interpreter's
// decoder refuses it: so a cut one (kCut) is the start of some whole one.
inline Sequence sequence_at(const unsigned char* s, std::size_t available, std::size_t* width,
                            char32_t* c) noexcept {
  const unsigned char b = s[0];
  if (b < 0x80) {
    *width = 1;
    *c = b;
    return Sequence::kWhole;
  }
  // Most of Han and of the rest of the BMP: a lead of E1 to EC or EE to EF,
  // whose second byte takes the whole continuation range.
  if (available >= 3 && common_three(s)) {
    *width = 3;
    *c = (static_cast<char32_t>(b & 0x0F) << 12) | (static_cast<char32_t>(s[1] & 0x3F) << 6) |
         (s[2] & 0x3F);
    return Sequence::kWhole;
  }
  std::size_t need;
  char32_t code;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    code = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    code = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return Sequence::kRefused;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k == available) return Sequence::kCut;
    const unsigned char t = s[k];
    if (k == 1 ? (t < low || t > high) : (t < 0x80 || t > 0xBF)) return Sequence::kRefused;
    code = (code << 6) | (t & 0x3F);
  }
  *width = need + 1;
  *c = code;
  return Sequence::kWhole;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The 8 bytes at s, read whatever their alignment.
inline std::uint64_t load8(const unsigned char* s) noexcept {
  std::uint64_t word;
  std::memcpy(&word, s, sizeof word);
  return word;
}

}  // namespace

std::size_t decode_utf8(const char* data, std::size_t length, char32_t* out,
                        std::size_t* count) noexcept {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
  char32_t* to = out;
  std::size_t i = 0;
  std::size_t stop = length;
  while (i < length) {
    if (length - i >= 8 && (load8(s + i) & kHighBits) == 0) {
      for (std::size_t k = 0; k < 8; ++k) to[k] = s[i + k];
      to += 8;
      i += 8;
      continue;
    }
    while (length - i >= 3 && common_three(s + i)) {
      *to++ = (static_cast<char32_t>(s[i] & 0x0F) << 12) |
              (static_cast<char32_t>(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      i += 3;
    }
    if (i == length) break;
    std::size_t width;
    char32_t c;
    if (sequence_at(s + i, length - i, &width, &c) != Sequence::kWhole) {
      stop = i;
      break;
    }
    *to++ = c;
    i += width;
  }
  *count = static_cast<std::size_t>(to - out);
  return stop;
}

std::size_t decode_utf8(const char* data, std::size_t length, std::vector<char32_t>* out) {
  // At most one code point a byte: written in place, trimmed at the end.
  const std::size_t before = out->size();
  out->resize(before + length);
  std::size_t count = 0;
  const std::size_t stop = decode_utf8(data, length, out->data() + before, &count);
  out->resize(before + count);
  return stop;
}

Utf8Prefix utf8_prefix(const char* data, std::size_t length) noexcept {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < length) {
    if (length - i >= 8 && (load8(s + i) & kHighBits) == 0) {
      i += 8;
      continue;
    }
    // A stretch of characters of three bytes (Han, its punctuation) goes
    // through here with no other test.
    while (length - i >= 3 && common_three(s + i)) i += 3;
    if (i == length) break;
    std::size_t width;
    char32_t c;
    const Sequence sequence = sequence_at(s + i, length - i, &width, &c);
    if (sequence != Sequence::kWhole) return Utf8Prefix{i, sequence == Sequence::kCut};
    i += width;
  }
  return Utf8Prefix{length, false};
}

}  // namespace tessera::segment
