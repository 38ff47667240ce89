// DictWalk: the one walk over a caller's dict, its own entries in insertion
// order (PyDict_Next on the object itself: a subclass's items(), keys() or
// __iter__ is never consulted), guarded against the dict changing under it.
//
// Invariants:
//  * before every fetch, the first and the one that finds no more entries
//    included, the walk compares the dict's size with its size at the start
//    ("dictionary changed size during iteration"), then the count of entries
//    fetched so far with that size ("dictionary keys changed during
//    iteration"); either ends the walk with RuntimeError. So an entry that a
//    change slipped in is handed out and used, and the walk stops before the
//    next one. Before the first fetch neither test can fire while the caller
//    holds the GIL; without one, another thread may have changed the dict;
//  * each entry comes out as strong references to its key and value, which
//    stay valid whatever the dict does afterwards (Python code that the caller
//    runs on the value may drop the dict's own references);
//  * on an interpreter without a GIL the tests and the fetch run inside the
//    dict's critical section, which ends before the entry is handed out, so no
//    Python code runs while it is held. Any interleaving of other threads'
//    inserts and deletes thus either passes the tests or ends the walk; the
//    dict's own memory is never read outside its lock.
#ifndef TESSERA_NEXT_BOUNDARY_DICT_WALK_H_
#define TESSERA_NEXT_BOUNDARY_DICT_WALK_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "boundary/py_ref.h"

namespace tessera::boundary {

class DictWalk {
 public:
  enum class Step { kEntry, kEnd, kError };

  // `dict` (a dict or subclass) is borrowed: the caller keeps it alive for
  // the whole walk.
  explicit DictWalk(PyObject* dict) noexcept : dict_(dict), size_at_start_(PyDict_GET_SIZE(dict)) {}
  DictWalk(const DictWalk&) = delete;
  DictWalk& operator=(const DictWalk&) = delete;

  // kEntry with *key and *value set; kEnd when every entry has been fetched;
  // kError with RuntimeError set when the dict changed.
  Step next(PyRef* key, PyRef* value);

  Py_ssize_t size_at_start() const noexcept { return size_at_start_; }

 private:
  PyObject* dict_;  // borrowed
  const Py_ssize_t size_at_start_;
  Py_ssize_t position_ = 0;
  Py_ssize_t fetched_ = 0;
};

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_DICT_WALK_H_
