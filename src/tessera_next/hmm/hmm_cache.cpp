// The one HMM_CACHE of the process.
#include "hmm/hmm_cache.h"

#include <utility>

namespace tessera::hmm {

HmmCache HMM_CACHE;

const HmmModel* HmmCache::offer(std::unique_ptr<const HmmModel> model) noexcept {
  const HmmModel* expected = nullptr;
  if (cell_.compare_exchange_strong(expected, model.get(), std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
    return model.release();  // the cell owns it from now on
  }
  // Another call stored its model first; `model` is freed on the way out.
  return expected;
}

}  // namespace tessera::hmm
