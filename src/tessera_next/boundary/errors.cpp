// The error texts shared by every callable, and the argument-error rule.
#include "boundary/errors.h"

#include <cstdio>
#include <cstdlib>

#include "boundary/py_ref.h"

namespace tessera::boundary {
namespace {

// "<failed to extract type name>" stands in for a type without a readable
// __qualname__. The pending exception of the failed read is discarded.
PyRef type_qualname(PyTypeObject* type) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__"));
  if (name && PyUnicode_Check(name.get()) && PyUnicode_AsUTF8AndSize(name.get(), nullptr) != nullptr) {
    return name;
  }
  PyErr_Clear();
  return PyRef::steal(PyUnicode_FromString("<failed to extract type name>"));
}

// The text of an exception whose str() raised: that exception goes to the
// unraisable hook, and the text names the replaced exception's type instead.
PyRef unprintable_text(PyObject* exception) {
  PyErr_WriteUnraisable(exception);
  PyRef type_name = PyRef::steal(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception)), "__name__"));
  if (type_name && PyUnicode_Check(type_name.get())) {
    PyRef safe = PyRef::steal(printable_text(type_name.get()));
    if (safe) return PyRef::steal(PyUnicode_FromFormat("<unprintable %U object>", safe.get()));
  }
  PyErr_Clear();
  return PyRef::steal(PyUnicode_FromString("<unprintable object>"));
}

}  // namespace

bool raise_type_mismatch(PyObject* object, const char* target) {
  PyRef name = type_qualname(Py_TYPE(object));
  if (!name) return false;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name.get(), target);
  return false;
}

bool raise_missing_exception() {
  PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  return false;
}

bool fail_from_interpreter() {
  if (!PyErr_Occurred()) raise_missing_exception();
  return false;
}

PyObject* printable_text(PyObject* object) {
  PyRef text = PyRef::steal(PyObject_Str(object));
  if (!text) return nullptr;
  if (PyUnicode_AsUTF8AndSize(text.get(), nullptr) != nullptr) return text.release();
  PyErr_Clear();
  // Lone surrogates: keep them as their raw bytes, then let the decoder replace
  // each invalid byte, the way Python renders such text.
  PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
  if (!bytes) return nullptr;
  return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()), "replace");
}

PyRef take_pending_exception() {
  PyObject* raw_type = nullptr;
  PyObject* raw_value = nullptr;
  PyObject* raw_traceback = nullptr;
  PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
  PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
  if (raw_value != nullptr && raw_traceback != nullptr) {
    PyException_SetTraceback(raw_value, raw_traceback);
  }
  PyRef type = PyRef::steal(raw_type);
  PyRef traceback = PyRef::steal(raw_traceback);
  return PyRef::steal(raw_value);
}

bool raise_in_place_of(PyObject* type, PyObject* message, PyObject* replaced, CauseFrom cause) {
  PyRef replacement = PyRef::steal(PyObject_CallOneArg(type, message));
  if (!replacement) return false;
  // Raised like any exception from native code: the exception being handled,
  // if any, becomes its context.
  PyErr_SetObject(type, replacement.get());
  // The pending exception is `replacement` itself. Setting its cause, even to
  // none, also sets __suppress_context__.
  if (cause == CauseFrom::kReplaced) {
    PyException_SetContext(replacement.get(), PyRef::borrow(replaced).release());
    PyException_SetCause(replacement.get(), PyRef::borrow(replaced).release());
  } else {
    PyException_SetCause(replacement.get(), PyException_GetCause(replaced));
  }
  return false;
}

bool apply_argument_error_rule(const char* parameter) {
  PyObject* pending_type = PyErr_Occurred();  // borrowed
  if (pending_type == nullptr) return raise_missing_exception();
  if (pending_type != PyExc_TypeError) return false;

  PyRef replaced = take_pending_exception();
  if (!replaced) return raise_missing_exception();
  PyRef text = PyRef::steal(printable_text(replaced.get()));
  if (!text) text = unprintable_text(replaced.get());
  if (!text) return false;
  PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", parameter, text.get()));
  if (!message) return false;
  return raise_in_place_of(PyExc_TypeError, message.get(), replaced.get(),
                           CauseFrom::kReplacedsCause);
}

void internal_fault(const char* file, int line, const char* what) noexcept {
  std::fprintf(stderr, "tessera_next_forge: internal fault at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessera::boundary
