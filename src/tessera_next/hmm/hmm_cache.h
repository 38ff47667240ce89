// HMM_CACHE: the process-wide cell that keeps the first HMM model converted in
// this process, for every later call.
//
// States: empty, then filled exactly once; never replaced or cleared, and the
// model it holds lives until the process ends.
//
// Publication: the model is stored with release ordering by a compare-exchange
// and read with acquire ordering, so a reader that sees a model sees all of it.
// offer() runs no Python code and takes no lock, so a call that re-enters the
// module while it builds (a value's __float__ calling back in), or two threads
// that build at the same time, cannot deadlock on the cell: each builds its own
// model, the first one offered is kept and every later one is freed.
#ifndef TESSERA_NEXT_HMM_HMM_CACHE_H_
#define TESSERA_NEXT_HMM_HMM_CACHE_H_

#include <atomic>
#include <memory>

#include "kernel/hmm/hmm_model.h"

namespace tessera::hmm {

class HmmCache {
 public:
  constexpr HmmCache() noexcept = default;
  HmmCache(const HmmCache&) = delete;
  HmmCache& operator=(const HmmCache&) = delete;

  // The stored model, or null while the cell is empty.
  const HmmModel* get() const noexcept { return cell_.load(std::memory_order_acquire); }

  // Stores `model` if the cell is still empty, else frees it. Returns the model
  // the cell holds afterwards (never null when `model` was not null).
  const HmmModel* offer(std::unique_ptr<const HmmModel> model) noexcept;

 private:
  // Owns the model it points to, on purpose for the life of the process.
  std::atomic<const HmmModel*> cell_{nullptr};
};

// Constant-initialised (the constructor is constexpr), so it is ready before
// any code of the module runs, whatever the order of static initialisers.
extern HmmCache HMM_CACHE;

}  // namespace tessera::hmm

#endif  // TESSERA_NEXT_HMM_HMM_CACHE_H_
