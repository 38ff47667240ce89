// LexiconImage: the compiled form of a bundled word list, made once when the
// package is built (tools/native/make_lexicon_images.cpp) and read at start-up
// in place of parsing the list and building its trie. The format is in
// docs/lexicon-image.md.
//
// An image holds the main Lexicon of one list, the Lexicon of both lists
// (that list's words and counts, and those of the other list that it lacks,
// as Lexicon::build_both makes it), the B/M/E/S estimate from the main list,
// and whether the list has counts and a positive one; with the fingerprints
// of the two list files it was made from. Every logarithm is kept as the
// double it is the logarithm of (a count, a total, a smoothed sum) and taken
// where the image is read: so the tables are bit for bit those that the
// reading machine's log makes from the lists, whatever machine wrote them.
//
// Invariants: an image is a cache, never the truth. open() refuses one whose
// magic, version, sizes, header fingerprint or main list fingerprint do not
// hold; each read_*() checks the fingerprint and the invariants of every
// array it reads (and read_both() the other list's fingerprint), so a caller
// that falls back to the lists on any status but kOk never uses a byte that
// was not made from the very lists installed beside it. Nothing here throws
// or reads out of bounds whatever the file holds; an open image is
// immutable, its reads may run from any number of threads (pread).
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_LEXICON_IMAGE_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_LEXICON_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/segment/bmes_model.h"
#include "kernel/segment/lexicon.h"

namespace tessera::segment {

enum class ImageStatus {
  kOk,
  kUnreadable,   // the file cannot be opened or read (errno says why)
  kNotAnImage,   // no magic bytes
  kVersion,      // a version this build does not read
  kUnsupported,  // a machine whose integers or doubles are not the file's
  kCorrupt,      // sizes, a fingerprint or an array's invariants do not hold
  kStale,        // a list file is not the one the image was made from
  kOutOfMemory,
};

// Words for an ImageStatus, for messages.
const char* image_status_text(ImageStatus status) noexcept;

// The fingerprint and length of a file's bytes.
struct FilePrint {
  std::uint64_t fingerprint = 0;
  std::uint64_t size = 0;
  bool operator==(const FilePrint& other) const noexcept {
    return fingerprint == other.fingerprint && size == other.size;
  }
};
ImageStatus print_of_file(const std::string& path, FilePrint* out) noexcept;

// What an image is made of: the two lists, the lexicons built of them
// (Lexicon::build(*main_words), Lexicon::build_both(*main_words, other_words))
// and the estimate's sums (estimate_bmes_sums(*main_words)).
struct ImageParts {
  const WordList* main_words = nullptr;
  const WordList* other_words = nullptr;
  const Lexicon* main = nullptr;
  const Lexicon* both = nullptr;
  const BmesSums* bmes = nullptr;
  FilePrint main_list;
  FilePrint other_list;
};

// The bytes of the image of `parts`; false with a reason on a machine the
// format does not fit, when a lexicon is not the one its lists make, or when
// memory runs out. The same parts give the same bytes.
bool make_lexicon_image(const ImageParts& parts, std::string* out, std::string* reason) noexcept;

class LexiconImage {
 public:
  LexiconImage() = default;
  ~LexiconImage();
  LexiconImage(LexiconImage&& other) noexcept;
  LexiconImage& operator=(LexiconImage&& other) noexcept;
  LexiconImage(const LexiconImage&) = delete;
  LexiconImage& operator=(const LexiconImage&) = delete;

  // Opens the image at `path`, made from the lists `main_list` and
  // `other_list`, and checks its header and the main list's fingerprint.
  static ImageStatus open(const std::string& path, const std::string& main_list,
                          const std::string& other_list, LexiconImage* out) noexcept;

  bool has_counts() const noexcept { return (flags_ & kHasCounts) != 0; }
  bool has_positive() const noexcept { return (flags_ & kHasPositive) != 0; }
  const std::string& main_list() const noexcept { return main_list_; }
  const std::string& other_list() const noexcept { return other_list_; }

  ImageStatus read_main(Lexicon* out) const noexcept;
  // Checks the other list's fingerprint first.
  ImageStatus read_both(Lexicon* out) const noexcept;
  ImageStatus read_bmes(BmesTables* out) const noexcept;

  // The layout's numbers (docs/lexicon-image.md).
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::uint32_t kHasCounts = 1;
  static constexpr std::uint32_t kHasPositive = 2;
  static constexpr std::size_t kAlign = 64;
  enum Section : std::uint32_t {
    // Per lexicon, main then both: kLexiconSections sections from its first.
    kSlots = 0,
    kNarrowEntries,
    kWideEntries,
    kLogArguments,  // the frequency of each entry of the log table
    kIdDirectory,
    kIdPages,
    kLexiconSections,
    kBothFirst = kLexiconSections,
    kBmesChars = 2 * kLexiconSections,
    kBmesEmitB,  // the numerators of B's emissions, then M, E, S
    kSectionCount = kBmesEmitB + 4,
  };
  struct SectionEntry {
    std::uint64_t offset;
    std::uint64_t count;  // elements
    std::uint32_t element_size;
    std::uint32_t reserved;
    std::uint64_t fingerprint;
  };
  struct LexiconRecord {
    double total;  // log_total is its log
    std::uint64_t longest;
    std::uint64_t node_count;
    std::uint32_t char_count;
    std::uint32_t reserved;
  };
  struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t section_count;
    std::uint64_t file_size;
    std::uint64_t body_offset;
    std::uint64_t main_list_fingerprint;
    std::uint64_t main_list_size;
    std::uint64_t other_list_fingerprint;
    std::uint64_t other_list_size;
    std::uint32_t flags;
    std::uint32_t reserved;
    LexiconRecord lexicons[2];  // main, both
    double start[4][2];  // BmesSums
    double trans[4][4][2];
    double emit_denominator[4];
    SectionEntry sections[kSectionCount];
    std::uint64_t header_fingerprint;  // of every byte of the header before it
  };

 private:
  ImageStatus read_lexicon(std::uint32_t first, const LexiconRecord& record,
                           Lexicon* out) const noexcept;
  template <class T>
  ImageStatus read_section(std::uint32_t section, std::vector<T>* out) const noexcept;

  int fd_ = -1;
  std::uint32_t flags_ = 0;
  std::string main_list_;
  std::string other_list_;
  FilePrint other_print_;
  Header header_{};
};

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_LEXICON_IMAGE_H_
