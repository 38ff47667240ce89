// build_trie: a frozen PrefixTrie of the strings in `keys`, key i with
// frequency values[i], built the way the PrefixDict constructor builds it
// (paths added in key order, frequencies set on the end nodes), for the
// benchmarks that time the trie kernel without the interpreter.
#ifndef TESSERA_BENCH_NATIVE_TRIE_BUILD_H_
#define TESSERA_BENCH_NATIVE_TRIE_BUILD_H_

#include <cstddef>
#include <cstdint>

#include "native/texts.h"
#include "kernel/route/prefix_trie.h"

namespace tessera::bench {

// False when the builder ran out of room or memory; *trie is then unchanged.
inline bool build_trie(const Texts& keys, const std::int64_t* values, route::PrefixTrie* trie) {
  route::PrefixTrieBuilder builder;
  bool ok = builder.reserve(keys.size()) == route::TrieStatus::kOk;
  for (std::size_t i = 0; i < keys.size() && ok; ++i) {
    keys.visit(i, [&](const auto* units, std::size_t length) {
      route::NodeId node = 0;
      ok = builder.add_path(units, length, &node) == route::TrieStatus::kOk;
      if (ok) builder.set_frequency(node, values[i]);
    });
  }
  return ok && builder.freeze(trie) == route::TrieStatus::kOk;
}

}  // namespace tessera::bench

#endif  // TESSERA_BENCH_NATIVE_TRIE_BUILD_H_
