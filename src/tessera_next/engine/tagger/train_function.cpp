// train_tagger: the corpus and word lists read into native form, training
// without the GIL, progress reports (and interrupts) with it, and the result.
//
// Invariants: every Python object that the training reads is converted
// before the GIL is released; the progress callable is held by the
// arguments, and is called, and signals are checked, only with the GIL
// taken back; an exception raised there stops the training and is the
// call's exception.
#include "engine/tagger/train_function.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boundary/binding.h"
#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"
#include "boundary/text_list.h"
#include "boundary/text_signature.h"
#include "engine/tagger/model_type.h"
#include "kernel/tagger/lexicon.h"
#include "kernel/tagger/trainer.h"

namespace tessera::engine {
namespace {

using boundary::Arguments;
using boundary::PyRef;

// The order here fixes the indices used in train_tagger: arguments[0] is `sentences`, arguments[6]
// is `progress`. Moving a name means moving its index there too.
constexpr const char* kParameters[] = {"sentences", "held_out", "lexicon", "epochs",
                                       "seed",      "note",     "progress"};
constexpr auto kSignature = boundary::make_signature("train_tagger", nullptr, kParameters);
constexpr const char kDocstring[] =
    "Train a TaggerModel on `sentences`, Han runs whose words are separated by spaces. "
    "`held_out` (same form, may be empty) picks the epoch count among 1..`epochs`; when empty, "
    "every tenth sentence is held out to pick it and the model is trained again on all. "
    "`progress` (or None) is called as progress(epoch, retraining, held_out_f, seconds) after "
    "each epoch. Returns (model, epochs, held_out_f, held_out_sentences).";
constexpr auto kDoc =
    boundary::doc_string<boundary::doc_string_size(kSignature, kDocstring)>(kSignature, kDocstring);

// Appends to *out one Sentence per text that sentence_from_words accepts. A text it turns down is
// skipped without an error, so *out can end up shorter than the input, or empty. False means an
// exception is set, after the argument error rule has been applied for `parameter`.
bool read_sentences(PyObject* iterable, const char* parameter,
                    std::vector<tagger::Sentence>* out) {
  std::vector<std::vector<char32_t>> texts;
  if (!boundary::read_texts(iterable, &texts)) return boundary::apply_argument_error_rule(parameter);
  out->reserve(texts.size());
  for (const std::vector<char32_t>& text : texts) {
    tagger::Sentence sentence;
    if (tagger::sentence_from_words(text.data(), text.size(), &sentence)) {
      out->push_back(std::move(sentence));
    }
  }
  return true;
}

// What the progress reports need while the GIL is released.
struct Reporter {
  PyObject* progress;       // borrowed from the arguments; None for no calls
  // Null until train_tagger releases the GIL; each report then uses it up and stores a fresh one.
  PyThreadState* saved;     // this thread's state while the GIL is released
  bool failed = false;      // an exception is pending in the thread state
};

// The trainer's callback, with the Reporter as `context`. It must run on the thread that released
// the GIL, because it restores that thread's own state. Returning false asks the trainer to stop.
bool report_epoch(void* context, const tagger::EpochReport& report) {
  Reporter& reporter = *static_cast<Reporter*>(context);
  PyEval_RestoreThread(reporter.saved);
  // Signals are checked even when `progress` is None, so an interrupt can still end a long
  // training. If a handler raised, `progress` is not called on top of the pending exception.
  bool go_on = PyErr_CheckSignals() == 0;
  if (go_on && reporter.progress != Py_None) {
    // Only a null result stops the training; a returned value, False included, is dropped. The
    // reference goes at the end of this block, while the GIL is still held.
    PyRef result = PyRef::steal(PyObject_CallFunction(
        reporter.progress, "nOdd", static_cast<Py_ssize_t>(report.epoch),
        report.retraining ? Py_True : Py_False, report.held_out_f, report.seconds));
    go_on = static_cast<bool>(result);
  }
  reporter.failed = !go_on;
  // Released again on failure too, since train_tagger restores the state whatever the outcome. A
  // pending exception stays in the thread state meanwhile.
  reporter.saved = PyEval_SaveThread();
  return go_on;
}

PyObject* train_tagger(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kSignature);
    if (!arguments.bind(args, nargs, kwnames)) return nullptr;
    std::vector<tagger::Sentence> sentences, held_out;
    if (!read_sentences(arguments[0], "sentences", &sentences)) return nullptr;
    if (!read_sentences(arguments[1], "held_out", &held_out)) return nullptr;
    std::vector<std::vector<char32_t>> words;
    if (!boundary::read_texts(arguments[2], &words)) {
      boundary::apply_argument_error_rule("lexicon");
      return nullptr;
    }
    std::int64_t epochs = 0, seed = 0;
    if (!boundary::to_int64(arguments[3], &epochs)) {
      boundary::apply_argument_error_rule("epochs");
      return nullptr;
    }
    if (!boundary::to_int64(arguments[4], &seed)) {
      boundary::apply_argument_error_rule("seed");
      return nullptr;
    }
    // Checked while still signed: -1 cast to std::size_t would become an enormous epoch count.
    if (epochs < 1 || epochs > 1000) {
      boundary::raise_message(PyExc_ValueError, "epochs must be from 1 to 1000, not %lld",
                                     static_cast<long long>(epochs));
      return nullptr;
    }
    if (!PyUnicode_Check(arguments[5])) {
      boundary::raise_type_mismatch(arguments[5], "PyString");
      return nullptr;
    }
    Py_ssize_t note_size = 0;
    const char* note_text = PyUnicode_AsUTF8AndSize(arguments[5], &note_size);
    if (note_text == nullptr) return boundary::fail_from_interpreter();
    // A copy, because the UTF-8 buffer belongs to the str. The explicit size keeps any embedded
    // null characters.
    std::string note(note_text, static_cast<std::size_t>(note_size));
    PyObject* progress = arguments[6];  // borrowed from the arguments
    if (progress != Py_None && !PyCallable_Check(progress)) {
      boundary::raise_message(PyExc_TypeError, "argument 'progress': '%s' object is not callable",
                                     Py_TYPE(progress)->tp_name);
      return nullptr;
    }
    // Also catches input whose texts were all skipped by read_sentences, before any lexicon is
    // built.
    if (sentences.empty()) {
      boundary::raise_message(PyExc_ValueError, "no sentence to train on");
      return nullptr;
    }

    tagger::Lexicon lexicon;
    Reporter reporter{progress, nullptr};
    tagger::TrainOptions options;
    options.max_epochs = static_cast<std::size_t>(epochs);
    // Negative seeds are accepted and wrap: -1 becomes 2^64 - 1.
    options.seed = static_cast<std::uint64_t>(seed);
    options.progress = report_epoch;
    options.progress_context = &reporter;
    tagger::TrainResult result;
    // Stands when lexicon.build returns false: train is then never called, and the switch reports
    // out of memory.
    tagger::TrainStatus status = tagger::TrainStatus::kOutOfMemory;
    // From here to the restore below, only report_epoch may touch Python objects, after taking the
    // GIL back.
    reporter.saved = PyEval_SaveThread();
    if (lexicon.build(words)) {
      status = tagger::train(sentences, held_out, lexicon, options, std::move(note), &result);
    }
    // Reads the field, not a local copy, because every report has replaced the saved state.
    PyEval_RestoreThread(reporter.saved);
    switch (status) {
      case tagger::TrainStatus::kOk:
        break;
      case tagger::TrainStatus::kStopped:
        // Normally report_epoch left the exception pending; this covers a stop without one, as
        // returning null requires an exception to be set.
        if (!PyErr_Occurred()) boundary::raise_missing_exception();
        return nullptr;
      case tagger::TrainStatus::kNoSentences:
        boundary::raise_message(PyExc_ValueError, "no sentence to train on");
      return nullptr;
      case tagger::TrainStatus::kOutOfMemory:
        return boundary::fail_out_of_memory();
    }
    auto model = std::make_shared<const tagger::TaggerModel>(std::move(result.model));
    PyRef wrapped = PyRef::steal(wrap_tagger_model(std::move(model)));
    if (!wrapped) return nullptr;
    // "O" takes its own reference to the model, so `wrapped` can drop its one on return.
    return Py_BuildValue("Onfn", wrapped.get(), static_cast<Py_ssize_t>(result.epochs),
                         result.held_out_f, static_cast<Py_ssize_t>(result.held_out_sentences));
  });
}

}  // namespace

// The flags must match train_tagger's four parameters, since the cast through void (*)(void) hides
// its real type from the compiler.
PyMethodDef train_tagger_method = {
    "train_tagger", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(train_tagger)),
    METH_FASTCALL | METH_KEYWORDS, kDoc.text};

}  // namespace tessera::engine
