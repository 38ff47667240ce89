// The module object of tessera_next_forge: its definition, the init entry and
// the registration of the members.
//
// Invariants: one module object per process, owned by the first interpreter
// that imports it (boundary/single_phase_module.h); the members are added in
// the order that __all__ lists them.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "boundary/errors.h"
#include "boundary/module_members.h"
#include "boundary/single_phase_module.h"
#include "hmm/viterbi_function.h"
#include "route/dict_route.h"
#include "route/prefix_dict.h"

namespace tessera {
namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tessera_next_forge",
    "",       // docstring: the empty string
    0,        // no per-module state
    nullptr,  // members are added by module_body
    nullptr,  // single-phase: no slots
    nullptr,
    nullptr,
    nullptr,
};

boundary::ModuleCell module_cell;

// Nothing here needs the GIL: every read of a caller's dict holds the dict's
// lock or a strong reference (boundary/dict_walk.h, convert.h), the shared
// cells are atomics filled once, and a PrefixDict's trie is frozen before
// anyone can see it.
bool module_body(PyObject* module) {
  PyObject* prefix_dict = route::prefix_dict_class();  // borrowed: lives for the process
  if (prefix_dict == nullptr) return false;
  if (!boundary::add_member(module, "PrefixDict", prefix_dict)) return false;
  if (!boundary::add_function(module, &route::dict_route_method)) return false;
  // _viterbi joins here, last.
  if (!boundary::add_function(module, &hmm::viterbi_method)) return false;
  return true;
}

}  // namespace
}  // namespace tessera

PyMODINIT_FUNC PyInit_tessera_next_forge(void) {
  return tessera::boundary::guarded([] {
    return tessera::boundary::init_single_phase(tessera::module_cell,
                                                &tessera::module_definition,
                                                tessera::module_body);
  });
}
