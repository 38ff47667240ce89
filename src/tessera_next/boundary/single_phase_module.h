// The init entry of a single-phase module: one module object per process,
// created by the first interpreter that runs the entry (the owner) and handed
// out again on every later call; no other interpreter ever gets it.
//
// Each module keeps one ModuleCell, a static: its cells are filled at most
// once and the module object in it is never released.
#ifndef TESSERA_NEXT_BOUNDARY_SINGLE_PHASE_MODULE_H_
#define TESSERA_NEXT_BOUNDARY_SINGLE_PHASE_MODULE_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tessera::boundary {

struct ModuleCell {
  // ID of the interpreter that first ran the init entry; -1 until then, never reset.
  std::atomic<std::int64_t> owner_interpreter_id{-1};
  // Strong reference to the module once created. Written only under
  // fill_mutex (with this thread attached to the interpreter); read with
  // acquire ordering, so a thread that sees the module sees it complete.
  std::atomic<PyObject*> module{nullptr};
  // Serialises filling `module`, and with it any cell that the body fills. A
  // thread that waits for it is detached from the interpreter meanwhile, so
  // the filling thread can always proceed. Recursive because Python code run
  // during the fill (a finalizer) could import the module again.
  std::recursive_mutex fill_mutex;
};

// Adds the module's members; false with an exception set.
using ModuleBody = bool (*)(PyObject* module);

// The body of a PyInit_ entry: the module of `cell`, made from `definition`
// and filled by `body` on the first call. Declares the module free of the GIL
// on free-threaded builds: a body must add only members that need no GIL.
// New reference, or null with an exception set.
PyObject* init_single_phase(ModuleCell& cell, PyModuleDef* definition, ModuleBody body);

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_SINGLE_PHASE_MODULE_H_
