// TrieFreezer: the steps that turn a PrefixTrieBuilder's nodes into the double
// array of a PrefixTrie (invariants of both: prefix_trie.h). Internal to the
// kernel: PrefixTrieBuilder::freeze() is its one user.
//
// The steps run in order, and each drops the scratch arrays that no later step
// reads, so that the memory the build holds at once stays near the size of the
// trie it makes:
//   1. number_ids:      a dense id per character, most frequent first, and
//                       the number of children of every node;
//   2. number_words:    the table of log frequencies, and each node's entry
//                       in it (0 for a node that ends no word);
//   3. group_children:  the nodes with children in placement order, and their
//                       children grouped in that order, sorted by id;
//   4. place:           a base for every node with children, a slot for every
//                       node, found in a bitmap of taken slots;
//   5. lay_out:         the slots, then the word entries, of the frozen arrays.
// The builder's node arrays go too, each after the last step that reads it,
// but for the checked build, whose check reads them all.
// The checked build then holds the result to every invariant (layout_holds).
#ifndef TESSERA_NEXT_KERNEL_ROUTE_PREFIX_TRIE_FREEZE_H_
#define TESSERA_NEXT_KERNEL_ROUTE_PREFIX_TRIE_FREEZE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/code_point_directory.h"
#include "kernel/route/prefix_trie.h"
#include "kernel/route/scratch.h"
#include "kernel/route/slot_map.h"

namespace tessera::route {

class TrieFreezer {
 public:
  // `builder` must have its root; its edge table is already dropped.
  explicit TrieFreezer(PrefixTrieBuilder& builder) noexcept
      : builder_(builder), count_(builder.node_count()) {}

  // Every step, then *out replaced in one go. Throws std::bad_alloc, which
  // freeze() turns into kOutOfMemory; *out is then unchanged.
  TrieStatus run(PrefixTrie* out);

 private:
  // A node with children, in placement order.
  struct Placed {
    NodeId node;
    NodeId width;  // its number of children
  };
  // One child in the groups of children: its id and its builder number.
  struct Kid {
    std::uint32_t id;
    NodeId node;
  };

  TrieStatus number_ids();
  void number_words();
  void group_children();
  TrieStatus place();
  std::uint32_t find_origin(const Kid* first, std::size_t n);
  bool cover();
  void lay_out(PrefixTrie* trie);
  template <class WordEntry>
  void lay_out_entries(std::vector<WordEntry>* entries) const;
  // Gives back a node array of the builder that no later step reads.
  template <class T>
  void spend(ScratchVector<T>* nodes) noexcept {
    if constexpr (!kernel::kDebugChecks) release(nodes);
  }

  // The invariants of `trie` just frozen, each a TESSERA_DCHECK. Always true.
  bool layout_holds(const PrefixTrie& trie) const;

  PrefixTrieBuilder& builder_;
  const std::size_t count_;  // nodes, root included

  // number_ids
  kernel::CodePointDirectory ids_;  // code point -> id; moves into the trie
  std::uint32_t char_count_ = 0;
  ScratchVector<NodeId> width_;  // per node: its number of children
  std::size_t widest_ = 0;
  // number_words
  std::vector<double> log_frequencies_;   // moves into the trie
  ScratchVector<std::uint32_t> entry_;    // per node: its entry in log_frequencies_
  // group_children
  ScratchVector<Placed> order_;
  ScratchVector<Kid> kids_;  // group q: the children of order_[q], by id
  // place
  ScratchVector<std::uint32_t> base_;       // per node; kLeafBase for a leaf
  ScratchVector<SlotIndex> slot_of_node_;   // per node
  SlotMap map_;
  ScratchVector<std::uint32_t> offsets_;  // of one node's children from its first
  std::uint32_t high_ = 1;  // one past the last taken slot
  unsigned width_class_ = 0;  // of the nodes being placed: log2(children) + 1
  std::uint32_t search_ = 0;  // where searches of this class start
  std::uint32_t hole_ = 1;    // where the search for a lone child starts
};

}  // namespace tessera::route

#endif  // TESSERA_NEXT_KERNEL_ROUTE_PREFIX_TRIE_FREEZE_H_
