// viterbi_decode: the most probable state path of an observation under an
// HmmModel, with each state's predecessors fixed by the model's predecessor
// table and the last state chosen between the states of "E" and "S".
//
// The kernel gets its T x S score and back-pointer tables once per call (on
// the stack when small, else with nothrow allocation after checking that
// T x S fits) and allocates nothing inside the recurrence. It never throws and
// runs no Python code; failure to get the tables is reported as kTooLarge,
// which the glue turns into MemoryError.
#ifndef TESSERA_NEXT_KERNEL_HMM_VITERBI_DECODE_H_
#define TESSERA_NEXT_KERNEL_HMM_VITERBI_DECODE_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "kernel/hmm/hmm_model.h"

namespace tessera::hmm {

// The result of one decoding: the best log-probability and `length` state
// numbers, first position first. Short paths live inside the object, so the
// usual call allocates nothing for them.
class ViterbiPath {
 public:
  ViterbiPath() = default;
  ViterbiPath(const ViterbiPath&) = delete;
  ViterbiPath& operator=(const ViterbiPath&) = delete;

  double log_prob = 0.0;
  std::size_t length = 0;

  const StateId* states() const noexcept { return heap_ ? heap_.get() : inline_; }
  StateId* states() noexcept { return heap_ ? heap_.get() : inline_; }

  // Makes room for `n` states (the contents are not kept); false when that
  // cannot be allocated.
  bool reserve(std::size_t n) noexcept {
    if (n <= capacity_) return true;
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(StateId)) return false;
    heap_.reset(new (std::nothrow) StateId[n]);
    capacity_ = heap_ ? n : kInlineStates;
    return static_cast<bool>(heap_);
  }

 private:
  static constexpr std::size_t kInlineStates = 128;
  StateId inline_[kInlineStates];
  std::unique_ptr<StateId[]> heap_;
  std::size_t capacity_ = kInlineStates;
};

enum class DecodeStatus {
  kDecoded,
  kTooLarge,  // the T x S tables could not be allocated
};

// Decodes `length` code points read from `obs` (code units of one code point
// each: uint8_t, uint16_t or uint32_t, as a Python str stores them). An empty
// observation or a model without states gives log_prob 0.0 and no states.
template <class CodeUnit>
DecodeStatus viterbi_decode(const HmmModel& model, const CodeUnit* obs, std::size_t length,
                            ViterbiPath* out) noexcept;

extern template DecodeStatus viterbi_decode<std::uint8_t>(const HmmModel&, const std::uint8_t*,
                                                          std::size_t, ViterbiPath*) noexcept;
extern template DecodeStatus viterbi_decode<std::uint16_t>(const HmmModel&, const std::uint16_t*,
                                                           std::size_t, ViterbiPath*) noexcept;
extern template DecodeStatus viterbi_decode<std::uint32_t>(const HmmModel&, const std::uint32_t*,
                                                           std::size_t, ViterbiPath*) noexcept;

}  // namespace tessera::hmm

#endif  // TESSERA_NEXT_KERNEL_HMM_VITERBI_DECODE_H_
