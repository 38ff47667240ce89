// One guarded step of a dict walk.
#include "boundary/dict_walk.h"

#include "boundary/errors.h"

namespace tessera::boundary {

DictWalk::Step DictWalk::next(PyRef* key, PyRef* value) {
  const char* changed = nullptr;
  PyObject* raw_key = nullptr;    // borrowed from the dict, inside its lock only
  PyObject* raw_value = nullptr;  // borrowed from the dict, inside its lock only
  bool found = false;
  // Drop the previous entry first: its release may run Python code, which
  // must not happen inside the dict's lock.
  key->reset();
  value->reset();
#ifdef Py_GIL_DISABLED
  Py_BEGIN_CRITICAL_SECTION(dict_);
#endif
  if (PyDict_GET_SIZE(dict_) != size_at_start_) {
    changed = "dictionary changed size during iteration";
  } else if (fetched_ > size_at_start_) {
    changed = "dictionary keys changed during iteration";
  } else {
    found = PyDict_Next(dict_, &position_, &raw_key, &raw_value) != 0;
    if (found) {
      *key = PyRef::borrow(raw_key);
      *value = PyRef::borrow(raw_value);
    }
  }
#ifdef Py_GIL_DISABLED
  Py_END_CRITICAL_SECTION();
#endif
  if (changed != nullptr) {
    raise_message(PyExc_RuntimeError, "%s", changed);
    return Step::kError;
  }
  if (!found) return Step::kEnd;
  ++fetched_;
  return Step::kEntry;
}

}  // namespace tessera::boundary
