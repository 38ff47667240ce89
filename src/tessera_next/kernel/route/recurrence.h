// The scoring rules that both route computations share.
//
// A route table holds N+1 entries; entry i is the last character of the best word
// starting at i, entry N is 0. Scores run from the end of the sentence backwards:
// a candidate ending at e scores (ln f - ln total) + score[e + 1], and replaces
// the best so far when it is greater or equal (so the later, longer candidate
// wins a tie, and a NaN never wins). The best starts at kMinLogProb with the
// single character as its end.
#ifndef TESSERA_NEXT_KERNEL_ROUTE_RECURRENCE_H_
#define TESSERA_NEXT_KERNEL_ROUTE_RECURRENCE_H_

#include <cstddef>

#include "kernel/common.h"

namespace tessera::route {

using kernel::kMinLogProb;

// At most this many candidate words are considered from one start.
inline constexpr std::size_t kMaxCandidates = 12;

// One start's running best.
struct BestCandidate {
  double score;
  std::size_t end;

  explicit BestCandidate(std::size_t start) : score(kMinLogProb), end(start) {}

  // `log_weight` is ln f - ln total, `rest` the best score after the word.
  // Written to select, not to branch: which candidate wins is the text's
  // to say, and a branch on it is foreseen no better than a coin toss.
  void offer(double log_weight, double rest, std::size_t candidate_end) {
    const double candidate = log_weight + rest;
    const bool wins = candidate >= score;
    score = wins ? candidate : score;
    end = wins ? candidate_end : end;
  }
};

}  // namespace tessera::route

#endif  // TESSERA_NEXT_KERNEL_ROUTE_RECURRENCE_H_
