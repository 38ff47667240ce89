// LexiconImage(image, main_list, other_list): opens the lexicon image of the
// list `main_list` (made with `other_list`, the other script's) and checks it
// against them, with the GIL released. Any image that does not hold raises
// ValueError, and one that cannot be read OSError, naming the image: the
// package then reads the list as it would without one.
//
// Invariants: an instance's image is immutable and shared (shared_ptr) with
// the engines made of it; the instance holds no Python reference.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engine/segment/lexicon_image_object.h"

#include <cerrno>
#include <string>
#include <utility>

#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"

namespace tessera::engine {
namespace {

using boundary::PyRef;
using segment::ImageStatus;
using segment::LexiconImage;

struct LexiconImageObject {
  PyObject_HEAD
  std::shared_ptr<const LexiconImage>* image;  // owned
};

LexiconImageObject* as_object(PyObject* self) { return reinterpret_cast<LexiconImageObject*>(self); }

std::string path_of(PyObject* encoded) {
  return std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
}

PyObject* lexicon_image_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary::guarded([&]() -> PyObject* {
    static const char* keywords[] = {"image", "main_list", "other_list", nullptr};
    PyObject *image_object = nullptr, *main_object = nullptr, *other_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO", const_cast<char**>(keywords),
                                     &image_object, &main_object, &other_object)) {
      return nullptr;
    }
    const PyRef image_path = boundary::file_system_path(image_object);
    if (!image_path) return nullptr;
    const PyRef main_path = boundary::file_system_path(main_object);
    if (!main_path) return nullptr;
    const PyRef other_path = boundary::file_system_path(other_object);
    if (!other_path) return nullptr;
    const std::string path = path_of(image_path.get());
    const std::string main_list = path_of(main_path.get());
    const std::string other_list = path_of(other_path.get());
    auto image = std::make_shared<LexiconImage>();
    ImageStatus status;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS
    status = LexiconImage::open(path, main_list, other_list, image.get());
    error = errno;
    Py_END_ALLOW_THREADS
    if (status == ImageStatus::kOutOfMemory) return boundary::fail_out_of_memory();
    if (status == ImageStatus::kUnreadable) {
      errno = error;
      return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, image_path.get());
    }
    if (status != ImageStatus::kOk) {
      boundary::raise_message(PyExc_ValueError, "%s: %s", path.c_str(),
                              segment::image_status_text(status));
      return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return boundary::fail_from_interpreter();
    as_object(self)->image = new std::shared_ptr<const LexiconImage>(std::move(image));
    return self;
  });
}

void lexicon_image_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete as_object(self)->image;
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* lexicon_image_has_counts(PyObject* self, void*) {
  return PyBool_FromLong((*as_object(self)->image)->has_counts());
}

PyObject* lexicon_image_has_positive(PyObject* self, void*) {
  return PyBool_FromLong((*as_object(self)->image)->has_positive());
}

PyGetSetDef lexicon_image_getset[] = {
    {"has_counts", lexicon_image_has_counts, nullptr, "Whether the list's counts tell words apart.",
     nullptr},
    {"has_positive", lexicon_image_has_positive, nullptr, "Whether a word has a positive count.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot lexicon_image_slots[] = {
    {Py_tp_doc, const_cast<char*>("LexiconImage(image, main_list, other_list): the compiled form "
                                  "of a bundled word list, checked against its lists.")},
    {Py_tp_new, reinterpret_cast<void*>(lexicon_image_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(lexicon_image_dealloc)},
    {Py_tp_getset, lexicon_image_getset},
    {0, nullptr},
};

PyType_Spec lexicon_image_spec = {
    "tessera_segment._engine.LexiconImage",
    static_cast<int>(sizeof(LexiconImageObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    lexicon_image_slots,
};

}  // namespace

PyObject* lexicon_image_class() {
  // Filled while the module is made, under its fill lock (single_phase_module.h).
  static PyObject* cell = nullptr;
  if (cell == nullptr) cell = PyType_FromSpec(&lexicon_image_spec);
  return cell;
}

std::shared_ptr<const segment::LexiconImage> lexicon_image_of(PyObject* object) {
  PyObject* type = lexicon_image_class();
  if (type == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type))) return nullptr;
  return *as_object(object)->image;
}

}  // namespace tessera::engine
