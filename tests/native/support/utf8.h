// UTF-8 decoding for the native programs (the checks here, and any native
// benchmark), which read word lists and runs of text from trusted files: the
// input is taken to be well-formed UTF-8, so nothing here validates it.
#ifndef TESSERA_NATIVE_SUPPORT_UTF8_H_
#define TESSERA_NATIVE_SUPPORT_UTF8_H_

#include <cstddef>
#include <string>

namespace tessera::support {

// The code points of `bytes`; a sequence cut off at the end keeps the bits it has.
inline std::u32string decode_utf8(const std::string& bytes) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = width == 1   ? lead
                 : width == 2 ? lead & 0x1Fu
                 : width == 3 ? lead & 0x0Fu
                              : lead & 0x07u;
    for (std::size_t k = 1; k < width && i + k < bytes.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
    }
    out.push_back(c);
    i += width;
  }
  return out;
}

}  // namespace tessera::support

#endif  // TESSERA_NATIVE_SUPPORT_UTF8_H_
