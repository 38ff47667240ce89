// Reading a whole file (see file_bytes.h).
#include "kernel/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace tessera::kernel {

bool read_file(const char* path, std::string* out) {
  // Owned, so that the file is closed when appending runs out of memory too.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (file == nullptr) return false;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) out->append(buffer, n);
  const bool failed = std::ferror(file.get()) != 0;
  const int saved = errno;
  std::fclose(file.release());  // a close may set errno: the read's is the one to keep
  if (failed) errno = saved != 0 ? saved : EIO;
  return !failed;
}

}  // namespace tessera::kernel
