// UTF-8 to code points and back, strict: what the interpreter's own decoder
// accepts (no surrogates, nothing above U+10FFFF, no overlong forms).
//
// decode_utf8 and utf8_prefix report the first sequence they refuse by the
// offset of the byte that starts it, the offset the interpreter's decoder
// gives as the error's start, so that messages name the same byte.
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_UTF8_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessera::segment {

// Appends the code points of data[0, length) to *out. Returns length when all
// of it is UTF-8, else the offset of the first bad sequence (what was decoded
// before it stays in *out).
std::size_t decode_utf8(const char* data, std::size_t length, std::vector<char32_t>* out);
// The same into out[0, n), which must have room for the code points: at
// most utf8_leads(data, length), which is at most length; *count is set to
// how many were written.
std::size_t decode_utf8(const char* data, std::size_t length, char32_t* out,
                        std::size_t* count) noexcept;

// The bytes of data[0, length) that are no continuation byte: each code
// point decode_utf8 writes starts at one, so they bound how many it writes.
inline std::size_t utf8_leads(const char* data, std::size_t length) noexcept {
  std::size_t leads = 0;
  for (std::size_t i = 0; i < length; ++i) {
    leads += (static_cast<unsigned char>(data[i]) & 0xC0) != 0x80;
  }
  return leads;
}

// How much of data[0, length) is UTF-8, without decoding it: `whole` bytes
// are whole characters. When whole < length, the sequence there is refused,
// or, with `cut`, is the start of a character that bytes after `length`
// could finish: what an incremental decoder holds back when more input is
// to come (and refuses at the input's end).
struct Utf8Prefix {
  std::size_t whole;
  bool cut;
};
Utf8Prefix utf8_prefix(const char* data, std::size_t length) noexcept;

inline void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The bytes of `c` in UTF-8.
inline std::size_t utf8_length(char32_t c) noexcept {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

inline void append_utf8(const char32_t* text, std::size_t length, std::string* out) {
  for (std::size_t i = 0; i < length; ++i) append_utf8(text[i], out);
}

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_UTF8_H_
