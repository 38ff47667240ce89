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
// The sum of the fixed fields: 8 for the magic, 16 for four u32, 8 for the scale, 16 for the bias,
// 80 for the transitions and 4 for the body length.
constexpr std::size_t kHeaderSize = 132;
constexpr std::size_t kMaxNote = std::size_t{1} << 20;
// A 4-bit weight of this value says that the weight is an escape.
constexpr unsigned kEscape = 8;

// Table-driven, one byte per step. The table is a constant expression, so it costs nothing at run
// time.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) noexcept {
  static constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Eight shift steps, low bit first, give the remainder of one byte value.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  // Starting from all ones makes leading zero bytes count; from 0 they would leave the remainder
  // unchanged.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Shifts, not a memory copy, so the low byte comes first whatever the host's byte order.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
// Reads byte by byte, so p needs no alignment. Each byte is widened to unsigned before its shift,
// because a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t get32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
// Seven bits a byte, lowest first, with the high bit set on every byte but the last: 300 becomes
// 0xAC 0x02, and 0 takes one byte.
void put_leb128(std::vector<std::uint8_t>& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}
// -8 would fit 4 bits in two's complement, but its pattern is that of kEscape, so it is escaped
// like the larger weights.
bool fits_nibble(std::int8_t w) noexcept { return w >= -7 && w <= 7; }

// The body's keys and weights, as the format above lays them out.
void put_body(std::vector<std::uint8_t>& out, const std::vector<Feature>& features) {
  FeatureKey previous = 0;
  for (const Feature& feature : features) {
    // Relies on features being in strictly increasing key order: a repeated key would give a
    // difference of 0, which get_body refuses.
    put_leb128(out, feature.key - previous);
    previous = feature.key;
  }
  // The weights go in a pass of their own, so that they take exactly two bytes a feature and the
  // reader can find the escapes without parsing them.
  for (const Feature& feature : features) {
    unsigned nibbles[kTagCount];
    for (std::size_t t = 0; t < kTagCount; ++t) {
      const std::int8_t w = feature.weights[t];
      // The mask keeps the low four bits of the two's complement: -3 becomes 13.
      nibbles[t] = fits_nibble(w) ? static_cast<unsigned>(w) & 0xF : kEscape;
    }
    out.push_back(static_cast<std::uint8_t>(nibbles[0] | nibbles[1] << 4));
    out.push_back(static_cast<std::uint8_t>(nibbles[2] | nibbles[3] << 4));
  }
  // Same order as the nibbles, feature by feature and tag by tag, since an escape carries no index
  // and get_body takes the next one at each kEscape.
  for (const Feature& feature : features) {
    for (std::int8_t w : feature.weights) {
      if (!fits_nibble(w)) out.push_back(static_cast<std::uint8_t>(w));
    }
  }
}

// Reads a body of `size` bytes holding `count` features; false when it does
// not hold exactly that (a key that overflows or does not grow, a body too
// short or too long).
bool get_body(const std::uint8_t* body, std::size_t size, std::size_t count,
              std::vector<Feature>* out) {
  std::size_t at = 0;
  std::uint64_t key = 0;
  out->resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t delta = 0;
    for (unsigned shift = 0;; shift += 7) {
      // At most five bytes a key, at shifts 0 to 28. Five bytes can carry 35 bits, which is why
      // delta and key are 64-bit and the range is checked after the addition.
      if (at >= size || shift > 28) return false;
      const std::uint8_t byte = body[at++];
      delta |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) break;
    }
    key += delta;
    if (delta == 0 || key > 0xFFFFFFFFull) return false;  // also refuses key 0
    (*out)[i].key = static_cast<FeatureKey>(key);
  }
  // Guarantees that the nibble reads below stay inside the body; only the escapes still need a
  // check of their own.
  if (size - at < 2 * count) return false;
  const std::uint8_t* nibbles = body + at;
  const std::uint8_t* escapes = nibbles + 2 * count;
  const std::uint8_t* end = body + size;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t t = 0; t < kTagCount; ++t) {
      // Tag t is in byte t / 2 of the feature's pair, in the high half when t is odd: tag 3 is the
      // high half of the second byte.
      const unsigned nibble = (nibbles[2 * i + t / 2] >> (4 * (t % 2))) & 0xF;
      std::int8_t w;
      if (nibble == kEscape) {
        if (escapes == end) return false;
        w = static_cast<std::int8_t>(*escapes++);
        if (fits_nibble(w)) return false;  // the writer never escapes such a weight
      } else {
        // Undoes the mask of put_body: 13 becomes -3 and 9 becomes -7. The value 8 was taken by
        // the branch above.
        w = static_cast<std::int8_t>(nibble >= 8 ? static_cast<int>(nibble) - 16 : static_cast<int>(nibble));
      }
      (*out)[i].weights[t] = w;
    }
  }
  // Bytes left over after the last escape make the body invalid too.
  return escapes == end;
}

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
  // Reached only by a value that is none of the enumerators.
  return "unknown status";
}

// Counts without building the bytes, so it must change together with put_body and encode_model.
// The 4 is the CRC.
std::size_t encoded_size(const TaggerModel& model) noexcept {
  std::size_t size = kHeaderSize + model.note().size() + 4;
  FeatureKey previous = 0;
  for (const Feature& feature : model.features()) {
    // One turn for each key byte but the last: a difference of 300 adds 1 here, and its last byte
    // is in the 3 below.
    for (FeatureKey delta = feature.key - previous; delta >= 0x80; delta >>= 7) ++size;
    size += 3;  // the key's last byte and the two of the weights
    for (std::int8_t w : feature.weights) size += fits_nibble(w) ? 0 : 1;
    previous = feature.key;
  }
  return size;
}

std::vector<std::uint8_t> encode_model(const TaggerModel& model) {
  const std::vector<Feature>& features = model.features();
  const std::string& note = model.note();
  std::vector<std::uint8_t> body;
  // A starting guess only; the vector grows if the keys or escapes need more.
  body.reserve(5 * features.size());
  put_body(body, features);
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + note.size() + body.size() + 4);
  for (char c : kMagic) out.push_back(static_cast<std::uint8_t>(c));
  put32(out, kModelFormatVersion);
  put32(out, kFeatureSet);
  put32(out, static_cast<std::uint32_t>(features.size()));
  put32(out, static_cast<std::uint32_t>(note.size()));
  std::uint64_t scale_bits;
  const double scale = model.scale();
  // Copies the bit pattern, so the scale comes back exactly as it was.
  std::memcpy(&scale_bits, &scale, sizeof scale_bits);
  put32(out, static_cast<std::uint32_t>(scale_bits));
  put32(out, static_cast<std::uint32_t>(scale_bits >> 32));
  for (std::int32_t b : model.bias()) put32(out, static_cast<std::uint32_t>(b));
  for (const auto& row : model.transitions()) {
    for (std::int32_t t : row) put32(out, static_cast<std::uint32_t>(t));
  }
  put32(out, static_cast<std::uint32_t>(body.size()));
  for (char c : note) out.push_back(static_cast<std::uint8_t>(c));
  out.insert(out.end(), body.begin(), body.end());
  // Must stay the last thing appended: the checksum is computed over all that is in out before its
  // own four bytes are added.
  put32(out, crc32(out.data(), out.size()));
  return out;
}

// The checks run from the most telling to the most general, so a foreign or newer file is reported
// as such and not as corrupt. *out is assigned only after every check has passed.
ModelFileStatus decode_model(const std::uint8_t* bytes, std::size_t size, TaggerModel* out) noexcept {
  if (size < 8 || std::memcmp(bytes, kMagic, 8) != 0) return ModelFileStatus::kNotAModel;
  // Also keeps the fixed-offset header reads below within the buffer.
  if (size < kHeaderSize + 4) return ModelFileStatus::kTruncated;
  const std::uint32_t version = get32(bytes + 8);
  if (version > kModelFormatVersion) return ModelFileStatus::kNewerVersion;
  if (version == 0) return ModelFileStatus::kCorrupt;
  if (get32(bytes + 12) != kFeatureSet) return ModelFileStatus::kOtherFeatures;
  const std::size_t count = get32(bytes + 16);
  const std::size_t note_length = get32(bytes + 20);
  const std::size_t body_length = get32(bytes + 128);
  if (note_length > kMaxNote) return ModelFileStatus::kCorrupt;
  const std::size_t expected = kHeaderSize + note_length + body_length + 4;
  if (size < expected) return ModelFileStatus::kTruncated;
  if (size > expected) return ModelFileStatus::kCorrupt;
  // Comes after the size checks, which establish that the last four bytes are the stored CRC.
  if (crc32(bytes, size - 4) != get32(bytes + size - 4)) return ModelFileStatus::kCorrupt;

  const std::uint64_t scale_bits = std::uint64_t{get32(bytes + 24)} | std::uint64_t{get32(bytes + 28)} << 32;
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  // Written as a negation so that NaN, which compares false with everything, is refused as well.
  if (!(scale > 0.0) || !std::isfinite(scale)) return ModelFileStatus::kCorrupt;
  std::array<std::int32_t, kTagCount> bias{};
  Transitions<std::int32_t> transitions{};
  for (std::size_t t = 0; t < kTagCount; ++t) {
    bias[t] = static_cast<std::int32_t>(get32(bytes + 32 + 4 * t));
  }
  for (std::size_t r = 0; r < kTransitionRows; ++r) {
    for (std::size_t t = 0; t < kTagCount; ++t) {
      // Rows are 16 bytes apart: the last value, row 4 and tag 3, is at 48 + 64 + 12 = 124, just
      // before the body length at 128.
      transitions[r][t] = static_cast<std::int32_t>(get32(bytes + 48 + 16 * r + 4 * t));
    }
  }
  // The function is noexcept, so an allocation failure that left it would end the program.
  try {
    std::string note(reinterpret_cast<const char*>(bytes + kHeaderSize), note_length);
    std::vector<Feature> features;
    // At least 3 bytes a feature (a key byte and two of weights): a count
    // past that is refused before anything is allocated for it.
    if (count > body_length / 3 ||
        !get_body(bytes + kHeaderSize + note_length, body_length, count, &features)) {
      return ModelFileStatus::kCorrupt;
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
    // Encoding comes before the open, which truncates: running out of memory here leaves an
    // existing file untouched.
    bytes = encode_model(model);
  } catch (const std::bad_alloc&) {
    return ModelFileStatus::kOutOfMemory;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ModelFileStatus::kCannotOpen;
  std::size_t done = 0;
  int error = 0;
  // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by a
  // signal is simply tried again.
  while (error == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // close can report a write error too. It runs whatever happened before, but the first error is
  // the one kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path);
    // unlink may have changed errno, and the caller is to see the cause of the failure.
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
  // Opening a directory read-only succeeds, so it has to be turned away here.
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
  // Passes done, not the size of the buffer, so bytes that were never read are not decoded. An
  // empty file arrives with size 0 and gives kNotAModel.
  return decode_model(bytes.data(), done, out);
}

}  // namespace tessera::tagger
