// Growth of the builder's node and edge tables, and the freeze into the
// breadth-first layout that PrefixTrie walks (invariants: prefix_trie.h).
#include "route/prefix_trie.h"

#include <algorithm>
#include <cmath>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define TESSERA_MAPPED_SCRATCH 1
#endif

namespace tessera::route {
namespace {

// Room for this many nodes before the first doubling.
constexpr std::size_t kInitialNodes = 1024;

// The largest node count whose numbers fit in a NodeId; the frozen array, holes
// and sentinel included, must fit too.
constexpr std::size_t kMaxNodes = std::numeric_limits<NodeId>::max();

// Marks a free record while runs are laid out; never a builder node number.
constexpr NodeId kHoleMark = std::numeric_limits<NodeId>::max();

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
  return block == MAP_FAILED ? nullptr : block;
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

NodeId PrefixTrieBuilder::add_node(std::size_t slot, NodeId parent, char32_t label) {
  const std::size_t count = parent_.size();
  if (count >= kMaxNodes) return kNoNode;
  if (count == parent_.capacity()) {
    // Reserve all three first so the push_backs below cannot fail halfway.
    parent_.reserve(2 * count);
    label_.reserve(2 * count);
    frequency_.reserve(2 * count);
  }
  const NodeId child = static_cast<NodeId>(count);
  parent_.push_back(parent);
  label_.push_back(label);
  frequency_.push_back(0);
  slots_[slot] = EdgeSlot{parent, label, child};
  // One edge per node but the root: keep the table at most half full.
  if (2 * count > slots_.size()) grow_slots();
  return child;
}

void PrefixTrieBuilder::grow_slots() { resize_slots(2 * slots_.size()); }

void PrefixTrieBuilder::resize_slots(std::size_t size) {
  ScratchVector<EdgeSlot> resized(size, EdgeSlot{0, 0, kNoNode});
  slots_.swap(resized);
  slot_mask_ = slots_.size() - 1;
  slot_bits_ = log2_of(slots_.size());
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
    if (entry.child == kNoNode) return kNoNode;
    if (entry.parent == parent && entry.label == c) return entry.child;
  }
}

// Records taken by the run of a node with `children` children: the children
// themselves when they are scanned, else the smallest power of two above
// kScanLimit that keeps the table at most three quarters full.
std::size_t PrefixTrieBuilder::run_size(std::size_t children) noexcept {
  if (children <= PrefixTrie::kScanLimit) return children;
  std::size_t size = 2 * PrefixTrie::kScanLimit;
  while (4 * children > 3 * size) size *= 2;
  return size;
}

TrieStatus PrefixTrieBuilder::freeze(PrefixTrie* out) const noexcept {
  using Node = PrefixTrie::Node;
  try {
    const std::size_t count = node_count();
    if (parent_.empty()) {  // nothing was ever added: the root alone
      PrefixTrieBuilder root_only;
      root_only.make_root();
      return root_only.freeze(out);
    }

    // Entry 0 of the log table is kNotAWord; each distinct frequency of a
    // word gets the next entry.
    std::vector<double> log_frequencies(1, PrefixTrie::kNotAWord);
    FrequencySlots frequency_slots(&log_frequencies);

    // Every node as the record it becomes, grouped by parent (a counting
    // sort, in creation order within a parent): the children of node p are
    // kids[run[p], run[p + 1]). Carrying the label and frequency slot along
    // lets the layout below read each run in one sequential sweep.
    struct Kid {
      NodeId node;
      char32_t label;
      std::uint32_t frequency_slot;
    };
    ScratchVector<NodeId> run(count + 2, 0);
    for (std::size_t node = 1; node < count; ++node) ++run[parent_[node] + 2];
    for (std::size_t p = 2; p < run.size(); ++p) run[p] += run[p - 1];
    ScratchVector<Kid> kids(count - 1);
    for (std::size_t node = 1; node < count; ++node) {
      kids[run[parent_[node] + 1]++] =
          Kid{static_cast<NodeId>(node), label_[node], frequency_slots.slot_of(frequency_[node])};
    }

    // One record per node, plus the holes of hashed runs, plus the sentinel.
    std::size_t records = 1;
    for (std::size_t p = 0; p < count; ++p) records += run_size(run[p + 1] - run[p]);
    if (records + 1 > kMaxNodes) return TrieStatus::kTooManyNodes;

    // Breadth-first layout: order[q] is the node in record q (node kHoleMark
    // for a hole), and a node's run is placed when the node itself is, which
    // makes every run contiguous.
    std::vector<Node> frozen(records + 1);
    ScratchVector<Kid> order(records, Kid{kHoleMark, PrefixTrie::kHole, 0});
    order[0] = Kid{0, 0, frequency_slots.slot_of(frequency_[0])};
    std::size_t tail = 1;
    for (std::size_t q = 0; q < records; ++q) {
      const Kid entry = order[q];
      frozen[q] = Node{entry.label, static_cast<NodeId>(tail), entry.frequency_slot};
      if (entry.node == kHoleMark) continue;
      Kid* const first = kids.data() + run[entry.node];
      Kid* const last = kids.data() + run[entry.node + 1];
      const std::size_t size = run_size(static_cast<std::size_t>(last - first));
      if (size <= PrefixTrie::kScanLimit) {
        std::sort(first, last, [](const Kid& a, const Kid& b) { return a.label < b.label; });
        std::copy(first, last, order.begin() + tail);
      } else {
        const unsigned bits = static_cast<unsigned>(__builtin_ctzll(size));
        for (const Kid* kid = first; kid != last; ++kid) {
          std::size_t slot = PrefixTrie::home_slot(kid->label, bits);
          while (order[tail + slot].node != kHoleMark) slot = (slot + 1) & (size - 1);
          order[tail + slot] = *kid;
        }
      }
      tail += size;
    }
    // The sentinel closes the last record's run.
    TESSERA_DCHECK(tail == records);
    frozen[records] = Node{PrefixTrie::kHole, static_cast<NodeId>(tail), 0};

    out->records_ = std::move(frozen);
    log_frequencies.shrink_to_fit();
    out->log_frequencies_ = std::move(log_frequencies);
    out->node_count_ = count;
    return TrieStatus::kOk;
  } catch (const std::bad_alloc&) {
    return TrieStatus::kOutOfMemory;
  }
}

}  // namespace tessera::route
