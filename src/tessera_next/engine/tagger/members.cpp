// The tagger's members of tessera_segment._engine: TaggerModel, Tagger and
// train_tagger.
#include "boundary/module_members.h"
#include "engine/tagger/model_type.h"
#include "engine/tagger/tagger_type.h"
#include "engine/tagger/train_function.h"

namespace tessera::engine {

bool add_tagger_members(PyObject* module) {
  PyObject* model = tagger_model_class();  // borrowed: lives for the process
  if (model == nullptr || !boundary::add_member(module, "TaggerModel", model)) return false;
  PyObject* tagger = tagger_class();  // borrowed: lives for the process
  if (tagger == nullptr || !boundary::add_member(module, "Tagger", tagger)) return false;
  return boundary::add_function(module, &train_tagger_method);
}

}  // namespace tessera::engine
