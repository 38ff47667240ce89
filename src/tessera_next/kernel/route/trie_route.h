// The route of a sentence through a frozen PrefixTrie, and the per-call tables
// it needs.
//
// The walk that finds the words starting at i and the recurrence that scores
// them run as one backward pass: going from the last start to the first, the
// walk from i meets its candidates in ascending end order and each is scored
// at once against score[end + 1], which is already final. That is exactly the
// DAG-then-recurrence order (same candidates, same order, same arithmetic), so
// results are identical, and no DAG is ever stored.
//
// Each character of the sentence is turned into its trie id once, into an
// array with one more entry, kAbsentId, which ends every walk at the
// sentence's end; a walk step then costs one slot load. The array lives on the
// stack for short sentences; a longer one takes one allocation, and when that
// fails, ids are looked up at each step instead (same route, slower).
//
// Invariants: score and route have length + 1 entries; route[length] == 0 and
// score[length] == the tail score (0.0 for a whole sentence); for i < length,
// i <= route[i] < length. Nothing here allocates except RouteTables, for a
// sentence longer than any before it, and the id array of a long sentence.
#ifndef TESSERA_NEXT_KERNEL_ROUTE_TRIE_ROUTE_H_
#define TESSERA_NEXT_KERNEL_ROUTE_TRIE_ROUTE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "kernel/common.h"
#include "kernel/route/prefix_trie.h"
#include "kernel/route/recurrence.h"

namespace tessera::route {

namespace detail {

// The backward pass over ids: id_at(j) is the id of character j for
// j < length and kAbsentId for j == length. WordEntry is the width of the trie's
// word entries.
template <class WordEntry, class IdAt>
inline void route_by_ids(const PrefixTrie& trie, double log_total, IdAt id_at,
                         std::size_t length, double* score, std::size_t* route,
                         double tail_score) noexcept {
  score[length] = tail_score;
  route[length] = 0;
  const PrefixTrie::Slot* const slots = trie.slots();
  const WordEntry* const entries = trie.word_entries<WordEntry>();
  const double* const logs = trie.log_frequencies();
  const std::uint32_t slot_count = trie.slot_count();
  const std::uint32_t root_base = slots[PrefixTrie::root()].base;
  // The single-character fallback has frequency 1, and log(1.0) is exactly 0.
  const double fallback_weight = 0.0 - log_total;
  for (std::size_t i = length; i-- > 0;) {
    // The second step of a walk is the one that misses the caches (the
    // first reads the root's children, which stay hot): fetch its slot for
    // the walk kAhead starts on while the walks before it run. Only a hint: a
    // slot past the end fetches the root's instead.
    constexpr std::size_t kAhead = 2;
    if (i >= kAhead) {
      const SlotIndex first = root_base + id_at(i - kAhead);
      if (first < slot_count) {
        const SlotIndex second = slots[first].base + id_at(i - kAhead + 1);
        __builtin_prefetch(slots + (second < slot_count ? second : 0));
      }
    }
    BestCandidate best(i);
    std::size_t words_met = 0;
    SlotIndex parent = PrefixTrie::root();
    // A leaf's base and kAbsentId both put t past slot_count, so the bound
    // alone ends those walks.
    SlotIndex t = root_base + id_at(i);
    for (std::size_t end = i; t < slot_count;) {
      const PrefixTrie::Slot slot = slots[t];
      if (slot.parent() != parent) break;
      if (slot.is_word()) {  // its frequency was > 0
        best.offer(logs[entries[t]] - log_total, score[end + 1], end);
        if (++words_met == kMaxCandidates) break;
      }
      parent = t;
      t = slot.base + id_at(++end);
    }
    if (words_met == 0) best.offer(fallback_weight, score[i + 1], i);
    score[i] = best.score;
    route[i] = best.end;
    TESSERA_DCHECK(i <= route[i] && route[i] < length);
  }
}

// The pass in the width of the trie's word entries.
template <class IdAt>
inline void route_by_ids(const PrefixTrie& trie, double log_total, IdAt id_at,
                         std::size_t length, double* score, std::size_t* route,
                         double tail_score) noexcept {
  if (trie.narrow_entries()) {
    route_by_ids<std::uint16_t>(trie, log_total, id_at, length, score, route, tail_score);
  } else {
    route_by_ids<std::uint32_t>(trie, log_total, id_at, length, score, route, tail_score);
  }
}

}  // namespace detail

// Computes the route of `text` (`length` code units of one storage width, one
// code point each) into route[0 .. length], using score[0 .. length] as the
// table of best scores. `log_total` is the log of the dictionary's total.
// `tail_score` is the best score of what follows the text: 0 for a whole
// sentence; for a stretch of a longer one that no word crosses out of, the
// score the stretch after it starts with, so that the stretch's route is the
// one the whole sentence gives it, bit for bit.
template <class CodeUnit>
void compute_trie_route(const PrefixTrie& trie, double log_total, const CodeUnit* text,
                        std::size_t length, double* score, std::size_t* route,
                        double tail_score = 0.0) noexcept {
  constexpr std::size_t kInlineIds = 256;
  std::uint32_t inline_ids[kInlineIds];
  std::unique_ptr<std::uint32_t[]> heap_ids;
  std::uint32_t* ids = inline_ids;
  if (length >= kInlineIds) {
    heap_ids.reset(length < static_cast<std::size_t>(-1) / sizeof(std::uint32_t) - 1
                       ? new (std::nothrow) std::uint32_t[length + 1]
                       : nullptr);
    ids = heap_ids.get();
  }
  if (ids == nullptr) {  // no memory for the ids: look each one up per step
    detail::route_by_ids(
        trie, log_total,
        [&](std::size_t j) { return j < length ? trie.id_of(text[j]) : PrefixTrie::kAbsentId; },
        length, score, route, tail_score);
    return;
  }
  for (std::size_t j = 0; j < length; ++j) ids[j] = trie.id_of(text[j]);
  ids[length] = PrefixTrie::kAbsentId;
  detail::route_by_ids(
      trie, log_total, [ids](std::size_t j) { return ids[j]; }, length, score, route, tail_score);
}

// The two per-call tables of one route. Short sentences, the common case,
// fit in the object itself, so a call on them allocates nothing.
class RouteTables {
 public:
  RouteTables() noexcept = default;
  RouteTables(const RouteTables&) = delete;
  RouteTables& operator=(const RouteTables&) = delete;

  // Makes room for a sentence of `length` characters; false when memory runs
  // out (or the size does not fit in memory at all).
  bool reserve(std::size_t length) noexcept {
    if (length < kInline) {
      score_ = inline_score_;
      route_ = inline_route_;
      return true;
    }
    if (length >= kMaxEntries) return false;
    const std::size_t entries = length + 1;
    if (entries > heap_entries_) {
      // Kept for the longer sentences after this one: a call that routes
      // many long ones allocates only when one is longer than all before.
      heap_entries_ = 0;
      score_heap_.reset(new (std::nothrow) double[entries]);
      route_heap_.reset(new (std::nothrow) std::size_t[entries]);
      if (!score_heap_ || !route_heap_) return false;
      heap_entries_ = entries;
    }
    score_ = score_heap_.get();
    route_ = route_heap_.get();
    return true;
  }

  double* score() noexcept { return score_; }
  std::size_t* route() noexcept { return route_; }

 private:
  // 2 KiB of stack covers the runs of text a segmenter passes one by one.
  static constexpr std::size_t kInline = 128;
  static constexpr std::size_t kMaxEntries = static_cast<std::size_t>(-1) / 16;

  double inline_score_[kInline];
  std::size_t inline_route_[kInline];
  std::unique_ptr<double[]> score_heap_;
  std::unique_ptr<std::size_t[]> route_heap_;
  std::size_t heap_entries_ = 0;  // of both heap tables
  double* score_ = nullptr;
  std::size_t* route_ = nullptr;
};

}  // namespace tessera::route

#endif  // TESSERA_NEXT_KERNEL_ROUTE_TRIE_ROUTE_H_
