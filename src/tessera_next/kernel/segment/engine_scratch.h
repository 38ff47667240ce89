// Engine::Scratch: the buffers one engine call reuses from line to line
// (engine.h). Private to the engine's own files.
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_ENGINE_SCRATCH_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_ENGINE_SCRATCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/hmm/viterbi_decode.h"
#include "kernel/route/trie_route.h"
#include "kernel/segment/engine.h"
#include "kernel/tagger/tagger_model.h"

namespace tessera::segment {

struct Engine::Scratch {
  // The line's code points: room for the characters of the longest line so
  // far, never cleared (decoding writes what it needs).
  std::unique_ptr<char32_t[]> text;
  std::size_t text_room = 0;
  std::vector<std::uint32_t> lengths;  // per start of a word of the run's route: its length
  route::RouteTables tables;
  hmm::ViterbiPath path;
  std::vector<std::uint8_t> token_ends;  // TokenWords::find's
  std::vector<std::size_t> spans;        // the token words of the line, as pairs
  tagger::DecodeScratch tagging;         // with a tagger
};

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_ENGINE_SCRATCH_H_
