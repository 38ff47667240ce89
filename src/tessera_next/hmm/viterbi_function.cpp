// _viterbi: argument conversion, model intake from Python dictionaries
// (build_hmm_model), the hand-over to HMM_CACHE, decoding and the result tuple.
//
// Invariants:
//  - all five arguments are converted on every call, also once the cache is
//    filled; the model arguments are read only while the cache is empty;
//  - Python code can run only inside build_hmm_model (a stored key's __eq__
//    during a lookup, a value's __float__), and while it can, everything the
//    build reads is held by a strong reference: the arguments, each dictionary
//    it looks into or walks, and the key and value it is working on;
//  - a build that fails frees its partial model and leaves HMM_CACHE as it was.
#include "hmm/viterbi_function.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "boundary/binding.h"
#include "boundary/convert.h"
#include "boundary/dict_walk.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"
#include "boundary/text_signature.h"
#include "hmm/hmm_cache.h"
#include "kernel/hmm/hmm_model.h"
#include "kernel/hmm/viterbi_decode.h"

namespace tessera::hmm {
namespace {

using boundary::Arguments;
using boundary::CodePoints;
using boundary::PyRef;

constexpr const char* kParameters[] = {"obs", "states", "start_p", "trans_p", "emit_p"};
constexpr auto kSignature =
    boundary::make_signature("_viterbi", nullptr, kParameters);
constexpr auto kDoc = boundary::doc_string<boundary::doc_string_size(kSignature)>(kSignature);

// The value rule: a probability that cannot be read as a float is impossible,
// and its ordinary conversion error is dropped. False when the conversion ran
// out of memory or was interrupted: a model with that value guessed is no model
// of the caller's dictionaries, and the build ends.
bool log_prob_of(PyObject* value, double* log_prob) {  // borrowed; the caller holds a reference
  if (boundary::to_double(value, log_prob)) return true;
  *log_prob = kMinLogProb;
  return boundary::clear_ordinary_failure();
}

// The item of `dict` (a dict or subclass, held by the caller) under a
// one-character key, straight from its table. An item that is present must be a
// dict itself; the TypeError for one that is not names no argument.
bool inner_dict(PyObject* dict, PyObject* key, PyRef* item) {
  if (!boundary::dict_lookup(dict, key, item)) return false;
  if (*item && !PyDict_Check(item->get())) {
    return boundary::raise_type_mismatch(item->get(), "PyDict");
  }
  return true;
}

// Sets the emission map of `state` from one emission dictionary. The walk stops
// with RuntimeError when the dictionary changes under it, which only a value's
// __float__ (or another thread) can do: a model read from a dictionary in flux
// would be neither the old one nor the new one.
bool walk_emissions(PyObject* table, StateId state, HmmModelBuilder* builder) {
  boundary::DictWalk walk(table);
  PyRef key;
  PyRef value;
  for (;;) {
    const boundary::DictWalk::Step step = walk.next(&key, &value);
    if (step == boundary::DictWalk::Step::kError) return false;
    if (step == boundary::DictWalk::Step::kEnd) return true;
    CodePoints text;
    // Not a str: TypeError "PyString" naming no argument; a lone surrogate: the
    // interpreter's UnicodeEncodeError.
    if (!boundary::to_code_points(key.get(), &text)) return false;
    if (text.length == 0) continue;
    const std::uint32_t c = text.at(0);  // the key's further characters do not count
    double log_prob = 0.0;
    if (!log_prob_of(value.get(), &log_prob)) return false;
    if (builder->set_emission(state, c, log_prob) != ModelStatus::kOk) {
      return boundary::fail_out_of_memory();
    }
  }
}

// Converts the model dictionaries into a finished model, or returns null with
// the exception that ended the build.
std::unique_ptr<const HmmModel> build_hmm_model(const CodePoints& states, PyObject* start_p,
                                                PyObject* trans_p, PyObject* emit_p) {
  HmmModelBuilder builder;
  if (states.visit([&](auto units) { return builder.lay_out(units, states.length); }) !=
      ModelStatus::kOk) {
    boundary::fail_out_of_memory();
    return nullptr;
  }
  const std::size_t count = builder.state_count();

  // One key per state, made once and used for every lookup of that state.
  std::vector<PyRef> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = PyRef::steal(PyUnicode_FromOrdinal(static_cast<int>(builder.state_char(
        static_cast<StateId>(i)))));
    if (!keys[i]) {  // a unique_ptr takes no Failure: set the error, then return null
      boundary::fail_from_interpreter();
      return nullptr;
    }
  }

  for (std::size_t i = 0; i < count; ++i) {
    PyRef value;
    if (!boundary::dict_lookup(start_p, keys[i].get(), &value)) return nullptr;
    if (!value) continue;
    double log_prob = 0.0;
    if (!log_prob_of(value.get(), &log_prob)) return nullptr;
    builder.set_start(static_cast<StateId>(i), log_prob);
  }

  for (std::size_t i = 0; i < count; ++i) {
    PyRef row;
    if (!inner_dict(trans_p, keys[i].get(), &row)) return nullptr;
    if (!row) continue;
    for (std::size_t j = 0; j < count; ++j) {
      PyRef value;
      if (!boundary::dict_lookup(row.get(), keys[j].get(), &value)) return nullptr;
      if (!value) continue;
      double log_prob = 0.0;
      if (!log_prob_of(value.get(), &log_prob)) return nullptr;
      builder.set_trans(static_cast<StateId>(i), static_cast<StateId>(j), log_prob);
    }
  }

  for (std::size_t i = 0; i < count; ++i) {
    PyRef table;
    if (!inner_dict(emit_p, keys[i].get(), &table)) return nullptr;
    if (table && !walk_emissions(table.get(), static_cast<StateId>(i), &builder)) return nullptr;
  }

  std::unique_ptr<const HmmModel> model;
  if (std::move(builder).finish(&model) != ModelStatus::kOk) boundary::fail_out_of_memory();
  return model;
}

// The one-character strs of a path's states, each made once per result: a
// path of T positions names at most S distinct states, usually far fewer
// than T. States past the first kCached get a str per position.
class StateTexts {
 public:
  explicit StateTexts(const HmmModel& model) noexcept : model_(model) {}

  // A new reference to the str of `state`, or null with an exception set.
  PyObject* text(StateId state) {
    if (state >= kCached) return PyUnicode_FromOrdinal(static_cast<int>(model_.state_char(state)));
    PyRef& cached = cached_[state];
    if (!cached) {
      cached = PyRef::steal(PyUnicode_FromOrdinal(static_cast<int>(model_.state_char(state))));
      if (!cached) return boundary::fail_from_interpreter();
    }
    return cached.new_reference();
  }

 private:
  static constexpr StateId kCached = 4;
  const HmmModel& model_;
  PyRef cached_[kCached];
};

// (log_prob, [state character per position]) as a new tuple.
PyObject* make_result(const HmmModel& model, const ViterbiPath& path) {
  PyRef log_prob = PyRef::steal(PyFloat_FromDouble(path.log_prob));
  if (!log_prob) return boundary::fail_from_interpreter();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(path.length)));
  if (!list) return boundary::fail_from_interpreter();
  StateTexts texts(model);
  for (std::size_t t = 0; t < path.length; ++t) {
    PyObject* text = texts.text(path.states()[t]);
    if (text == nullptr) return boundary::fail_from_interpreter();  // the list releases the items set so far
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(t), text);  // steals `text`
  }
  PyRef result = PyRef::steal(PyTuple_New(2));
  if (!result) return boundary::fail_from_interpreter();
  PyTuple_SET_ITEM(result.get(), 0, log_prob.release());
  PyTuple_SET_ITEM(result.get(), 1, list.release());
  return result.release();
}

PyObject* viterbi(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kSignature);
    if (!arguments.bind(args, nargs, kwnames)) return nullptr;
    CodePoints obs;
    CodePoints states;
    PyObject* start_p = nullptr;  // borrowed from the arguments
    PyObject* trans_p = nullptr;  // borrowed from the arguments
    PyObject* emit_p = nullptr;   // borrowed from the arguments
    if (!arguments.code_points(0, &obs) || !arguments.code_points(1, &states) ||
        !arguments.dict(2, &start_p) || !arguments.dict(3, &trans_p) ||
        !arguments.dict(4, &emit_p)) {
      return nullptr;
    }

    const HmmModel* model = HMM_CACHE.get();
    if (model == nullptr) {
      // The caller holds the arguments for the whole call (vector convention),
      // so `obs` and `states` outlive the Python code that the build runs.
      std::unique_ptr<const HmmModel> built = build_hmm_model(states, start_p, trans_p, emit_p);
      if (!built) return nullptr;
      // A call that ran inside this build, or on another thread meanwhile, may
      // have stored its model first; then ours is dropped and theirs is used.
      model = HMM_CACHE.offer(std::move(built));
    }

    ViterbiPath path;  // an empty observation decodes to (0.0, []) under any model
    if (obs.length == 0) return make_result(*model, path);
    const DecodeStatus status =
        obs.visit([&](auto units) { return viterbi_decode(*model, units, obs.length, &path); });
    if (status != DecodeStatus::kDecoded) return boundary::fail_out_of_memory();
    return make_result(*model, path);
  });
}

}  // namespace

PyMethodDef viterbi_method = {
    "_viterbi",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(viterbi)),
    METH_FASTCALL | METH_KEYWORDS,
    kDoc.text,
};

}  // namespace tessera::hmm
