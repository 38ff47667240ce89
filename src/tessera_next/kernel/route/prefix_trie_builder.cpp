// Growth of the builder's node arrays and edge table (invariants:
// prefix_trie.h). The freeze is in prefix_trie_freeze.cpp.
#include "kernel/route/prefix_trie.h"

#include <algorithm>

namespace tessera::route {
namespace {

// Room for this many nodes before the first doubling.
constexpr std::size_t kInitialNodes = 1024;

// reserve() makes room for this many nodes per key. Word lists hold about 1.4
// nodes per key; a doubling past the reserve would hold the old arrays and the
// new at once. Room reserved and never written costs address space only
// (ScratchAllocator maps large blocks), so erring high is cheap.
constexpr std::size_t kNodesPerKey = 2;

// The largest node count whose numbers fit in a NodeId; the frozen array, holes
// and sentinel included, must fit too.
constexpr std::size_t kMaxNodes = std::numeric_limits<NodeId>::max();

unsigned log2_of(std::size_t power_of_two) {
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < power_of_two) ++bits;
  return bits;
}

}  // namespace

void PrefixTrieBuilder::reserve_nodes(std::size_t nodes) {
  // All three first, so that a push_back after it cannot fail halfway.
  parent_.reserve(nodes);
  label_.reserve(nodes);
  frequency_.reserve(nodes);
}

void PrefixTrieBuilder::make_root() {
  reserve_nodes(kInitialNodes);
  resize_edges(2 * kInitialNodes);
  parent_.push_back(0);
  label_.push_back(0);
  frequency_.push_back(0);
}

TrieStatus PrefixTrieBuilder::reserve(std::size_t keys) noexcept {
  if (frozen_) return TrieStatus::kFrozen;
  try {
    if (parent_.empty()) make_root();
    const std::size_t nodes = std::min(keys, kMaxNodes - 1) + 1;
    reserve_nodes(std::min(nodes, kMaxNodes / kNodesPerKey) * kNodesPerKey);
    // The edge table is written whole when made: it is sized for the nodes
    // known to come, and doubles if more do.
    std::size_t entries = edges_.size();
    while (entries < 2 * nodes) entries *= 2;
    if (entries != edges_.size()) resize_edges(entries);
    return TrieStatus::kOk;
  } catch (const std::bad_alloc&) {
    return TrieStatus::kOutOfMemory;
  }
}

// The node arrays' part of making a node; kNoNode when numbers run out.
NodeId PrefixTrieBuilder::append_node(NodeId parent, char32_t label) {
  const std::size_t count = parent_.size();
  if (count >= kMaxNodes) return kNoNode;
  TESSERA_DCHECK(parent < count);  // numbers follow creation order
  if (count == parent_.capacity()) reserve_nodes(2 * count);
  parent_.push_back(parent);
  label_.push_back(label);
  frequency_.push_back(0);
  mark_seen(parent, label);
  return static_cast<NodeId>(count);
}

NodeId PrefixTrieBuilder::add_node(std::size_t entry, NodeId parent, char32_t label) {
  const NodeId child = append_node(parent, label);
  if (child == kNoNode) return kNoNode;
  edges_[entry] = child;
  // One edge per node but the root: keep the table at most half full.
  if (2 * std::size_t{child} > edges_.size()) grow_edges();
  TESSERA_DCHECK(2 * std::size_t{child} <= edges_.size());
  return child;
}

NodeId PrefixTrieBuilder::add_new_node(NodeId parent, char32_t label) {
  const NodeId child = append_node(parent, label);
  if (child == kNoNode) return kNoNode;
  if (2 * std::size_t{child} > edges_.size()) {
    grow_edges();  // enters every edge, this one included
  } else {
    if (pending_.size() == kPendingLimit) flush_pending();
    pending_.push_back(child);
  }
  TESSERA_DCHECK(pending_.size() <= kPendingLimit && maybe_seen(parent, label));
  return child;
}

void PrefixTrieBuilder::flush_pending() noexcept {
  // Entries this far ahead are fetched while earlier edges go in.
  constexpr std::size_t kAhead = 8;
  const std::size_t count = pending_.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kAhead < count) {
      const NodeId ahead = pending_[k + kAhead];
      __builtin_prefetch(&edges_[home_of(parent_[ahead], label_[ahead])], 1);
    }
    const NodeId node = pending_[k];
    std::size_t entry = home_of(parent_[node], label_[node]);
    while (edges_[entry] != kNoNode) entry = (entry + 1) & edge_mask_;
    edges_[entry] = node;
  }
  pending_.clear();
}

void PrefixTrieBuilder::grow_edges() { resize_edges(2 * edges_.size()); }

void PrefixTrieBuilder::resize_edges(std::size_t size) {
  ScratchVector<Edge> resized(size, kNoNode);
  // The filter keeps about eight bits per edge the table can take, up to
  // 2 MiB; past that it only lets more edges through to a lookup.
  const unsigned seen_bits = std::min(log2_of(size) + 2, 24u);
  ScratchVector<std::uint64_t> seen(std::max<std::size_t>((std::size_t{1} << seen_bits) / 64, 1), 0);
  if (pending_.capacity() < kPendingLimit) pending_.reserve(kPendingLimit);
  edges_.swap(resized);
  seen_.swap(seen);
  seen_bits_ = seen_bits;
  pending_.clear();  // every edge goes in below
  edge_mask_ = edges_.size() - 1;
  edge_bits_ = log2_of(edges_.size());
  for (std::size_t node = 1; node < parent_.size(); ++node) mark_seen(parent_[node], label_[node]);
  // Every node but the root is the child of exactly one edge, so the node
  // arrays list all edges, in a cache-friendly order.
  for (std::size_t node = 1; node < parent_.size(); ++node) {
    std::size_t entry = home_of(parent_[node], label_[node]);
    while (edges_[entry] != kNoNode) entry = (entry + 1) & edge_mask_;
    edges_[entry] = static_cast<NodeId>(node);
  }
}

void PrefixTrieBuilder::drop_edges() noexcept {
  release(&edges_);
  release(&seen_);
  release(&pending_);
  release(&path_);
  edge_mask_ = 0;
  edge_bits_ = 0;
  seen_bits_ = 0;
  if (!frozen_) frozen_count_ = node_count();
  frozen_ = true;
}

NodeId PrefixTrieBuilder::find_child(NodeId parent, char32_t c) const noexcept {
  if (edges_.empty()) return kNoNode;
  for (std::size_t entry = home_of(parent, c);; entry = (entry + 1) & edge_mask_) {
    const NodeId child = edges_[entry];
    if (child == kNoNode) break;
    if (parent_[child] == parent && label_[child] == c) return child;
  }
  for (const NodeId node : pending_) {
    if (parent_[node] == parent && label_[node] == c) return node;
  }
  return kNoNode;
}

}  // namespace tessera::route
