// How a module gains its members: each name set as an attribute is also
// appended to the module's __all__, so that __all__ lists exactly the members
// in the order they were added.
#ifndef TESSERA_NEXT_BOUNDARY_MODULE_MEMBERS_H_
#define TESSERA_NEXT_BOUNDARY_MODULE_MEMBERS_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::boundary {

// Appends `name` to the module's __all__ (made on first use), then sets the
// attribute. False with an exception set.
bool add_member(PyObject* module, const char* name, PyObject* value);

// A built-in function bound to the module, with the module's name as
// __module__. `definition` must outlive the module (a static).
bool add_function(PyObject* module, PyMethodDef* definition);

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_MODULE_MEMBERS_H_
