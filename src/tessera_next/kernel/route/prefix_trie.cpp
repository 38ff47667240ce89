// Growth of the builder's node and edge tables, and the freeze into the
// double array that PrefixTrie walks (invariants: prefix_trie.h), with the
// check of those invariants that the checked build runs after every freeze.
#include "kernel/route/prefix_trie.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define TESSERA_MAPPED_SCRATCH 1
#endif

namespace tessera::route {
namespace {

// The size of a transparent huge page on the hosts that have them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Room for this many nodes before the first doubling.
constexpr std::size_t kInitialNodes = 1024;

// The largest node count whose numbers fit in a NodeId; the frozen array, holes
// and sentinel included, must fit too.
constexpr std::size_t kMaxNodes = std::numeric_limits<NodeId>::max();

// Numbers the distinct frequencies of words as they are first met, and keeps
// the log of each in `logs` under its number; 0 stands for every frequency
// that makes no word. An open-addressing map at most half full.
class FrequencySlots {
 public:
  explicit FrequencySlots(std::vector<double>* logs) : logs_(logs), entries_(1024) {}

  std::uint32_t slot_of(std::int64_t frequency) {
    if (frequency <= 0) return 0;
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t i = hash(frequency) & mask;; i = (i + 1) & mask) {
      Entry& entry = entries_[i];
      if (entry.slot != 0 && entry.frequency == frequency) return entry.slot;
      if (entry.slot == 0) {
        entry = Entry{frequency, static_cast<std::uint32_t>(logs_->size())};
        logs_->push_back(std::log(static_cast<double>(frequency)));
        if (2 * logs_->size() > entries_.size()) grow();
        return static_cast<std::uint32_t>(logs_->size() - 1);
      }
    }
  }

 private:
  struct Entry {
    std::int64_t frequency;
    std::uint32_t slot;  // 0: free
  };

  static std::size_t hash(std::int64_t frequency) noexcept {
    // The finalizer of splitmix64: counts cluster, the hash must not.
    std::uint64_t x = static_cast<std::uint64_t>(frequency);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }

  void grow() {
    ScratchVector<Entry> grown(2 * entries_.size());
    const std::size_t mask = grown.size() - 1;
    for (const Entry& entry : entries_) {
      if (entry.slot == 0) continue;
      std::size_t i = hash(entry.frequency) & mask;
      while (grown[i].slot != 0) i = (i + 1) & mask;
      grown[i] = entry;
    }
    entries_.swap(grown);
  }

  std::vector<double>* logs_;
  ScratchVector<Entry> entries_;
};

unsigned log2_of(std::size_t power_of_two) {
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < power_of_two) ++bits;
  return bits;
}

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

void PrefixTrieBuilder::make_root() {
  parent_.reserve(kInitialNodes);
  label_.reserve(kInitialNodes);
  frequency_.reserve(kInitialNodes);
  resize_slots(2 * kInitialNodes);
  parent_.push_back(0);
  label_.push_back(0);
  frequency_.push_back(0);
}

TrieStatus PrefixTrieBuilder::reserve(std::size_t keys) noexcept {
  try {
    if (parent_.empty()) make_root();
    const std::size_t nodes = std::min(keys, kMaxNodes - 1) + 1;
    parent_.reserve(nodes);
    label_.reserve(nodes);
    frequency_.reserve(nodes);
    std::size_t slots = slots_.size();
    while (slots < 2 * nodes) slots *= 2;
    if (slots != slots_.size()) resize_slots(slots);
    return TrieStatus::kOk;
  } catch (const std::bad_alloc&) {
    return TrieStatus::kOutOfMemory;
  }
}

// The node arrays' part of making a node; kNoNode when numbers run out.
NodeId PrefixTrieBuilder::append_node(NodeId parent, char32_t label) {
  const std::size_t count = parent_.size();
  if (count >= kMaxNodes) return kNoNode;
  if (count == parent_.capacity()) {
    // Reserve all three first so the push_backs below cannot fail halfway.
    parent_.reserve(2 * count);
    label_.reserve(2 * count);
    frequency_.reserve(2 * count);
  }
  parent_.push_back(parent);
  label_.push_back(label);
  frequency_.push_back(0);
  mark_seen(parent, label);
  return static_cast<NodeId>(count);
}

NodeId PrefixTrieBuilder::add_node(std::size_t slot, NodeId parent, char32_t label) {
  const NodeId child = append_node(parent, label);
  if (child == kNoNode) return kNoNode;
  slots_[slot] = EdgeSlot{parent, label, child};
  // One edge per node but the root: keep the table at most half full.
  if (2 * std::size_t{child} > slots_.size()) grow_slots();
  return child;
}

NodeId PrefixTrieBuilder::add_new_node(NodeId parent, char32_t label) {
  const NodeId child = append_node(parent, label);
  if (child == kNoNode) return kNoNode;
  if (2 * std::size_t{child} > slots_.size()) {
    grow_slots();  // enters every edge, this one included
  } else {
    if (pending_.size() == kPendingLimit) flush_pending();
    pending_.push_back(child);
  }
  return child;
}

void PrefixTrieBuilder::flush_pending() noexcept {
  // Slots this far ahead are fetched while earlier edges go in.
  constexpr std::size_t kAhead = 8;
  const std::size_t count = pending_.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kAhead < count) {
      const NodeId ahead = pending_[k + kAhead];
      __builtin_prefetch(&slots_[slot_of(parent_[ahead], label_[ahead])], 1);
    }
    const NodeId node = pending_[k];
    std::size_t slot = slot_of(parent_[node], label_[node]);
    while (slots_[slot].child != kNoNode) slot = (slot + 1) & slot_mask_;
    slots_[slot] = EdgeSlot{parent_[node], label_[node], node};
  }
  pending_.clear();
}

void PrefixTrieBuilder::grow_slots() { resize_slots(2 * slots_.size()); }

void PrefixTrieBuilder::resize_slots(std::size_t size) {
  ScratchVector<EdgeSlot> resized(size, EdgeSlot{0, 0, kNoNode});
  // The filter keeps about eight bits per edge the table can take, up to
  // 2 MiB; past that it only lets more edges through to a lookup.
  const unsigned seen_bits = std::min(log2_of(size) + 2, 24u);
  ScratchVector<std::uint64_t> seen(std::max<std::size_t>((std::size_t{1} << seen_bits) / 64, 1), 0);
  if (pending_.capacity() < kPendingLimit) pending_.reserve(kPendingLimit);
  slots_.swap(resized);
  seen_.swap(seen);
  seen_bits_ = seen_bits;
  pending_.clear();  // every edge goes in below
  slot_mask_ = slots_.size() - 1;
  slot_bits_ = log2_of(slots_.size());
  for (std::size_t node = 1; node < parent_.size(); ++node) mark_seen(parent_[node], label_[node]);
  // Every node but the root is the child of exactly one edge, so the node
  // arrays list all edges, in a cache-friendly order.
  for (std::size_t node = 1; node < parent_.size(); ++node) {
    std::size_t slot = slot_of(parent_[node], label_[node]);
    while (slots_[slot].child != kNoNode) slot = (slot + 1) & slot_mask_;
    slots_[slot] = EdgeSlot{parent_[node], label_[node], static_cast<NodeId>(node)};
  }
}

NodeId PrefixTrieBuilder::find_child(NodeId parent, char32_t c) const noexcept {
  if (slots_.empty()) return kNoNode;
  for (std::size_t slot = slot_of(parent, c);; slot = (slot + 1) & slot_mask_) {
    const EdgeSlot& entry = slots_[slot];
    if (entry.child == kNoNode) break;
    if (entry.parent == parent && entry.label == c) return entry.child;
  }
  for (const NodeId node : pending_) {
    if (parent_[node] == parent && label_[node] == c) return node;
  }
  return kNoNode;
}

namespace {

using Slot = PrefixTrie::Slot;

// Layout of the double array: which slots are taken, one bit each in 64-slot
// words, and how often a search failed in each word. A search tries 64
// places at once: for origins (the slot of a node's first child) o in one
// word, it ANDs the free bits at o + d for each child's offset d from the
// first, and stops at the first word where a bit survives. A word in which
// enough searches failed is closed to the searches of nodes with several
// children (what is free there is scattered) until reopen(); its free slots
// still take the one child of a node that has only one, and those come last.
// Invariant: a word that holds or follows the first slot past every taken
// one never fails, so searches end there at the latest.
class SlotMap {
 public:
  // Failed searches after which a word is closed. Nodes of one class (one
  // power of two of children) that fail in a word all tend to; the widest
  // classes, which fail almost everywhere before the frontier, close a word
  // at their first failure there.
  void set_close_after(std::uint8_t fails) noexcept { close_after_ = fails; }

  bool taken(std::uint32_t slot) const noexcept { return (used_[slot >> 6] >> (slot & 63)) & 1; }
  void take(std::uint32_t slot) noexcept { used_[slot >> 6] |= std::uint64_t{1} << (slot & 63); }

  // Makes every slot below `slots` addressable, with a spare word for the
  // unaligned reads of free(), doubling as needed.
  void cover(std::size_t slots) {
    const std::size_t words = slots / 64 + 2;
    if (words <= used_.size()) return;
    std::size_t size = std::max<std::size_t>(used_.size(), 1024);
    while (size < words) size *= 2;
    used_.resize(size, 0);
    fails_.resize(size, 0);
  }

  // The free bits of slots [from, from + 64).
  std::uint64_t free_bits(std::size_t from) const noexcept {
    const std::size_t word = from >> 6;
    const unsigned shift = static_cast<unsigned>(from & 63);
    const std::uint64_t bits =
        shift == 0 ? used_[word] : (used_[word] >> shift) | (used_[word + 1] << (64 - shift));
    return ~bits;
  }

  // The first origin, from the word of `from` on, at which every child offset
  // `offsets[0 .. n)` lands on a free slot (the first child's offset is 0).
  // Every slot from `high` on is free, so the search ends by the word of high.
  // The offset that ruled out the last word tried is tried first in the
  // next: a child that collides in one word tends to collide in the next.
  std::uint32_t find(std::uint32_t from, const std::uint32_t* offsets, std::size_t n) noexcept {
    std::size_t hot = n > 1 ? 1 : 0;
    for (std::size_t word = from >> 6;; ++word) {
      std::uint64_t fit = ~used_[word];
      if (fit == 0 || fails_[word] >= close_after_) continue;
      const std::size_t at = word * 64;
      fit &= free_bits(at + offsets[hot]);
      for (std::size_t k = 1; k < n && fit != 0; ++k) {
        fit &= free_bits(at + offsets[k]);
        if (fit == 0) hot = k;
      }
      if (fit != 0) {
        return static_cast<std::uint32_t>(at + static_cast<std::size_t>(__builtin_ctzll(fit)));
      }
      ++fails_[word];
    }
  }

  // The first free slot at or after `from`, closed words included.
  std::uint32_t next_free(std::uint32_t from) const noexcept {
    std::size_t word = from >> 6;
    std::uint64_t free = ~used_[word] & (~std::uint64_t{0} << (from & 63));
    while (free == 0) free = ~used_[++word];
    return static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(__builtin_ctzll(free)));
  }

  // Opens every word again, for nodes narrower than those that closed them.
  void reopen() noexcept { std::fill(fails_.begin(), fails_.end(), std::uint8_t{0}); }

  // Where searches start: the first word that is neither full nor closed.
  std::uint32_t search_start(std::uint32_t from) const noexcept {
    std::size_t word = from >> 6;
    while (used_[word] == ~std::uint64_t{0} || fails_[word] >= close_after_) ++word;
    return static_cast<std::uint32_t>(word * 64);
  }

 private:
  ScratchVector<std::uint64_t> used_;
  ScratchVector<std::uint8_t> fails_;
  std::uint8_t close_after_ = 4;
};

// One child in the lists of children: its id and its builder number.
struct Kid {
  std::uint32_t id;
  NodeId node;
};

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

TrieStatus PrefixTrieBuilder::freeze(PrefixTrie* out) const noexcept {
  constexpr std::uint32_t kAbsentId = PrefixTrie::kAbsentId;
  constexpr std::uint32_t kMaxSlots = PrefixTrie::kMaxSlots;
  try {
    if (parent_.empty()) {  // nothing was ever added: the root alone
      PrefixTrieBuilder root_only;
      root_only.make_root();
      return root_only.freeze(out);
    }
    const std::size_t count = node_count();
    if (count > kMaxSlots) return TrieStatus::kTooManyNodes;

    // Ids: first numbered as labels are first met, then renumbered by how
    // many edges carry them, most first, so that the children of the
    // frequent nodes sit close together. width[p] counts p's children.
    kernel::CodePointDirectory ids(kAbsentId);
    ScratchVector<std::uint32_t> id(count);     // per node: first number, later word entry
    ScratchVector<NodeId> width(count, 0);
    ScratchVector<char32_t> chars(1, 0);        // label of each first number
    ScratchVector<std::uint64_t> uses(1, 0);    // edges per first number
    id[0] = 0;
    for (std::size_t node = 1; node < count; ++node) {
      ++width[parent_[node]];
      const char32_t c = label_[node];
      if (c > kernel::kMaxCodePoint) return TrieStatus::kNotACodePoint;
      std::uint32_t number = ids.get(c);
      if (number == kAbsentId) {
        number = static_cast<std::uint32_t>(chars.size());
        ids.set(c, number);
        chars.push_back(c);
        uses.push_back(0);
      }
      ++uses[number];
      id[node] = number;
    }
    const std::uint32_t char_count = static_cast<std::uint32_t>(chars.size() - 1);
    ScratchVector<std::uint32_t> final_id(chars.size(), 0);  // by first number
    {
      ScratchVector<std::uint32_t> by_use(char_count);
      for (std::uint32_t n = 0; n < char_count; ++n) by_use[n] = n + 1;
      std::sort(by_use.begin(), by_use.end(), [&](std::uint32_t a, std::uint32_t b) {
        return uses[a] != uses[b] ? uses[a] > uses[b] : chars[a] < chars[b];
      });
      for (std::uint32_t rank = 0; rank < char_count; ++rank) {
        final_id[by_use[rank]] = rank + 1;
        ids.set(chars[by_use[rank]], rank + 1);
      }
    }
    ids.shrink_to_fit();

    // Nodes with children in the order they are placed, widest first
    // (creation order among equals): the wide ones find room while the
    // array is empty, the narrow ones fill the holes they leave, and
    // one-child nodes, which fit any free slot, go last. Their children are
    // grouped in that same order, sorted by id, so that placement reads both
    // arrays straight through: group q is kids[begin_q, begin_q + order[q].width).
    struct Placed {
      NodeId node;
      NodeId width;
    };
    std::size_t widest = 0;
    for (std::size_t p = 0; p < count; ++p) widest = std::max<std::size_t>(widest, width[p]);
    ScratchVector<Placed> order;
    ScratchVector<NodeId> begin(count);  // per node: where its group goes, then ends
    ScratchVector<Kid> kids(count - 1);
    {
      ScratchVector<NodeId> first_of(widest + 2, 0);
      for (std::size_t p = 0; p < count; ++p) ++first_of[widest - width[p] + 1];
      for (std::size_t w = 1; w < first_of.size(); ++w) first_of[w] += first_of[w - 1];
      const std::size_t internal = count - (first_of[widest + 1] - first_of[widest]);
      order.resize(internal);
      for (std::size_t p = 0; p < count; ++p) {
        if (width[p] != 0) order[first_of[widest - width[p]]++] = Placed{static_cast<NodeId>(p), width[p]};
      }
      NodeId at = 0;
      for (const Placed& placed : order) {
        begin[placed.node] = at;
        at += placed.width;
      }
      for (std::size_t node = 1; node < count; ++node) {
        kids[begin[parent_[node]]++] = Kid{final_id[id[node]], static_cast<NodeId>(node)};
      }
      Kid* group = kids.data();
      for (const Placed& placed : order) {
        if (placed.width > 1) sort_by_id(group, group + placed.width);
        group += placed.width;
      }
    }

    // Placement: base[p] for each node with children, slot[n] for each node.
    ScratchVector<std::uint32_t> base(count, PrefixTrie::kLeafBase);
    ScratchVector<std::uint32_t> slot(count, 0);
    ScratchVector<std::uint32_t> offsets(std::max<std::size_t>(widest, 1));
    SlotMap map;
    std::uint32_t high = 1;  // one past the last taken slot
    // Searches read up to 64 origins past high, each plus an offset below
    // char_count, and one word more.
    auto cover = [&]() -> bool {
      const std::size_t reach = static_cast<std::size_t>(high) + char_count + 192;
      if (reach > kMaxSlots) return false;
      map.cover(reach);
      return true;
    };
    if (!cover()) return TrieStatus::kTooManyNodes;
    map.take(0);  // the root's
    // Nodes with at least 2^(kWideClass - 1) children.
    constexpr unsigned kWideClass = 7;
    std::uint32_t search = 0;
    std::uint32_t hole = 1;
    unsigned current_class = 0;
    const Kid* group = kids.data();
    for (const Placed& placed : order) {
      const NodeId p = placed.node;
      const std::size_t n = placed.width;
      const Kid* const first = group;
      const Kid* const last = group + n;
      group = last;
      const std::uint32_t first_id = first->id;
      std::uint32_t origin;  // slot of the first child; base = origin - first_id
      if (n == 1) {
        origin = map.next_free(hole);
        hole = origin + 1;
      } else {
        // A narrower class of nodes may fit where wider ones failed.
        const unsigned width_class = 64 - static_cast<unsigned>(__builtin_clzll(n));
        if (width_class != current_class) {
          current_class = width_class;
          map.reopen();
          map.set_close_after(width_class >= kWideClass ? 1 : 4);
          search = map.search_start(0);
        }
        for (std::size_t k = 0; k < n; ++k) offsets[k] = first[k].id - first_id;
        origin = map.find(search, offsets.data(), n);
      }
      const std::uint32_t b = origin - first_id;
      base[p] = b;
      for (const Kid* kid = first; kid != last; ++kid) {
        const std::uint32_t s = b + kid->id;
        TESSERA_DCHECK(!map.taken(s));
        map.take(s);
        slot[kid->node] = s;
      }
      high = std::max(high, b + last[-1].id + 1);
      if (!cover()) return TrieStatus::kTooManyNodes;
      search = map.search_start(search);
    }

    // Entry 0 of the log table is kNotAWord; each distinct frequency of a
    // word gets the next entry. `id` is free again: it takes each node's.
    std::vector<double> log_frequencies(1, PrefixTrie::kNotAWord);
    FrequencySlots frequency_slots(&log_frequencies);
    for (std::size_t node = 0; node < count; ++node) {
      id[node] = frequency_slots.slot_of(frequency_[node]);
    }
    std::vector<Slot> slots(high, Slot{PrefixTrie::kLeafBase, PrefixTrie::kNoParent});
    auto check_of = [&](std::size_t node) {
      const std::uint32_t parent = node == 0 ? PrefixTrie::kNoParent : slot[parent_[node]];
      return id[node] != 0 ? parent | PrefixTrie::kWordBit : parent;
    };
    auto lay_out = [&](auto* words) {
      for (std::size_t node = 0; node < count; ++node) {
        const std::uint32_t s = slot[node];
        slots[s] = Slot{base[node], check_of(node)};
        using Word = std::remove_reference_t<decltype(*words)>;
        words[s] = static_cast<Word>(id[node]);
      }
    };
    std::vector<std::uint16_t> narrow_words;
    std::vector<std::uint32_t> wide_words;
    if (log_frequencies.size() <= std::size_t{1} << 16) {
      narrow_words.assign(high, 0);
      lay_out(narrow_words.data());
    } else {
      wide_words.assign(high, 0);
      lay_out(wide_words.data());
    }
    log_frequencies.shrink_to_fit();

    // Nothing below allocates (but the checked build's invariant check),
    // so *out changes only on success.
    out->slots_ = std::move(slots);
    out->narrow_words_ = std::move(narrow_words);
    out->wide_words_ = std::move(wide_words);
    out->log_frequencies_ = std::move(log_frequencies);
    out->ids_ = std::move(ids);
    out->node_count_ = count;
    out->slot_count_ = high;
    out->char_count_ = char_count;
    TESSERA_DCHECK(layout_holds(*out, slot));
    return TrieStatus::kOk;
  } catch (const std::bad_alloc&) {
    return TrieStatus::kOutOfMemory;
  }
}

bool PrefixTrieBuilder::layout_holds(const PrefixTrie& trie,
                                     const ScratchVector<std::uint32_t>& slot) const {
  const std::vector<Slot>& slots = trie.slots_;
  const std::size_t count = node_count();
  TESSERA_DCHECK(!slots.empty() && slots.size() == trie.slot_count_);
  TESSERA_DCHECK(slots.size() <= PrefixTrie::kMaxSlots && trie.node_count_ == count);
  TESSERA_DCHECK(slot[0] == 0 && (slots[0].check & ~PrefixTrie::kWordBit) == PrefixTrie::kNoParent);
  TESSERA_DCHECK(trie.narrow_words() == (trie.log_frequencies_.size() <= std::size_t{1} << 16));
  TESSERA_DCHECK((trie.narrow_words() ? trie.narrow_words_.size() : trie.wide_words_.size()) ==
                 slots.size());
  TESSERA_DCHECK(trie.log_frequencies_[0] == PrefixTrie::kNotAWord);
  // Exactly the nodes other than the root have a parent.
  std::size_t held = 0;
  for (std::size_t t = 1; t < slots.size(); ++t) {
    const Slot& s = slots[t];
    if (s.check != PrefixTrie::kNoParent) {
      ++held;
      TESSERA_DCHECK((s.check & ~PrefixTrie::kWordBit) < slots.size());
    } else {
      // A free slot: no word, no children.
      TESSERA_DCHECK(trie.word(static_cast<NodeId>(t)) == 0 && s.base == PrefixTrie::kLeafBase);
    }
  }
  TESSERA_DCHECK(held + 1 == count);
  ScratchVector<std::uint8_t> has_children(count, 0);
  std::vector<bool> id_taken(trie.char_count_ + 1, false);
  for (std::size_t node = 1; node < count; ++node) {
    has_children[parent_[node]] = 1;
    const std::uint32_t parent_slot = slot[parent_[node]];
    const std::uint32_t c = trie.ids_.get(label_[node]);
    TESSERA_DCHECK(c >= 1 && c <= trie.char_count_);
    id_taken[c] = true;
    TESSERA_DCHECK((slots[slot[node]].check & ~PrefixTrie::kWordBit) == parent_slot);
    TESSERA_DCHECK(slots[parent_slot].base + c == slot[node]);
    TESSERA_DCHECK(trie.child(parent_slot, label_[node]) == slot[node]);
  }
  // Ids are dense.
  for (std::uint32_t c = 1; c <= trie.char_count_; ++c) TESSERA_DCHECK(id_taken[c]);
  for (std::size_t node = 0; node < count; ++node) {
    const Slot& s = slots[slot[node]];
    // A leaf ends every walk by its base alone; any other base is a signed
    // offset within the bounds that keep that true.
    const std::uint32_t b = s.base;
    TESSERA_DCHECK((b == PrefixTrie::kLeafBase) == (has_children[node] == 0));
    TESSERA_DCHECK(b <= PrefixTrie::kLeafBase || b > 0u - PrefixTrie::kMaxId);
    // The word table holds log(double(frequency)) bit for bit.
    const std::uint32_t word = trie.word(slot[node]);
    TESSERA_DCHECK((word != 0) == (frequency_[node] > 0));
    TESSERA_DCHECK(((s.check & PrefixTrie::kWordBit) != 0) == (frequency_[node] > 0));
    if (word != 0) {
      const double want = std::log(static_cast<double>(frequency_[node]));
      TESSERA_DCHECK(word < trie.log_frequencies_.size());
      TESSERA_DCHECK(std::memcmp(&trie.log_frequencies_[word], &want, sizeof want) == 0);
    }
  }
  return true;
}

}  // namespace tessera::route
