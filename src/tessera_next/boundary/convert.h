// Conversions of Python values into native ones, shared by every callable.
//
// Each returns false with a Python exception set when the value does not convert;
// none of them applies the argument-error rule (Arguments does, for arguments).
// A CodePoints view borrows the storage of the str it came from and is valid
// only while that str lives.
#ifndef TESSERA_NEXT_BOUNDARY_CONVERT_H_
#define TESSERA_NEXT_BOUNDARY_CONVERT_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "boundary/errors.h"
#include "boundary/py_ref.h"

namespace tessera::boundary {

// A str's characters, read straight from its storage: `length` code units of
// `width` bytes each (1, 2 or 4), one code unit per code point. Only made for
// strings that have a UTF-8 form, so no unit is a lone surrogate.
struct CodePoints {
  const void* data = nullptr;
  std::size_t length = 0;
  int width = 1;

  // Calls `f` with a typed pointer to the units (const uint8_t*, const uint16_t*
  // or const uint32_t*) and returns what it returns.
  template <class F>
  decltype(auto) visit(F&& f) const {
    switch (width) {
      case 1:
        return f(static_cast<const std::uint8_t*>(data));
      case 2:
        return f(static_cast<const std::uint16_t*>(data));
      default:
        return f(static_cast<const std::uint32_t*>(data));
    }
  }

  std::uint32_t at(std::size_t i) const {
    switch (width) {
      case 1:
        return static_cast<const std::uint8_t*>(data)[i];
      case 2:
        return static_cast<const std::uint16_t*>(data)[i];
      default:
        return static_cast<const std::uint32_t*>(data)[i];
    }
  }
};

// str conversion. Not a str: type mismatch "PyString". A str with a lone
// surrogate: the interpreter's own UnicodeEncodeError. A one-byte str holds no
// surrogate, so it is taken inline; wider ones are scanned out of line.
bool to_code_points_wide(PyObject* object, CodePoints* out);
inline bool to_code_points(PyObject* object, CodePoints* out) {
  if (!PyUnicode_Check(object)) return raise_type_mismatch(object, "PyString");
#if PY_VERSION_HEX < 0x030C0000
  if (!PyUnicode_IS_READY(object)) return to_code_points_wide(object, out);
#endif
  if (PyUnicode_KIND(object) != PyUnicode_1BYTE_KIND) return to_code_points_wide(object, out);
  out->data = PyUnicode_DATA(object);
  out->length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(object));
  out->width = 1;
  return true;
}

// float conversion: an exact float is read directly, anything else goes through
// PyFloat_AsDouble (which reads a float subclass's value, calls __float__, or
// falls back to __index__).
inline bool to_double(PyObject* object, double* out) {
  if (PyFloat_CheckExact(object)) {
    *out = PyFloat_AS_DOUBLE(object);
    return true;
  }
  double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return false;
  *out = value;
  return true;
}

// int conversion to a signed 64-bit integer: an int (or subclass, bool included)
// is read directly; anything else must offer __index__ first, so neither a float
// nor an object with only __int__ is an integer on any interpreter version.
bool to_int64_slow(PyObject* object, std::int64_t* out);
inline bool to_int64(PyObject* object, std::int64_t* out) {
  if (PyLong_Check(object)) {
    long long value = PyLong_AsLongLong(object);
    if (value == -1 && PyErr_Occurred()) return false;
    *out = static_cast<std::int64_t>(value);
    return true;
  }
  return to_int64_slow(object, out);
}

// dict and list conversions: the object itself when it is one (subclasses
// included), else type mismatch "PyDict" / "PyList".
inline bool check_dict(PyObject* object) {
  return PyDict_Check(object) ? true : raise_type_mismatch(object, "PyDict");
}
inline bool check_list(PyObject* object) {
  return PyList_Check(object) ? true : raise_type_mismatch(object, "PyList");
}

// dict lookup straight in the dict's own table (no __getitem__, no __missing__).
// Sets *value to a new reference, or to null when the key is absent; false when
// the lookup raised (a key's __hash__ or __eq__, for instance). The reference
// is taken inside the lookup where the interpreter offers that (3.13 on), so
// another thread that deletes the key cannot free the value in between; before
// 3.13 every interpreter has a GIL, and nothing runs between the lookup's end
// and the increment.
inline bool dict_lookup(PyObject* dict, PyObject* key, PyRef* value) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* found = nullptr;
  const int status = PyDict_GetItemRef(dict, key, &found);
  *value = PyRef::steal(found);
  return status >= 0;
#else
  PyObject* found = PyDict_GetItemWithError(dict, key);  // borrowed, see above
  if (found == nullptr) {
    value->reset();
    return !PyErr_Occurred();
  }
  *value = PyRef::borrow(found);
  return true;
#endif
}

// The file-system form of a path (str, bytes or os.PathLike), as the bytes
// object that open() would hand the system; null with the exception set.
inline PyRef file_system_path(PyObject* path) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(path, &converted)) return PyRef();
  return PyRef::steal(converted);
}

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_CONVERT_H_
