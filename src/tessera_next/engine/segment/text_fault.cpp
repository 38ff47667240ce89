// text_fault(data, final) -> (bad, nul, whole): the first byte of `data`
// (bytes or any other contiguous buffer) that is not UTF-8, as the interpreter's incremental decoder refuses
// it, and the first NUL byte, -1 for none; `whole` is how many bytes from the
// start are whole characters. A character cut off at the end of the data is
// refused only when `final`: else it is what the caller carries over to the
// next block. The NUL is looked for only when no byte is refused (a refused
// byte is the fault to name).
//
// The rule is the engine's own (kernel/segment/utf8.h), so that the check and
// the engine refuse the same byte. The GIL is released for the scan: the
// buffer is held, so that it cannot be resized or freed under it.
#include "engine/segment/text_fault.h"

#include <cstring>

#include "kernel/segment/utf8.h"

namespace tessera::engine {
namespace {

PyObject* text_fault(PyObject*, PyObject* args) {
  Py_buffer data;
  int final;
  if (!PyArg_ParseTuple(args, "y*p:text_fault", &data, &final)) return nullptr;
  const char* bytes = static_cast<const char*>(data.buf);
  const auto length = static_cast<std::size_t>(data.len);
  segment::Utf8Prefix prefix;
  Py_ssize_t bad = -1, nul = -1;
  Py_BEGIN_ALLOW_THREADS
  prefix = segment::utf8_prefix(bytes, length);
  if (prefix.whole < length && (final || !prefix.cut)) {
    bad = static_cast<Py_ssize_t>(prefix.whole);
  } else if (const void* found = std::memchr(bytes, 0, prefix.whole)) {
    nul = static_cast<const char*>(found) - bytes;
  }
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&data);
  return Py_BuildValue("(nnn)", bad, nul, static_cast<Py_ssize_t>(prefix.whole));
}

}  // namespace

PyMethodDef text_fault_method = {
    "text_fault", text_fault, METH_VARARGS,
    "text_fault(data, final, /)\n--\n\n"
    "(bad, nul, whole) of a block of bytes: the offset of the first byte that is not UTF-8 "
    "and of the first NUL byte (sought only when no byte is refused), -1 for none, and the "
    "length of its leading whole characters. A character cut off at the end is refused only "
    "when `final`."};

}  // namespace tessera::engine
