// train_tagger(sentences, held_out, lexicon, epochs, seed, note, progress):
// the module function that trains a TaggerModel (kernel/tagger/trainer.h)
// with the GIL released, taking it back only to report each epoch.
#ifndef TESSERA_NEXT_ENGINE_TAGGER_TRAIN_FUNCTION_H_
#define TESSERA_NEXT_ENGINE_TAGGER_TRAIN_FUNCTION_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::engine {

extern PyMethodDef train_tagger_method;

}  // namespace tessera::engine

#endif  // TESSERA_NEXT_ENGINE_TAGGER_TRAIN_FUNCTION_H_
