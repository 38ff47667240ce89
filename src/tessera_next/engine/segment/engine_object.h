// The Engine class of tessera_segment._engine (kernel/segment/engine.h behind it).
#ifndef TESSERA_NEXT_ENGINE_SEGMENT_ENGINE_OBJECT_H_
#define TESSERA_NEXT_ENGINE_SEGMENT_ENGINE_OBJECT_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::engine {

// The class, made once; borrowed, or null with an exception set.
PyObject* engine_class();

}  // namespace tessera::engine

#endif  // TESSERA_NEXT_ENGINE_SEGMENT_ENGINE_OBJECT_H_
