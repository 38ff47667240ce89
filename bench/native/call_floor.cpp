// call_floor: a benchmark-only extension module (never in the wheel) that
// shows how fast the interpreter-bound work can go.
//
//  * routes(freq, runs, total, keep) computes the dictionary route of every run with
//    the interpreter calls that _get_DAG_and_calc makes for it, in the same
//    order (a new str per fragment, a lookup in the dict's own table, the
//    value tests, the second lookup of every candidate, one int and one append
//    per route entry into a new list), in one C loop with no argument binding
//    and no per-run call. Each route goes into a new list, as a caller's []
//    would; with keep true they are returned as a list, else dropped at once.
//    Its time is the floor of the dictionary route.
//  * nop1(a) and nop5(a, b, c, d, e) bind their arguments with the vector
//    calling convention, as the module's members do, and return None: the
//    cost of a call to a minimal builtin of the same arity. list1(sentence)
//    and pair5(obs, states, c, d, e) bind the same way and build a result of
//    the members' shape for input of that length: the route in which every
//    character is its own word, and (0.0, [states[0]] * len(obs)). On empty
//    input that is [0] and (0.0, []); on a run of text it is the least any
//    builtin pays for a result of that size, which the benchmarks take as the
//    result floor.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kMaxCandidates = 12;
constexpr double kMinLogProb = -3.14e100;

// A copy of dict_route.cpp's word test, not a shared one: the floor must stand
// on interpreter calls alone, never link the module's own code.
// 1 word, 0 no word, -1 error: nonzero integer, else nonzero float, else truth.
int word_test(PyObject* value) {
  if (PyLong_Check(value)) {
    const long long integer = PyLong_AsLongLong(value);
    if (!(integer == -1 && PyErr_Occurred())) return integer != 0;
    PyErr_Clear();
  } else {
    PyObject* index = PyNumber_Index(value);
    if (index != nullptr) {
      const long long integer = PyLong_AsLongLong(index);
      Py_DECREF(index);
      if (!(integer == -1 && PyErr_Occurred())) return integer != 0;
    }
    PyErr_Clear();
  }
  const double real = PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value) : PyFloat_AsDouble(value);
  if (!(real == -1.0 && PyErr_Occurred())) return real != 0.0;
  PyErr_Clear();
  return PyObject_IsTrue(value);
}

double log_count(PyObject* value) {
  long long count = 0;
  if (PyLong_Check(value)) {
    count = PyLong_AsLongLong(value);
    if (count == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return 0.0;
    }
  } else {
    PyObject* index = PyNumber_Index(value);
    if (index == nullptr) {
      PyErr_Clear();
      return 0.0;
    }
    count = PyLong_AsLongLong(index);
    Py_DECREF(index);
    if (count == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return 0.0;
    }
  }
  if (count == 0) count = 1;
  return std::log(static_cast<double>(count));
}

// The route of one run appended to `out`; false with an exception set.
bool route_of(PyObject* freq, PyObject* sentence, double log_total, PyObject* out,
              std::vector<std::size_t>* first, std::vector<std::size_t>* ends,
              std::vector<double>* score, std::vector<std::size_t>* route) {
  const std::size_t n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(sentence));
  first->clear();
  ends->clear();
  for (std::size_t j = 0; j < n; ++j) {
    first->push_back(ends->size());
    std::size_t found = 0;
    for (std::size_t l = j + 1; found < kMaxCandidates && l <= n; ++l) {
      PyObject* key = PyUnicode_Substring(sentence, static_cast<Py_ssize_t>(j), static_cast<Py_ssize_t>(l));
      if (key == nullptr) return false;
      PyObject* value = PyDict_GetItemWithError(freq, key);  // borrowed
      Py_XINCREF(value);
      Py_DECREF(key);
      if (value == nullptr) {
        if (PyErr_Occurred()) return false;
        break;
      }
      const int passes = word_test(value);
      Py_DECREF(value);
      if (passes < 0) return false;
      if (passes) {
        ends->push_back(l - 1);
        ++found;
      }
    }
    if (found == 0) ends->push_back(j);
  }
  first->push_back(ends->size());
  score->assign(n + 1, 0.0);
  route->assign(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    double best = kMinLogProb;
    std::size_t best_end = i;
    for (std::size_t c = (*first)[i]; c < (*first)[i + 1]; ++c) {
      const std::size_t end = (*ends)[c];
      PyObject* key = PyUnicode_Substring(sentence, static_cast<Py_ssize_t>(i), static_cast<Py_ssize_t>(end + 1));
      if (key == nullptr) return false;
      PyObject* value = PyDict_GetItemWithError(freq, key);  // borrowed
      Py_XINCREF(value);
      Py_DECREF(key);
      if (value == nullptr && PyErr_Occurred()) return false;
      const double lf = value != nullptr ? log_count(value) : 0.0;
      Py_XDECREF(value);
      const double candidate = (lf - log_total) + (*score)[end + 1];
      if (candidate >= best) {
        best = candidate;
        best_end = end;
      }
    }
    (*score)[i] = best;
    (*route)[i] = best_end;
  }
  for (std::size_t entry : *route) {
    PyObject* number = PyLong_FromSize_t(entry);
    if (number == nullptr) return false;
    const int failed = PyList_Append(out, number);
    Py_DECREF(number);
    if (failed != 0) return false;
  }
  return true;
}

PyObject* routes(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 4 || !PyDict_Check(args[0]) || !PyList_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, "routes(freq: dict, runs: list, total: float, keep: bool)");
    return nullptr;
  }
  const int keep = PyObject_IsTrue(args[3]);
  if (keep < 0) return nullptr;
  const double total = PyFloat_AsDouble(args[2]);
  if (total == -1.0 && PyErr_Occurred()) return nullptr;
  const double log_total = std::log(total);
  PyObject* runs = args[1];
  PyObject* result = PyList_New(0);
  if (result == nullptr) return nullptr;
  std::vector<std::size_t> first;
  std::vector<std::size_t> ends;
  std::vector<double> score;
  std::vector<std::size_t> route;
  for (Py_ssize_t r = 0; r < PyList_GET_SIZE(runs); ++r) {
    PyObject* sentence = PyList_GET_ITEM(runs, r);  // borrowed
    PyObject* out = PyList_New(0);
    if (out == nullptr || (keep && PyList_Append(result, out) != 0) || !PyUnicode_Check(sentence) ||
        !route_of(args[0], sentence, log_total, out, &first, &ends, &score, &route)) {
      Py_XDECREF(out);
      Py_DECREF(result);
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "runs must be strs");
      return nullptr;
    }
    Py_DECREF(out);
  }
  return result;
}

// Minimal bindings: positional or keyword, every parameter required.
PyObject* nop(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t arity) {
  const Py_ssize_t given = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
  if (given != arity || args == nullptr) {
    PyErr_SetString(PyExc_TypeError, "wrong number of arguments");
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* nop1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return nop(args, nargs, kwnames, 1);
}

PyObject* nop5(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return nop(args, nargs, kwnames, 5);
}

// len(a) when a is a str, else 0.
std::size_t length_of(PyObject* text) {
  return PyUnicode_Check(text) ? static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) : 0;
}

PyObject* list1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nop(args, nargs, kwnames, 1) == nullptr) return nullptr;
  Py_DECREF(Py_None);
  // The route in which every character is its own word: [0, 1, ..., N-1, 0].
  const std::size_t length = length_of(args[0]);
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(length + 1));
  if (list == nullptr) return nullptr;
  for (std::size_t k = 0; k <= length; ++k) {
    PyObject* end = PyLong_FromSize_t(k < length ? k : 0);
    if (end == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), end);
  }
  return list;
}

PyObject* pair5(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nop(args, nargs, kwnames, 5) == nullptr) return nullptr;
  Py_DECREF(Py_None);
  // (0.0, [states[0]] * len(obs)), one str shared by every position.
  const std::size_t length = length_of(args[0]);
  PyObject* state = nullptr;
  if (length > 0) {
    if (length_of(args[1]) == 0) {
      PyErr_SetString(PyExc_ValueError, "pair5 needs a state");
      return nullptr;
    }
    state = PyUnicode_FromOrdinal(static_cast<int>(PyUnicode_READ_CHAR(args[1], 0)));
    if (state == nullptr) return nullptr;
  }
  PyObject* score = PyFloat_FromDouble(0.0);
  PyObject* path = PyList_New(static_cast<Py_ssize_t>(length));
  PyObject* pair = PyTuple_New(2);
  if (score == nullptr || path == nullptr || pair == nullptr) {
    Py_XDECREF(state);
    Py_XDECREF(score);
    Py_XDECREF(path);
    Py_XDECREF(pair);
    return nullptr;
  }
  for (std::size_t t = 0; t < length; ++t) {
    Py_INCREF(state);
    PyList_SET_ITEM(path, static_cast<Py_ssize_t>(t), state);
  }
  Py_XDECREF(state);
  PyTuple_SET_ITEM(pair, 0, score);
  PyTuple_SET_ITEM(pair, 1, path);
  return pair;
}

PyMethodDef methods[] = {
    {"routes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(routes)), METH_FASTCALL,
     "routes(freq, runs, total, keep): the dictionary route of every run, in one C loop."},
    {"nop1", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(nop1)),
     METH_FASTCALL | METH_KEYWORDS, "nop1(a): None."},
    {"nop5", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(nop5)),
     METH_FASTCALL | METH_KEYWORDS, "nop5(a, b, c, d, e): None."},
    {"list1", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(list1)),
     METH_FASTCALL | METH_KEYWORDS, "list1(sentence): [0, 1, ..., N-1, 0]."},
    {"pair5", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(pair5)),
     METH_FASTCALL | METH_KEYWORDS, "pair5(obs, states, c, d, e): (0.0, [states[0]] * len(obs))."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "call_floor", "", -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_call_floor(void) { return PyModule_Create(&module); }
