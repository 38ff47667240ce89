// CodePointDirectory: a map from every Unicode code point to a 32-bit number,
// read with two dependent loads and no branch, for the per-character lookups
// of the innermost loops (emission rows in decoding, character numbers in the
// trie walk).
//
// Layout: a directory of one page number per block of 256 code points, and the
// pages themselves, 256 numbers each. Page 0 is shared by every block that
// holds no entry, and all of its numbers are the default, so an unset code
// point reads the default like any other. Only blocks with entries get a page
// of their own: a script's text touches a few dozen blocks (the common CJK
// ideographs fill 82), so the whole table stays within a few hundred KiB.
//
// Invariants: every directory entry names an existing page; page 0 is never
// written after construction. A default-made directory holds no table at all.
#ifndef TESSERA_NEXT_KERNEL_CODE_POINT_DIRECTORY_H_
#define TESSERA_NEXT_KERNEL_CODE_POINT_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/common.h"

namespace tessera::kernel {

class CodePointDirectory {
 public:
  // Holds nothing, and must be assigned a made directory before any get().
  CodePointDirectory() noexcept = default;

  // Every code point maps to `fallback` until set. Throws std::bad_alloc.
  explicit CodePointDirectory(std::uint32_t fallback)
      : directory_(kBlocks, 0), pages_(kPageSize, fallback), fallback_(fallback) {}

  CodePointDirectory(CodePointDirectory&&) noexcept = default;
  CodePointDirectory& operator=(CodePointDirectory&&) noexcept = default;
  CodePointDirectory(const CodePointDirectory&) = delete;
  CodePointDirectory& operator=(const CodePointDirectory&) = delete;

  // `c` must be a code point (at most kMaxCodePoint). Throws std::bad_alloc.
  void set(std::uint32_t c, std::uint32_t value) {
    TESSERA_DCHECK(c <= kMaxCodePoint && !directory_.empty());
    std::uint32_t& page = directory_[c >> kPageBits];
    if (page == 0) {
      const std::size_t fresh = pages_.size() / kPageSize;
      pages_.resize(pages_.size() + kPageSize, fallback_);
      page = static_cast<std::uint32_t>(fresh);
    }
    TESSERA_DCHECK(page != 0);  // the shared page of defaults stays as made
    pages_[static_cast<std::size_t>(page) * kPageSize + (c & kPageMask)] = value;
  }

  // `c` must be a code point; callers read it from a Python str.
  std::uint32_t get(std::uint32_t c) const noexcept {
    const std::size_t page = directory_[c >> kPageBits];
    return pages_[page * kPageSize + (c & kPageMask)];
  }

  // Gives back the spare capacity of the pages once every entry is set.
  void shrink_to_fit() { pages_.shrink_to_fit(); }

  // The tables whole, to save a directory (kernel/segment/lexicon_image.h).
  const std::vector<std::uint32_t>& directory() const noexcept { return directory_; }
  const std::vector<std::uint32_t>& pages() const noexcept { return pages_; }
  std::uint32_t fallback() const noexcept { return fallback_; }

  // The directory of saved tables; false, *out unchanged, when they break an
  // invariant above (so that no get() can read outside them).
  static bool restore(std::vector<std::uint32_t> directory, std::vector<std::uint32_t> pages,
                      std::uint32_t fallback, CodePointDirectory* out) noexcept {
    if (directory.size() != kBlocks || pages.size() < kPageSize || pages.size() % kPageSize != 0) {
      return false;
    }
    const std::size_t page_count = pages.size() / kPageSize;
    for (std::uint32_t page : directory) {
      if (page >= page_count) return false;
    }
    for (std::size_t i = 0; i < kPageSize; ++i) {
      if (pages[i] != fallback) return false;
    }
    out->directory_ = std::move(directory);
    out->pages_ = std::move(pages);
    out->fallback_ = fallback;
    return true;
  }

  // Bytes held by the directory and its pages.
  std::size_t memory_bytes() const noexcept {
    return (directory_.capacity() + pages_.capacity()) * sizeof(std::uint32_t);
  }

 private:
  static constexpr unsigned kPageBits = 8;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  static constexpr std::uint32_t kPageMask = kPageSize - 1;
  static constexpr std::size_t kBlocks = (kMaxCodePoint >> kPageBits) + 1;

  std::vector<std::uint32_t> directory_;  // kBlocks page numbers
  std::vector<std::uint32_t> pages_;      // page p holds entries p*kPageSize ...
  std::uint32_t fallback_ = 0;
};

}  // namespace tessera::kernel

#endif  // TESSERA_NEXT_KERNEL_CODE_POINT_DIRECTORY_H_
