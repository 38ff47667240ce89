// The Viterbi recurrence over a model's fixed predecessor structure.
//
// Table layout: entry (t, s) of the score and back-pointer tables is at t*S + s,
// so one position's row is contiguous and the recurrence reads only the row
// before it. Every entry of both tables is written before it is read, which is
// why they are not initialised.
//
// Per call, the score table, the back-pointer table and one row of emissions
// live on the stack when they are small (the usual run of about ten characters
// under four states), else on the heap, allocated once.
//
// The candidate comparisons are plain branches on purpose. The score of one
// position feeds the next, and a branch that the processor predicts takes the
// comparison off that chain; selects (or an unrolled four-state loop, which the
// compiler turns into selects) put it back on and measured clearly slower.
#include "kernel/hmm/viterbi_decode.h"

#include <limits>
#include <new>

namespace tessera::hmm {
namespace {

// em(s, c) from state s's own map: kMinLogProb when the map lacks c. An empty
// map is not searched.
inline double map_emission(const CodePointMap<double>& map, std::uint32_t c) noexcept {
  if (map.empty()) return kMinLogProb;
  const double* found = map.find(c);
  return found != nullptr ? *found : kMinLogProb;
}

// The emissions of every state for one character, as a row of S values.
// RowEmissions reads the model's emission rows (one lookup per character);
// MapEmissions looks the character up in each state's map (one lookup per
// state) and gathers the results in a per-call row.
class RowEmissions {
 public:
  explicit RowEmissions(const HmmModel& model) noexcept : model_(model) {}
  const double* of(std::uint32_t c) const noexcept { return model_.emission_row(c); }

 private:
  const HmmModel& model_;
};

class MapEmissions {
 public:
  MapEmissions(const HmmModel& model, double* row) noexcept : model_(model), row_(row) {}
  const double* of(std::uint32_t c) const noexcept {
    const std::size_t count = model_.state_count();
    for (std::size_t i = 0; i < count; ++i) {
      row_[i] = map_emission(model_.emit(static_cast<StateId>(i)), c);
    }
    return row_;
  }

 private:
  const HmmModel& model_;
  double* row_;  // S entries, owned by the call's workspace
};

// Fills row t (t >= 1) from row t-1, given the emissions of character t.
// Only a candidate strictly above kMinLogProb is ever chosen, so NaNs and
// impossible paths fall back; on a tie the first predecessor keeps its place.
inline void advance(const HmmModel& model, const double* emission, const double* previous,
                    double* current, StateId* back) noexcept {
  const std::size_t count = model.state_count();
  for (std::size_t i = 0; i < count; ++i) {
    const Predecessors& from = model.predecessors(static_cast<StateId>(i));
    const double e = emission[i];
    double best = kMinLogProb;
    StateId choice = from.fallback;
    // The sums are formed as (score + transition) + emission, in this order,
    // so the result is the same to the bit as any decoder that adds that way.
    if (from.first != kNoState) {
      const double candidate = (previous[from.first] + from.trans_from_first) + e;
      if (candidate > best) {
        best = candidate;
        choice = from.first;
      }
    }
    if (from.second != kNoState) {
      const double candidate = (previous[from.second] + from.trans_from_second) + e;
      if (candidate > best) {
        best = candidate;
        choice = from.second;
      }
    }
    // With nothing taken, best is still kMinLogProb and choice the fallback.
    current[i] = best;
    back[i] = choice;
  }
}

template <class CodeUnit, class Emissions>
void run_recurrence(const HmmModel& model, const CodeUnit* obs, std::size_t length,
                    const Emissions& emissions, double* score, StateId* back) noexcept {
  const std::size_t count = model.state_count();
  const double* first = emissions.of(obs[0]);
  for (std::size_t i = 0; i < count; ++i) {
    const StateId s = static_cast<StateId>(i);
    score[i] = first[i] + model.start(s);
    back[i] = s;
  }
  for (std::size_t t = 1; t < length; ++t) {
    advance(model, emissions.of(obs[t]), &score[(t - 1) * count], &score[t * count],
            &back[t * count]);
  }
}

// The call's tables: scores and the emission row in one array of doubles,
// back pointers in one array of state numbers, each inside the object while a
// run is short (the usual case) and on the heap otherwise.
class Workspace {
 public:
  // Enough for a run of 127 characters under four states.
  static constexpr std::size_t kInlineCells = 512;

  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // False when an allocation fails. The caller has checked `length` against
  // the model's max_observation_length(), so the sizes below do not overflow.
  bool allocate(std::size_t length, std::size_t count) noexcept {
    const std::size_t cells = length * count;  // score and back-pointer entries
    double* scores = inline_scores_;
    StateId* back_pointers = inline_back_;
    if (cells + count > kInlineCells) {
      heap_scores_.reset(new (std::nothrow) double[cells + count]);
      heap_back_.reset(new (std::nothrow) StateId[cells]);
      if (!heap_scores_ || !heap_back_) return false;
      scores = heap_scores_.get();
      back_pointers = heap_back_.get();
    }
    score = scores;
    emission_row = scores + cells;
    back = back_pointers;
    return true;
  }

  double* score = nullptr;         // T x S
  double* emission_row = nullptr;  // S, for decoding from the maps
  StateId* back = nullptr;         // T x S

 private:
  double inline_scores_[kInlineCells];
  StateId inline_back_[kInlineCells];
  std::unique_ptr<double[]> heap_scores_;
  std::unique_ptr<StateId[]> heap_back_;
};

}  // namespace

template <class CodeUnit>
DecodeStatus viterbi_decode(const HmmModel& model, const CodeUnit* obs, std::size_t length,
                            ViterbiPath* out) noexcept {
  out->log_prob = 0.0;
  out->length = 0;
  const std::size_t count = model.state_count();
  if (length == 0 || count == 0) return DecodeStatus::kDecoded;
  if (length > model.max_observation_length() || !out->reserve(length)) {
    return DecodeStatus::kTooLarge;
  }
  Workspace work;
  if (!work.allocate(length, count)) return DecodeStatus::kTooLarge;
  if (model.has_emission_rows()) {
    // Ask for the row of every character before the recurrence needs it. The
    // rows do not depend on the scores, so their cache misses (the interpreter
    // evicts the tables between calls) overlap here instead of stalling the
    // recurrence one character at a time.
    for (std::size_t t = 0; t < length; ++t) __builtin_prefetch(model.emission_row(obs[t]));
    run_recurrence(model, obs, length, RowEmissions(model), work.score, work.back);
  } else {
    run_recurrence(model, obs, length, MapEmissions(model, work.emission_row), work.score,
                   work.back);
  }

  // The path ends in S only when S scores strictly higher; E wins a tie.
  const double* last = &work.score[(length - 1) * count];
  StateId state = last[model.end_s()] > last[model.end_e()] ? model.end_s() : model.end_e();
  out->log_prob = last[state];
  StateId* path = out->states();
  for (std::size_t t = length; t-- > 0;) {
    path[t] = state;
    state = work.back[t * count + state];
  }
  out->length = length;
  return DecodeStatus::kDecoded;
}

template DecodeStatus viterbi_decode<std::uint8_t>(const HmmModel&, const std::uint8_t*,
                                                   std::size_t, ViterbiPath*) noexcept;
template DecodeStatus viterbi_decode<std::uint16_t>(const HmmModel&, const std::uint16_t*,
                                                    std::size_t, ViterbiPath*) noexcept;
template DecodeStatus viterbi_decode<std::uint32_t>(const HmmModel&, const std::uint32_t*,
                                                    std::size_t, ViterbiPath*) noexcept;

}  // namespace tessera::hmm
