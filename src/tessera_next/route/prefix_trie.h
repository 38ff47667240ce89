// The character trie behind PrefixDict, in two stages.
//
// PrefixTrieBuilder grows a trie key by key. Its invariants:
//  * node 0 is the root; every new node takes the current node count as its
//    number, so numbers follow creation order and a child's number exceeds its
//    parent's;
//  * each (parent, code point) edge is entered once, in one open-addressing
//    table shared by all nodes, so growing never allocates per node;
//  * node numbers stay below 2^32 - 1: the node that would reach it is refused.
//
// PrefixTrie is the frozen, read-only form that the route walks. Its invariants:
//  * nodes sit in one array of 12-byte records in breadth-first order (the root
//    is record 0); the children of a node occupy one contiguous run of records,
//    [records[n].first_child, records[n + 1].first_child), which a trailing
//    sentinel record makes true for the last node too;
//  * a run of at most kScanLimit children is sorted by code point and scanned;
//    a longer run is an open-addressing table of 2^k > kScanLimit records, at
//    most three quarters full, indexed by a hash of the code point, whose free
//    slots are hole records (label kHole, no children, no word). A run's
//    length thus says how to search it;
//  * a node ends a word exactly when its frequency was greater than 0; its
//    record then names the entry of log_frequencies_ that holds
//    log(double(frequency)), bit for bit what the route would compute. Any
//    other record names entry 0, kNotAWord, which is below every logarithm.
//    Dictionaries repeat their counts a lot, so the table stays small;
//  * record numbers, holes and sentinel included, fit in 32 bits.
//
// Neither class touches Python. Both report running out of memory or node
// numbers as a TrieStatus and never throw.
#ifndef TESSERA_NEXT_ROUTE_PREFIX_TRIE_H_
#define TESSERA_NEXT_ROUTE_PREFIX_TRIE_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "kernel/common.h"

namespace tessera::route {

using NodeId = std::uint32_t;

// "No such child", for both forms: the root is nobody's child.
inline constexpr NodeId kNoNode = 0;

// Allocator of the builder's scratch arrays, which together are several times
// the size of the frozen trie. Large blocks are mapped straight from the
// operating system and unmapped when freed; from the C allocator, much of
// that memory would stay resident for the rest of the process.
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

enum class TrieStatus {
  kOk,
  kTooManyNodes,  // a node number would not fit in 32 bits
  kOutOfMemory,
};

class PrefixTrie {
 public:
  // Marks a node that ends no word. log(f) >= 0 for every f >= 1.
  static constexpr double kNotAWord = -1.0;

  // 12 bytes: five records share a cache line, so a short run is scanned, or
  // a hashed run probed, in about one line fill.
  struct Node {
    char32_t label;                // code point on the edge from the parent; kHole if none
    NodeId first_child;            // start of this node's run of children
    std::uint32_t frequency_slot;  // entry of log_frequencies_; 0 for no word
  };

  PrefixTrie() = default;
  PrefixTrie(PrefixTrie&&) noexcept = default;
  PrefixTrie& operator=(PrefixTrie&&) noexcept = default;
  PrefixTrie(const PrefixTrie&) = delete;
  PrefixTrie& operator=(const PrefixTrie&) = delete;

  // Number of trie nodes, the root included; holes are not nodes. 0 only for
  // a default-made trie, which must not be walked.
  std::size_t node_count() const noexcept { return node_count_; }

  // Bytes held by the frozen arrays.
  std::size_t memory_bytes() const noexcept {
    return records_.capacity() * sizeof(Node) + log_frequencies_.capacity() * sizeof(double);
  }

  static constexpr NodeId root() noexcept { return 0; }

  // log(double(frequency)) for a word, kNotAWord for any other node.
  double log_frequency(NodeId node) const noexcept {
    return log_frequencies_[records_[node].frequency_slot];
  }

  // The child of `node` under `c`, or kNoNode. A leaf answers at once.
  NodeId child(NodeId node, char32_t c) const noexcept {
    const NodeId begin = records_[node].first_child;
    const NodeId count = records_[node + 1].first_child - begin;
    return count <= kScanLimit ? scan_run(begin, count, c) : probe_run(begin, count, c);
  }

 private:
  friend class PrefixTrieBuilder;

  // No code point is this large, so a hole never matches.
  static constexpr char32_t kHole = 0xFFFFFFFF;
  // Runs up to this length (96 bytes) are sorted and scanned; longer ones
  // are hashed.
  static constexpr NodeId kScanLimit = 8;

  // Slot of `c` in a hashed run of 2^bits records.
  static std::size_t home_slot(char32_t c, unsigned bits) noexcept {
    return kernel::fibonacci_hash(c, bits);
  }

  NodeId scan_run(NodeId begin, NodeId count, char32_t c) const noexcept {
    const Node* run = records_.data() + begin;
    for (NodeId k = 0; k < count; ++k) {
      if (run[k].label >= c) return run[k].label == c ? begin + k : kNoNode;
    }
    return kNoNode;
  }

  // The table is at most three quarters full, so the probe meets a hole.
  NodeId probe_run(NodeId begin, NodeId size, char32_t c) const noexcept {
    const Node* run = records_.data() + begin;
    const std::size_t mask = size - 1;
    for (std::size_t slot = home_slot(c, static_cast<unsigned>(__builtin_ctz(size)));;
         slot = (slot + 1) & mask) {
      if (run[slot].label == c) return begin + static_cast<NodeId>(slot);
      if (run[slot].label == kHole) return kNoNode;
    }
  }

  std::vector<Node> records_;  // nodes and holes, then the sentinel
  std::vector<double> log_frequencies_;  // kNotAWord, then one per distinct frequency
  std::size_t node_count_ = 0;
};

class PrefixTrieBuilder {
 public:
  PrefixTrieBuilder() noexcept = default;
  PrefixTrieBuilder(const PrefixTrieBuilder&) = delete;
  PrefixTrieBuilder& operator=(const PrefixTrieBuilder&) = delete;

  // Makes room for the nodes of `keys` distinct keys (there are at least
  // that many, plus the root), so that building them grows nothing.
  TrieStatus reserve(std::size_t keys) noexcept;

  // Walks `key` (one code point per unit) from the root, creating every node
  // that is missing, and sets *end to the node reached (the root for an empty
  // key). Units are read as code points as they are; callers filter surrogates.
  template <class CodeUnit>
  TrieStatus add_path(const CodeUnit* key, std::size_t length, NodeId* end) noexcept;

  // Stores the value of the key that ends at `node`; a later value replaces an
  // earlier one. `node` comes from add_path.
  void set_frequency(NodeId node, std::int64_t frequency) noexcept {
    frequency_[node] = frequency;
  }

  // Creation-order view, for checks: the node count (root included), a node's
  // frequency and its child under `c` (kNoNode when absent).
  std::size_t node_count() const noexcept { return parent_.empty() ? 1 : parent_.size(); }
  std::int64_t frequency(NodeId node) const noexcept {
    return parent_.empty() ? 0 : frequency_[node];
  }
  NodeId find_child(NodeId parent, char32_t c) const noexcept;

  // Lays the trie out in its frozen form. The builder stays valid.
  TrieStatus freeze(PrefixTrie* out) const noexcept;

 private:
  // One edge of the trie. child == kNoNode marks a free slot.
  struct EdgeSlot {
    NodeId parent;
    char32_t label;
    NodeId child;
  };

  // The home slot of the packed pair, whose hash depends on both halves.
  std::size_t slot_of(NodeId parent, char32_t label) const noexcept {
    return kernel::fibonacci_hash((static_cast<std::uint64_t>(parent) << 32) | label, slot_bits_);
  }

  // The child under (parent, label), created if missing.
  NodeId step(NodeId parent, char32_t label);
  NodeId add_node(std::size_t slot, NodeId parent, char32_t label);
  void make_root();
  void grow_slots();
  void resize_slots(std::size_t size);
  static std::size_t run_size(std::size_t children) noexcept;

  // Per node, indexed by number (creation order).
  ScratchVector<NodeId> parent_;
  ScratchVector<char32_t> label_;
  ScratchVector<std::int64_t> frequency_;
  // Edge table: a power-of-two number of slots, at most half of them used.
  ScratchVector<EdgeSlot> slots_;
  std::size_t slot_mask_ = 0;
  unsigned slot_bits_ = 0;  // log2(slots_.size())
};

inline NodeId PrefixTrieBuilder::step(NodeId parent, char32_t label) {
  std::size_t slot = slot_of(parent, label);
  for (;;) {
    const EdgeSlot& entry = slots_[slot];
    if (entry.child == kNoNode) return add_node(slot, parent, label);
    if (entry.parent == parent && entry.label == label) return entry.child;
    slot = (slot + 1) & slot_mask_;
  }
}

template <class CodeUnit>
TrieStatus PrefixTrieBuilder::add_path(const CodeUnit* key, std::size_t length,
                                       NodeId* end) noexcept {
  try {
    if (parent_.empty()) make_root();
    NodeId node = 0;
    for (std::size_t i = 0; i < length; ++i) {
      node = step(node, static_cast<char32_t>(key[i]));
      if (node == kNoNode) return TrieStatus::kTooManyNodes;
    }
    *end = node;
    return TrieStatus::kOk;
  } catch (const std::bad_alloc&) {
    return TrieStatus::kOutOfMemory;
  }
}

}  // namespace tessera::route

#endif  // TESSERA_NEXT_ROUTE_PREFIX_TRIE_H_
