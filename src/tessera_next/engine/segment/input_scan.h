// The scans of raw input that the pipeline makes before the engine sees it:
// text_fault(data, final), where a block stops being text, for reading a
// file through before any of it is segmented; and count_line_ends(data), the
// line ends of a chunk, which number the lines of the chunks after it.
#ifndef TESSERA_NEXT_ENGINE_SEGMENT_INPUT_SCAN_H_
#define TESSERA_NEXT_ENGINE_SEGMENT_INPUT_SCAN_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::engine {

extern PyMethodDef text_fault_method;
extern PyMethodDef count_line_ends_method;

}  // namespace tessera::engine

#endif  // TESSERA_NEXT_ENGINE_SEGMENT_INPUT_SCAN_H_
