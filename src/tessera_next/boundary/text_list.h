// The one reader of a caller's collection of strs (a list, a dict's keys, a
// generator...) into native code points, for the callables that take many
// texts at once (a word list, a corpus).
//
// Each item is held by a strong reference while it is read, so Python code
// that the iteration runs (a generator's body) cannot free it under the
// reader. An item that is not a str is a TypeError naming the collection's
// position; a lone surrogate is the interpreter's UnicodeEncodeError.
#ifndef TESSERA_NEXT_BOUNDARY_TEXT_LIST_H_
#define TESSERA_NEXT_BOUNDARY_TEXT_LIST_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

namespace tessera::boundary {

// Appends the code points of every item of `iterable` to `out`, in order.
// False with an exception set (out then holds the items read before it).
bool read_texts(PyObject* iterable, std::vector<std::vector<char32_t>>* out);

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_TEXT_LIST_H_
