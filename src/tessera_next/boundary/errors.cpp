// The error texts shared by every callable, and the argument-error rule.
#include "boundary/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "boundary/py_ref.h"

namespace tessera::boundary {
namespace {

// "<failed to extract type name>" stands in for a type without a readable
// __qualname__ (none, not a str, or one without a UTF-8 form); the ordinary
// failure of that read is discarded. Null with the exception set when the read
// ran out of memory or was interrupted.
PyRef type_qualname(PyTypeObject* type) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__"));
  if (name && PyUnicode_Check(name.get()) && PyUnicode_AsUTF8AndSize(name.get(), nullptr) != nullptr) {
    return name;
  }
  if (PyErr_Occurred() && !clear_ordinary_failure()) return PyRef();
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
  if (PyErr_Occurred() && !clear_ordinary_failure()) return PyRef();
  return PyRef::steal(PyUnicode_FromString("<unprintable object>"));
}

#if PY_VERSION_HEX < 0x030C0000
// Whether the pending TypeError has no value: before 3.12 PyErr_Format sets its
// exception with no value when the message cannot be made, after dropping the
// MemoryError of that failure. Every TypeError raised with a message, by Python
// code or by the interpreter, has one. The pending error is left as it was.
bool is_valueless_type_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  const bool valueless = type == PyExc_TypeError && value == nullptr;
  PyErr_Restore(type, value, traceback);
  return valueless;
}
#endif

// Puts an exception taken with take_pending_exception back as the pending one,
// the same object with its traceback.
void restore_pending_exception(PyRef exception) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception.get()));
  Py_INCREF(type);
  PyObject* traceback = PyException_GetTraceback(exception.get());  // new reference or null
  PyErr_Restore(type, exception.release(), traceback);
}

}  // namespace

bool raise_message(PyObject* type, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  PyRef message = PyRef::steal(PyUnicode_FromFormatV(format, arguments));
  va_end(arguments);
  if (!message) return fail_from_interpreter();
  PyErr_SetObject(type, message.get());
  return false;
}

bool raise_type_mismatch(PyObject* object, const char* target) {
  PyRef name = type_qualname(Py_TYPE(object));
  if (!name) return false;
  return raise_message(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name.get(),
                       target);
}

bool raise_missing_exception() {
  return raise_message(PyExc_SystemError, "attempted to fetch exception but none was set");
}

Failure fail_from_interpreter() {
  if (!PyErr_Occurred()) raise_missing_exception();
  return Failure{};
}

Failure fail_out_of_memory() {
  PyErr_NoMemory();
  return Failure{};
}

bool is_ordinary_failure() {
  return PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError);
}

bool clear_ordinary_failure() {
  if (!is_ordinary_failure()) return false;
  PyErr_Clear();
  return true;
}

PyObject* printable_text(PyObject* object) {
  PyRef text = PyRef::steal(PyObject_Str(object));
  if (!text) return fail_from_interpreter();
  if (PyUnicode_AsUTF8AndSize(text.get(), nullptr) != nullptr) return text.release();
  if (!clear_ordinary_failure()) return nullptr;
  // Lone surrogates: keep them as their raw bytes, then let the decoder replace
  // each invalid byte, the way Python renders such text.
  PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
  if (!bytes) return fail_from_interpreter();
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
  if (!replacement) return fail_from_interpreter();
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
#if PY_VERSION_HEX < 0x030C0000
  if (is_valueless_type_error()) return fail_out_of_memory();
#endif

  // Before 3.12 the pending error may not be an exception object yet, and
  // making one can fail and leave a MemoryError in its place: only what is
  // still exactly a TypeError once taken is reworded.
  PyRef replaced = take_pending_exception();
  if (!replaced) return raise_missing_exception();
  if (Py_TYPE(replaced.get()) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    restore_pending_exception(std::move(replaced));
    return false;
  }
  PyRef text = PyRef::steal(printable_text(replaced.get()));
  if (!text) {
    if (!is_ordinary_failure()) return false;
    text = unprintable_text(replaced.get());
  }
  if (!text) return false;
  PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", parameter, text.get()));
  if (!message) return fail_from_interpreter();
  return raise_in_place_of(PyExc_TypeError, message.get(), replaced.get(),
                           CauseFrom::kReplacedsCause);
}

void internal_fault(const char* file, int line, const char* what) noexcept {
  std::fprintf(stderr, "tessera_next_forge: internal fault at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessera::boundary
