// The module object: its definition, the init entry and the registration of the
// members.
//
// Invariants: one module object per process, created by the first interpreter
// that runs the init entry (the owner) and handed out again on every later call;
// no other interpreter ever gets it. `module_cell` is filled at most once and its
// object is never released.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"
#include "hmm/viterbi_function.h"
#include "route/dict_route.h"
#include "route/prefix_dict.h"

namespace tessera {
namespace {

using boundary::PyRef;

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tessera_next_forge",
    "",       // docstring: the empty string
    0,        // no per-module state
    nullptr,  // members are added by module_body
    nullptr,  // single-phase: no slots
    nullptr,
    nullptr,
    nullptr,
};

// ID of the interpreter that first ran the init entry; -1 until then, never reset.
std::atomic<std::int64_t> owner_interpreter_id{-1};

// Strong reference to the module once created. Written only under fill_mutex
// (with this thread attached to the interpreter); read with acquire ordering,
// so a thread that sees the module sees it complete.
std::atomic<PyObject*> module_cell{nullptr};
// Serialises filling module_cell, and with it the class cell that module_body
// fills. A thread that waits for it is detached from the interpreter meanwhile
// (it gives up the GIL, or on a build without one lets a stop-the-world pause
// such as the collector's go ahead), so the filling thread can always proceed.
// Recursive because Python code run during the fill (a finalizer) could import
// us again.
std::recursive_mutex fill_mutex;

// Appends `name` to the module's __all__ (made on first use), then sets the
// attribute.
bool add_member(PyObject* module, const char* name, PyObject* value) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return boundary::fail_from_interpreter();
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all) return boundary::fail_from_interpreter();
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) {
      return boundary::fail_from_interpreter();
    }
  }
  if (!PyList_Check(all.get())) return boundary::raise_type_mismatch(all.get(), "PyList");
  PyRef name_object = PyRef::steal(PyUnicode_FromString(name));
  if (!name_object) return boundary::fail_from_interpreter();
  if (PyList_Append(all.get(), name_object.get()) < 0) return boundary::fail_from_interpreter();
  return PyObject_SetAttr(module, name_object.get(), value) == 0 ||
         boundary::fail_from_interpreter();
}

// A built-in function bound to the module, with the module's name as __module__.
bool add_function(PyObject* module, PyMethodDef* definition) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return boundary::fail_from_interpreter();
  PyRef function = PyRef::steal(PyCMethod_New(definition, module, module_name.get(), nullptr));
  if (!function) return boundary::fail_from_interpreter();
  return add_member(module, definition->ml_name, function.get());
}

bool module_body(PyObject* module) {
  PyObject* prefix_dict = route::prefix_dict_class();  // borrowed: lives for the process
  if (prefix_dict == nullptr) return false;
  if (!add_member(module, "PrefixDict", prefix_dict)) return false;
  if (!add_function(module, &route::dict_route_method)) return false;
  // _viterbi joins here, last.
  if (!add_function(module, &hmm::viterbi_method)) return false;
  return true;
}

PyObject* create_and_fill_module() {
  PyRef module = PyRef::steal(PyModule_Create2(&module_definition, 1013));
  if (!module) return boundary::fail_from_interpreter();
#ifdef Py_GIL_DISABLED
  // Nothing here needs the GIL: every read of a caller's dict holds the
  // dict's lock or a strong reference (boundary/dict_walk.h, convert.h), the
  // shared cells are atomics filled once, and a PrefixDict's trie is frozen
  // before anyone can see it. Without this the import turns the GIL back on
  // for the whole process.
  if (PyUnstable_Module_SetGIL(module.get(), Py_MOD_GIL_NOT_USED) < 0) {
    return boundary::fail_from_interpreter();
  }
#endif
  if (!module_body(module.get())) return nullptr;
  return module.release();
}

PyObject* init_module() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  const std::int64_t id = PyInterpreterState_GetID(interpreter);
  if (id == -1) return boundary::fail_from_interpreter();
  std::int64_t expected = -1;
  if (!owner_interpreter_id.compare_exchange_strong(expected, id, std::memory_order_acq_rel,
                                                    std::memory_order_acquire) &&
      expected != id) {
    boundary::raise_message(
        PyExc_ImportError,
        "tessera_next_forge: single-phase extension modules do not yet support "
        "subinterpreters (see https://docs.python.org/3/howto/isolating-extensions.html)");
    return nullptr;
  }

  if (PyObject* module = module_cell.load(std::memory_order_acquire)) {
    Py_INCREF(module);
    return module;
  }

  // Compete for the right to fill the cell without holding the interpreter lock,
  // so that the thread filling it can finish.
  Py_BEGIN_ALLOW_THREADS
  fill_mutex.lock();
  Py_END_ALLOW_THREADS
  std::lock_guard<std::recursive_mutex> hold(fill_mutex, std::adopt_lock);

  if (PyObject* module = module_cell.load(std::memory_order_acquire)) {
    Py_INCREF(module);  // another thread (or a nested import) filled it meanwhile
    return module;
  }
  PyObject* module = create_and_fill_module();  // new reference, owned by the cell
  if (module == nullptr) return nullptr;
  if (PyObject* nested = module_cell.load(std::memory_order_acquire)) {
    // A nested import on this thread filled the cell while the body ran.
    Py_DECREF(module);
    Py_INCREF(nested);
    return nested;
  }
  module_cell.store(module, std::memory_order_release);
  Py_INCREF(module);
  return module;
}

}  // namespace
}  // namespace tessera

PyMODINIT_FUNC PyInit_tessera_next_forge(void) {
  return tessera::boundary::guarded([] { return tessera::init_module(); });
}
