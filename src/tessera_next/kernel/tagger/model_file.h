// The tagger's model file: reading and writing a TaggerModel.
//
// Format version 1, all integers little-endian (docs/tagger-model.md):
//   0   8 bytes  magic "TSRTAGGR"
//   8   u32      format version (1)
//   12  u32      feature set (features.h kFeatureSet)
//   16  u32      feature count F
//   20  u32      note length L, in bytes (UTF-8 text of the maker's own)
//   24  f64      scale
//   32  i32 x4   bias, by tag B M E S
//   48  i32 x20  transitions, rows B M E S start, columns B M E S
//   128 u32      body length: the bytes from the note's end to the CRC
//   132 L bytes  note
//       body:    the keys, strictly increasing, none 0, as F unsigned LEB128
//                numbers, each the difference from the key before (from 0
//                for the first); then 2F bytes of weights, four 4-bit
//                numbers a feature (tag B in the low half of its first byte,
//                M in the high half, E and S in the second), -7 to 7 as
//                two's complement, and 8 for a weight outside them, which
//                then comes next, as an i8, in the escapes after them
//       u32      CRC-32 (IEEE) of every byte before it
// Most weights are small (nine in ten fit in 4 bits) and the keys crowd
// into their groups, so a feature takes about 5 bytes, not 8.
// A reader checks the magic, the version and feature set, that the lengths
// add up to the file's size, the CRC, and that the body holds exactly what
// the header says, so a truncated, corrupt or foreign file is refused whole,
// never read in part.
#ifndef TESSERA_NEXT_KERNEL_TAGGER_MODEL_FILE_H_
#define TESSERA_NEXT_KERNEL_TAGGER_MODEL_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/tagger/tagger_model.h"

namespace tessera::tagger {

inline constexpr std::uint32_t kModelFormatVersion = 1;

enum class ModelFileStatus {
  kOk,
  kCannotOpen,    // errno says why
  kCannotRead,    // errno says why
  kCannotWrite,   // errno says why
  kNotAModel,     // the magic is not there: some other file
  kNewerVersion,  // a format version this build does not know
  kOtherFeatures, // made with another feature set
  kTruncated,     // shorter than its header says
  kCorrupt,       // the CRC or the contents do not hold together
  kOutOfMemory,
};

// One line for a status other than kOk and the I/O ones (which the caller
// describes with errno): "not a tagger model file", ...
const char* describe(ModelFileStatus status) noexcept;

// The number of bytes encode_model gives for `model`.
std::size_t encoded_size(const TaggerModel& model) noexcept;

// The bytes of `model` in the format above. Throws std::bad_alloc.
std::vector<std::uint8_t> encode_model(const TaggerModel& model);

// The model in `bytes`, checked as above.
ModelFileStatus decode_model(const std::uint8_t* bytes, std::size_t size, TaggerModel* out) noexcept;

// Writes the model's bytes to `path` (made or truncated) and flushes them to
// the disk; a file left half-written is removed. errno is set on an I/O status.
ModelFileStatus write_model_file(const TaggerModel& model, const char* path) noexcept;

// Reads and decodes the file at `path`. errno is set on an I/O status.
ModelFileStatus read_model_file(const char* path, TaggerModel* out) noexcept;

}  // namespace tessera::tagger

#endif  // TESSERA_NEXT_KERNEL_TAGGER_MODEL_FILE_H_
