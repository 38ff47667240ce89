// CodePointMap: a compact open-addressing hash map from a Unicode code point to
// a small value, built once and then only read (the emission maps and the state
// index of an HMM model).
//
// Layout: one array of (key, value) slots whose size is a power of two, linear
// probing, Fibonacci hashing of the key. A probe touches one slot per step, so a
// hit usually costs one cache line; std::unordered_map would cost a pointer chase
// into a separately allocated node per lookup.
//
// Invariants:
//  - a slot is vacant exactly when its key is kVacant, which is above every code
//    point (a code point is at most 0x10FFFF), so no real key collides with it;
//  - at most half of the slots are occupied, so every probe sequence reaches a
//    vacant slot and find() terminates;
//  - for_each visits the entries in slot order, which depends on the hashing;
//    callers use it only where the order cannot matter.
#ifndef TESSERA_NEXT_KERNEL_HMM_CODE_POINT_MAP_H_
#define TESSERA_NEXT_KERNEL_HMM_CODE_POINT_MAP_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/common.h"

namespace tessera::hmm {

using kernel::kMaxCodePoint;

template <class Value>
class CodePointMap {
 public:
  CodePointMap() = default;
  CodePointMap(CodePointMap&&) noexcept = default;
  CodePointMap& operator=(CodePointMap&&) noexcept = default;
  CodePointMap(const CodePointMap&) = delete;
  CodePointMap& operator=(const CodePointMap&) = delete;

  // Maps `key` to `value`, replacing the value of an earlier insertion of the
  // same key. `key` must be a code point (at most kMaxCodePoint). Throws
  // std::bad_alloc when the slot array cannot grow; the map is unchanged then.
  void insert_or_assign(std::uint32_t key, Value value) {
    TESSERA_DCHECK(key <= kMaxCodePoint);
    if ((size_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = slots_[probe(slots_, bits_, key)];
    if (slot.key == kVacant) {
      slot.key = key;
      ++size_;
    }
    slot.value = value;
    TESSERA_DCHECK(2 * size_ <= slots_.size());
  }

  // The value under `key`, or null when the map has none. `key` must be a code
  // point; callers read it from a Python str, which guarantees that.
  const Value* find(std::uint32_t key) const noexcept {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[probe(slots_, bits_, key)];
    return slot.key == key ? &slot.value : nullptr;
  }

  // Calls f(key, value) for every entry, in no meaningful order.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& slot : slots_) {
      if (slot.key != kVacant) f(slot.key, slot.value);
    }
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  struct Slot {
    std::uint32_t key;
    Value value;
  };

  static constexpr std::uint32_t kVacant = 0xFFFFFFFFu;
  static constexpr std::size_t kMinSlots = 8;

  // Index of the slot that holds `key`, or of the vacant slot where it would go.
  // `slots` has 2^bits entries and at least one of them is vacant. Fibonacci
  // hashing spreads a script's block of consecutive code points over the table.
  static std::size_t probe(const std::vector<Slot>& slots, unsigned bits,
                           std::uint32_t key) noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = kernel::fibonacci_hash(key, bits);
    while (slots[i].key != key && slots[i].key != kVacant) i = (i + 1) & mask;
    return i;
  }

  void grow() {
    const std::size_t capacity = slots_.empty() ? kMinSlots : slots_.size() * 2;
    unsigned bits = 0;
    for (std::size_t c = capacity; c > 1; c >>= 1) ++bits;
    std::vector<Slot> larger(capacity, Slot{kVacant, Value{}});  // may throw
    for (const Slot& slot : slots_) {
      if (slot.key != kVacant) larger[probe(larger, bits, slot.key)] = slot;
    }
    slots_ = std::move(larger);
    bits_ = bits;
  }

  std::vector<Slot> slots_;
  unsigned bits_ = 0;  // log2 of the slot count, once there are slots
  std::size_t size_ = 0;
};

}  // namespace tessera::hmm

#endif  // TESSERA_NEXT_KERNEL_HMM_CODE_POINT_MAP_H_
