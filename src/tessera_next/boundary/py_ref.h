// PyRef: the one owner of strong references to Python objects in this module.
//
// Invariant: a PyRef holds either nothing (null) or exactly one strong reference,
// which it releases when it dies or is reassigned. Raw `PyObject*` everywhere else
// in the module is a borrowed reference and is named or commented as such.
// Every use happens with the interpreter lock held.
#ifndef TESSERA_NEXT_BOUNDARY_PY_REF_H_
#define TESSERA_NEXT_BOUNDARY_PY_REF_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessera::boundary {

class PyRef {
 public:
  PyRef() noexcept = default;

  // Takes over a new reference (as returned by most C API calls); null is allowed.
  static PyRef steal(PyObject* object) noexcept { return PyRef(object); }
  // Adds a reference to a borrowed object and owns that one.
  static PyRef borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyRef(PyRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      PyObject* old = object_;
      object_ = other.object_;
      other.object_ = nullptr;
      Py_XDECREF(old);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(object_); }

  PyObject* get() const noexcept { return object_; }
  // One more strong reference to the object (or null), for the caller to own.
  PyObject* new_reference() const noexcept {
    Py_XINCREF(object_);
    return object_;
  }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Hands the reference to the caller (for example as a call's result).
  PyObject* release() noexcept {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }

  void reset() noexcept {
    PyObject* old = object_;
    object_ = nullptr;
    Py_XDECREF(old);
  }

 private:
  explicit PyRef(PyObject* object) noexcept : object_(object) {}

  PyObject* object_ = nullptr;
};

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_PY_REF_H_
