// The LexiconImage class of tessera_segment._engine: an opened, checked
// lexicon image of a bundled list (kernel/segment/lexicon_image.h), which an
// Engine takes in place of the list.
#ifndef TESSERA_NEXT_ENGINE_SEGMENT_LEXICON_IMAGE_OBJECT_H_
#define TESSERA_NEXT_ENGINE_SEGMENT_LEXICON_IMAGE_OBJECT_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "kernel/segment/lexicon_image.h"

namespace tessera::engine {

// The class, made once; borrowed, or null with an exception set.
PyObject* lexicon_image_class();

// The image an instance holds, or null (no exception) when `object` is none.
std::shared_ptr<const segment::LexiconImage> lexicon_image_of(PyObject* object);

}  // namespace tessera::engine

#endif  // TESSERA_NEXT_ENGINE_SEGMENT_LEXICON_IMAGE_OBJECT_H_
