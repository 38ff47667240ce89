// add_member / add_function: the one way members reach a module and its __all__.
#include "boundary/module_members.h"

#include "boundary/errors.h"
#include "boundary/py_ref.h"

namespace tessera::boundary {

// Registers members through the module's own __all__ list: add_function wraps a method definition
// as a function object and passes it to add_member, which records the name and sets the attribute.
bool add_member(PyObject* module, const char* name, PyObject* value) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing __all__ is made good here; another exception from the lookup stays pending
    // and ends the call.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail_from_interpreter();
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all) return fail_from_interpreter();
    // The module and `all` now share one list, so the append below needs no second store.
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fail_from_interpreter();
  }
  if (!PyList_Check(all.get())) return raise_type_mismatch(all.get(), "PyList");
  PyRef name_object = PyRef::steal(PyUnicode_FromString(name));
  if (!name_object) return fail_from_interpreter();
  if (PyList_Append(all.get(), name_object.get()) < 0) return fail_from_interpreter();
  return PyObject_SetAttr(module, name_object.get(), value) == 0 || fail_from_interpreter();
}

bool add_function(PyObject* module, PyMethodDef* definition) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return fail_from_interpreter();
  PyRef function = PyRef::steal(PyCMethod_New(definition, module, module_name.get(), nullptr));
  if (!function) return fail_from_interpreter();
  // The attribute takes its own reference, so `function` can release its one on return.
  return add_member(module, definition->ml_name, function.get());
}

}  // namespace tessera::boundary
