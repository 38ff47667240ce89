// PrefixTrieBuilder::freeze and its steps (see prefix_trie_freeze.h).
#include "kernel/route/prefix_trie_freeze.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessera::route {
namespace {

using Slot = PrefixTrie::Slot;
constexpr std::uint32_t kAbsentId = PrefixTrie::kAbsentId;
constexpr std::uint32_t kMaxSlots = PrefixTrie::kMaxSlots;

// Nodes with at least 2^(kWideClass - 1) children.
constexpr unsigned kWideClass = 7;

// The log table of the frozen trie: numbers the distinct frequencies of words
// as they are first met and keeps the log of each under its number; entry 0
// is kNotAWord and stands for every frequency that makes no word. An
// open-addressing map at most half full. Throws std::bad_alloc.
class LogTable {
 public:
  explicit LogTable(std::vector<double>* logs) : logs_(logs), cells_(1024) {
    logs_->assign(1, PrefixTrie::kNotAWord);
  }

  std::uint32_t entry_of(std::int64_t frequency) {
    if (frequency <= 0) return 0;
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t i = hash(frequency) & mask;; i = (i + 1) & mask) {
      Cell& cell = cells_[i];
      if (cell.entry != 0 && cell.frequency == frequency) return cell.entry;
      if (cell.entry == 0) {
        cell = Cell{frequency, static_cast<std::uint32_t>(logs_->size())};
        logs_->push_back(std::log(static_cast<double>(frequency)));
        if (2 * logs_->size() > cells_.size()) grow();
        return static_cast<std::uint32_t>(logs_->size() - 1);
      }
    }
  }

 private:
  struct Cell {
    std::int64_t frequency;
    std::uint32_t entry;  // 0: free
  };

  static std::size_t hash(std::int64_t frequency) noexcept {
    // The finalizer of splitmix64: counts cluster, the hash must not.
    std::uint64_t x = static_cast<std::uint64_t>(frequency);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }

  void grow() {
    ScratchVector<Cell> grown(2 * cells_.size());
    const std::size_t mask = grown.size() - 1;
    for (const Cell& cell : cells_) {
      if (cell.entry == 0) continue;
      std::size_t i = hash(cell.frequency) & mask;
      while (grown[i].entry != 0) i = (i + 1) & mask;
      grown[i] = cell;
    }
    cells_.swap(grown);
  }

  std::vector<double>* logs_;
  ScratchVector<Cell> cells_;
};

template <class Kid>
void sort_by_id(Kid* first, Kid* last) {
  if (last - first <= 16) {
    for (Kid* k = first + 1; k < last; ++k) {
      const Kid kid = *k;
      Kid* to = k;
      for (; to > first && to[-1].id > kid.id; --to) *to = to[-1];
      *to = kid;
    }
  } else {
    std::sort(first, last, [](const Kid& a, const Kid& b) { return a.id < b.id; });
  }
}

}  // namespace

TrieStatus PrefixTrieBuilder::freeze(PrefixTrie* out) noexcept {
  try {
    if (parent_.empty()) make_root();  // nothing was ever added: the root alone
    drop_edges();
    if (node_count() > PrefixTrie::kMaxSlots) return TrieStatus::kTooManyNodes;
    return TrieFreezer(*this).run(out);
  } catch (const std::bad_alloc&) {
    drop_edges();
    return TrieStatus::kOutOfMemory;
  }
}

TrieStatus TrieFreezer::run(PrefixTrie* out) {
  TrieStatus status = number_ids();
  if (status != TrieStatus::kOk) return status;
  number_words();
  group_children();
  status = place();
  if (status != TrieStatus::kOk) return status;
  lay_out(out);
  return TrieStatus::kOk;
}

// Ids: first numbered as labels are first met, then renumbered by how many
// edges carry them, most first, so that the children of the frequent nodes
// sit close together.
TrieStatus TrieFreezer::number_ids() {
  const auto& parent = builder_.parent_;
  const auto& label = builder_.label_;
  ids_ = kernel::CodePointDirectory(kAbsentId);
  width_.assign(count_, 0);
  ScratchVector<char32_t> chars(1, 0);      // label of each first number
  ScratchVector<std::uint64_t> uses(1, 0);  // edges per first number
  for (std::size_t node = 1; node < count_; ++node) {
    ++width_[parent[node]];
    const char32_t c = label[node];
    if (c > kernel::kMaxCodePoint) return TrieStatus::kNotACodePoint;
    std::uint32_t number = ids_.get(c);
    if (number == kAbsentId) {
      number = static_cast<std::uint32_t>(chars.size());
      ids_.set(c, number);
      chars.push_back(c);
      uses.push_back(0);
    }
    ++uses[number];
  }
  char_count_ = static_cast<std::uint32_t>(chars.size() - 1);
  ScratchVector<std::uint32_t> by_use(char_count_);
  for (std::uint32_t n = 0; n < char_count_; ++n) by_use[n] = n + 1;
  std::sort(by_use.begin(), by_use.end(), [&](std::uint32_t a, std::uint32_t b) {
    return uses[a] != uses[b] ? uses[a] > uses[b] : chars[a] < chars[b];
  });
  for (std::uint32_t rank = 0; rank < char_count_; ++rank) ids_.set(chars[by_use[rank]], rank + 1);
  ids_.shrink_to_fit();
  for (std::size_t p = 0; p < count_; ++p) widest_ = std::max<std::size_t>(widest_, width_[p]);
  return TrieStatus::kOk;
}

// Entry 0 of the log table is kNotAWord; each distinct frequency of a word
// gets the next entry, in node order.
void TrieFreezer::number_words() {
  const auto& frequency = builder_.frequency_;
  entry_.resize(count_);
  LogTable log_table(&log_frequencies_);
  for (std::size_t node = 0; node < count_; ++node) entry_[node] = log_table.entry_of(frequency[node]);
  log_frequencies_.shrink_to_fit();
  spend(&builder_.frequency_);
}

// Nodes with children in the order they are placed, widest first (creation
// order among equals): the wide ones find room while the array is empty, the
// narrow ones fill the holes they leave, and one-child nodes, which fit any
// free slot, go last. Their children are grouped in that same order, sorted
// by id, so that placement reads both arrays straight through: group q is
// kids_[begin_q, begin_q + order_[q].width).
void TrieFreezer::group_children() {
  const auto& parent = builder_.parent_;
  const auto& label = builder_.label_;
  ScratchVector<NodeId> begin(count_);  // per node: where its group goes, then ends
  {
    // A counting sort by width, widest first.
    ScratchVector<NodeId> first_of(widest_ + 2, 0);
    for (std::size_t p = 0; p < count_; ++p) ++first_of[widest_ - width_[p] + 1];
    for (std::size_t w = 1; w < first_of.size(); ++w) first_of[w] += first_of[w - 1];
    const std::size_t leaves = first_of[widest_ + 1] - first_of[widest_];
    order_.resize(count_ - leaves);
    for (std::size_t p = 0; p < count_; ++p) {
      const NodeId width = width_[p];
      if (width != 0) order_[first_of[widest_ - width]++] = Placed{static_cast<NodeId>(p), width};
    }
  }
  release(&width_);
  NodeId at = 0;
  for (const Placed& placed : order_) {
    begin[placed.node] = at;
    at += placed.width;
  }
  kids_.resize(count_ - 1);
  for (std::size_t node = 1; node < count_; ++node) {
    kids_[begin[parent[node]]++] = Kid{ids_.get(label[node]), static_cast<NodeId>(node)};
  }
  release(&begin);
  spend(&builder_.label_);
  Kid* group = kids_.data();
  for (const Placed& placed : order_) {
    if (placed.width > 1) sort_by_id(group, group + placed.width);
    group += placed.width;
  }
}

// Searches read up to 64 origins past high_, each plus an offset below
// char_count_, and one block more: the map covers that much, within the
// most slots a trie may have.
bool TrieFreezer::cover() {
  const std::size_t reach = static_cast<std::size_t>(high_) + char_count_ + 192;
  if (reach > kMaxSlots) return false;
  map_.cover(reach);
  return true;
}

// The slot of the first child of a node whose `n` children are
// first[0 .. n), sorted by id; its base is that slot minus first->id.
std::uint32_t TrieFreezer::find_origin(const Kid* first, std::size_t n) {
  if (n == 1) {
    const std::uint32_t origin = map_.next_free(hole_);
    hole_ = origin + 1;
    return origin;
  }
  // A narrower class of nodes may fit where wider ones failed.
  const unsigned width_class = 64 - static_cast<unsigned>(__builtin_clzll(n));
  if (width_class != width_class_) {
    width_class_ = width_class;
    map_.reopen();
    map_.set_close_after(width_class >= kWideClass ? 1 : 4);
    search_ = map_.search_start(0);
  }
  for (std::size_t k = 0; k < n; ++k) offsets_[k] = first[k].id - first->id;
  return map_.find(search_, offsets_.data(), n);
}

// Placement: base_[p] for each node with children, slot_of_node_[n] for
// each node, in the order of order_.
TrieStatus TrieFreezer::place() {
  base_.assign(count_, PrefixTrie::kLeafBase);
  slot_of_node_.assign(count_, 0);
  offsets_.resize(std::max<std::size_t>(widest_, 1));
  if (!cover()) return TrieStatus::kTooManyNodes;
  map_.take(0);  // the root's
  const Kid* group = kids_.data();
  for (const Placed& placed : order_) {
    const Kid* const first = group;
    const Kid* const last = group + placed.width;
    group = last;
    const std::uint32_t b = find_origin(first, placed.width) - first->id;
    base_[placed.node] = b;
    for (const Kid* kid = first; kid != last; ++kid) {
      const SlotIndex s = b + kid->id;
      TESSERA_DCHECK(!map_.taken(s));
      map_.take(s);
      slot_of_node_[kid->node] = s;
    }
    high_ = std::max(high_, b + last[-1].id + 1);
    if (!cover()) return TrieStatus::kTooManyNodes;
    search_ = map_.search_start(search_);
  }
  release(&kids_);
  release(&order_);
  release(&offsets_);
  return TrieStatus::kOk;
}

// Every node's word entry, at its slot; entry 0 elsewhere.
template <class WordEntry>
void TrieFreezer::lay_out_entries(std::vector<WordEntry>* entries) const {
  entries->assign(high_, 0);
  for (std::size_t node = 0; node < count_; ++node) {
    (*entries)[slot_of_node_[node]] = static_cast<WordEntry>(entry_[node]);
  }
}

// The slots first, then the word entries, so that the bases and the parents
// are gone before the entries take their room. Entries are 16 bits wide
// unless the log table outgrows them.
void TrieFreezer::lay_out(PrefixTrie* out) {
  const auto& parent = builder_.parent_;
  std::vector<Slot> slots(high_, Slot{PrefixTrie::kLeafBase, PrefixTrie::kNoParent});
  for (std::size_t node = 0; node < count_; ++node) {
    const std::uint32_t parent_slot = node == 0 ? PrefixTrie::kNoParent : slot_of_node_[parent[node]];
    slots[slot_of_node_[node]] = Slot::make(base_[node], parent_slot, entry_[node] != 0);
  }
  release(&base_);
  spend(&builder_.parent_);
  std::vector<std::uint16_t> narrow_entries;
  std::vector<std::uint32_t> wide_entries;
  if (log_frequencies_.size() <= std::size_t{1} << 16) {
    lay_out_entries(&narrow_entries);
  } else {
    lay_out_entries(&wide_entries);
  }
  // Nothing below allocates (but the checked build's invariant check), so
  // *out changes only on success.
  out->slots_ = std::move(slots);
  out->narrow_entries_ = std::move(narrow_entries);
  out->wide_entries_ = std::move(wide_entries);
  out->log_frequencies_ = std::move(log_frequencies_);
  out->ids_ = std::move(ids_);
  out->node_count_ = count_;
  out->slot_count_ = high_;
  out->char_count_ = char_count_;
  TESSERA_DCHECK(layout_holds(*out));
}

}  // namespace tessera::route
