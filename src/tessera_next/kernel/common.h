// Constants, hashing and invariant checks shared by the Python-free kernels
// (the prefix trie and its route, the HMM model and its decoder).
//
// TESSERA_DCHECK(condition) states an invariant that the code relies on. It is
// evaluated only in checked builds (TESSERA_DEBUG_CHECKS, set by the sanitizer
// build), where a broken invariant ends the process with a report on standard
// error; release builds compile it out, condition and all, so a check may
// read whole tables.
#ifndef TESSERA_NEXT_KERNEL_COMMON_H_
#define TESSERA_NEXT_KERNEL_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tessera::kernel {

// The log-probability that stands for an impossible event: the starting best
// score of the route recurrence, every model probability that nobody supplied,
// and the score a decoding candidate must strictly exceed.
inline constexpr double kMinLogProb = -3.14e100;

// The largest Unicode code point.
inline constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

// Fibonacci hashing: the top `bits` bits (1 to 63) of the key times 2^64
// divided by the golden ratio. They depend on every bit of the key, so runs of
// consecutive keys (a script's block of code points, the children of one
// node) spread over the whole table.
inline std::size_t fibonacci_hash(std::uint64_t key, unsigned bits) noexcept {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

[[noreturn]] inline void invariant_fault(const char* file, int line, const char* what) noexcept {
  std::fprintf(stderr, "%s:%d: broken invariant: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessera::kernel

namespace tessera::kernel {
// True in checked builds, for data that only the checks read.
#if defined(TESSERA_DEBUG_CHECKS) && TESSERA_DEBUG_CHECKS
inline constexpr bool kDebugChecks = true;
#else
inline constexpr bool kDebugChecks = false;
#endif
}  // namespace tessera::kernel

#if defined(TESSERA_DEBUG_CHECKS) && TESSERA_DEBUG_CHECKS
#define TESSERA_DCHECK(condition)                                              \
  do {                                                                         \
    if (!(condition)) {                                                        \
      ::tessera::kernel::invariant_fault(__FILE__, __LINE__, #condition);      \
    }                                                                          \
  } while (false)
#else
// Not evaluated, but still compiled, so a check cannot rot unseen.
#define TESSERA_DCHECK(condition)                                              \
  do {                                                                         \
    if (false && (condition)) {                                                \
    }                                                                          \
  } while (false)
#endif

#endif  // TESSERA_NEXT_KERNEL_COMMON_H_
