// Engine(main, rules, hmm=False, alternate=None, users=(), marks=None,
// base=None, model=None, tagger=None): a segmenting engine, built once and
// immutable after.
//
//   main        a WordList, the user words already on top, or a LexiconImage
//               of a bundled list (no user words then): its lexicon, its
//               estimate for `hmm` and its lexicon of both are read from the
//               image, and from the list files whenever a part of the image
//               does not hold, so that an image is never the truth;
//   rules       the names of the token rules to apply;
//   hmm         estimate the B/M/E/S model from `main` for the re-cut;
//   alternate   the path of the other script's list, or that list as a
//               WordList: a Han run holding one of `marks` (a str, the
//               characters that mark the other script) is routed by both
//               lists, `base`'s words and counts and those only `alternate`
//               has, with `users` (WordLists) on top; both are read and
//               built when a run first needs them;
//   base        the main list without the user words, as a path or a
//               WordList (None: `main`, which then has no user words, or the
//               list of the image);
//   users       also give the token words, those that no Han run holds;
//   model       a trained model in place of the estimate: (start, trans,
//               chars, emit), start a 4-list and trans a 4x4 list of floats
//               or None (impossible), emit 4 lists of floats, one per char,
//               states in the order B, M, E, S;
//   tagger      a Tagger that cuts every Han run in place of the route (no
//               alternate, hmm or model with it);
//   background  build the alternate list now, on a thread of its own, beside
//               the main one (for callers with cores to spare).
//
// Every method releases the GIL for all of its work and may be called from
// any number of threads on one engine. Invariant: the instance holds the
// kernel engine alone, no Python reference.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engine/segment/engine_object.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"
#include "engine/segment/lexicon_image_object.h"
#include "engine/segment/unicode_classes.h"
#include "engine/segment/word_list_object.h"
#include "engine/tagger/tagger_type.h"
#include "kernel/common.h"
#include "kernel/file_bytes.h"
#include "kernel/segment/bmes_model.h"
#include "kernel/segment/engine.h"
#include "kernel/segment/lexicon_image.h"

namespace tessera::engine {
namespace {

using boundary::PyRef;
using segment::EngineError;
using segment::EngineStatus;

struct EngineObject {
  PyObject_HEAD
  segment::Engine* engine;  // owned
};

segment::Engine& engine_of(PyObject* self) {
  return *reinterpret_cast<EngineObject*>(self)->engine;
}

bool rules_of(PyObject* names, std::uint32_t* rules) {
  static const struct {
    const char* name;
    std::uint32_t bit;
  } kRules[] = {{"dashes", segment::kRuleDashes},     {"ellipses", segment::kRuleEllipses},
                {"box_dashes", segment::kRuleBoxDashes}, {"urls", segment::kRuleUrls},
                {"emails", segment::kRuleEmails},     {"times", segment::kRuleTimes},
                {"numerals", segment::kRuleNumerals}, {"digit_units", segment::kRuleDigitUnits},
                {"dates", segment::kRuleDates},       {"slash_dates", segment::kRuleSlashDates},
                {"code_names", segment::kRuleCodeNames},
                {"compound_units", segment::kRuleCompoundUnits}};
  PyRef sequence = PyRef::steal(PySequence_Fast(names, "rules must be a sequence of names"));
  if (!sequence) return false;
  *rules = 0;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
    PyObject* name = PySequence_Fast_GET_ITEM(sequence.get(), i);
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (text == nullptr) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "a rule is named by a str");
      return false;
    }
    bool known = false;
    for (const auto& rule : kRules) {
      if (std::strcmp(rule.name, text) == 0) {
        *rules |= rule.bit;
        known = true;
      }
    }
    if (!known) return boundary::raise_message(PyExc_ValueError, "unknown token rule: %s", text);
  }
  return true;
}

bool chars_of(PyObject* text, segment::HanCharSet* out) {
  if (!PyUnicode_Check(text)) {
    PyErr_SetString(PyExc_TypeError, "marks must be a str");
    return false;
  }
  const Py_ssize_t n = PyUnicode_GetLength(text);
  for (Py_ssize_t i = 0; i < n; ++i) out->insert(static_cast<char32_t>(PyUnicode_ReadChar(text, i)));
  return true;
}

bool double_of(PyObject* value, double* out) {
  if (value == Py_None) {
    *out = kernel::kMinLogProb;
    return true;
  }
  *out = PyFloat_AsDouble(value);
  return !(*out == -1.0 && PyErr_Occurred());
}

// The trained model's tables (see the top of this file).
bool tables_of(PyObject* model, segment::BmesTables* tables) {
  PyObject *start, *trans, *chars, *emit;
  if (!PyArg_ParseTuple(model, "OOUO", &start, &trans, &chars, &emit)) return false;
  PyRef start_seq = PyRef::steal(PySequence_Fast(start, "start: 4 values"));
  PyRef trans_seq = PyRef::steal(PySequence_Fast(trans, "trans: 4 rows"));
  PyRef emit_seq = PyRef::steal(PySequence_Fast(emit, "emit: 4 rows"));
  if (!start_seq || !trans_seq || !emit_seq) return false;
  if (PySequence_Fast_GET_SIZE(start_seq.get()) != 4 ||
      PySequence_Fast_GET_SIZE(trans_seq.get()) != 4 ||
      PySequence_Fast_GET_SIZE(emit_seq.get()) != 4) {
    PyErr_SetString(PyExc_ValueError, "a model has 4 states");
    return false;
  }
  const Py_ssize_t n = PyUnicode_GetLength(chars);
  for (Py_ssize_t i = 0; i < n; ++i) tables->chars.push_back(static_cast<char32_t>(PyUnicode_ReadChar(chars, i)));
  for (Py_ssize_t s = 0; s < 4; ++s) {
    if (!double_of(PySequence_Fast_GET_ITEM(start_seq.get(), s), &tables->start[s])) return false;
    PyRef row = PyRef::steal(PySequence_Fast(PySequence_Fast_GET_ITEM(trans_seq.get(), s), "a row"));
    PyRef values = PyRef::steal(PySequence_Fast(PySequence_Fast_GET_ITEM(emit_seq.get(), s), "a row"));
    if (!row || !values) return false;
    if (PySequence_Fast_GET_SIZE(row.get()) != 4 || PySequence_Fast_GET_SIZE(values.get()) != n) {
      PyErr_SetString(PyExc_ValueError, "a model row has the wrong length");
      return false;
    }
    for (Py_ssize_t t = 0; t < 4; ++t) {
      if (!double_of(PySequence_Fast_GET_ITEM(row.get(), t), &tables->trans[s][t])) return false;
    }
    tables->emit[s].resize(static_cast<std::size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
      if (!double_of(PySequence_Fast_GET_ITEM(values.get(), k), &tables->emit[s][static_cast<std::size_t>(k)])) {
        return false;
      }
    }
  }
  return true;
}

// A list that is there, or the path to read it from.
struct ListSource {
  std::string path;
  std::shared_ptr<const segment::WordList> list;
};

// The list of `source`; false with a message.
bool read_source(const ListSource& source, const segment::CharClasses& classes,
                 std::shared_ptr<const segment::WordList>* out, std::string* message) {
  if (source.list) {
    *out = source.list;
    return true;
  }
  const std::string& path = source.path;
  std::string data;
  if (!kernel::read_file(path.c_str(), &data)) {
    *message = "cannot read dictionary " + path + ": " + std::strerror(errno);
    return false;
  }
  segment::WordListReport report;  // reported when the list was first read, if ever
  *out = std::make_shared<const segment::WordList>(
      segment::WordList::parse(data.data(), data.size(), false, classes, &report));
  return true;
}

// Reads both lists, makes the list of both scripts (the main list's words
// and counts, and the other's words that it lacks) and puts the user words
// on top; runs at most once, inside a call that has released the GIL.
segment::Engine::AlternateLoader alternate_loader(
    ListSource alternate, ListSource base,
    std::vector<std::shared_ptr<const segment::WordList>> users,
    std::shared_ptr<const segment::CharClasses> classes) {
  return [alternate = std::move(alternate), base = std::move(base), users = std::move(users),
          classes = std::move(classes)](segment::Lexicon* out, std::string* message) {
    std::shared_ptr<const segment::WordList> other, main;
    if (!read_source(alternate, *classes, &other, message) ||
        !read_source(base, *classes, &main, message)) {
      return false;
    }
    if (users.empty()) return segment::Lexicon::build_both(*main, other.get(), out);
    // The user words go on top of both lists together, so that a word given
    // without a count is kept whole against the words of both.
    segment::WordList both = *other;
    other.reset();
    for (const segment::WordList::Entry& entry : main->entries()) {
      both.set(main->word(entry), entry.count, entry.has_count);
    }
    main.reset();
    std::vector<const segment::WordList*> lists;
    for (const auto& user : users) lists.push_back(user.get());
    return segment::Lexicon::build(both.with_user_words(lists), out);
  };
}

// The lexicon of both lists from the image, or by `fallback` when the image's
// does not hold (or the other list is no longer the one it was made from).
segment::Engine::AlternateLoader image_alternate_loader(
    std::shared_ptr<const segment::LexiconImage> image, segment::Engine::AlternateLoader fallback) {
  return [image = std::move(image), fallback = std::move(fallback)](segment::Lexicon* out,
                                                                   std::string* message) {
    if (image->read_both(out) == segment::ImageStatus::kOk) return true;
    return fallback(out, message);
  };
}

// The main lexicon, and with `hmm` the estimated model, from the image, or
// from its list, read and built as without an image, when a part of the
// image does not hold; false with a message, or out of memory.
bool build_from_image(const segment::LexiconImage& image, bool hmm,
                      const segment::CharClasses& classes, segment::Engine::Parts* parts,
                      std::string* message) {
  segment::Lexicon lexicon;
  segment::BmesTables tables;
  if (image.read_main(&lexicon) == segment::ImageStatus::kOk &&
      (!hmm || image.read_bmes(&tables) == segment::ImageStatus::kOk)) {
    parts->main = std::move(lexicon);
    if (hmm) parts->model = build_bmes_model(tables);
    return !hmm || parts->model != nullptr;
  }
  std::shared_ptr<const segment::WordList> list;
  if (!read_source(ListSource{image.main_list(), nullptr}, classes, &list, message)) return false;
  if (!segment::Lexicon::build(*list, &parts->main)) return false;
  if (hmm) parts->model = build_bmes_model(segment::estimate_bmes(*list));
  return !hmm || parts->model != nullptr;
}

// The source of a list argument: a path (str or bytes) or a WordList.
bool source_of(PyObject* object, ListSource* out) {
  if (!PyUnicode_Check(object) && !PyBytes_Check(object)) {
    out->list = word_list_of(object);
    return static_cast<bool>(out->list);
  }
  const PyRef encoded = boundary::file_system_path(object);
  if (!encoded) return false;
  out->path.assign(PyBytes_AS_STRING(encoded.get()),
                   static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  return true;
}

PyObject* engine_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary::guarded([&]() -> PyObject* {
    static const char* keywords[] = {"main", "rules", "hmm", "alternate", "users", "marks",
                                     "base", "model", "tagger", "background", nullptr};
    PyObject *main_object, *rule_names, *alternate = Py_None, *users = Py_None,
                                        *marks = Py_None, *base = Py_None, *model = Py_None,
                                        *tagger = Py_None;
    int hmm = 0;
    int background = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|pOOOOOOp", const_cast<char**>(keywords),
                                     &main_object, &rule_names, &hmm, &alternate, &users,
                                     &marks, &base, &model, &tagger, &background)) {
      return nullptr;
    }
    if (tagger != Py_None && (alternate != Py_None || hmm != 0 || model != Py_None)) {
      PyErr_SetString(PyExc_ValueError,
                      "a tagger cuts every Han run: no alternate, hmm or model with it");
      return nullptr;
    }
    const auto image = lexicon_image_of(main_object);
    std::shared_ptr<const segment::WordList> main;
    if (!image) {
      main = word_list_of(main_object);
      if (!main) return nullptr;
    }
    segment::Engine::Parts parts;
    parts.classes = unicode_classes();
    if (!rules_of(rule_names, &parts.rules)) return nullptr;
    std::vector<std::shared_ptr<const segment::WordList>> user_lists;
    if (users != Py_None) {
      PyRef sequence = PyRef::steal(PySequence_Fast(users, "users must be a sequence of WordList"));
      if (!sequence) return nullptr;
      for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        auto list = word_list_of(PySequence_Fast_GET_ITEM(sequence.get(), i));
        if (!list) return nullptr;
        user_lists.push_back(std::move(list));
      }
    }
    if (image && !user_lists.empty()) {
      PyErr_SetString(PyExc_ValueError, "a lexicon image holds no user words: give its list");
      return nullptr;
    }
    ListSource alternate_source, base_source;
    if (alternate != Py_None && !source_of(alternate, &alternate_source)) return nullptr;
    if (base == Py_None && image) {
      base_source.path = image->main_list();
    } else if (base == Py_None) {
      base_source.list = main;
    } else if (!source_of(base, &base_source)) {
      return nullptr;
    }
    if (marks != Py_None && !chars_of(marks, &parts.marks)) return nullptr;
    if (tagger != Py_None) {
      parts.tagger = bound_tagger_of(tagger, "tagger");
      if (!parts.tagger) return nullptr;
    }
    std::unique_ptr<segment::BmesTables> trained;
    if (model != Py_None) {
      trained = std::make_unique<segment::BmesTables>();
      if (!tables_of(model, trained.get())) return nullptr;
    }

    bool built = false;
    std::string message;
    std::unique_ptr<segment::Engine> engine;
    Py_BEGIN_ALLOW_THREADS
    try {
      const bool has_alternate = alternate != Py_None;
      // The image's lexicon of both is that of its own two lists: any other
      // alternate or base is built from what was given.
      const bool image_both = image && base == Py_None && !alternate_source.list &&
                              alternate_source.path == image->other_list();
      if (has_alternate) {
        parts.alternate = alternate_loader(std::move(alternate_source), std::move(base_source),
                                           user_lists, parts.classes);
        if (image_both) {
          parts.alternate = image_alternate_loader(image, std::move(parts.alternate));
        }
      }
      if (has_alternate && background != 0) {
        // Built beside the main list, on a thread of its own, and handed
        // over when a run first needs it (the future waits for it then).
        struct Early {
          segment::Lexicon lexicon;
          std::string message;
          std::future<bool> done;
        };
        auto early = std::make_shared<Early>();
        const segment::Engine::AlternateLoader load = parts.alternate;
        try {
          early->done = std::async(std::launch::async, [early_raw = early.get(), load] {
            return load(&early_raw->lexicon, &early_raw->message);
          });
        } catch (const std::system_error&) {
          early.reset();  // no thread to be had: built when first needed, as without it
        }
        if (early) parts.alternate = [early](segment::Lexicon* out, std::string* message) {
          if (!early->done.get()) {
            *message = early->message;
            return false;
          }
          *out = std::move(early->lexicon);
          return true;
        };
      }
      const bool estimate = hmm != 0 && !trained;
      if (image) {
        built = build_from_image(*image, estimate, *parts.classes, &parts, &message);
      } else {
        built = segment::Lexicon::build(*main, &parts.main);
      }
      if (built) {
        std::vector<const segment::WordList*> lists;
        for (const auto& user : user_lists) lists.push_back(user.get());
        built = segment::TokenWords::build(lists, *parts.classes, parts.rules, &parts.token_words);
      }
      if (built && (trained || (estimate && !image))) {
        parts.model = build_bmes_model(trained ? *trained : segment::estimate_bmes(*main));
        built = parts.model != nullptr;
      }
      if (built) engine = std::make_unique<segment::Engine>(std::move(parts));
    } catch (const std::bad_alloc&) {
      built = false;
    }
    Py_END_ALLOW_THREADS
    if (!message.empty()) {
      PyErr_SetString(PyExc_OSError, message.c_str());
      return nullptr;
    }
    if (!built || !engine) return boundary::fail_out_of_memory();
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return boundary::fail_from_interpreter();
    reinterpret_cast<EngineObject*>(self)->engine = engine.release();
    return self;
  });
}

void engine_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<EngineObject*>(self)->engine;
  type->tp_free(self);
  Py_DECREF(type);
}

// The exception of a failed call.
PyObject* raise_status(EngineStatus status, const EngineError& error) {
  switch (status) {
    case EngineStatus::kNotUtf8: {
      char reason[64];
      std::snprintf(reason, sizeof reason, "byte 0x%02x is not UTF-8", error.byte);
      PyObject* value = Py_BuildValue("(ns)", static_cast<Py_ssize_t>(error.offset), reason);
      if (value != nullptr) {
        PyErr_SetObject(PyExc_ValueError, value);
        Py_DECREF(value);
      }
      return nullptr;
    }
    case EngineStatus::kNulByte: {
      PyObject* value = Py_BuildValue("(ns)", static_cast<Py_ssize_t>(error.offset),
                                      "NUL byte (binary or UTF-16 data?)");
      if (value != nullptr) {
        PyErr_SetObject(PyExc_ValueError, value);
        Py_DECREF(value);
      }
      return nullptr;
    }
    case EngineStatus::kAlternateFailed:
      PyErr_SetString(PyExc_OSError, error.message.c_str());
      return nullptr;
    default:
      return boundary::fail_out_of_memory();
  }
}

// segment(data, format, first_line=1, column=0, continues=False) -> bytes
PyObject* engine_segment(PyObject* self, PyObject* args, PyObject* kwargs) {
  return boundary::guarded([&]() -> PyObject* {
    static const char* keywords[] = {"data", "format", "first_line", "column", "continues", nullptr};
    PyObject* data;
    const char* format_name = "text";
    long long first_line = 1;
    Py_ssize_t column = 0;
    int continues = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|sLnp", const_cast<char**>(keywords), &data,
                                     &format_name, &first_line, &column, &continues)) {
      return nullptr;
    }
    segment::Format format;
    if (std::strcmp(format_name, "text") == 0) {
      format = segment::Format::kText;
    } else if (std::strcmp(format_name, "tsv") == 0) {
      format = segment::Format::kTsv;
    } else if (std::strcmp(format_name, "jsonl") == 0) {
      format = segment::Format::kJsonl;
    } else {
      return boundary::raise_message(PyExc_ValueError, "unknown format: %s", format_name)
                 ? nullptr
                 : nullptr;
    }
    // Bytes and str cannot change under the call; anything else is copied first.
    PyRef held = PyRef::borrow(data);
    const char* bytes;
    Py_ssize_t size;
    if (PyUnicode_Check(data)) {
      bytes = PyUnicode_AsUTF8AndSize(data, &size);
      if (bytes == nullptr) return nullptr;
    } else {
      if (!PyBytes_CheckExact(data)) {
        held = PyRef::steal(PyBytes_FromObject(data));
        if (!held) return nullptr;
      }
      bytes = PyBytes_AS_STRING(held.get());
      size = PyBytes_GET_SIZE(held.get());
    }
    segment::ChunkPlace place;
    place.first_line = first_line;
    place.column = column < 0 ? 0 : static_cast<std::size_t>(column);
    place.continues = continues != 0;
    std::string out;
    EngineError error;
    EngineStatus status;
    const segment::Engine& engine = engine_of(self);
    Py_BEGIN_ALLOW_THREADS
    status = engine.segment_chunk(bytes, static_cast<std::size_t>(size), format, place, &out, &error);
    Py_END_ALLOW_THREADS
    if (status != EngineStatus::kOk) return raise_status(status, error);
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
  });
}

// The words of one line as (start, end) code point spans.
bool spans_of(PyObject* self, PyObject* line, std::vector<char32_t>* text,
              std::vector<segment::WordSpan>* words) {
  if (!PyUnicode_Check(line)) {
    PyErr_SetString(PyExc_TypeError, "the line must be str");
    return false;
  }
  const Py_ssize_t n = PyUnicode_GetLength(line);
  text->resize(static_cast<std::size_t>(n));
  if (n > 0 && PyUnicode_AsUCS4(line, reinterpret_cast<Py_UCS4*>(text->data()), n, 0) == nullptr) {
    return false;
  }
  for (char32_t c : *text) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      PyErr_SetString(PyExc_ValueError, "the line holds a lone surrogate");
      return false;
    }
  }
  EngineError error;
  EngineStatus status;
  const segment::Engine& engine = engine_of(self);
  Py_BEGIN_ALLOW_THREADS
  status = engine.line_words(text->data(), text->size(), words, &error);
  Py_END_ALLOW_THREADS
  if (status != EngineStatus::kOk) {
    raise_status(status, error);
    return false;
  }
  return true;
}

// The words of `line` as a new list: each word alone, or with `spans` as a
// (word, start, end) tuple; tokenize and words differ in nothing else.
PyObject* line_word_list(PyObject* self, PyObject* line, bool spans) {
  return boundary::guarded([&]() -> PyObject* {
    std::vector<char32_t> text;
    std::vector<segment::WordSpan> words;
    if (!spans_of(self, line, &text, &words)) return nullptr;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(words.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const auto start = static_cast<Py_ssize_t>(words[i].start);
      const auto end = static_cast<Py_ssize_t>(words[i].end);
      PyObject* item = PyUnicode_Substring(line, start, end);
      // "N" steals the word, and fails cleanly when the word is null.
      if (spans) item = Py_BuildValue("(Nnn)", item, start, end);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  });
}

// tokenize(line) -> [(word, start, end)]
PyObject* engine_tokenize(PyObject* self, PyObject* line) { return line_word_list(self, line, true); }

// words(line) -> [word]
PyObject* engine_words(PyObject* self, PyObject* line) { return line_word_list(self, line, false); }

// prepare(wait=True): builds now what is otherwise built when first needed
// (the other script's lexicon), so that processes forked afterwards share
// it; with wait false, on a thread of its own, for worker threads.
PyObject* engine_prepare(PyObject* self, PyObject* args, PyObject* kwargs) {
  return boundary::guarded([&]() -> PyObject* {
    static const char* keywords[] = {"wait", nullptr};
    int wait = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p", const_cast<char**>(keywords), &wait)) {
      return nullptr;
    }
    const segment::Engine& engine = engine_of(self);
    if (!engine.has_alternate()) Py_RETURN_NONE;
    if (!wait) {
      engine.prepare_in_background();
      Py_RETURN_NONE;
    }
    EngineError error;
    const segment::Lexicon* built;
    Py_BEGIN_ALLOW_THREADS
    built = engine.alternate(&error);
    Py_END_ALLOW_THREADS
    if (built == nullptr) return raise_status(EngineStatus::kAlternateFailed, error);
    Py_RETURN_NONE;
  });
}

PyObject* engine_has_alternate(PyObject* self, void*) {
  return PyBool_FromLong(engine_of(self).has_alternate());
}

PyMethodDef engine_methods[] = {
    {"segment", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(engine_segment)),
     METH_VARARGS | METH_KEYWORDS,
     "segment($self, /, data, format='text', first_line=1, column=0, continues=False)\n--\n\n"
     "The output bytes of a chunk of whole lines in `format`."},
    {"tokenize", engine_tokenize, METH_O, "tokenize($self, line, /)\n--\n\n[(word, start, end)] of the words of one line."},
    {"words", engine_words, METH_O, "words($self, line, /)\n--\n\nThe words of one line."},
    {"prepare", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(engine_prepare)),
     METH_VARARGS | METH_KEYWORDS,
     "prepare($self, /, wait=True)\n--\n\n"
     "Build now what is otherwise built when first needed (the list of both scripts); with "
     "wait false, on a thread of its own."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef engine_getset[] = {
    {"has_alternate", engine_has_alternate, nullptr, "Whether the other script's list serves too.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot engine_slots[] = {
    {Py_tp_doc, const_cast<char*>("Engine(main, rules, hmm=False, alternate=None, users=None, "
                                  "marks=None, base=None, model=None, tagger=None, "
                                  "background=False): a segmenting engine.")},
    {Py_tp_new, reinterpret_cast<void*>(engine_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(engine_dealloc)},
    {Py_tp_methods, engine_methods},
    {Py_tp_getset, engine_getset},
    {0, nullptr},
};

PyType_Spec engine_spec = {
    "tessera_segment._engine.Engine",
    static_cast<int>(sizeof(EngineObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    engine_slots,
};

}  // namespace

PyObject* engine_class() {
  // Filled while the module is made, under its fill lock (single_phase_module.h).
  static PyObject* cell = nullptr;
  if (cell == nullptr) cell = PyType_FromSpec(&engine_spec);
  return cell;
}

}  // namespace tessera::engine
