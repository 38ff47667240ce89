// Engine::Scratch: the buffers one engine call reuses from line to line
// (engine.h). Private to the engine's own files.
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_ENGINE_SCRATCH_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_ENGINE_SCRATCH_H_

#include <cstdint>
#include <vector>

#include "kernel/hmm/viterbi_decode.h"
#include "kernel/route/trie_route.h"
#include "kernel/segment/engine.h"
#include "kernel/tagger/tagger_model.h"

namespace tessera::segment {

struct Engine::Scratch {
  std::vector<char32_t> text;          // the line's code points
  std::vector<std::uint32_t> lengths;  // per start of a word of the run's route: its length
  route::RouteTables tables;
  hmm::ViterbiPath path;
  std::vector<std::uint8_t> token_ends;  // TokenWords::find's
  std::vector<std::size_t> spans;        // the token words of the line, as pairs
  tagger::DecodeScratch tagging;         // with a tagger
};

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_ENGINE_SCRATCH_H_
