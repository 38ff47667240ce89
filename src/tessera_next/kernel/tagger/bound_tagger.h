// BoundTagger: a trained TaggerModel bound to the word lists it decodes
// with: the lexicon of its dictionary features and the words it always
// keeps whole. What the Tagger type and the segmenting engine share.
//
// Invariant: immutable once built, so any number of threads may decode with
// one at once (each with a DecodeScratch of its own).
#ifndef TESSERA_NEXT_KERNEL_TAGGER_BOUND_TAGGER_H_
#define TESSERA_NEXT_KERNEL_TAGGER_BOUND_TAGGER_H_

#include <memory>

#include "kernel/tagger/lexicon.h"
#include "kernel/tagger/tagger_model.h"

namespace tessera::tagger {

struct BoundTagger {
  std::shared_ptr<const TaggerModel> model;
  Lexicon lexicon;
  Lexicon forced;
};

}  // namespace tessera::tagger

#endif  // TESSERA_NEXT_KERNEL_TAGGER_BOUND_TAGGER_H_
