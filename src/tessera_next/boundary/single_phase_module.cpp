// init_single_phase: the owner-interpreter rule and the once-filled module cell.
#include "boundary/single_phase_module.h"

#include "boundary/errors.h"
#include "boundary/py_ref.h"

namespace tessera::boundary {
namespace {

PyObject* create_and_fill_module(PyModuleDef* definition, ModuleBody body) {
  PyRef module = PyRef::steal(PyModule_Create2(definition, 1013));
  if (!module) return fail_from_interpreter();
#ifdef Py_GIL_DISABLED
  // Without this the import turns the GIL back on for the whole process.
  if (PyUnstable_Module_SetGIL(module.get(), Py_MOD_GIL_NOT_USED) < 0) {
    return fail_from_interpreter();
  }
#endif
  if (!body(module.get())) return nullptr;
  return module.release();
}

}  // namespace

PyObject* init_single_phase(ModuleCell& cell, PyModuleDef* definition, ModuleBody body) {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  const std::int64_t id = PyInterpreterState_GetID(interpreter);
  if (id == -1) return fail_from_interpreter();
  std::int64_t expected = -1;
  if (!cell.owner_interpreter_id.compare_exchange_strong(expected, id, std::memory_order_acq_rel,
                                                         std::memory_order_acquire) &&
      expected != id) {
    raise_message(PyExc_ImportError,
                  "%s: single-phase extension modules do not yet support "
                  "subinterpreters (see https://docs.python.org/3/howto/isolating-extensions.html)",
                  definition->m_name);
    return nullptr;
  }

  if (PyObject* module = cell.module.load(std::memory_order_acquire)) {
    Py_INCREF(module);
    return module;
  }

  // Compete for the right to fill the cell without holding the interpreter lock,
  // so that the thread filling it can finish.
  Py_BEGIN_ALLOW_THREADS
  cell.fill_mutex.lock();
  Py_END_ALLOW_THREADS
  std::lock_guard<std::recursive_mutex> hold(cell.fill_mutex, std::adopt_lock);

  if (PyObject* module = cell.module.load(std::memory_order_acquire)) {
    Py_INCREF(module);  // another thread (or a nested import) filled it meanwhile
    return module;
  }
  PyObject* module = create_and_fill_module(definition, body);  // new reference, owned by the cell
  if (module == nullptr) return nullptr;
  if (PyObject* nested = cell.module.load(std::memory_order_acquire)) {
    // A nested import on this thread filled the cell while the body ran.
    Py_DECREF(module);
    Py_INCREF(nested);
    return nested;
  }
  cell.module.store(module, std::memory_order_release);
  Py_INCREF(module);
  return module;
}

}  // namespace tessera::boundary
