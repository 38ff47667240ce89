// Fingerprint: a fast 64-bit hash of a byte stream, for telling whether a
// saved file still holds what it was made from (the lexicon images,
// kernel/segment/lexicon_image.h). Not a cryptographic hash: it finds
// accidents (a torn write, a flipped bit, an edited list), not forgeries.
//
// The bytes go through four independent lanes of 8-byte words, 32 bytes a
// stripe, each lane a multiply-rotate-multiply round, so that the rounds of
// one stripe overlap in the pipeline; the lanes, the tail and the length are
// then folded together and mixed. Words are read little-endian whatever the
// machine, so a fingerprint is the same everywhere.
//
// Invariants: the result depends only on the bytes, never on how they were
// split among update() calls.
#ifndef TESSERA_NEXT_KERNEL_FINGERPRINT_H_
#define TESSERA_NEXT_KERNEL_FINGERPRINT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessera::kernel {

class Fingerprint {
 public:
  Fingerprint() noexcept {
    lanes_[0] = kSeed + kPrime1 + kPrime2;
    lanes_[1] = kSeed + kPrime2;
    lanes_[2] = kSeed;
    lanes_[3] = kSeed - kPrime1;
  }

  void update(const void* data, std::size_t length) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    length_ += length;
    if (held_ > 0) {
      const std::size_t take = length < kStripe - held_ ? length : kStripe - held_;
      std::memcpy(tail_ + held_, bytes, take);
      held_ += take;
      bytes += take;
      length -= take;
      if (held_ < kStripe) return;
      stripe(tail_);
      held_ = 0;
    }
    while (length >= kStripe) {
      stripe(bytes);
      bytes += kStripe;
      length -= kStripe;
    }
    if (length > 0) std::memcpy(tail_, bytes, length);
    held_ = length;
  }

  std::uint64_t digest() const noexcept {
    std::uint64_t h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) +
                      rotl(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) h = (h ^ round(0, lane)) * kPrime1 + kPrime4;
    h += length_;
    std::size_t i = 0;
    for (; i + 8 <= held_; i += 8) h = rotl(h ^ round(0, word(tail_ + i)), 27) * kPrime1 + kPrime4;
    for (; i < held_; ++i) h = rotl(h ^ (tail_[i] * kPrime5), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
  }

  static std::uint64_t of(const void* data, std::size_t length) noexcept {
    Fingerprint f;
    f.update(data, length);
    return f.digest();
  }

 private:
  static constexpr std::size_t kStripe = 32;
  static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  static constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
  static constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
  static constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;
  static constexpr std::uint64_t kSeed = 0x7465737365726131ull;  // "tessera1"

  static constexpr std::uint64_t rotl(std::uint64_t x, int r) noexcept {
    return (x << r) | (x >> (64 - r));
  }
  static constexpr std::uint64_t round(std::uint64_t lane, std::uint64_t input) noexcept {
    return rotl(lane + input * kPrime2, 31) * kPrime1;
  }
  static std::uint64_t word(const unsigned char* p) noexcept {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];  // one load on a little-endian machine
    return w;
  }
  void stripe(const unsigned char* p) noexcept {
    lanes_[0] = round(lanes_[0], word(p));
    lanes_[1] = round(lanes_[1], word(p + 8));
    lanes_[2] = round(lanes_[2], word(p + 16));
    lanes_[3] = round(lanes_[3], word(p + 24));
  }

  std::uint64_t lanes_[4];
  std::uint64_t length_ = 0;
  unsigned char tail_[kStripe];
  std::size_t held_ = 0;
};

}  // namespace tessera::kernel

#endif  // TESSERA_NEXT_KERNEL_FINGERPRINT_H_
