// How failures leave the module.
//
// Convention for every function of the module that can fail: it returns false
// (or a null pointer) with a Python exception set, and nothing else. Python
// exceptions raised by the interpreter or by Python code pass on untouched unless
// a function here says otherwise. A broken internal invariant is not an exception:
// it ends the process with a report on standard error (internal_fault here,
// TESSERA_DCHECK in the kernels).
#ifndef TESSERA_NEXT_BOUNDARY_ERRORS_H_
#define TESSERA_NEXT_BOUNDARY_ERRORS_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>

#include "boundary/py_ref.h"

namespace tessera::boundary {

// TypeError "'{type}' object cannot be converted to '{target}'", {type} being the
// __qualname__ of the object's type. Always returns false.
bool raise_type_mismatch(PyObject* object, const char* target);

// SystemError "attempted to fetch exception but none was set". Always returns false.
bool raise_missing_exception();

// For an interpreter call that reported failure: keeps the pending exception, or
// raises the missing-exception error when there is none. Always returns false.
bool fail_from_interpreter();

// Applies the argument-error rule to the pending exception of a failed conversion
// of argument `parameter`: an exception of exactly TypeError is replaced by
// TypeError "argument '{parameter}': {str(old)}" whose __cause__ is the old one's
// __cause__ (and so __suppress_context__ is set); anything else stays as it is.
// Always returns false.
bool apply_argument_error_rule(const char* parameter);

// Takes the pending exception out of the interpreter as one normalised
// exception object with its traceback attached; null when none was pending.
PyRef take_pending_exception();

// What becomes the __cause__ of an exception raised in place of another.
enum class CauseFrom {
  kReplaced,         // the replaced exception itself, also its __context__ (raise ... from)
  kReplacedsCause,   // the replaced one's own __cause__; the replaced one is dropped
};

// Raises type(message) in place of `replaced`, an exception already taken out
// with take_pending_exception, with its __cause__ chosen by `cause` (which also
// sets __suppress_context__). Always returns false.
bool raise_in_place_of(PyObject* type, PyObject* message, PyObject* replaced, CauseFrom cause);

// Text of `object` for a message: str(object) with characters that have no UTF-8
// form shown as U+FFFD. New reference, or null with an exception set.
PyObject* printable_text(PyObject* object);

// Writes a report of a broken invariant to standard error and aborts.
[[noreturn]] void internal_fault(const char* file, int line, const char* what) noexcept;

// Runs the body of a callable so that no C++ exception reaches the interpreter:
// running out of memory becomes MemoryError, anything else is an internal fault.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (...) {
    internal_fault(__FILE__, __LINE__, "unexpected C++ exception");
  }
}

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_ERRORS_H_
