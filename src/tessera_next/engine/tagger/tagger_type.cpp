// Tagger: construction from a model and word lists, route() and tags().
#include "engine/tagger/tagger_type.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "boundary/binding.h"
#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"
#include "boundary/text_list.h"
#include "boundary/text_signature.h"
#include "engine/segment/lexicon_image_object.h"
#include "engine/tagger/model_type.h"
#include "kernel/segment/lexicon.h"
#include "kernel/segment/lexicon_image.h"
#include "kernel/tagger/bound_tagger.h"

namespace tessera::engine {
namespace {

using boundary::Arguments;
using boundary::CodePoints;
using boundary::PyRef;

// Below this many characters, decoding takes less time than giving up and
// taking back the GIL would.
constexpr std::size_t kReleaseLength = 2048;

// The order here fixes the argument indexes used in tagger_new: 0 is the model, 1 the lexicon and
// 2 the forced words. Changing one means changing the other.
constexpr const char* kNewParameters[] = {"model", "lexicon", "forced"};
constexpr auto kNewSignature = boundary::make_signature("__new__", "Tagger", kNewParameters);
constexpr const char kClassDocstring[] =
    "A TaggerModel with the words of its dictionary features (`lexicon`) and the words it "
    "always keeps whole (`forced`), both iterables of str; `lexicon` may instead be a "
    "LexiconImage, whose list's words then join the forced ones as the lexicon.";
constexpr auto kClassDoc =
    boundary::doc_string<boundary::doc_string_size(kNewSignature, kClassDocstring)>(
        kNewSignature, kClassDocstring);

// Shared by route, cut and tags, which take the same single argument at index 0.
constexpr const char* kTextParameters[] = {"sentence"};
constexpr auto kRouteSignature = boundary::make_signature("route", "Tagger", kTextParameters);
constexpr const char kRouteDocstring[] =
    "The words of a Han run as PrefixDict.get_dag_and_calc gives them: for each position, the "
    "last position of its word, and 0 after the end.";
constexpr auto kRouteDoc = boundary::doc_string<boundary::doc_string_size(kRouteSignature, kRouteDocstring)>(
    kRouteSignature, kRouteDocstring);
constexpr auto kCutSignature = boundary::make_signature("cut", "Tagger", kTextParameters);
constexpr const char kCutDocstring[] = "The words of a Han run, separated by single spaces.";
constexpr auto kCutDoc = boundary::doc_string<boundary::doc_string_size(kCutSignature, kCutDocstring)>(
    kCutSignature, kCutDocstring);
constexpr auto kTagsSignature = boundary::make_signature("tags", "Tagger", kTextParameters);
constexpr const char kTagsDocstring[] = "The B/M/E/S tag of each character of a Han run, as a str.";
constexpr auto kTagsDoc = boundary::doc_string<boundary::doc_string_size(kTagsSignature, kTagsDocstring)>(
    kTagsSignature, kTagsDocstring);

using Bound = tagger::BoundTagger;

// The inner pointer is allocated separately so that the struct stays a plain C layout for
// tp_alloc. It is set as the last step of tagger_new and read without a null test afterwards.
struct TaggerObject {
  PyObject_HEAD
  // Owned (the pointer); shared with the engines made with this tagger.
  std::shared_ptr<const Bound>* bound;
};

// Casts without a check; bound_tagger_of tests the type first for objects that come from outside.
TaggerObject* as_tagger(PyObject* self) noexcept { return reinterpret_cast<TaggerObject*>(self); }

PyObject* tagger_class_cell = nullptr;  // set once, under the module's fill lock

PyObject* tagger_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kNewSignature);
    if (!arguments.bind_tuple(args, kwargs)) return nullptr;
    // Built through a pointer that is not const and has one owner. It becomes shared and const
    // only once it is complete, so no other thread sees it half filled.
    auto bound = std::make_unique<Bound>();
    // Takes a share of the weights, so the tagger goes on working after the TaggerModel object is
    // gone.
    bound->model = tagger_model_of(arguments[0], "model");
    if (!bound->model) return nullptr;
    // An image's list is read from its trie, not as words: the lexicon of a
    // bundled list is ready in a few milliseconds.
    const std::shared_ptr<const segment::LexiconImage> image = lexicon_image_of(arguments[1]);
    // The words are copied out of their Python strings here, so that building the dictionaries
    // below needs neither the strings nor the GIL.
    std::vector<std::vector<char32_t>> lexicon_words, forced_words;
    // A null image means that the argument is to be read as an iterable of words. With an image
    // this vector stays empty and is not used.
    if (!image && !boundary::read_texts(arguments[1], &lexicon_words)) {
      boundary::apply_argument_error_rule("lexicon");
      return nullptr;
    }
    if (!boundary::read_texts(arguments[2], &forced_words)) {
      boundary::apply_argument_error_rule("forced");
      return nullptr;
    }
    bool built = false;
    segment::ImageStatus status = segment::ImageStatus::kOk;
    Py_BEGIN_ALLOW_THREADS
    if (image) {
      segment::Lexicon listed;
      // The trie is released from listed only if this status is kOk, since the condition below
      // stops at the first false part.
      status = image->read_main(&listed);
      built = status == segment::ImageStatus::kOk &&
              bound->lexicon.build(forced_words, std::move(listed).release_trie());
    } else {
      built = bound->lexicon.build(lexicon_words);
    }
    // The forced dictionary is skipped once the lexicon has failed, and one flag then reports
    // either failure.
    built = built && bound->forced.build(forced_words);
    Py_END_ALLOW_THREADS
    if (status != segment::ImageStatus::kOk && status != segment::ImageStatus::kOutOfMemory) {
      // The caller reads the list instead, as the engine does for a part of an image that
      // does not hold.
      boundary::raise_message(PyExc_ValueError, "the lexicon image of %s: %s",
                              image->main_list().c_str(), segment::image_status_text(status));
      return nullptr;
    }
    if (!built) return boundary::fail_out_of_memory();
    // Allocated before the Python object, because this step can throw. After the object exists
    // only release() is left, which cannot, so no instance is left with an unset pointer.
    auto holder = std::make_unique<std::shared_ptr<const Bound>>(std::move(bound));
    allocfunc allocate = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
    PyObject* self = allocate(type, 0);
    if (self == nullptr) return boundary::fail_from_interpreter();
    as_tagger(self)->bound = holder.release();
    return self;
  });
}

void tagger_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Drops this object's share; engines made with the tagger keep theirs and go on using it.
  delete as_tagger(self)->bound;
  type->tp_free(self);
  // The type pointer was read at the top because self is already freed here. The instance's
  // reference to its heap type goes last.
  Py_DECREF(type);
}

// The tags of `text` (held by the caller) into scratch.tags.
void decode(const Bound& bound, const CodePoints& text, tagger::DecodeScratch& scratch) {
  // Must come before data() is taken, as it prepares room for the whole text.
  scratch.text.reset(text.length);
  char32_t* units_out = scratch.text.data();
  // A Python str stores its characters in 1, 2 or 4 bytes. The visitor is compiled for the width
  // in use, and each unit is widened to the char32_t that the kernel reads.
  text.visit([&](const auto* units) {
    for (std::size_t i = 0; i < text.length; ++i) units_out[i] = static_cast<char32_t>(units[i]);
  });
  // The caller reads its result from these tags, one for each character, so scratch must outlive
  // that use.
  scratch.tags.reset(text.length);
  tagger::tag_text(*bound.model, bound.lexicon, &bound.forced, scratch.text.data(), text.length,
                   scratch, scratch.tags.data());
}

// decode, with the GIL released for a long text. Throws std::bad_alloc (with
// the GIL held again).
void decode_call(const Bound& bound, const CodePoints& text, tagger::DecodeScratch& scratch) {
  // A text of 2047 characters is decoded with the GIL held, one of 2048 without it.
  if (text.length < kReleaseLength) return decode(bound, text, scratch);
  bool out_of_memory = false;
  Py_BEGIN_ALLOW_THREADS
  try {
    decode(bound, text, scratch);
  } catch (const std::bad_alloc&) {
    // The exception may not leave the block, or the macro that takes the GIL back would be
    // skipped. It is noted here and thrown again afterwards.
    out_of_memory = true;
  }
  Py_END_ALLOW_THREADS
  if (out_of_memory) throw std::bad_alloc();
}

// Scans the tags for the ends of words and writes the end position into the slots of the whole
// word at once. With three characters where positions 1 and 2 may end a word, the list is [1, 1,
// 2, 0].
PyObject* tagger_route(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kRouteSignature);
    if (!arguments.bind(args, nargs, kwnames)) return nullptr;
    CodePoints text;  // borrowed from the sentence, which the caller holds
    if (!arguments.code_points(0, &text)) return nullptr;
    // Local to the call, so threads using the same tagger share only its const data.
    tagger::DecodeScratch scratch;
    decode_call(**as_tagger(self)->bound, text, scratch);
    const tagger::Tag* tags = scratch.tags.data();
    const std::size_t n = text.length;
    // One slot more than there are characters, for the closing 0. An empty sentence gives [0].
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n + 1)));
    if (!list) return boundary::fail_from_interpreter();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // A word's slots stay empty until its end is met, so the loop counts on the last tag being
      // one that may end a word.
      if (!tagger::may_end(tags[i])) continue;
      PyObject* end = PyLong_FromSize_t(i);
      if (end == nullptr) return boundary::fail_from_interpreter();
      for (std::size_t k = start; k <= i; ++k) {
        // PyList_SET_ITEM steals a reference. The new int brings one, which pays for the first
        // slot; a word of three characters needs two more.
        if (k > start) Py_INCREF(end);
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), end);
      }
      start = i + 1;
    }
    PyObject* zero = PyLong_FromLong(0);
    if (zero == nullptr) return boundary::fail_from_interpreter();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(n), zero);
    return list.release();
  });
}

// Works in two passes over the tags: the first counts the spaces so that the string can be made at
// its exact length, the second copies characters and puts the spaces in. Both must use the same
// test, or the length would not match what is written.
PyObject* tagger_cut(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kCutSignature);
    if (!arguments.bind(args, nargs, kwnames)) return nullptr;
    PyObject* sentence = arguments[0];  // borrowed from the arguments
    CodePoints text;  // borrowed from the sentence, which the caller holds
    if (!arguments.code_points(0, &text)) return nullptr;
    tagger::DecodeScratch scratch;
    decode_call(**as_tagger(self)->bound, text, scratch);
    std::size_t spaces = 0;
    // The last character is left out, so no space follows the final word. Writing i + 1 < length
    // also handles an empty text, where length - 1 would wrap around. Five characters with word
    // ends at 1, 2 and 4 give two spaces and a result of seven.
    for (std::size_t i = 0; i + 1 < text.length; ++i) spaces += tagger::may_end(scratch.tags[i]);
    // Only an exact str is returned as it is. An instance of a subclass goes on to the copy below,
    // so the result is a plain str either way.
    if (spaces == 0 && PyUnicode_CheckExact(sentence)) {  // one word (or none): the run itself
      Py_INCREF(sentence);
      return sentence;
    }
    // A space fits in the narrowest storage, so the sentence's own maximum is enough for the
    // result too.
    PyRef result = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(text.length + spaces),
                                              PyUnicode_MAX_CHAR_VALUE(sentence)));
    if (!result) return boundary::fail_from_interpreter();
    const int kind = PyUnicode_KIND(result.get());
    void* out = PyUnicode_DATA(result.get());
    Py_ssize_t at = 0;
    for (std::size_t i = 0; i < text.length; ++i) {
      PyUnicode_WRITE(kind, out, at++, text.at(i));
      // Repeats the condition of the counting loop, including its exclusion of the last character.
      if (i + 1 < text.length && tagger::may_end(scratch.tags[i])) PyUnicode_WRITE(kind, out, at++, ' ');
    }
    return result.release();
  });
}

PyObject* tagger_tags(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kTagsSignature);
    if (!arguments.bind(args, nargs, kwnames)) return nullptr;
    CodePoints text;  // borrowed from the sentence, which the caller holds
    if (!arguments.code_points(0, &text)) return nullptr;
    tagger::DecodeScratch scratch;
    decode_call(**as_tagger(self)->bound, text, scratch);
    // A maximum of 127 makes an ASCII string with one byte per character, which is what allows the
    // letters to be written through a char pointer below. It also requires the letters to be
    // ASCII.
    PyRef result = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(text.length), 127));
    if (!result) return boundary::fail_from_interpreter();
    auto* letters = static_cast<char*>(PyUnicode_DATA(result.get()));
    for (std::size_t i = 0; i < text.length; ++i) letters[i] = tagger::tag_letter(scratch.tags[i]);
    return result.release();
  });
}

PyObject* tagger_lexicon_size(PyObject* self, void*) {
  return PyLong_FromSize_t((*as_tagger(self)->bound)->lexicon.word_count());
}

// These functions take four arguments, as METH_FASTCALL with METH_KEYWORDS demands, so the casts
// to PyCFunction are right only together with these flags.
PyMethodDef tagger_methods[] = {
    {"route", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(tagger_route)),
     METH_FASTCALL | METH_KEYWORDS, kRouteDoc.text},
    {"cut", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(tagger_cut)),
     METH_FASTCALL | METH_KEYWORDS, kCutDoc.text},
    {"tags", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(tagger_tags)),
     METH_FASTCALL | METH_KEYWORDS, kTagsDoc.text},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef tagger_getset[] = {
    {"lexicon_size", tagger_lexicon_size, nullptr,
     "The number of words of two or more characters in its lexicon.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot tagger_slots[] = {
    {Py_tp_doc, const_cast<char*>(kClassDoc.text)},
    {Py_tp_new, reinterpret_cast<void*>(tagger_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(tagger_dealloc)},
    {Py_tp_methods, tagger_methods},
    {Py_tp_getset, tagger_getset},
    {0, nullptr},
};

// The class accepts no subclasses, as Py_TPFLAGS_BASETYPE is absent, and it holds no Python
// references that the garbage collector would have to follow.
PyType_Spec tagger_spec = {
    "tessera_segment._engine.Tagger",
    static_cast<int>(sizeof(TaggerObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    tagger_slots,
};

}  // namespace

// Gives C++ callers a share of the model and dictionaries, which stays valid after the Tagger
// object is freed. Null means that an exception is set, either from making the class or for a
// wrong type.
std::shared_ptr<const tagger::BoundTagger> bound_tagger_of(PyObject* object, const char* parameter) {
  PyObject* cls = tagger_class();
  if (cls == nullptr) return nullptr;
  if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(cls))) {
    boundary::raise_message(PyExc_TypeError, "argument '%s': '%s' object is not a Tagger",
                            parameter, Py_TYPE(object)->tp_name);
    return nullptr;
  }
  return *as_tagger(object)->bound;
}

// Creates the type on first use and keeps that reference for good, so callers must not release
// what they get. A failed attempt stores nothing and can be repeated.
PyObject* tagger_class() {
  if (tagger_class_cell != nullptr) return tagger_class_cell;
  PyObject* type = PyType_FromSpec(&tagger_spec);
  if (type == nullptr) return boundary::fail_from_interpreter();
  tagger_class_cell = type;
  return tagger_class_cell;
}

}  // namespace tessera::engine
