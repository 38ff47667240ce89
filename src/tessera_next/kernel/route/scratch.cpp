// The mapping behind ScratchAllocator's large blocks (see scratch.h).
#include "kernel/route/scratch.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define TESSERA_MAPPED_SCRATCH 1
#endif

namespace tessera::route {
namespace {

// The size of a transparent huge page on the hosts that have them.
[[maybe_unused]] constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* map_scratch(std::size_t bytes) noexcept {
#ifdef TESSERA_MAPPED_SCRATCH
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // The edge table and the layout's arrays are read at random: on 2 MiB
  // pages, far fewer of those reads miss the TLB. Only a hint.
  if (bytes >= kHugePage) madvise(block, bytes, MADV_HUGEPAGE);
#endif
  return block;
#else
  return ::operator new(bytes, std::nothrow);
#endif
}

void unmap_scratch(void* block, std::size_t bytes) noexcept {
#ifdef TESSERA_MAPPED_SCRATCH
  munmap(block, bytes);
#else
  (void)bytes;
  ::operator delete(block);
#endif
}

}  // namespace tessera::route
