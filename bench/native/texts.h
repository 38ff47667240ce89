// Texts: strings held the way the interpreter holds them, each in the
// narrowest of three code-unit widths (1, 2 or 4 bytes) that holds all of its
// characters, so that the native benchmarks hand the kernels the same unit
// types the module's calls do.
//
// Invariant: every span names a range inside the array of its own width.
#ifndef TESSERA_BENCH_NATIVE_TEXTS_H_
#define TESSERA_BENCH_NATIVE_TEXTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessera::bench {

class Texts {
 public:
  // Appends the string of code points [first, last) (char32_t or uint32_t).
  template <class CodePoint>
  void add(const CodePoint* first, const CodePoint* last) {
    const std::uint32_t widest =
        first == last ? 0 : static_cast<std::uint32_t>(*std::max_element(first, last));
    Span span{widest < 0x100 ? 1 : widest < 0x10000 ? 2 : 4, 0,
              static_cast<std::size_t>(last - first)};
    if (span.width == 1) {
      span.offset = narrow_.size();
      for (const CodePoint* u = first; u != last; ++u) narrow_.push_back(static_cast<std::uint8_t>(*u));
    } else if (span.width == 2) {
      span.offset = medium_.size();
      for (const CodePoint* u = first; u != last; ++u) medium_.push_back(static_cast<std::uint16_t>(*u));
    } else {
      span.offset = wide_.size();
      for (const CodePoint* u = first; u != last; ++u) wide_.push_back(static_cast<std::uint32_t>(*u));
    }
    spans_.push_back(span);
    characters_ += span.length;
  }

  void add(const std::u32string& s) { add(s.data(), s.data() + s.size()); }

  std::size_t size() const { return spans_.size(); }
  std::size_t characters() const { return characters_; }

  // Calls f(units, length) with a typed pointer to string i.
  template <class F>
  void visit(std::size_t i, F&& f) const {
    const Span& s = spans_[i];
    if (s.width == 1) {
      f(narrow_.data() + s.offset, s.length);
    } else if (s.width == 2) {
      f(medium_.data() + s.offset, s.length);
    } else {
      f(wide_.data() + s.offset, s.length);
    }
  }

 private:
  struct Span {
    int width;
    std::size_t offset;
    std::size_t length;
  };
  std::vector<std::uint8_t> narrow_;
  std::vector<std::uint16_t> medium_;
  std::vector<std::uint32_t> wide_;
  std::vector<Span> spans_;
  std::size_t characters_ = 0;
};

}  // namespace tessera::bench

#endif  // TESSERA_BENCH_NATIVE_TEXTS_H_
