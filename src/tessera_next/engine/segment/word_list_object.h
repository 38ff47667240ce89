// The WordList class of tessera_segment._engine: a word list read natively
// (kernel/segment/word_list.h), with what the reader met on its lines.
#ifndef TESSERA_NEXT_ENGINE_SEGMENT_WORD_LIST_OBJECT_H_
#define TESSERA_NEXT_ENGINE_SEGMENT_WORD_LIST_OBJECT_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "kernel/segment/word_list.h"

namespace tessera::engine {

// The class, made once; borrowed, or null with an exception set.
PyObject* word_list_class();

// The list an instance holds; null with TypeError set when `object` is no WordList.
std::shared_ptr<const segment::WordList> word_list_of(PyObject* object);

}  // namespace tessera::engine

#endif  // TESSERA_NEXT_ENGINE_SEGMENT_WORD_LIST_OBJECT_H_
