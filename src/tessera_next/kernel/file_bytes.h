// Reading a whole file into memory: the one reader of the word lists, the
// tool that makes lexicon images and the native checks.
//
// Invariant: on failure the result is false and errno names the cause (EIO
// where the C library names none); what was read before stays in *out.
#ifndef TESSERA_NEXT_KERNEL_FILE_BYTES_H_
#define TESSERA_NEXT_KERNEL_FILE_BYTES_H_

#include <string>

namespace tessera::kernel {

// Appends the bytes of the file at `path` to *out. Throws std::bad_alloc
// (the file closed) when *out cannot grow.
bool read_file(const char* path, std::string* out);

}  // namespace tessera::kernel

#endif  // TESSERA_NEXT_KERNEL_FILE_BYTES_H_
