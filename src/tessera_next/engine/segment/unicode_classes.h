// The character classes of the running interpreter's Unicode database, as
// the kernel's token rules read them (kernel/segment/char_classes.h).
//
// Filled once per process, at the first engine or word list made, and never
// changed afterwards; every engine shares the one table.
#ifndef TESSERA_NEXT_ENGINE_SEGMENT_UNICODE_CLASSES_H_
#define TESSERA_NEXT_ENGINE_SEGMENT_UNICODE_CLASSES_H_

#include <memory>

#include "kernel/segment/char_classes.h"

namespace tessera::engine {

// Never null; throws std::bad_alloc when the table cannot be had.
std::shared_ptr<const segment::CharClasses> unicode_classes();

}  // namespace tessera::engine

#endif  // TESSERA_NEXT_ENGINE_SEGMENT_UNICODE_CLASSES_H_
