// The out-of-line halves of the value conversions.
#include "boundary/convert.h"

#include <type_traits>

#include "boundary/errors.h"

namespace tessera::boundary {
namespace {

template <class Unit>
bool has_surrogate(const Unit* units, std::size_t length) {
  // Branch-free OR-reduction so the scan vectorises; surrogates are rare.
  unsigned found = 0;
  for (std::size_t i = 0; i < length; ++i) {
    found |= static_cast<unsigned>((units[i] & 0xFFFFF800u) == 0xD800u);
  }
  return found != 0;
}

}  // namespace

// A str that is not ready yet (before 3.12) or stores more than one byte per
// character; `object` is known to be a str.
bool to_code_points_wide(PyObject* object, CodePoints* out) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(object) < 0) return fail_from_interpreter();
#endif
  CodePoints view;
  view.data = PyUnicode_DATA(object);
  view.length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(object));
  view.width = static_cast<int>(PyUnicode_KIND(object));
  bool surrogate = view.visit([&](auto units) {
    using Unit = std::remove_const_t<std::remove_pointer_t<decltype(units)>>;
    if constexpr (sizeof(Unit) == 1) {
      return false;
    } else {
      return has_surrogate(units, view.length);
    }
  });
  if (surrogate) {
    // The interpreter's encoder reports the error exactly as a UTF-8 read would.
    if (PyUnicode_AsUTF8AndSize(object, nullptr) == nullptr) return fail_from_interpreter();
  }
  *out = view;
  return true;
}

bool to_int64_slow(PyObject* object, std::int64_t* out) {
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (!index) return fail_from_interpreter();
  long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred()) return fail_from_interpreter();
  *out = static_cast<std::int64_t>(value);
  return true;
}

}  // namespace tessera::boundary
