// WordList: reading a list file with the GIL released, the events of its
// lines as tuples, and the few questions the package asks of a list.
//
// Invariants: an instance's list is immutable and shared (shared_ptr), so a
// list given to an engine or merged into another is never copied; the
// instance holds no Python reference.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engine/segment/word_list_object.h"

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boundary/errors.h"
#include "boundary/py_ref.h"
#include "engine/segment/unicode_classes.h"
#include "kernel/file_bytes.h"
#include "kernel/segment/utf8.h"

namespace tessera::engine {
namespace {

using boundary::PyRef;
using segment::WordList;
using segment::WordListEvent;
using segment::WordListReport;

// Puts a kernel word list and the report of its parsing behind a Python class with no setters. The
// constructor, from_pairs and with_users each finish by handing a completed list to wrap, which
// alone allocates instances; the properties and methods then read the two pointers stored there.
// C++ code gets at the list through word_list_of, which returns a share that can outlive the
// Python object. File reading and merging run without the GIL, so those stretches work on C++ data
// kept alive by locals and touch no reference counts.
struct WordListObject {
  PyObject_HEAD
  std::shared_ptr<const WordList>* list;  // owned; null only while being made
  // Belongs to this instance alone, unlike the list, which may be shared with other instances.
  WordListReport* report;                 // owned
};

// Does no type check, so the caller must already know that self is a WordList. The slots get that
// from the interpreter, and word_list_of tests the type first.
WordListObject* as_object(PyObject* self) { return reinterpret_cast<WordListObject*>(self); }

// Takes both arguments by value so that callers can move them in. The class is looked up here
// because no caller passes a type. Null comes back with an exception set when the class or the
// object cannot be made.
PyObject* wrap(std::shared_ptr<const WordList> list, WordListReport report) {
  PyTypeObject* type = reinterpret_cast<PyTypeObject*>(word_list_class());
  if (type == nullptr) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return boundary::fail_from_interpreter();
  // tp_alloc gives zeroed memory and runs no C++ constructor, so both fields are plain pointers
  // filled by hand.
  as_object(self)->list = new std::shared_ptr<const WordList>(std::move(list));
  as_object(self)->report = new WordListReport(std::move(report));
  return self;
}

// The type argument can be ignored: the class lacks Py_TPFLAGS_BASETYPE, so Python code cannot
// subclass it and wrap makes the one possible type.
PyObject* word_list_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return boundary::guarded([&]() -> PyObject* {
    static const char* keywords[] = {"path", "user", nullptr};
    PyObject* path_object = nullptr;
    int user = 0;
    // The converter stores a new reference to a bytes object. It also supports cleanup, so when a
    // later argument fails to parse the interpreter releases that reference and returning at once
    // leaks nothing.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|p", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &path_object, &user)) {
      return nullptr;
    }
    PyRef path = PyRef::steal(path_object);
    // Fetched before the GIL is released because it can throw std::bad_alloc, which must not skip
    // the macro that takes the GIL back.
    const auto classes = unicode_classes();
    std::string data;
    bool read = false;
    int error = 0;
    WordListReport report;
    std::shared_ptr<const WordList> list;
    Py_BEGIN_ALLOW_THREADS
    try {
      read = kernel::read_file(PyBytes_AS_STRING(path.get()), &data);
      // Saved at once, since parsing or taking back the GIL may change errno. The value matters
      // only when the read failed.
      error = errno;
      if (read) {
        list = std::make_shared<const WordList>(
            WordList::parse(data.data(), data.size(), user != 0, *classes, &report));
      }
    } catch (const std::bad_alloc&) {
      // Running out of memory is not an OSError. Marking the file as read skips the errno branch
      // below, and the list, still null, then selects the out of memory error.
      read = true;
    }
    Py_END_ALLOW_THREADS
    if (!read) {
      // PyErr_SetFromErrnoWithFilenameObject reads the global errno, so the saved value is put
      // back just before the call.
      errno = error;
      return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.get());
    }
    // At this point a null list can only come from the bad_alloc handler, because a successful
    // read either makes the list or throws.
    if (!list) return boundary::fail_out_of_memory();
    return wrap(std::move(list), std::move(report));
  });
}

// WordList.from_pairs([(word, count or None), ...]): a user list given as
// words and counts; a count is capped to the signed 64-bit range.
PyObject* word_list_from_pairs(PyObject*, PyObject* pairs) {
  return boundary::guarded([&]() -> PyObject* {
    // A list or tuple is used as it is and another iterable is first gathered into a list, so the
    // index loop below works for both.
    PyRef sequence = PyRef::steal(PySequence_Fast(pairs, "from_pairs takes a sequence of pairs"));
    if (!sequence) return nullptr;
    WordList list;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyRef pair = PyRef::borrow(PySequence_Fast_GET_ITEM(sequence.get(), i));
      PyObject* word = nullptr;
      PyObject* count = nullptr;
      if (!PyArg_ParseTuple(pair.get(), "UO", &word, &count)) return nullptr;
      Py_ssize_t size = 0;
      // The bytes belong to the str object, which caches them, so they are copied into a
      // std::string for the list. A str with a lone surrogate has no UTF-8 form and fails here
      // with the exception already set.
      const char* data = PyUnicode_AsUTF8AndSize(word, &size);
      if (data == nullptr) return nullptr;
      // A word without a count is stored with has_count false; the 0 is only a filler. This keeps
      // it apart from a word given the count 0.
      if (count == Py_None) {
        list.set(std::string(data, static_cast<std::size_t>(size)), 0, false);
        continue;
      }
      int overflow = 0;
      long long value = PyLong_AsLongLongAndOverflow(count, &overflow);
      // -1 is both a real count and the error mark, so only a pending exception tells them apart.
      // An overflow also gives -1 but sets no exception, and goes on to the two lines below.
      if (value == -1 && PyErr_Occurred()) return nullptr;
      // For example, 2**70 sets overflow to 1 and is stored as kMaxCount, while -2**70 sets it to
      // -1 and is stored as INT64_MIN.
      if (overflow > 0) value = segment::kMaxCount;
      if (overflow < 0) value = INT64_MIN;
      list.set(std::string(data, static_cast<std::size_t>(size)), value, true);
    }
    // No lines were read, so the instance gets a fresh report.
    return wrap(std::make_shared<const WordList>(std::move(list)), WordListReport{});
  });
}

// Returns a new reference, or null with UnicodeDecodeError set if the bytes are not valid UTF-8.
// Callers must test for null before using the result.
PyObject* text_of(std::string_view utf8) {
  return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict");
}

// events: [(kind, line, detail)], detail being the byte (not_utf8), the line
// (empty_word, bad_count, empty_count, negative_count, spaced_or_bad_count),
// the word (spaced_word), (word, count digits) (count_too_large) or the word
// (sum_too_large).
PyObject* word_list_events(PyObject* self, void*) {
  return boundary::guarded([&]() -> PyObject* {
    const WordListReport& report = *as_object(self)->report;
    // Built anew on each access, so a caller may change the returned list without touching the
    // report.
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const WordListEvent& event : report.events) {
      PyRef item;
      switch (event.kind) {
        case WordListEvent::kNotUtf8:
          item = PyRef::steal(Py_BuildValue("(snI)", "not_utf8", static_cast<Py_ssize_t>(event.line),
                                            static_cast<unsigned>(event.byte)));
          break;
        case WordListEvent::kEmptyWord:
        case WordListEvent::kBadCount:
        case WordListEvent::kEmptyCount:
        case WordListEvent::kNegativeCount:
        case WordListEvent::kSpacedOrBadCount:
        case WordListEvent::kSpacedWord: {
          // The starting value serves kBadCount, which has no case of its own in the inner switch
          // and reaches its default. A new kind added to the outer group needs a case here too, or
          // it would be reported as bad_count.
          const char* kind = "bad_count";
          switch (event.kind) {
            case WordListEvent::kEmptyWord: kind = "empty_word"; break;
            case WordListEvent::kEmptyCount: kind = "empty_count"; break;
            case WordListEvent::kNegativeCount: kind = "negative_count"; break;
            case WordListEvent::kSpacedOrBadCount: kind = "spaced_or_bad_count"; break;
            case WordListEvent::kSpacedWord: kind = "spaced_word"; break;
            default: break;
          }
          PyRef text = PyRef::steal(
              text_of(event.kind == WordListEvent::kSpacedWord ? event.word : event.text));
          if (!text) return nullptr;
          // The O format takes its own reference to the text, so the PyRef can drop its own at the
          // end of the block.
          item = PyRef::steal(
              Py_BuildValue("(snO)", kind, static_cast<Py_ssize_t>(event.line), text.get()));
          break;
        }
        case WordListEvent::kCountTooLarge:
        case WordListEvent::kSumTooLarge: {
          PyRef word = PyRef::steal(text_of(event.word));
          if (!word) return nullptr;
          // The count is passed on as its digits in a str, not as an int. The word and the digits
          // form a nested pair, so the outer tuple has three items here as for the other kinds.
          item = event.kind == WordListEvent::kCountTooLarge
                     ? PyRef::steal(Py_BuildValue("(sn(Os))", "count_too_large",
                                                  static_cast<Py_ssize_t>(event.line), word.get(),
                                                  event.count.c_str()))
                     : PyRef::steal(Py_BuildValue("(snO)", "sum_too_large",
                                                  static_cast<Py_ssize_t>(event.line), word.get()));
          break;
        }
      }
      // PyList_Append adds its own reference, unlike PyList_SET_ITEM, so item still releases the
      // one it holds.
      if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* word_list_malformed(PyObject* self, void*) {
  return PyLong_FromSize_t(as_object(self)->report->malformed);
}
PyObject* word_list_has_positive(PyObject* self, void*) {
  return PyBool_FromLong((*as_object(self)->list)->has_positive());
}
PyObject* word_list_has_counts(PyObject* self, void*) {
  return boundary::guarded(
      [&]() -> PyObject* { return PyBool_FromLong((*as_object(self)->list)->has_counts()); });
}

// Fills the sq_length slot, so len() gives the number of entries. It also decides truth: a
// WordList with no entries is false in a Python condition.
Py_ssize_t word_list_length(PyObject* self) {
  return static_cast<Py_ssize_t>((*as_object(self)->list)->size());
}

// with_users(users): this list with the user lists on top, in order.
PyObject* word_list_with_users(PyObject* self, PyObject* users) {
  return boundary::guarded([&]() -> PyObject* {
    PyRef sequence = PyRef::steal(PySequence_Fast(users, "with_users takes a sequence of WordList"));
    if (!sequence) return nullptr;
    // The raw pointers in lists are what the kernel takes; held owns a share of the same lists, so
    // they stay alive while the GIL is released even if another thread drops the Python objects.
    std::vector<std::shared_ptr<const WordList>> held;
    std::vector<const WordList*> lists;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
      // An item of another type makes this null with TypeError set, and nothing has been merged by
      // then.
      auto list = word_list_of(PySequence_Fast_GET_ITEM(sequence.get(), i));
      if (!list) return nullptr;
      lists.push_back(list.get());
      held.push_back(std::move(list));
    }
    // A local share of this instance's list, used both for the merge and for the case with no user
    // lists.
    std::shared_ptr<const WordList> base = *as_object(self)->list;
    if (lists.empty()) return wrap(base, WordListReport{});  // shared, not copied
    std::shared_ptr<const WordList> merged;
    Py_BEGIN_ALLOW_THREADS
    try {
      merged = std::make_shared<const WordList>(base->with_user_words(lists));
    } catch (const std::bad_alloc&) {
    }
    // Reached after an exception as well, since the handler above swallows bad_alloc. The null
    // merged pointer then carries the failure to the next line.
    Py_END_ALLOW_THREADS
    if (!merged) return boundary::fail_out_of_memory();
    // The result starts with a fresh report: events and malformed lines of the lists that went
    // into it are not carried over.
    return wrap(std::move(merged), WordListReport{});
  });
}

// positive_words(): the words with a positive count, in list order.
PyObject* word_list_positive_words(PyObject* self, PyObject*) {
  return boundary::guarded([&]() -> PyObject* {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    const WordList& words = **as_object(self)->list;
    for (const WordList::Entry& entry : words.entries()) {
      // Words without a count are left out along with those whose count is zero or negative.
      if (!entry.has_count || entry.count <= 0) continue;
      PyRef word = PyRef::steal(text_of(words.word(entry)));
      if (!word || PyList_Append(list.get(), word.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

// items(): [(word, count or None)], in list order.
PyObject* word_list_items(PyObject* self, PyObject*) {
  return boundary::guarded([&]() -> PyObject* {
    const WordList& words = **as_object(self)->list;
    const auto& entries = words.entries();
    // Made at full length with empty slots, to be filled by index. An early return is still fine,
    // because freeing a list skips slots that are null.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(entries.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      PyRef word = PyRef::steal(text_of(words.word(entries[i])));
      if (!word) return nullptr;
      PyObject* item =
          entries[i].has_count
              ? Py_BuildValue("(OL)", word.get(), static_cast<long long>(entries[i].count))
              : Py_BuildValue("(OO)", word.get(), Py_None);
      if (item == nullptr) return nullptr;
      // Steals the reference to item, which is why item is a bare pointer and is not released
      // here.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  });
}

// Deleting the shared_ptr gives up one share only, so a list still used by an engine or another
// WordList lives on.
void word_list_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete as_object(self)->list;
  delete as_object(self)->report;
  type->tp_free(self);
  // An instance of a heap type holds a reference to its type. It is dropped last, from the pointer
  // read before the memory was freed.
  Py_DECREF(type);
}

// The part of a docstring before the -- line is the signature that inspect reads. from_pairs shows
// no $self because METH_STATIC passes it no instance.
PyMethodDef word_list_methods[] = {
    {"from_pairs", word_list_from_pairs, METH_O | METH_STATIC,
     "from_pairs(pairs, /)\n--\n\nA user list from (word, count or None) pairs."},
    {"with_users", word_list_with_users, METH_O,
     "with_users($self, users, /)\n--\n\n"
     "This list with the user lists on top, in order (a later one wins)."},
    {"positive_words", word_list_positive_words, METH_NOARGS,
     "positive_words($self, /)\n--\n\nThe words with a positive count, in list order."},
    {"items", word_list_items, METH_NOARGS, "items($self, /)\n--\n\n(word, count or None) pairs, in list order."},
    {nullptr, nullptr, 0, nullptr},
};

// The null second function in each entry means no setter, so assigning to these attributes raises
// AttributeError.
PyGetSetDef word_list_getset[] = {
    {"events", word_list_events, nullptr, "What the reader met on the list's lines.", nullptr},
    {"malformed", word_list_malformed, nullptr, "How many lines were skipped as malformed.",
     nullptr},
    {"has_positive", word_list_has_positive, nullptr, "Whether a word has a positive count.",
     nullptr},
    {"has_counts", word_list_has_counts, nullptr, "Whether the counts tell words apart.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot word_list_slots[] = {
    {Py_tp_doc, const_cast<char*>("WordList(path, user=False): a word list file, read natively.")},
    {Py_tp_new, reinterpret_cast<void*>(word_list_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(word_list_dealloc)},
    {Py_tp_methods, word_list_methods},
    {Py_tp_getset, word_list_getset},
    {Py_sq_length, reinterpret_cast<void*>(word_list_length)},
    {0, nullptr},
};

// The text before the last dot becomes the class's __module__. There is no garbage collection
// flag, which fits an instance that holds no Python references.
PyType_Spec word_list_spec = {
    "tessera_segment._engine.WordList",
    static_cast<int>(sizeof(WordListObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    word_list_slots,
};

}  // namespace

PyObject* word_list_class() {
  // Filled while the module is made, under its fill lock (single_phase_module.h).
  static PyObject* cell = nullptr;
  // A failure leaves the cell null with the exception set, so a later call tries again. After a
  // success the reference is kept and callers only borrow it.
  if (cell == nullptr) cell = PyType_FromSpec(&word_list_spec);
  return cell;
}

std::shared_ptr<const WordList> word_list_of(PyObject* object) {
  PyObject* type = word_list_class();
  if (type == nullptr) return nullptr;
  if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type))) {
    PyErr_SetString(PyExc_TypeError, "expected a tessera_segment._engine.WordList");
    return nullptr;
  }
  // Copies the shared_ptr, not the words, so the caller's share stays valid after the Python
  // object is gone.
  return *as_object(object)->list;
}

}  // namespace tessera::engine
