// Reading a whole file (see file_bytes.h).
#include "kernel/file_bytes.h"

#include <cerrno>
#include <cstdio>

namespace tessera::kernel {

bool read_file(const char* path, std::string* out) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out->append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  std::fclose(file);
  if (failed) errno = saved != 0 ? saved : EIO;
  return !failed;
}

}  // namespace tessera::kernel
