// How failures leave the module.
//
// Convention for every function of the module that can fail: it returns false
// (or a null pointer) with a Python exception set, and nothing else. Where an
// interpreter call or a native allocation is what failed, the function says so
// with one of the Failure makers below, `return fail_from_interpreter();` or
// `return fail_out_of_memory();`, which read the same in a function returning
// bool and in one returning a pointer. A failure of one of the module's own
// functions is passed on with a plain `return false` / `return nullptr`.
//
// Python exceptions raised by the interpreter or by Python code pass on
// untouched unless a function here says otherwise. A lenient conversion (one
// that gives a failing value a meaning of its own) clears only an ordinary
// failure (clear_ordinary_failure): exhausted memory and the exceptions that
// are not an Exception (KeyboardInterrupt, SystemExit, ...) always end the call.
//
// A broken internal invariant is not an exception: it ends the process with a
// report on standard error (internal_fault here, TESSERA_DCHECK in the kernels).
#ifndef TESSERA_NEXT_BOUNDARY_ERRORS_H_
#define TESSERA_NEXT_BOUNDARY_ERRORS_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>

#include "boundary/py_ref.h"

namespace tessera::boundary {

// The value of a failed call: false in a function that returns bool, null in one
// that returns a pointer.
struct Failure {
  constexpr operator bool() const noexcept { return false; }
  template <class T>
  constexpr operator T*() const noexcept {
    return nullptr;
  }
};

// Raises type(message), the message made by PyUnicode_FromFormat from `format`.
// When the message cannot be made, the MemoryError of that failure is what is
// raised (PyErr_Format and PyErr_SetString before 3.12 would raise a `type`
// without a value in its place and lose it). Always returns false.
bool raise_message(PyObject* type, const char* format, ...);

// TypeError "'{type}' object cannot be converted to '{target}'", {type} being the
// __qualname__ of the object's type. Always returns false.
bool raise_type_mismatch(PyObject* object, const char* target);

// SystemError "attempted to fetch exception but none was set". Always returns false.
bool raise_missing_exception();

// For an interpreter call that reported failure: keeps the pending exception, or
// raises the missing-exception error when there is none.
Failure fail_from_interpreter();

// For a native allocation (or a size past what any allocation could hold) that
// failed: MemoryError.
Failure fail_out_of_memory();

// Whether the pending exception is an ordinary failure, one that a lenient
// conversion may clear and replace by its own meaning: an Exception, but not a
// MemoryError. Exhausted memory and every exception outside Exception
// (KeyboardInterrupt, SystemExit, GeneratorExit, a caller's own BaseException
// subclass) are the truth about the call and must end it. False when nothing
// is pending.
bool is_ordinary_failure();

// The one way a lenient conversion drops the exception of a value that failed:
// clears it and returns true when it is an ordinary failure; otherwise leaves
// it pending, as the exception that ends the call, and returns false.
bool clear_ordinary_failure();

// Applies the argument-error rule to the pending exception of a failed conversion
// of argument `parameter`: an exception that is exactly a TypeError once taken
// and normalised is replaced by TypeError "argument '{parameter}': {str(old)}"
// whose __cause__ is the old one's __cause__ (and so __suppress_context__ is
// set); anything else is put back as it was taken, also the MemoryError that
// normalising may put in the place of a TypeError before 3.12. A TypeError
// without a value, which before 3.12 is what the interpreter's own PyErr_Format
// leaves when its message could not be made, is the MemoryError it lost. A MemoryError
// (or an exception outside Exception) while the new message is made ends the
// rule with that exception. Always returns false.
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
    return fail_out_of_memory();
  } catch (...) {
    internal_fault(__FILE__, __LINE__, "unexpected C++ exception");
  }
}

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_ERRORS_H_
