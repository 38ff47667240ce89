// PrefixTrie::restore: a frozen trie made again from arrays saved whole
// (prefix_trie.h has the invariants it holds them to). The arrays come from
// a file, so nothing in them is trusted until checked: every check here is
// one that a walk or the route would otherwise rely on for staying inside
// the arrays.
#include <cstring>
#include <utility>

#include "kernel/route/prefix_trie.h"

namespace tessera::route {
namespace {

// A base that no walk can turn into a slot from nowhere: a leaf's, or an
// inner node's in (-kMaxId, kMaxSlots) read as unsigned. Then base plus
// kAbsentId, and a leaf's base plus any id, stays at kMaxSlots or above.
bool base_holds(std::uint32_t base) noexcept {
  return base <= PrefixTrie::kMaxSlots || base > std::uint32_t{0} - PrefixTrie::kMaxId;
}

template <class WordEntry>
bool entries_hold(const std::vector<PrefixTrie::Slot>& slots, const std::vector<WordEntry>& entries,
                  std::size_t log_count) noexcept {
  if (entries.size() != slots.size()) return false;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    if (!base_holds(slots[s].base)) return false;
    if (slots[s].is_word() && entries[s] >= log_count) return false;
  }
  return true;
}

}  // namespace

bool PrefixTrie::restore(Saved saved, PrefixTrie* out) noexcept {
  const std::size_t slot_count = saved.slots.size();
  if (slot_count == 0 || slot_count > kMaxSlots) return false;
  if (saved.node_count == 0 || saved.node_count > slot_count) return false;
  if (saved.char_count >= kMaxId) return false;
  if (saved.log_frequencies.empty() || std::memcmp(&saved.log_frequencies[0], &kNotAWord,
                                                   sizeof(double)) != 0) {
    return false;
  }
  const std::size_t logs = saved.log_frequencies.size();
  const bool narrow = saved.wide_entries.empty();
  if (narrow ? !entries_hold(saved.slots, saved.narrow_entries, logs)
             : !saved.narrow_entries.empty() || !entries_hold(saved.slots, saved.wide_entries, logs)) {
    return false;
  }
  // Every id is a real one or kAbsentId, so that base + id stays in the
  // ranges base_holds allows for.
  if (saved.ids.fallback() != kAbsentId) return false;
  for (std::uint32_t id : saved.ids.pages()) {
    if (id != kAbsentId && (id == 0 || id > saved.char_count)) return false;
  }
  PrefixTrie trie;
  trie.slots_ = std::move(saved.slots);
  trie.narrow_entries_ = std::move(saved.narrow_entries);
  trie.wide_entries_ = std::move(saved.wide_entries);
  trie.log_frequencies_ = std::move(saved.log_frequencies);
  trie.ids_ = std::move(saved.ids);
  trie.node_count_ = saved.node_count;
  trie.slot_count_ = static_cast<std::uint32_t>(slot_count);
  trie.char_count_ = saved.char_count;
  *out = std::move(trie);
  return true;
}

}  // namespace tessera::route
