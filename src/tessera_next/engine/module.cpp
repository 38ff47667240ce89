// The module object of tessera_segment._engine, the segmenter package's own
// native module: its definition, the init entry and the registration of its
// member groups.
//
// A member group is a folder engine/<group>/ whose members.cpp defines
// `bool tessera::engine::add_<group>_members(PyObject* module)`. The build
// lists the groups it finds, in name order, in member_groups.inc as
// TESSERA_ENGINE_MEMBER_GROUP(group) lines, so that a group is added by adding
// its folder and nothing here changes.
//
// Invariants: one module object per process, owned by the first interpreter
// that imports it (boundary/single_phase_module.h); every member is immutable
// once published or guards its own state, so the module needs no GIL.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "boundary/errors.h"
#include "boundary/module_members.h"
#include "boundary/py_ref.h"
#include "boundary/single_phase_module.h"

namespace tessera::engine {

#define TESSERA_ENGINE_MEMBER_GROUP(group) bool add_##group##_members(PyObject* module);
#include "member_groups.inc"
#undef TESSERA_ENGINE_MEMBER_GROUP

namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tessera_segment._engine",
    "The native engine of tessera_segment.",
    0,        // no per-module state
    nullptr,  // members are added by the groups
    nullptr,  // single-phase: no slots
    nullptr,
    nullptr,
    nullptr,
};

boundary::ModuleCell module_cell;

bool module_body(PyObject* module) {
  // __all__ exists even while no group has added a member.
  boundary::PyRef all = boundary::PyRef::steal(PyList_New(0));
  if (!all) return boundary::fail_from_interpreter();
  if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) {
    return boundary::fail_from_interpreter();
  }
#define TESSERA_ENGINE_MEMBER_GROUP(group) \
  if (!add_##group##_members(module)) return false;
#include "member_groups.inc"
#undef TESSERA_ENGINE_MEMBER_GROUP
  return true;
}

}  // namespace
}  // namespace tessera::engine

PyMODINIT_FUNC PyInit__engine(void) {
  return tessera::boundary::guarded([] {
    return tessera::boundary::init_single_phase(tessera::engine::module_cell,
                                                &tessera::engine::module_definition,
                                                tessera::engine::module_body);
  });
}
