// SlotMap: which slots of the double array under construction are taken, for
// the placement step of the freeze.
//
// One bit per slot, in 64-slot blocks, and how often a search failed in each
// block. A search tries 64 places at once: for origins (the slot of a node's
// first child) o in one block, it ANDs the free bits at o + d for each child's
// offset d from the first, and stops at the first block where a bit survives.
// A block in which enough searches failed is closed to the searches of nodes
// with several children (what is free there is scattered) until reopen(); its
// free slots still take the one child of a node that has only one, and those
// come last.
//
// Invariant: a block that holds or follows the first slot past every taken
// one never fails, so searches end there at the latest; the caller keeps
// cover() ahead of every slot a search may read.
#ifndef TESSERA_NEXT_KERNEL_ROUTE_SLOT_MAP_H_
#define TESSERA_NEXT_KERNEL_ROUTE_SLOT_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernel/route/scratch.h"

namespace tessera::route {

class SlotMap {
 public:
  // Failed searches after which a block is closed. Nodes of one class (one
  // power of two of children) that fail in a block all tend to; the widest
  // classes, which fail almost everywhere before the frontier, close a block
  // at their first failure there.
  void set_close_after(std::uint8_t fails) noexcept { close_after_ = fails; }

  bool taken(std::uint32_t slot) const noexcept { return (used_[slot >> 6] >> (slot & 63)) & 1; }
  void take(std::uint32_t slot) noexcept { used_[slot >> 6] |= std::uint64_t{1} << (slot & 63); }

  // Makes every slot below `slots` addressable, with a spare block for the
  // unaligned reads of free_bits(), doubling as needed. Throws std::bad_alloc.
  void cover(std::size_t slots) {
    const std::size_t blocks = slots / 64 + 2;
    if (blocks <= used_.size()) return;
    std::size_t size = std::max<std::size_t>(used_.size(), 1024);
    while (size < blocks) size *= 2;
    used_.resize(size, 0);
    fails_.resize(size, 0);
  }

  // The free bits of slots [from, from + 64).
  std::uint64_t free_bits(std::size_t from) const noexcept {
    const std::size_t block = from >> 6;
    const unsigned shift = static_cast<unsigned>(from & 63);
    const std::uint64_t bits =
        shift == 0 ? used_[block] : (used_[block] >> shift) | (used_[block + 1] << (64 - shift));
    return ~bits;
  }

  // The first origin, from the block of `from` on, at which every child offset
  // `offsets[0 .. n)` lands on a free slot (the first child's offset is 0).
  // The offset that ruled out the last block tried is tried first in the
  // next: a child that collides in one block tends to collide in the next.
  std::uint32_t find(std::uint32_t from, const std::uint32_t* offsets, std::size_t n) noexcept {
    std::size_t hot = n > 1 ? 1 : 0;
    for (std::size_t block = from >> 6;; ++block) {
      std::uint64_t fit = ~used_[block];
      if (fit == 0 || fails_[block] >= close_after_) continue;
      const std::size_t at = block * 64;
      fit &= free_bits(at + offsets[hot]);
      for (std::size_t k = 1; k < n && fit != 0; ++k) {
        fit &= free_bits(at + offsets[k]);
        if (fit == 0) hot = k;
      }
      if (fit != 0) {
        return static_cast<std::uint32_t>(at + static_cast<std::size_t>(__builtin_ctzll(fit)));
      }
      ++fails_[block];
    }
  }

  // The first free slot at or after `from`, closed blocks included.
  std::uint32_t next_free(std::uint32_t from) const noexcept {
    std::size_t block = from >> 6;
    std::uint64_t free = ~used_[block] & (~std::uint64_t{0} << (from & 63));
    while (free == 0) free = ~used_[++block];
    return static_cast<std::uint32_t>(block * 64 + static_cast<std::size_t>(__builtin_ctzll(free)));
  }

  // Opens every block again, for nodes narrower than those that closed them.
  void reopen() noexcept { std::fill(fails_.begin(), fails_.end(), std::uint8_t{0}); }

  // Where searches start: the first block that is neither full nor closed.
  std::uint32_t search_start(std::uint32_t from) const noexcept {
    std::size_t block = from >> 6;
    while (used_[block] == ~std::uint64_t{0} || fails_[block] >= close_after_) ++block;
    return static_cast<std::uint32_t>(block * 64);
  }

 private:
  ScratchVector<std::uint64_t> used_;
  ScratchVector<std::uint8_t> fails_;
  std::uint8_t close_after_ = 4;
};

}  // namespace tessera::route

#endif  // TESSERA_NEXT_KERNEL_ROUTE_SLOT_MAP_H_
