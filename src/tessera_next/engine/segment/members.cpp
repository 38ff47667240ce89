// The segment group of tessera_segment._engine: the Engine, WordList and
// LexiconImage classes and the scans of raw input.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "boundary/module_members.h"
#include "engine/segment/engine_object.h"
#include "engine/segment/input_scan.h"
#include "engine/segment/lexicon_image_object.h"
#include "engine/segment/word_list_object.h"

namespace tessera::engine {

bool add_segment_members(PyObject* module) {
  PyObject* word_list = word_list_class();
  if (word_list == nullptr) return false;
  PyObject* engine = engine_class();
  if (engine == nullptr) return false;
  PyObject* image = lexicon_image_class();
  if (image == nullptr) return false;
  return boundary::add_member(module, "WordList", word_list) &&
         boundary::add_member(module, "Engine", engine) &&
         boundary::add_member(module, "LexiconImage", image) &&
         boundary::add_function(module, &text_fault_method) &&
         boundary::add_function(module, &count_line_ends_method);
}

}  // namespace tessera::engine
