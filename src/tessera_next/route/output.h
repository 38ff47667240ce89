// RouteAppender: delivers route entries to the caller's list through its
// "append" method, one call per entry, so an override in a list subclass sees
// every entry in order. An exact list cannot override append, so it takes the
// direct append.
#ifndef TESSERA_NEXT_ROUTE_OUTPUT_H_
#define TESSERA_NEXT_ROUTE_OUTPUT_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

#include "boundary/errors.h"
#include "boundary/py_ref.h"

namespace tessera::route {

class RouteAppender {
 public:
  explicit RouteAppender(PyObject* list) noexcept  // borrowed; must outlive this
      : list_(list), exact_(PyList_CheckExact(list)) {}

  // False with an exception set when the int cannot be made or append raised.
  bool append(std::size_t entry) {
    boundary::PyRef number = boundary::PyRef::steal(PyLong_FromSize_t(entry));
    if (!number) return boundary::fail_from_interpreter();
    if (exact_) {
      return PyList_Append(list_, number.get()) == 0 || boundary::fail_from_interpreter();
    }
    if (!method_name_) {
      method_name_ = boundary::PyRef::steal(PyUnicode_InternFromString("append"));
      if (!method_name_) return boundary::fail_from_interpreter();
    }
    // Slot 0 is spare so the callee may borrow it (PY_VECTORCALL_ARGUMENTS_OFFSET).
    PyObject* call_args[3] = {nullptr, list_, number.get()};
    boundary::PyRef result = boundary::PyRef::steal(PyObject_VectorcallMethod(
        method_name_.get(), call_args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    return static_cast<bool>(result) || boundary::fail_from_interpreter();
  }

 private:
  PyObject* list_;  // borrowed
  bool exact_;
  // "append", made at the first call through the method and kept for this
  // route only, so the module holds no string of its own between calls.
  boundary::PyRef method_name_;
};

}  // namespace tessera::route

#endif  // TESSERA_NEXT_ROUTE_OUTPUT_H_
