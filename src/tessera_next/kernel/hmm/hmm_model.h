// HmmModel: the dense, read-only form of a BMES hidden Markov model, and
// HmmModelBuilder, the only way to make one.
//
// A model has S states, numbered 0 ... S-1 in the order of their characters.
// Invariants, established by the builder and never broken afterwards (a finished
// model is immutable, so any number of readers may share it without a lock):
//  - start has S entries, trans is one S x S row-major block, emit has S maps,
//    whatever the source dictionaries held; an entry nobody supplied holds
//    kMinLogProb, and a character missing from an emission map stands for it;
//  - state_index maps each state character to the number of its last occurrence;
//  - predecessors(s) is state s's row of the fixed predecessor table resolved to
//    state numbers once, so decoding reads it instead of hashing characters;
//  - when the model has emission rows, emission_row(c) holds em(s, c) for every
//    state s: the same values as the maps, laid out so that one lookup per
//    character serves all S states.
//
// No Python here: the glue in viterbi_function.cpp reads the Python dictionaries
// and feeds the builder plain numbers. The builder reports running out of
// memory as a ModelStatus and never throws, as the trie builder does.
#ifndef TESSERA_NEXT_KERNEL_HMM_HMM_MODEL_H_
#define TESSERA_NEXT_KERNEL_HMM_HMM_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "kernel/hmm/code_point_map.h"
#include "kernel/code_point_directory.h"
#include "kernel/common.h"

namespace tessera::hmm {

using kernel::CodePointDirectory;
using kernel::kMinLogProb;

using StateId = std::uint32_t;
inline constexpr StateId kNoState = 0xFFFFFFFFu;  // never a state number (S < 2^32)

// Where state s may come from: the first and second predecessor (either may be
// kNoState when its character is not a state), the transition log-probabilities
// from each of them into s (copies of the trans entries, so decoding reads them
// from the same record), and the state that s falls back to when no predecessor
// gives a candidate (always a state).
struct Predecessors {
  StateId first;
  StateId second;
  StateId fallback;
  double trans_from_first;   // trans(first, s); unused when first is kNoState
  double trans_from_second;  // trans(second, s); unused when second is kNoState
};

class HmmModel {
 public:
  HmmModel(const HmmModel&) = delete;
  HmmModel& operator=(const HmmModel&) = delete;

  std::size_t state_count() const noexcept { return state_chars_.size(); }
  std::uint32_t state_char(StateId s) const noexcept { return state_chars_[s]; }
  double start(StateId s) const noexcept { return start_[s]; }
  double trans(StateId from, StateId to) const noexcept {
    return trans_[static_cast<std::size_t>(from) * state_count() + to];
  }
  const CodePointMap<double>& emit(StateId s) const noexcept { return emit_[s]; }

  // Emission rows: one row of S log-probabilities per character that some
  // state emits, entry s being em(s, c), and one row of kMinLogProb for every
  // other character. A real model (B, M, E and S all emitting much the same
  // characters) gets them; a model whose rows would take far more memory than
  // its maps (many states emitting disjoint characters) decodes from the maps.
  bool has_emission_rows() const noexcept { return !emission_rows_.empty(); }
  // The row of `c`; only when has_emission_rows(). Row 0 is the row of
  // kMinLogProb, which every character that no state emits reads.
  const double* emission_row(std::uint32_t c) const noexcept {
    return &emission_rows_[static_cast<std::size_t>(row_of_char_.get(c)) * state_count()];
  }

  // The number of the last state whose character is `c`, or kNoState.
  StateId state_of(std::uint32_t c) const noexcept {
    const StateId* found = state_index_.find(c);
    return found != nullptr ? *found : kNoState;
  }

  const Predecessors& predecessors(StateId s) const noexcept { return predecessors_[s]; }
  // The two candidates for the last state of a path: the states of "E" and "S",
  // each state 0 when its character is not a state. Meaningless when S is 0.
  StateId end_e() const noexcept { return end_e_; }
  StateId end_s() const noexcept { return end_s_; }

  // The longest observation whose T x S decoding tables can be addressed at
  // all; the decoder checks T against it instead of dividing on every call.
  std::size_t max_observation_length() const noexcept { return max_observation_length_; }

 private:
  friend class HmmModelBuilder;
  HmmModel() = default;

  std::vector<std::uint32_t> state_chars_;
  std::vector<double> start_;
  std::unique_ptr<double[]> trans_;  // S x S, row-major
  std::vector<CodePointMap<double>> emit_;
  CodePointMap<StateId> state_index_;
  std::vector<Predecessors> predecessors_;
  CodePointDirectory row_of_char_{0};
  std::vector<double> emission_rows_;
  std::size_t max_observation_length_ = 0;
  StateId end_e_ = 0;
  StateId end_s_ = 0;
};

// What a builder step reports; it never throws.
enum class ModelStatus {
  kOk,
  kOutOfMemory,  // a table could not be had, or S x S does not fit in memory at all
};

class HmmModelBuilder {
 public:
  HmmModelBuilder() noexcept = default;
  HmmModelBuilder(HmmModelBuilder&&) noexcept = default;
  HmmModelBuilder& operator=(HmmModelBuilder&&) noexcept = default;
  HmmModelBuilder(const HmmModelBuilder&) = delete;
  HmmModelBuilder& operator=(const HmmModelBuilder&) = delete;

  // Lays out a model over the given state characters (code points, repeats
  // allowed, possibly none) with every probability at kMinLogProb and every
  // emission map empty. The first call on a builder, and the only one of its
  // kind; nothing else may be called unless it returns kOk.
  template <class CodeUnit>
  ModelStatus lay_out(const CodeUnit* states, std::size_t count) noexcept {
    try {
      model_.reset(new HmmModel);
      lay_out_tables(count);
      for (std::size_t i = 0; i < count; ++i) set_state_char(i, states[i]);
      return ModelStatus::kOk;
    } catch (const std::bad_alloc&) {
      model_.reset();
      return ModelStatus::kOutOfMemory;
    }
  }

  std::size_t state_count() const noexcept { return model_->state_count(); }
  std::uint32_t state_char(StateId s) const noexcept { return model_->state_char(s); }

  void set_start(StateId s, double log_prob) noexcept { model_->start_[s] = log_prob; }
  void set_trans(StateId from, StateId to, double log_prob) noexcept {
    model_->trans_[static_cast<std::size_t>(from) * state_count() + to] = log_prob;
  }
  // Later settings of the same (state, character) replace earlier ones; on
  // kOutOfMemory the map is as it was.
  ModelStatus set_emission(StateId s, std::uint32_t c, double log_prob) noexcept {
    try {
      model_->emit_[s].insert_or_assign(c, log_prob);
      return ModelStatus::kOk;
    } catch (const std::bad_alloc&) {
      return ModelStatus::kOutOfMemory;
    }
  }

  // Resolves the predecessor table, lays out the emission rows when they are
  // compact enough, and hands the model over in *out; the builder is spent
  // afterwards, whatever the outcome (*out is untouched on failure).
  ModelStatus finish(std::unique_ptr<const HmmModel>* out) && noexcept;

 private:
  // These throw std::bad_alloc; the public steps turn it into kOutOfMemory.
  void lay_out_tables(std::size_t count);
  void set_state_char(std::size_t i, std::uint32_t c);
  void resolve_predecessors();
  void lay_out_emission_rows();

  std::unique_ptr<HmmModel> model_;
};

}  // namespace tessera::hmm

#endif  // TESSERA_NEXT_KERNEL_HMM_HMM_MODEL_H_
