// The scans of raw input (see input_scan.h); each takes bytes or any other
// contiguous buffer, held while the GIL is released for the scan, so that
// it cannot be resized or freed under it.
//
// text_fault(data, final) -> (bad, nul, whole): the first byte of `data`
// that is not UTF-8, as the interpreter's incremental decoder refuses
// it, and the first NUL byte, -1 for none; `whole` is how many bytes from the
// start are whole characters. A character cut off at the end of the data is
// refused only when `final`: else it is what the caller carries over to the
// next block. The NUL is looked for only when no byte is refused (a refused
// byte is the fault to name).
//
// The rule is the engine's own (kernel/segment/utf8.h), so that the check and
// the engine refuse the same byte.
//
// count_line_ends(data) -> int: the line ends ("\n") of `data`.
#include "engine/segment/input_scan.h"

#include <algorithm>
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

PyObject* count_line_ends(PyObject*, PyObject* args) {
  Py_buffer data;
  if (!PyArg_ParseTuple(args, "y*:count_line_ends", &data)) return nullptr;
  const char* bytes = static_cast<const char*>(data.buf);
  Py_ssize_t count;
  Py_BEGIN_ALLOW_THREADS
  count = std::count(bytes, bytes + data.len, '\n');
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&data);
  return PyLong_FromSsize_t(count);
}

}  // namespace

PyMethodDef count_line_ends_method = {
    "count_line_ends", count_line_ends, METH_VARARGS,
    "count_line_ends(data, /)\n--\n\nThe line ends (b\"\\n\") of a buffer of bytes."};

PyMethodDef text_fault_method = {
    "text_fault", text_fault, METH_VARARGS,
    "text_fault(data, final, /)\n--\n\n"
    "(bad, nul, whole) of a block of bytes: the offset of the first byte that is not UTF-8 "
    "and of the first NUL byte (sought only when no byte is refused), -1 for none, and the "
    "length of its leading whole characters. A character cut off at the end is refused only "
    "when `final`."};

}  // namespace tessera::engine
