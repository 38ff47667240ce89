// ScratchAllocator: where the trie builder's scratch arrays live. Together
// they are several times the size of the frozen trie, and each is dropped as
// soon as the step that needs it is done.
//
// Blocks of kMappedScratch bytes or more are mapped straight from the
// operating system and unmapped when freed: from the C allocator, much of that
// memory would stay resident for the rest of the process. A mapped block costs
// resident memory only for the pages that are written, so capacity reserved
// ahead and never used costs address space alone.
//
// allocate() throws std::bad_alloc, as a standard allocator must; the
// builder's entry points catch it and report TrieStatus::kOutOfMemory.
#ifndef TESSERA_NEXT_KERNEL_ROUTE_SCRATCH_H_
#define TESSERA_NEXT_KERNEL_ROUTE_SCRATCH_H_

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace tessera::route {

void* map_scratch(std::size_t bytes) noexcept;
void unmap_scratch(void* block, std::size_t bytes) noexcept;
inline constexpr std::size_t kMappedScratch = std::size_t{1} << 16;

template <class T>
struct ScratchAllocator {
  using value_type = T;

  ScratchAllocator() noexcept = default;
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    void* block = bytes >= kMappedScratch ? map_scratch(bytes) : ::operator new(bytes, std::nothrow);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMappedScratch) {
      unmap_scratch(block, bytes);
    } else {
      ::operator delete(block);
    }
  }

  template <class U>
  bool operator==(const ScratchAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const ScratchAllocator<U>&) const noexcept { return false; }
};

template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// Gives the memory of `v` back at once (clear() keeps the capacity).
template <class T>
void release(ScratchVector<T>* v) noexcept {
  ScratchVector<T>().swap(*v);
}

}  // namespace tessera::route

#endif  // TESSERA_NEXT_KERNEL_ROUTE_SCRATCH_H_
