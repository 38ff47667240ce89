// SmallBuffer: a buffer of trivially copyable values that holds its first N
// inline and goes to the heap only past them, so that decoding a short Han
// run (most are a few characters) allocates nothing.
//
// Invariants: data() has room for size() values; after reset(n) the values
// are unspecified until written (a growth does not keep them); heap memory,
// once taken, is kept for later resets and freed with the buffer.
#ifndef TESSERA_NEXT_KERNEL_TAGGER_SMALL_BUFFER_H_
#define TESSERA_NEXT_KERNEL_TAGGER_SMALL_BUFFER_H_

#include <cstddef>
#include <memory>
#include <type_traits>

namespace tessera::tagger {

template <class T, std::size_t N>
class SmallBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "values are never constructed");

 public:
  SmallBuffer() noexcept = default;
  SmallBuffer(const SmallBuffer&) = delete;
  SmallBuffer& operator=(const SmallBuffer&) = delete;

  // Makes room for n values, their contents unspecified. Throws std::bad_alloc.
  void reset(std::size_t n) {
    if (n > capacity_) {
      const std::size_t capacity = n > 2 * capacity_ ? n : 2 * capacity_;
      heap_.reset(new T[capacity]);
      capacity_ = capacity;
    }
    size_ = n;
  }
  // reset(n), every value then `value`.
  void assign(std::size_t n, T value) {
    reset(n);
    T* p = data();
    for (std::size_t i = 0; i < n; ++i) p[i] = value;
  }

  T* data() noexcept { return heap_ ? heap_.get() : inline_; }
  const T* data() const noexcept { return heap_ ? heap_.get() : inline_; }
  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }

 private:
  T inline_[N];
  std::unique_ptr<T[]> heap_;
  std::size_t capacity_ = N;
  std::size_t size_ = 0;
};

}  // namespace tessera::tagger

#endif  // TESSERA_NEXT_KERNEL_TAGGER_SMALL_BUFFER_H_
