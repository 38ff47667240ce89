// The strict UTF-8 decoder (see utf8.h).
#include "kernel/segment/utf8.h"

namespace tessera::segment {

std::size_t decode_utf8(const char* data, std::size_t length, std::vector<char32_t>* out) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
  // At most one code point a byte: written through a pointer, trimmed at the end.
  const std::size_t before = out->size();
  out->resize(before + length);
  char32_t* const first = out->data() + before;
  char32_t* to = first;
  struct Trim {
    std::vector<char32_t>* out;
    std::size_t before;
    char32_t* const& first;
    char32_t*& to;
    ~Trim() { out->resize(before + static_cast<std::size_t>(to - first)); }
  } trim{out, before, first, to};
  std::size_t i = 0;
  while (i < length) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      *to++ = b;
      ++i;
      continue;
    }
    std::size_t need;
    char32_t c;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (length - i <= need) return i;
    for (std::size_t k = 1; k <= need; ++k) {
      const unsigned char t = s[i + k];
      if (k == 1 ? (t < low || t > high) : (t < 0x80 || t > 0xBF)) return i;
      c = (c << 6) | (t & 0x3F);
    }
    *to++ = c;
    i += need + 1;
  }
  return length;
}

}  // namespace tessera::segment
