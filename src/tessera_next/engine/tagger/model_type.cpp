// TaggerModel: reading a model file (with the GIL released), save(), and
// the read-only attributes.
#include "engine/tagger/model_type.h"

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "boundary/binding.h"
#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/py_ref.h"
#include "boundary/text_signature.h"
#include "kernel/tagger/model_file.h"

namespace tessera::engine {
namespace {

using boundary::Arguments;
using boundary::PyRef;

// Holds a trained model's weights in a Python object that shares them by shared_ptr and never
// changes them. An object comes either from model_new, which reads a file, or from
// wrap_tagger_model, which takes weights already in memory and also serves with_note. Both
// construct the pointer in the object's raw storage, and model_dealloc destroys it by hand.
// Reading and writing files happen without the GIL and report through a status and a saved errno,
// which raise_file_error turns into an exception once the GIL is held again.
constexpr const char* kNewParameters[] = {"path"};
constexpr auto kNewSignature = boundary::make_signature("__new__", "TaggerModel", kNewParameters);
constexpr const char kClassDocstring[] =
    "The weights of a trained character tagger, read from the model file at `path`.";
// Joined at compile time into static storage. The size is a template argument, so the signature
// and docstring must both be constant expressions.
constexpr auto kClassDoc =
    boundary::doc_string<boundary::doc_string_size(kNewSignature, kClassDocstring)>(
        kNewSignature, kClassDocstring);

constexpr const char* kSaveParameters[] = {"path"};
constexpr auto kSaveSignature = boundary::make_signature("save", "TaggerModel", kSaveParameters);
constexpr const char kSaveDocstring[] = "Write the model file `path` (made or replaced).";
// The method table keeps a pointer to this text without copying it, so it has to last as long as
// the class does.
constexpr auto kSaveDoc = boundary::doc_string<boundary::doc_string_size(kSaveSignature, kSaveDocstring)>(
    kSaveSignature, kSaveDocstring);

// The interpreter allocates this struct as zeroed bytes and runs no constructor. The shared_ptr
// therefore lives in aligned raw storage, and whoever allocates an object must construct the
// pointer before anything else can see it.
struct ModelObject {
  PyObject_HEAD
  alignas(std::shared_ptr<const tagger::TaggerModel>) unsigned char storage[sizeof(
      std::shared_ptr<const tagger::TaggerModel>)];

  // Valid only between the placement new and model_dealloc. std::launder is needed because the
  // shared_ptr was created inside an array of bytes.
  std::shared_ptr<const tagger::TaggerModel>& model() noexcept {
    return *std::launder(reinterpret_cast<std::shared_ptr<const tagger::TaggerModel>*>(storage));
  }
};

// An unchecked cast; tagger_model_of tests the type before using it.
ModelObject* as_model(PyObject* self) noexcept { return reinterpret_cast<ModelObject*>(self); }

PyObject* model_class_cell = nullptr;  // set once, under the module's fill lock

// OSError from errno for the I/O statuses, ValueError "{path}: {what}" for the others.
void raise_file_error(tagger::ModelFileStatus status, int error, PyObject* path) {
  using tagger::ModelFileStatus;
  // Tested first because running out of memory is neither an I/O error nor a fault in the file's
  // contents, and its errno is not used.
  if (status == ModelFileStatus::kOutOfMemory) {
    boundary::fail_out_of_memory();
  } else if (status == ModelFileStatus::kCannotOpen || status == ModelFileStatus::kCannotRead ||
             status == ModelFileStatus::kCannotWrite) {
    // Put back because work done since the failure, such as taking back the GIL, may have changed
    // errno, from which the exception is built.
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
  } else {
    boundary::raise_message(PyExc_ValueError, "%S: %s", path, tagger::describe(status));
  }
}

// The weights are read before the Python object is allocated. A failed read thus leaves no object
// whose storage model_dealloc would try to destroy.
PyObject* model_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kNewSignature);
    if (!arguments.bind_tuple(args, kwargs)) return nullptr;
    PyRef path = boundary::file_system_path(arguments[0]);
    if (!path) return nullptr;
    auto model = std::make_shared<tagger::TaggerModel>();
    tagger::ModelFileStatus status;
    int error = 0;
    // Points into the bytes object owned by path, which must stay in scope until the GIL is back.
    const char* name = PyBytes_AS_STRING(path.get());
    Py_BEGIN_ALLOW_THREADS
    status = tagger::read_model_file(name, model.get());
    // Copied straight after the read, before anything else can overwrite it; it is used only if
    // the status is an I/O failure.
    error = errno;
    Py_END_ALLOW_THREADS
    if (status != tagger::ModelFileStatus::kOk) {
      // Passes the argument as the caller gave it, not the converted bytes, so the error shows the
      // path in its original form.
      raise_file_error(status, error, arguments[0]);
      return nullptr;
    }
    allocfunc allocate = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
    PyObject* self = allocate(type, 0);
    if (self == nullptr) return boundary::fail_from_interpreter();
    // From here the weights are reachable only as const, which lets threads read them without a
    // lock.
    new (as_model(self)->storage) std::shared_ptr<const tagger::TaggerModel>(std::move(model));
    return self;
  });
}

void model_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  using Pointer = std::shared_ptr<const tagger::TaggerModel>;
  // The alias exists because an explicit destructor call needs a simple type name. The pointer
  // must be destroyed before tp_free, which returns the storage it sits in; the weights go only if
  // this was the last share.
  as_model(self)->model().~Pointer();
  type->tp_free(self);
  // Instances of a heap type own a reference to the type, given up after the instance's memory.
  Py_DECREF(type);
}

PyObject* model_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kSaveSignature);
    if (!arguments.bind(args, nargs, kwnames)) return nullptr;
    PyRef path = boundary::file_system_path(arguments[0]);
    if (!path) return nullptr;
    // A plain reference is enough while the GIL is released: the caller of the method holds self,
    // and the weights do not change.
    const tagger::TaggerModel& model = *as_model(self)->model();
    const char* name = PyBytes_AS_STRING(path.get());
    tagger::ModelFileStatus status;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS
    status = tagger::write_model_file(model, name);
    error = errno;
    Py_END_ALLOW_THREADS
    if (status != tagger::ModelFileStatus::kOk) {
      raise_file_error(status, error, arguments[0]);
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

constexpr const char* kWithNoteParameters[] = {"note"};
constexpr auto kWithNoteSignature =
    boundary::make_signature("with_note", "TaggerModel", kWithNoteParameters);
constexpr const char kWithNoteDocstring[] = "The same weights with another note (a str).";
constexpr auto kWithNoteDoc =
    boundary::doc_string<boundary::doc_string_size(kWithNoteSignature, kWithNoteDocstring)>(
        kWithNoteSignature, kWithNoteDocstring);

// Leaves this object as it is and returns a new one, since other objects may share the old weights
// and note.
PyObject* model_with_note(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  return boundary::guarded([&]() -> PyObject* {
    Arguments arguments(kWithNoteSignature);
    if (!arguments.bind(args, nargs, kwnames)) return nullptr;
    // Checked by hand because the UTF-8 call below would otherwise fail with a less helpful error
    // that does not name the parameter.
    if (!PyUnicode_Check(arguments[0])) {
      boundary::raise_type_mismatch(arguments[0], "PyString");
      boundary::apply_argument_error_rule("note");
      return nullptr;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(arguments[0], &size);
    if (text == nullptr) return boundary::fail_from_interpreter();
    const tagger::TaggerModel& model = *as_model(self)->model();
    // The length is passed along with the text, so a note containing a zero character is stored
    // whole.
    auto copy = std::make_shared<const tagger::TaggerModel>(
        model.features(), model.bias(), model.transitions(), model.scale(),
        std::string(text, static_cast<std::size_t>(size)));
    return wrap_tagger_model(std::move(copy));
  });
}

PyObject* model_note(PyObject* self, void*) {
  const std::string& note = as_model(self)->model()->note();
  // Bytes that are not valid UTF-8 become U+FFFD, so reading the attribute of a model with an odd
  // note does not raise a decoding error.
  return PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), "replace");
}

PyObject* model_feature_count(PyObject* self, void*) {
  return PyLong_FromSize_t(as_model(self)->model()->feature_count());
}

PyObject* model_file_size(PyObject* self, void*) {
  // Computed from the weights in memory; no file is opened, so it also works for a model that was
  // never saved.
  return PyLong_FromSize_t(tagger::encoded_size(*as_model(self)->model()));
}

// METH_FASTCALL with METH_KEYWORDS calls these with four arguments, which is not the PyCFunction
// type. The cast goes through a plain function pointer to avoid a compiler warning, and the flags
// must match the real signature.
PyMethodDef model_methods[] = {
    {"save", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(model_save)),
     METH_FASTCALL | METH_KEYWORDS, kSaveDoc.text},
    {"with_note", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(model_with_note)),
     METH_FASTCALL | METH_KEYWORDS, kWithNoteDoc.text},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef model_getset[] = {
    {"note", model_note, nullptr, "The text its maker stored with the model.", nullptr},
    {"feature_count", model_feature_count, nullptr, "The number of features with weights.",
     nullptr},
    {"file_size", model_file_size, nullptr, "The size in bytes of its model file.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot model_slots[] = {
    {Py_tp_doc, const_cast<char*>(kClassDoc.text)},
    {Py_tp_new, reinterpret_cast<void*>(model_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(model_dealloc)},
    {Py_tp_methods, model_methods},
    {Py_tp_getset, model_getset},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, so an instance has exactly the
// layout of ModelObject.
PyType_Spec model_spec = {
    "tessera_segment._engine.TaggerModel",
    static_cast<int>(sizeof(ModelObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    model_slots,
};

}  // namespace

// The first reference is kept for the process and not handed out. If creation fails the cell stays
// null and the next call tries again.
PyObject* tagger_model_class() {
  if (model_class_cell != nullptr) return model_class_cell;
  PyObject* type = PyType_FromSpec(&model_spec);
  if (type == nullptr) return boundary::fail_from_interpreter();
  model_class_cell = type;
  return model_class_cell;
}

// Expects a model that is not null, because the methods dereference the pointer without a test.
PyObject* wrap_tagger_model(std::shared_ptr<const tagger::TaggerModel> model) {
  PyObject* cls = tagger_model_class();
  if (cls == nullptr) return nullptr;
  PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return boundary::fail_from_interpreter();
  // Nothing can fail between the allocation and this line, so no object is released with its
  // storage unconstructed.
  new (as_model(self)->storage) std::shared_ptr<const tagger::TaggerModel>(std::move(model));
  return self;
}

std::shared_ptr<const tagger::TaggerModel> tagger_model_of(PyObject* object, const char* parameter) {
  PyObject* cls = tagger_model_class();
  if (cls == nullptr) return nullptr;
  if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(cls))) {
    boundary::raise_message(PyExc_TypeError, "argument '%s': '%s' object is not a TaggerModel",
                            parameter, Py_TYPE(object)->tp_name);
    return nullptr;
  }
  // Returns another share of the weights, which stay valid for the caller even if the Python
  // object goes away.
  return as_model(object)->model();
}

}  // namespace tessera::engine
