// _get_DAG_and_calc(freq, sentence, route, total).
//
// Two passes over the caller's dict, in this order, because the Python code that
// a lookup or a value's conversion may run is observable: first the DAG of every
// start (ascending), then the recurrence (descending), which looks every
// candidate up again. Fragments are made as new str objects from the sentence's
// characters; values are held by a strong reference while they are converted.
#include "route/dict_route.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "boundary/binding.h"
#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"
#include "boundary/text_signature.h"
#include "route/output.h"
#include "kernel/route/recurrence.h"

namespace tessera::route {
namespace {

using boundary::Arguments;
using boundary::CodePoints;
using boundary::PyRef;

constexpr const char* kParameters[] = {"freq", "sentence", "route", "total"};
constexpr auto kSignature =
    boundary::make_signature("_get_DAG_and_calc", nullptr, kParameters);
constexpr auto kDoc = boundary::doc_string<boundary::doc_string_size(kSignature)>(kSignature);

// The candidate ends of every start, flattened: the ends of start j are
// ends[first[j]] .. ends[first[j + 1] - 1], ascending, between 1 and 12 of them.
struct Dag {
  std::vector<std::size_t> first;
  std::vector<std::size_t> ends;
};

// A new str of characters [begin, end) of the sentence.
PyRef fragment(PyObject* sentence, std::size_t begin, std::size_t end) {
  return PyRef::steal(PyUnicode_Substring(sentence, static_cast<Py_ssize_t>(begin),
                                          static_cast<Py_ssize_t>(end)));
}

// 1 when the value makes a word, 0 when not, -1 with an exception set when its
// truth test raised or a conversion ended in a failure that no fallback may hide
// (exhausted memory, an interrupt). An integer decides by being nonzero;
// failing that a float (NaN counts as nonzero); failing that the truth value.
int word_test(PyObject* value) {
  std::int64_t integer = 0;
  if (boundary::to_int64(value, &integer)) return integer != 0;
  if (!boundary::clear_ordinary_failure()) return -1;
  double real = 0.0;
  if (boundary::to_double(value, &real)) return real != 0.0;
  if (!boundary::clear_ordinary_failure()) return -1;
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) boundary::fail_from_interpreter();
  return truth;
}

// ln of the value read as an integer, 0 and 1 both giving 0.0; a value that is no
// integer gives 0.0 as well. False only for a failure that no fallback may hide.
bool log_frequency(PyObject* value, double* lf) {
  std::int64_t count = 0;
  if (!boundary::to_int64(value, &count)) {
    *lf = 0.0;
    return boundary::clear_ordinary_failure();
  }
  if (count == 0) count = 1;
  *lf = std::log(static_cast<double>(count));
  return true;
}

bool build_dag(PyObject* freq, PyObject* sentence, std::size_t n, Dag* dag) {
  dag->first.reserve(n + 1);
  dag->ends.reserve(n + n / 2);
  for (std::size_t j = 0; j < n; ++j) {
    dag->first.push_back(dag->ends.size());
    std::size_t found = 0;
    for (std::size_t l = j + 1; found < kMaxCandidates && l <= n; ++l) {
      PyRef key = fragment(sentence, j, l);
      if (!key) return boundary::fail_from_interpreter();
      PyRef value;
      if (!boundary::dict_lookup(freq, key.get(), &value)) return false;
      key.reset();
      if (!value) break;
      const int passes = word_test(value.get());
      if (passes < 0) return false;
      if (passes) {
        dag->ends.push_back(l - 1);
        ++found;
      }
    }
    if (found == 0) dag->ends.push_back(j);
  }
  dag->first.push_back(dag->ends.size());
  return true;
}

bool compute_route(PyObject* freq, PyObject* sentence, std::size_t n, const Dag& dag,
                   double log_total, std::vector<std::size_t>* route) {
  std::vector<double> score(n + 1, 0.0);
  route->assign(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    BestCandidate best(i);
    for (std::size_t c = dag.first[i]; c < dag.first[i + 1]; ++c) {
      const std::size_t end = dag.ends[c];
      PyRef key = fragment(sentence, i, end + 1);
      if (!key) return boundary::fail_from_interpreter();
      PyRef value;
      if (!boundary::dict_lookup(freq, key.get(), &value)) return false;
      key.reset();
      double lf = 0.0;
      if (value && !log_frequency(value.get(), &lf)) return false;
      best.offer(lf - log_total, score[end + 1], end);
    }
    score[i] = best.score;
    (*route)[i] = best.end;
  }
  return true;
}

PyObject* call_dict_route(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kSignature);
    if (!arguments.bind(args, nargs, kwnames)) return nullptr;
    PyObject* freq = nullptr;   // borrowed from the arguments
    PyObject* route = nullptr;  // borrowed from the arguments
    CodePoints text;
    double total = 0.0;
    if (!arguments.dict(0, &freq) || !arguments.code_points(1, &text) ||
        !arguments.list(2, &route) || !arguments.float64(3, &total)) {
      return nullptr;
    }
    PyObject* sentence = arguments[1];  // borrowed
    const std::size_t n = text.length;
    RouteAppender appender(route);
    if (n == 0) {
      if (!appender.append(0)) return nullptr;
      Py_RETURN_NONE;
    }
    // The arguments stay alive for the whole call whatever the Python code
    // that lookups run does: the caller holds them (vector convention).
    Dag dag;
    if (!build_dag(freq, sentence, n, &dag)) return nullptr;
    const double log_total = std::log(total);
    std::vector<std::size_t> ends;
    if (!compute_route(freq, sentence, n, dag, log_total, &ends)) return nullptr;
    for (std::size_t end : ends) {
      if (!appender.append(end)) return nullptr;
    }
    Py_RETURN_NONE;
  });
}

}  // namespace

PyMethodDef dict_route_method = {
    "_get_DAG_and_calc",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(call_dict_route)),
    METH_FASTCALL | METH_KEYWORDS,
    kDoc.text,
};

}  // namespace tessera::route
