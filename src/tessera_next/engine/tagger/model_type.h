// TaggerModel, the Python type: one trained tagger's weights (a
// kernel/tagger TaggerModel), read from a model file or made by train_tagger.
//
// Invariant: the weights are immutable once the object exists; Tagger objects
// share them by a shared_ptr, so they live as long as any user of them.
#ifndef TESSERA_NEXT_ENGINE_TAGGER_MODEL_TYPE_H_
#define TESSERA_NEXT_ENGINE_TAGGER_MODEL_TYPE_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "kernel/tagger/tagger_model.h"

namespace tessera::engine {

// The class object, made on the first call (with the module's fill lock
// held) and kept for the process. Borrowed, or null with an exception set.
PyObject* tagger_model_class();

// A new TaggerModel object holding `model`; null with an exception set.
PyObject* wrap_tagger_model(std::shared_ptr<const tagger::TaggerModel> model);

// The weights of `object` when it is a TaggerModel; else null with a
// TypeError naming the parameter set.
std::shared_ptr<const tagger::TaggerModel> tagger_model_of(PyObject* object, const char* parameter);

}  // namespace tessera::engine

#endif  // TESSERA_NEXT_ENGINE_TAGGER_MODEL_TYPE_H_
