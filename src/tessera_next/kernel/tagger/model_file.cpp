// The model file of model_file.h: encoding, checked decoding, and file I/O.
#include "kernel/tagger/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace tessera::tagger {
namespace {

constexpr char kMagic[8] = {'T', 'S', 'R', 'T', 'A', 'G', 'G', 'R'};
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kMaxNote = std::size_t{1} << 20;

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) noexcept {
  static constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
std::uint32_t get32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::size_t padded(std::size_t n) noexcept { return (n + 3) & ~std::size_t{3}; }

}  // namespace

const char* describe(ModelFileStatus status) noexcept {
  switch (status) {
    case ModelFileStatus::kOk: return "ok";
    case ModelFileStatus::kCannotOpen: return "cannot open";
    case ModelFileStatus::kCannotRead: return "cannot read";
    case ModelFileStatus::kCannotWrite: return "cannot write";
    case ModelFileStatus::kNotAModel: return "not a tagger model file";
    case ModelFileStatus::kNewerVersion: return "a tagger model of a newer format than this version reads";
    case ModelFileStatus::kOtherFeatures: return "a tagger model made with other features than this version's";
    case ModelFileStatus::kTruncated: return "a truncated tagger model file";
    case ModelFileStatus::kCorrupt: return "a corrupt tagger model file (its checksum or contents are wrong)";
    case ModelFileStatus::kOutOfMemory: return "out of memory";
  }
  return "unknown status";
}

std::size_t encoded_size(const TaggerModel& model) noexcept {
  return kHeaderSize + padded(model.note().size()) + 8 * model.feature_count() + 4;
}

std::vector<std::uint8_t> encode_model(const TaggerModel& model) {
  const std::vector<Feature>& features = model.features();
  const std::string& note = model.note();
  std::vector<std::uint8_t> out;
  out.reserve(encoded_size(model));
  for (char c : kMagic) out.push_back(static_cast<std::uint8_t>(c));
  put32(out, kModelFormatVersion);
  put32(out, kFeatureSet);
  put32(out, static_cast<std::uint32_t>(features.size()));
  put32(out, static_cast<std::uint32_t>(note.size()));
  std::uint64_t scale_bits;
  const double scale = model.scale();
  std::memcpy(&scale_bits, &scale, sizeof scale_bits);
  put32(out, static_cast<std::uint32_t>(scale_bits));
  put32(out, static_cast<std::uint32_t>(scale_bits >> 32));
  for (std::int32_t b : model.bias()) put32(out, static_cast<std::uint32_t>(b));
  for (const auto& row : model.transitions()) {
    for (std::int32_t t : row) put32(out, static_cast<std::uint32_t>(t));
  }
  for (char c : note) out.push_back(static_cast<std::uint8_t>(c));
  out.resize(kHeaderSize + padded(note.size()), 0);
  for (const Feature& feature : features) put32(out, feature.key);
  for (const Feature& feature : features) {
    for (std::int8_t w : feature.weights) out.push_back(static_cast<std::uint8_t>(w));
  }
  put32(out, crc32(out.data(), out.size()));
  return out;
}

ModelFileStatus decode_model(const std::uint8_t* bytes, std::size_t size, TaggerModel* out) noexcept {
  if (size < 8 || std::memcmp(bytes, kMagic, 8) != 0) return ModelFileStatus::kNotAModel;
  if (size < kHeaderSize + 4) return ModelFileStatus::kTruncated;
  const std::uint32_t version = get32(bytes + 8);
  if (version > kModelFormatVersion) return ModelFileStatus::kNewerVersion;
  if (version == 0) return ModelFileStatus::kCorrupt;
  if (get32(bytes + 12) != kFeatureSet) return ModelFileStatus::kOtherFeatures;
  const std::size_t count = get32(bytes + 16);
  const std::size_t note_length = get32(bytes + 20);
  if (note_length > kMaxNote) return ModelFileStatus::kCorrupt;
  const std::size_t expected = kHeaderSize + padded(note_length) + 8 * count + 4;
  if (size < expected) return ModelFileStatus::kTruncated;
  if (size > expected) return ModelFileStatus::kCorrupt;
  if (crc32(bytes, size - 4) != get32(bytes + size - 4)) return ModelFileStatus::kCorrupt;

  const std::uint64_t scale_bits = std::uint64_t{get32(bytes + 24)} | std::uint64_t{get32(bytes + 28)} << 32;
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  if (!(scale > 0.0) || !std::isfinite(scale)) return ModelFileStatus::kCorrupt;
  std::array<std::int32_t, kTagCount> bias{};
  Transitions<std::int32_t> transitions{};
  for (std::size_t t = 0; t < kTagCount; ++t) {
    bias[t] = static_cast<std::int32_t>(get32(bytes + 32 + 4 * t));
  }
  for (std::size_t r = 0; r < kTransitionRows; ++r) {
    for (std::size_t t = 0; t < kTagCount; ++t) {
      transitions[r][t] = static_cast<std::int32_t>(get32(bytes + 48 + 16 * r + 4 * t));
    }
  }
  try {
    std::string note(reinterpret_cast<const char*>(bytes + kHeaderSize), note_length);
    const std::uint8_t* keys = bytes + kHeaderSize + padded(note_length);
    const std::uint8_t* weights = keys + 4 * count;
    std::vector<Feature> features(count);
    FeatureKey previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const FeatureKey key = get32(keys + 4 * i);
      if (key <= previous) return ModelFileStatus::kCorrupt;  // also refuses key 0
      previous = key;
      features[i].key = key;
      for (std::size_t t = 0; t < kTagCount; ++t) {
        features[i].weights[t] = static_cast<std::int8_t>(weights[4 * i + t]);
      }
    }
    *out = TaggerModel(std::move(features), bias, transitions, scale, std::move(note));
  } catch (const std::bad_alloc&) {
    return ModelFileStatus::kOutOfMemory;
  }
  return ModelFileStatus::kOk;
}

ModelFileStatus write_model_file(const TaggerModel& model, const char* path) noexcept {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = encode_model(model);
  } catch (const std::bad_alloc&) {
    return ModelFileStatus::kOutOfMemory;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ModelFileStatus::kCannotOpen;
  std::size_t done = 0;
  int error = 0;
  while (error == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path);
    errno = error;
    return ModelFileStatus::kCannotWrite;
  }
  return ModelFileStatus::kOk;
}

ModelFileStatus read_model_file(const char* path, TaggerModel* out) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ModelFileStatus::kCannotOpen;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ModelFileStatus::kCannotRead;
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return ModelFileStatus::kCannotRead;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return ModelFileStatus::kOutOfMemory;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return ModelFileStatus::kCannotRead;
    }
    if (n == 0) break;  // the file shrank meanwhile: what was read is checked as it is
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return decode_model(bytes.data(), done, out);
}

}  // namespace tessera::tagger
