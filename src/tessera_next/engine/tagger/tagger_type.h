// Tagger, the Python type: a TaggerModel bound to the word lists it decodes
// with (the lexicon of its dictionary features, and the words that are
// always kept whole), and decoding of Han runs.
//
// Invariant: immutable once made, so any number of threads may decode with
// one Tagger at once; a call longer than kReleaseLength characters releases
// the GIL while it decodes.
#ifndef TESSERA_NEXT_ENGINE_TAGGER_TAGGER_TYPE_H_
#define TESSERA_NEXT_ENGINE_TAGGER_TAGGER_TYPE_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::engine {

// The class object, made on the first call (with the module's fill lock
// held) and kept for the process. Borrowed, or null with an exception set.
PyObject* tagger_class();

}  // namespace tessera::engine

#endif  // TESSERA_NEXT_ENGINE_TAGGER_TAGGER_TYPE_H_
