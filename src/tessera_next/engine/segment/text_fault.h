// text_fault(data, final): where a block of bytes stops being text, for
// reading a file through before any of it is segmented.
#ifndef TESSERA_NEXT_ENGINE_SEGMENT_TEXT_FAULT_H_
#define TESSERA_NEXT_ENGINE_SEGMENT_TEXT_FAULT_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::engine {

extern PyMethodDef text_fault_method;

}  // namespace tessera::engine

#endif  // TESSERA_NEXT_ENGINE_SEGMENT_TEXT_FAULT_H_
