// The check that the checked build runs after every freeze: the frozen trie
// against every invariant that prefix_trie.h states, node by node against the
// builder it came from.
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/route/prefix_trie_freeze.h"

namespace tessera::route {

bool TrieFreezer::layout_holds(const PrefixTrie& trie) const {
  using Slot = PrefixTrie::Slot;
  const auto& parent = builder_.parent_;
  const auto& label = builder_.label_;
  const auto& frequency = builder_.frequency_;
  const std::vector<Slot>& slots = trie.slots_;
  TESSERA_DCHECK(!slots.empty() && slots.size() == trie.slot_count_);
  TESSERA_DCHECK(slots.size() <= PrefixTrie::kMaxSlots && trie.node_count_ == count_);
  TESSERA_DCHECK(slot_of_node_[0] == 0 && slots[0].parent() == PrefixTrie::kNoParent);
  TESSERA_DCHECK(trie.narrow_entries() == (trie.log_frequencies_.size() <= std::size_t{1} << 16));
  TESSERA_DCHECK((trie.narrow_entries() ? trie.narrow_entries_.size() : trie.wide_entries_.size()) ==
                 slots.size());
  TESSERA_DCHECK(trie.log_frequencies_[0] == PrefixTrie::kNotAWord);
  // Exactly the nodes other than the root have a parent.
  std::size_t held = 0;
  for (std::size_t t = 1; t < slots.size(); ++t) {
    const Slot& s = slots[t];
    if (s.check != PrefixTrie::kNoParent) {
      ++held;
      TESSERA_DCHECK(s.parent() < slots.size());
    } else {
      // A free slot: no word, no children.
      TESSERA_DCHECK(trie.word_entry(static_cast<SlotIndex>(t)) == 0 &&
                     s.base == PrefixTrie::kLeafBase);
    }
  }
  TESSERA_DCHECK(held + 1 == count_);
  ScratchVector<std::uint8_t> has_children(count_, 0);
  std::vector<bool> id_taken(trie.char_count_ + 1, false);
  for (std::size_t node = 1; node < count_; ++node) {
    has_children[parent[node]] = 1;
    const SlotIndex parent_slot = slot_of_node_[parent[node]];
    const std::uint32_t c = trie.ids_.get(label[node]);
    TESSERA_DCHECK(c >= 1 && c <= trie.char_count_);
    id_taken[c] = true;
    TESSERA_DCHECK(slots[slot_of_node_[node]].parent() == parent_slot);
    TESSERA_DCHECK(slots[parent_slot].base + c == slot_of_node_[node]);
    TESSERA_DCHECK(trie.child(parent_slot, label[node]) == slot_of_node_[node]);
  }
  // Ids are dense.
  for (std::uint32_t c = 1; c <= trie.char_count_; ++c) TESSERA_DCHECK(id_taken[c]);
  for (std::size_t node = 0; node < count_; ++node) {
    const Slot& s = slots[slot_of_node_[node]];
    // A leaf ends every walk by its base alone; any other base is a signed
    // offset within the bounds that keep that true.
    const std::uint32_t b = s.base;
    TESSERA_DCHECK((b == PrefixTrie::kLeafBase) == (has_children[node] == 0));
    TESSERA_DCHECK(b <= PrefixTrie::kLeafBase || b > 0u - PrefixTrie::kMaxId);
    // The log table holds log(double(frequency)) bit for bit.
    const std::uint32_t entry = trie.word_entry(slot_of_node_[node]);
    TESSERA_DCHECK((entry != 0) == (frequency[node] > 0));
    TESSERA_DCHECK(s.is_word() == (frequency[node] > 0));
    if (entry != 0) {
      const double want = std::log(static_cast<double>(frequency[node]));
      TESSERA_DCHECK(entry < trie.log_frequencies_.size());
      TESSERA_DCHECK(std::memcmp(&trie.log_frequencies_[entry], &want, sizeof want) == 0);
    }
  }
  return true;
}

}  // namespace tessera::route
