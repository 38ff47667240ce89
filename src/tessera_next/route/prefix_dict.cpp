// The PrefixDict class: its type object, its constructor (the walk of the
// caller's dict into a PrefixTrie), its deallocation and get_dag_and_calc.
//
// Invariants:
//  * a PrefixDict object always holds a complete, frozen trie and its
//    log_total: the trie is built before the object is allocated, then moved
//    into the object's storage with placement new, and destroyed in dealloc
//    right before the memory goes back through tp_free;
//  * the object keeps no Python reference: keys are copied as code points and
//    values as 64-bit integers;
//  * between the conversion of the sentence and the result list, the method
//    runs no interpreter call at all.
#include "route/prefix_dict.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "boundary/binding.h"
#include "boundary/convert.h"
#include "boundary/dict_walk.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"
#include "boundary/text_signature.h"
#include "kernel/route/prefix_trie.h"
#include "kernel/route/trie_route.h"

namespace tessera::route {
namespace {

using boundary::Arguments;
using boundary::CodePoints;
using boundary::PyRef;

constexpr const char* kNewParameters[] = {"freq", "total"};
constexpr auto kNewSignature =
    boundary::make_signature("__new__", "PrefixDict", kNewParameters);
constexpr auto kClassDoc =
    boundary::doc_string<boundary::doc_string_size(kNewSignature)>(kNewSignature);

constexpr const char* kMethodParameters[] = {"sentence"};
constexpr auto kMethodSignature =
    boundary::make_signature("get_dag_and_calc", "PrefixDict", kMethodParameters);
constexpr const char kMethodDocstring[] =
    "Compute route (size N+1) using the internal trie for fast DAG+DP.";
constexpr auto kMethodDoc =
    boundary::doc_string<boundary::doc_string_size(kMethodSignature, kMethodDocstring)>(
        kMethodSignature, kMethodDocstring);

// The instance layout. The trie lives in raw storage so the struct stays a
// plain C layout with the object header first; `trie()` is valid from the
// placement new in prefix_dict_new until the destructor call in dealloc.
struct PrefixDictObject {
  PyObject_HEAD
  alignas(PrefixTrie) unsigned char trie_storage[sizeof(PrefixTrie)];
  double log_total;

  PrefixTrie& trie() noexcept { return *std::launder(reinterpret_cast<PrefixTrie*>(trie_storage)); }
};

PrefixDictObject* as_prefix_dict(PyObject* self) noexcept {
  return reinterpret_cast<PrefixDictObject*>(self);
}

// Copies every entry of `freq`, in its insertion order, into the trie. The
// dict must not change meanwhile (a value's __index__, or another thread,
// could change it); the walk ends with RuntimeError when it does. A trie that
// cannot be built (out of memory, or more nodes than 32-bit numbers name, which
// would take more memory than any dict of keys could leave free) is reported
// as MemoryError.
bool build_trie(PyObject* freq, PrefixTrie* trie) {
  PrefixTrieBuilder builder;
  boundary::DictWalk walk(freq);
  if (builder.reserve(static_cast<std::size_t>(walk.size_at_start())) != TrieStatus::kOk) {
    return boundary::fail_out_of_memory();
  }
  PyRef key;
  PyRef value;
  for (;;) {
    const boundary::DictWalk::Step step = walk.next(&key, &value);
    if (step == boundary::DictWalk::Step::kError) return false;
    if (step == boundary::DictWalk::Step::kEnd) break;
    // The key's characters are read only after __index__ below has run; the
    // walk's strong reference keeps them alive whatever it does to the dict.
    CodePoints units;
    if (!boundary::to_code_points(key.get(), &units)) return false;
    std::int64_t frequency = 0;
    if (!boundary::to_int64(value.get(), &frequency)) {
      // A value that is no 64-bit integer makes no word; exhausted memory or
      // an interrupt ends the build instead.
      if (!boundary::clear_ordinary_failure()) return false;
      frequency = 0;
    }
    NodeId node = kNoNode;
    const TrieStatus status = units.visit(
        [&](const auto* data) { return builder.add_path(data, units.length, &node); });
    if (status != TrieStatus::kOk) return boundary::fail_out_of_memory();
    builder.set_frequency(node, frequency);
  }
  return builder.freeze(trie) == TrieStatus::kOk || boundary::fail_out_of_memory();
}

PyObject* prefix_dict_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kNewSignature);
    if (!arguments.bind_tuple(args, kwargs)) return nullptr;
    PyObject* freq = nullptr;  // borrowed from the arguments
    double total = 0.0;
    if (!arguments.dict(0, &freq) || !arguments.float64(1, &total)) return nullptr;
    const double log_total = std::log(total);

    // `freq` stays alive for the walk whatever Python code empties: Arguments
    // holds it when it came from the keyword dict, the caller's tuple when not.
    PrefixTrie trie;
    if (!build_trie(freq, &trie)) return nullptr;

    allocfunc allocate = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
    PyObject* self = allocate(type, 0);
    if (self == nullptr) return boundary::fail_from_interpreter();
    PrefixDictObject* object = as_prefix_dict(self);
    new (object->trie_storage) PrefixTrie(std::move(trie));
    object->log_total = log_total;
    return self;
  });
}

void prefix_dict_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_prefix_dict(self)->trie().~PrefixTrie();
  type->tp_free(self);
  // Instances of a heap type hold a reference to it.
  Py_DECREF(type);
}

// The route as a new list of N+1 ints. Neighbouring starts often end their
// best words at the same character, so an end equal to the one before shares
// its int instead of making another: ends above 256 are not cached by the
// interpreter, and on long sentences making them is most of the call.
PyObject* route_list(const std::size_t* route, std::size_t length) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(length + 1)));
  if (!list) return boundary::fail_from_interpreter();
  PyObject* previous = nullptr;  // borrowed from the list: the item before
  for (std::size_t k = 0; k <= length; ++k) {
    PyObject* end;
    if (k > 0 && route[k] == route[k - 1]) {
      end = previous;
      Py_INCREF(end);
    } else {
      end = PyLong_FromSize_t(route[k]);
      // The list releases the items set so far.
      if (end == nullptr) return boundary::fail_from_interpreter();
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), end);
    previous = end;
  }
  return list.release();
}

PyObject* call_trie_route(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kMethodSignature);
    if (!arguments.bind(args, nargs, kwnames)) return nullptr;
    CodePoints text;  // borrowed from the sentence, which the caller holds
    if (!arguments.code_points(0, &text)) return nullptr;
    if (text.length == 0) {  // the route of no characters is [0]
      const std::size_t end = 0;
      return route_list(&end, 0);
    }
    PrefixDictObject* object = as_prefix_dict(self);
    RouteTables tables;
    if (!tables.reserve(text.length)) return boundary::fail_out_of_memory();
    text.visit([&](const auto* units) {
      compute_trie_route(object->trie(), object->log_total, units, text.length, tables.score(),
                         tables.route());
    });
    return route_list(tables.route(), text.length);
  });
}

PyMethodDef prefix_dict_methods[] = {
    {"get_dag_and_calc",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(call_trie_route)),
     METH_FASTCALL | METH_KEYWORDS, kMethodDoc.text},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot prefix_dict_slots[] = {
    {Py_tp_doc, const_cast<char*>(kClassDoc.text)},
    {Py_tp_new, reinterpret_cast<void*>(prefix_dict_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(prefix_dict_dealloc)},
    {Py_tp_methods, prefix_dict_methods},
    {0, nullptr},
};

PyType_Spec prefix_dict_spec = {
    "builtins.PrefixDict",
    static_cast<int>(sizeof(PrefixDictObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    prefix_dict_slots,
};

// RuntimeError "An error occurred while initializing class PrefixDict" in
// place of the pending exception, which becomes its cause (as `raise ... from`).
void raise_class_creation_error() {
  boundary::fail_from_interpreter();  // makes sure some exception is pending
  PyRef cause = boundary::take_pending_exception();
  PyRef message = PyRef::steal(
      PyUnicode_FromString("An error occurred while initializing class PrefixDict"));
  if (!message) return;
  boundary::raise_in_place_of(PyExc_RuntimeError, message.get(), cause.get(),
                              boundary::CauseFrom::kReplaced);
}

// Interpreters before 3.10 keep only the text after the signature in a class
// made from a spec; put the whole doc back so the class reports its text
// signature. tp_doc is owned by the type and freed with PyObject_Free.
bool restore_full_doc(PyObject* type) {
#if PY_VERSION_HEX < 0x030A0000
  PyTypeObject* type_object = reinterpret_cast<PyTypeObject*>(type);
  char* doc = static_cast<char*>(PyObject_Malloc(sizeof kClassDoc.text));
  if (doc == nullptr) return boundary::fail_out_of_memory();
  std::memcpy(doc, kClassDoc.text, sizeof kClassDoc.text);
  PyObject_Free(const_cast<char*>(type_object->tp_doc));
  type_object->tp_doc = doc;
#else
  (void)type;
#endif
  return true;
}

}  // namespace

PyObject* prefix_dict_class() {
  // The class cell. Read and filled only by module_body, which runs under the
  // module's fill lock (lib.cpp), so no other thread can observe it half
  // made; the class then lives as long as the process.
  static PyObject* class_cell = nullptr;
  if (class_cell != nullptr) return class_cell;
  PyRef type = PyRef::steal(PyType_FromSpec(&prefix_dict_spec));
  if (!type || !restore_full_doc(type.get())) {
    raise_class_creation_error();
    return nullptr;
  }
  class_cell = type.release();
  return class_cell;
}

}  // namespace tessera::route
