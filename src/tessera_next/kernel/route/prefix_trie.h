// The character trie behind PrefixDict, in two stages.
//
// PrefixTrieBuilder grows a trie key by key. Its invariants:
//  * node 0 is the root; every new node takes the current node count as its
//    number, so numbers follow creation order and a child's number exceeds its
//    parent's;
//  * each (parent, code point) edge is entered once, in one open-addressing
//    table shared by all nodes, so growing never allocates per node; an edge
//    known to be new (its parent was made by the same add_path, or the seen_
//    filter has no bit for it) skips the lookup and waits in pending_, at
//    most kPendingLimit of them, until a lookup or a growth needs the table
//    whole; pending edges then go in together, their entries fetched ahead;
//  * seen_ has the bit of every edge, so a clear bit proves an edge new;
//  * node numbers stay below 2^32 - 1: the node that would reach it is refused;
//  * freeze spends the builder: the edge table, the filter and path_ go
//    first, the node arrays as the layout is done with them (the checked
//    build keeps them for its check), and frozen_ refuses every add_path;
//  * path_ is the path of the last key added (each edge's label and the node
//    it reaches), or a prefix of it: a key that shares a prefix with the one
//    before it, as sorted word lists do for half of their characters, skips
//    the edge table along that prefix.
//
// PrefixTrie is the frozen, read-only form that the route walks: a double
// array. Its invariants:
//  * every character of a key has a dense number (its id) from 1 to
//    char_count(), the most frequent edge label first, kept in a
//    CodePointDirectory; every other code point maps to kAbsentId;
//  * the trie is an array of 8-byte slots {base, check}; the root is slot 0,
//    and the child of the node in slot s under a character of id c is in slot
//    t = base[s] + c (32-bit wrapping sum), and exists exactly when
//    t < slot_count() and slot t's parent() is s. The check packs the
//    parent's slot with kWordBit; only Slot's accessors unpack it. The parent
//    of slot 0 and of every free slot is kNoParent, which names no slot;
//  * bases are signed offsets read as unsigned: a node with children has a
//    base in (-kMaxId, kMaxSlots), so that any child can take any free slot;
//    a node with no children has base kLeafBase. A leaf's base plus any id,
//    and any base plus kAbsentId, lands in [kMaxSlots, 2^32 - kMaxId), where
//    no slot is; an inner base plus a real id is a candidate slot or, below
//    zero, wraps to 2^32 - kMaxId or more. So the bound t < slot_count()
//    alone ends a walk at a leaf or at a character that no key holds,
//    without reading memory;
//  * slot_count() <= kMaxSlots; exactly node_count() slots hold nodes;
//  * a node ends a word exactly when its frequency was greater than 0; its
//    slot then is_word(), and its entry in the word-entry array (16 bits wide
//    when the log table has at most 2^16 entries, else 32) names the entry
//    of log_frequencies_ that holds log(double(frequency)), bit for bit what
//    the route would compute. Every other slot is no word and has entry 0,
//    whose log is kNotAWord, below every logarithm. Dictionaries repeat
//    their counts a lot, so the log table is small and the entries narrow.
//
// Neither class touches Python. Both report running out of memory or node
// numbers as a TrieStatus and never throw.
#ifndef TESSERA_NEXT_KERNEL_ROUTE_PREFIX_TRIE_H_
#define TESSERA_NEXT_KERNEL_ROUTE_PREFIX_TRIE_H_

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "kernel/code_point_directory.h"
#include "kernel/common.h"
#include "kernel/route/scratch.h"

namespace tessera::route {

// A node of the builder: numbered in creation order.
using NodeId = std::uint32_t;
// A slot of the frozen double array; the node it holds is named by it.
using SlotIndex = std::uint32_t;

// "No such child", for both forms: the root is nobody's child, and it is both
// node 0 and slot 0.
inline constexpr NodeId kNoNode = 0;
inline constexpr SlotIndex kNoSlot = 0;

enum class TrieStatus {
  kOk,
  kTooManyNodes,  // a node number, or the frozen array, would not fit in 32 bits
  kOutOfMemory,
  kNotACodePoint,  // a key holds a unit above kernel::kMaxCodePoint
  kFrozen,         // a key added after freeze
};

class PrefixTrie {
 public:
  // Marks a node that ends no word. log(f) >= 0 for every f >= 1.
  static constexpr double kNotAWord = -1.0;

  // Ids run from 1 to at most kMaxId - 1; code points number 0x110000.
  static constexpr std::uint32_t kMaxId = std::uint32_t{1} << 21;
  // The id of every code point that no key holds.
  static constexpr std::uint32_t kAbsentId = std::uint32_t{1} << 31;
  // The most slots a frozen trie may have; also the base of every leaf.
  static constexpr std::uint32_t kMaxSlots = (std::uint32_t{1} << 31) - 2 * kMaxId;
  static constexpr std::uint32_t kLeafBase = kMaxSlots;
  // The check of the root and of free slots, word bit aside.
  static constexpr std::uint32_t kNoParent = 0x7FFFFFFF;
  // Set in the check of a node that ends a word.
  static constexpr std::uint32_t kWordBit = 0x80000000;

  // 8 bytes: one load gives a step the test of the edge, whether the node
  // is a word, and the base for the next step.
  struct Slot {
    std::uint32_t base;   // children at base + id; kLeafBase for none
    std::uint32_t check;  // slot of the parent (kNoParent for the root and free
                          // slots), plus kWordBit for a word

    static constexpr Slot make(std::uint32_t base, std::uint32_t parent, bool is_word) noexcept {
      return Slot{base, is_word ? parent | kWordBit : parent};
    }
    // The slot of the parent: kNoParent for the root and for free slots.
    constexpr std::uint32_t parent() const noexcept { return check & ~kWordBit; }
    // True when the node ends a word.
    constexpr bool is_word() const noexcept { return (check & kWordBit) != 0; }
  };

  PrefixTrie() = default;
  PrefixTrie(PrefixTrie&&) noexcept = default;
  PrefixTrie& operator=(PrefixTrie&&) noexcept = default;
  PrefixTrie(const PrefixTrie&) = delete;
  PrefixTrie& operator=(const PrefixTrie&) = delete;

  // Number of trie nodes, the root included; free slots are not nodes. 0 only
  // for a default-made trie, which must not be walked.
  std::size_t node_count() const noexcept { return node_count_; }

  // Number of slots, used or free; every node's slot is below it.
  std::uint32_t slot_count() const noexcept { return slot_count_; }

  // Number of distinct characters in the keys: ids run from 1 to this.
  std::uint32_t char_count() const noexcept { return char_count_; }

  // Bytes held by the frozen arrays.
  std::size_t memory_bytes() const noexcept {
    return slots_.capacity() * sizeof(Slot) + narrow_entries_.capacity() * sizeof(std::uint16_t) +
           wide_entries_.capacity() * sizeof(std::uint32_t) +
           log_frequencies_.capacity() * sizeof(double) + ids_.memory_bytes();
  }

  // True when the word entries of the slots are 16 bits wide (the log table
  // has at most 2^16 entries), false when they are 32.
  bool narrow_entries() const noexcept { return wide_entries_.empty(); }

  static constexpr SlotIndex root() noexcept { return 0; }

  // The id of a code unit of a sentence: kAbsentId for a code point no key
  // holds, and for any unit above the last code point.
  template <class CodeUnit>
  std::uint32_t id_of(CodeUnit unit) const noexcept {
    if constexpr (sizeof(CodeUnit) >= 4) {
      if (static_cast<std::uint32_t>(unit) > kernel::kMaxCodePoint) return kAbsentId;
    }
    return ids_.get(static_cast<std::uint32_t>(unit));
  }

  // The entry of log_frequencies() of the word that ends in slot `s`; 0
  // (kNotAWord) when none does.
  std::uint32_t word_entry(SlotIndex s) const noexcept {
    if (!slots_[s].is_word()) return 0;
    return narrow_entries() ? narrow_entries_[s] : wide_entries_[s];
  }

  // log(double(frequency)) for a word, kNotAWord for any other node.
  double log_frequency(SlotIndex s) const noexcept { return log_frequencies_[word_entry(s)]; }

  // The child of the node in slot `s` under `c`, or kNoSlot. A leaf answers
  // at once.
  SlotIndex child(SlotIndex s, char32_t c) const noexcept {
    return child_by_id(s, id_of(static_cast<std::uint32_t>(c)));
  }

  // The child of the node in slot `s` under the character of id `id`, or
  // kNoSlot.
  SlotIndex child_by_id(SlotIndex s, std::uint32_t id) const noexcept {
    const std::uint32_t t = slots_[s].base + id;
    return t < slot_count_ && slots_[t].parent() == s ? t : kNoSlot;
  }

  // The frozen arrays whole, to save a trie (kernel/segment/lexicon_image.h).
  const std::vector<Slot>& slot_table() const noexcept { return slots_; }
  const std::vector<std::uint16_t>& narrow_entry_table() const noexcept { return narrow_entries_; }
  const std::vector<std::uint32_t>& wide_entry_table() const noexcept { return wide_entries_; }
  const std::vector<double>& log_table() const noexcept { return log_frequencies_; }
  const kernel::CodePointDirectory& ids() const noexcept { return ids_; }

  // What a saved trie is made of again.
  struct Saved {
    std::vector<Slot> slots;
    std::vector<std::uint16_t> narrow_entries;
    std::vector<std::uint32_t> wide_entries;
    std::vector<double> log_frequencies;
    kernel::CodePointDirectory ids;
    std::size_t node_count = 0;
    std::uint32_t char_count = 0;
  };
  // The trie of saved arrays (prefix_trie_saved.cpp). False, *out unchanged,
  // unless they keep every invariant that the walks and the route rely on to
  // stay inside the arrays: the slot count, the entry widths, the bases, the
  // ids and the word entries; a trie that passes can give wrong words but
  // never read out of bounds.
  static bool restore(Saved saved, PrefixTrie* out) noexcept;

  // The raw arrays, for the route's inner loop.
  const Slot* slots() const noexcept { return slots_.data(); }
  const double* log_frequencies() const noexcept { return log_frequencies_.data(); }
  // The word entries per slot, in the width narrow_entries() says; an entry
  // counts only where the slot is_word().
  template <class WordEntry>
  const WordEntry* word_entries() const noexcept;

 private:
  friend class TrieFreezer;

  std::vector<Slot> slots_;
  std::vector<std::uint16_t> narrow_entries_;  // per slot, when the log table fits 16 bits
  std::vector<std::uint32_t> wide_entries_;    // per slot, when it does not
  std::vector<double> log_frequencies_;  // kNotAWord, then one per distinct frequency
  kernel::CodePointDirectory ids_;  // code point -> id
  std::size_t node_count_ = 0;
  std::uint32_t slot_count_ = 0;
  std::uint32_t char_count_ = 0;
};

template <>
inline const std::uint16_t* PrefixTrie::word_entries<std::uint16_t>() const noexcept {
  return narrow_entries_.data();
}
template <>
inline const std::uint32_t* PrefixTrie::word_entries<std::uint32_t>() const noexcept {
  return wide_entries_.data();
}

class PrefixTrieBuilder {
 public:
  PrefixTrieBuilder() noexcept = default;
  PrefixTrieBuilder(const PrefixTrieBuilder&) = delete;
  PrefixTrieBuilder& operator=(const PrefixTrieBuilder&) = delete;

  // Makes room for the nodes of `keys` distinct keys (there are at least
  // that many, plus the root): the edge table for that many edges, written
  // whole, and the node arrays for twice as many nodes, which cost address
  // space alone until they are used. Building word lists then grows nothing.
  TrieStatus reserve(std::size_t keys) noexcept;

  // Walks `key` (one code point per unit) from the root, creating every node
  // that is missing, and sets *end to the node reached (the root for an empty
  // key). Units are read as code points as they are; callers filter surrogates.
  // A unit above kernel::kMaxCodePoint is taken here and refused by freeze.
  template <class CodeUnit>
  TrieStatus add_path(const CodeUnit* key, std::size_t length, NodeId* end) noexcept;

  // Stores the value of the key that ends at `node`; a later value replaces an
  // earlier one. `node` comes from add_path.
  void set_frequency(NodeId node, std::int64_t frequency) noexcept {
    frequency_[node] = frequency;
  }

  // Creation-order view, for checks: the node count (root included), and
  // until freeze, a node's frequency and its child under `c` (kNoNode when
  // absent).
  std::size_t node_count() const noexcept {
    return frozen_ ? frozen_count_ : parent_.empty() ? 1 : parent_.size();
  }
  std::int64_t frequency(NodeId node) const noexcept {
    return parent_.empty() ? 0 : frequency_[node];
  }
  NodeId find_child(NodeId parent, char32_t c) const noexcept;

  // Lays the trie out in its frozen form. The builder is spent by it, whatever
  // the outcome: each table goes as soon as the layout no longer reads it, so
  // that the layout has its memory. Afterwards node_count() still answers,
  // and add_path and reserve return kFrozen.
  TrieStatus freeze(PrefixTrie* out) noexcept;

 private:
  friend class TrieFreezer;

  // The edge table holds the child of each edge, 4 bytes an entry: the child's
  // parent and label, which the node arrays hold, tell which edge it is. A
  // lookup pays a read of the node arrays per entry it compares, but the
  // table, the largest array of the build, is a third of a table of whole
  // edges. kNoNode marks a free entry.
  using Edge = NodeId;

  // The home entry of the packed pair, whose hash depends on both halves.
  std::size_t home_of(NodeId parent, char32_t label) const noexcept {
    return kernel::fibonacci_hash((static_cast<std::uint64_t>(parent) << 32) | label, edge_bits_);
  }

  // The child under (parent, label), created if missing.
  NodeId step(NodeId parent, char32_t label);
  NodeId add_node(std::size_t entry, NodeId parent, char32_t label);
  // A child known to be missing, made without a lookup; its edge is pending.
  NodeId add_new_node(NodeId parent, char32_t label);
  NodeId append_node(NodeId parent, char32_t label);
  void flush_pending() noexcept;
  std::size_t seen_bit(NodeId parent, char32_t label) const noexcept {
    return kernel::fibonacci_hash((static_cast<std::uint64_t>(parent) << 32) | label, seen_bits_);
  }
  bool maybe_seen(NodeId parent, char32_t label) const noexcept {
    const std::size_t bit = seen_bit(parent, label);
    return (seen_[bit >> 6] >> (bit & 63)) & 1;
  }
  void mark_seen(NodeId parent, char32_t label) noexcept {
    const std::size_t bit = seen_bit(parent, label);
    seen_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  void make_root();
  void reserve_nodes(std::size_t nodes);
  void grow_edges();
  void resize_edges(std::size_t size);
  void drop_edges() noexcept;

  // Per node, indexed by number (creation order).
  ScratchVector<NodeId> parent_;
  ScratchVector<char32_t> label_;
  ScratchVector<std::int64_t> frequency_;
  struct PathStep {
    char32_t label;
    NodeId node;
  };
  ScratchVector<PathStep> path_;  // see the invariants at the top
  // Edge table: a power-of-two number of entries, at most half of them used.
  ScratchVector<Edge> edges_;
  std::size_t edge_mask_ = 0;
  unsigned edge_bits_ = 0;  // log2(edges_.size())
  // Edges not yet in edges_, and the filter of all edges (invariants above).
  static constexpr std::size_t kPendingLimit = 256;
  ScratchVector<NodeId> pending_;
  ScratchVector<std::uint64_t> seen_;
  unsigned seen_bits_ = 0;  // log2 of the filter's bit count
  bool frozen_ = false;
  std::size_t frozen_count_ = 0;  // node_count() once frozen
};

inline NodeId PrefixTrieBuilder::step(NodeId parent, char32_t label) {
  std::size_t entry = home_of(parent, label);
  for (;;) {
    const NodeId child = edges_[entry];
    if (child == kNoNode) return add_node(entry, parent, label);
    if (parent_[child] == parent && label_[child] == label) return child;
    entry = (entry + 1) & edge_mask_;
  }
}

template <class CodeUnit>
TrieStatus PrefixTrieBuilder::add_path(const CodeUnit* key, std::size_t length,
                                       NodeId* end) noexcept {
  if (frozen_) return TrieStatus::kFrozen;
  try {
    if (parent_.empty()) make_root();
    // The prefix shared with the last key needs no lookups.
    std::size_t shared = 0;
    const std::size_t known = std::min(length, path_.size());
    while (shared < known && path_[shared].label == static_cast<char32_t>(key[shared])) ++shared;
    path_.resize(shared);
    NodeId node = shared == 0 ? 0 : path_[shared - 1].node;
    if (path_.capacity() < length) path_.reserve(std::max(length, 2 * path_.capacity()));
    // Nodes from here on are made by this call and have no child yet.
    const NodeId first_new = static_cast<NodeId>(parent_.size());
    for (std::size_t i = shared; i < length; ++i) {
      const char32_t label = static_cast<char32_t>(key[i]);
      if (node >= first_new || !maybe_seen(node, label)) {
        node = add_new_node(node, label);
      } else {
        flush_pending();
        node = step(node, label);
      }
      if (node == kNoNode) return TrieStatus::kTooManyNodes;
      path_.push_back(PathStep{label, node});
    }
    *end = node;
    return TrieStatus::kOk;
  } catch (const std::bad_alloc&) {
    return TrieStatus::kOutOfMemory;
  }
}

}  // namespace tessera::route

#endif  // TESSERA_NEXT_KERNEL_ROUTE_PREFIX_TRIE_H_
