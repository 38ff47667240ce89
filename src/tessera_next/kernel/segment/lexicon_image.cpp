// Writing and reading lexicon images (see lexicon_image.h and
// docs/lexicon-image.md). The file is read with pread into the arrays the
// trie owns: one copy from the page cache, no scratch, and the file's pages
// stay out of the process's resident memory.
#include "kernel/segment/lexicon_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/fingerprint.h"
#include "kernel/segment/utf8.h"

namespace tessera::segment {
namespace {

using Header = LexiconImage::Header;
using SectionEntry = LexiconImage::SectionEntry;

// Eight characters with no terminating zero, so it is copied and compared by sizeof, never as a C
// string.
constexpr char kMagic[8] = {'T', 'S', 'R', 'L', 'E', 'X', 'I', 'M'};

// These structs are written, read and fingerprinted as raw memory, so their sizes are part of the
// format. The sections start at 488, and 17 entries of 32 bytes and the final 8-byte fingerprint
// bring the header to 1040. A changed field must fail here rather than silently alter the format.
static_assert(sizeof(route::PrefixTrie::Slot) == 8, "a slot is two u32");
static_assert(sizeof(LexiconImage::SectionEntry) == 32, "no padding in a section entry");
static_assert(sizeof(LexiconImage::LexiconRecord) == 32, "no padding in a lexicon record");
static_assert(sizeof(Header) == 1040, "no padding in the header");
static_assert(offsetof(Header, sections) == 488, "the header's layout");
static_assert(std::numeric_limits<double>::is_iec559, "doubles are IEEE 754 binary64");

// Rounds up to a multiple of kAlign and leaves a multiple as it is: 1040 becomes 1088, while 1088
// stays 1088.
constexpr std::uint64_t align_up(std::uint64_t n) {
  return (n + LexiconImage::kAlign - 1) / LexiconImage::kAlign * LexiconImage::kAlign;
}
constexpr std::uint64_t kBodyOffset = align_up(sizeof(Header));

// The format is little-endian and its structs are read whole: a machine of
// another byte order reads no image (and makes none).
bool little_endian() noexcept {
  // The integer 1 has its only set bit in its lowest byte, which a little-endian machine stores
  // first.
  const std::uint32_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// The element size of each section, in section order.
std::uint32_t element_size(std::uint32_t section) noexcept {
  // The B/M/E/S sections follow both lexicons: 12 holds 4-byte characters and 13 to 16 hold
  // doubles. Below 12 the remainder finds the kind, so section 9, the second lexicon's 3, has the
  // 8-byte elements of kLogArguments.
  if (section >= LexiconImage::kBmesChars) return section == LexiconImage::kBmesChars ? 4 : 8;
  switch (section % LexiconImage::kLexiconSections) {
    case LexiconImage::kSlots: return 8;
    case LexiconImage::kNarrowEntries: return 2;
    case LexiconImage::kWideEntries: return 4;
    case LexiconImage::kLogArguments: return 8;
    default: return 4;  // the id directory and its pages
  }
}

// A file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  // Gives the descriptor up to the caller, who must close it; the -1 left behind keeps the
  // destructor from closing it too.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A signal can interrupt the open, which is then tried again. O_CLOEXEC keeps the descriptor from
// leaking into programs the process executes. The result is negative on failure.
int open_read_only(const std::string& path) noexcept {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads exactly `length` bytes at `offset`; false on an error or an early end.
bool read_at(int fd, void* data, std::size_t length, std::uint64_t offset) noexcept {
  auto* bytes = static_cast<char*>(data);
  while (length > 0) {
    // One pread may return fewer bytes than asked for, so the loop moves on by what it got. The
    // offset is passed each time and the descriptor's shared position is never used, which lets
    // several threads read one image.
    const ssize_t n = ::pread(fd, bytes, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file: a file that became shorter since its size was taken fails here
    // instead of looping for ever.
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Hashes the elements' raw bytes, as make_lexicon_image does for a section, so the two results can
// be compared.
template <class T>
std::uint64_t fingerprint_of(const std::vector<T>& values) noexcept {
  return kernel::Fingerprint::of(values.data(), values.size() * sizeof(T));
}

}  // namespace

const char* image_status_text(ImageStatus status) noexcept {
  switch (status) {
    case ImageStatus::kOk: return "ok";
    case ImageStatus::kUnreadable: return "cannot be read";
    case ImageStatus::kNotAnImage: return "not a lexicon image";
    case ImageStatus::kVersion: return "a lexicon image of another format version";
    case ImageStatus::kUnsupported: return "lexicon images are not read on this machine";
    case ImageStatus::kCorrupt: return "a corrupt lexicon image";
    case ImageStatus::kStale: return "a lexicon image of other word lists";
    case ImageStatus::kOutOfMemory: return "out of memory";
  }
  return "unknown";
}

// Hashes the file in blocks of 64 KiB, so memory use does not grow with the list. *out is set only
// once the end is reached; an error halfway leaves it unchanged.
ImageStatus print_of_file(const std::string& path, FilePrint* out) noexcept {
  Fd fd(open_read_only(path));
  if (fd.get() < 0) return ImageStatus::kUnreadable;
  kernel::Fingerprint fingerprint;
  std::uint64_t size = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ImageStatus::kUnreadable;
    if (n == 0) break;
    fingerprint.update(buffer, static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  out->fingerprint = fingerprint.digest();
  out->size = size;
  return ImageStatus::kOk;
}

namespace {

// The frequency that each entry of the log table of `lexicon` is the log of,
// found through the words of the lists it was built of (main's, then those
// only `other` has, as build_both takes them), and the exact total of their
// counts; false unless every entry is found and the logs it gives here are
// the lexicon's, bit for bit.
bool log_arguments(const Lexicon& lexicon, const WordList& main, const WordList* other,
                   std::vector<double>* arguments, double* total_out) {
  const route::PrefixTrie& trie = lexicon.trie();
  const std::vector<double>& logs = trie.log_table();
  arguments->assign(logs.size(), 0.0);
  (*arguments)[0] = route::PrefixTrie::kNotAWord;
  __int128 total = 0;
  std::vector<char32_t> text;
  auto take = [&](const WordList& words, const WordList::Entry& entry) {
    // The same rule as in Lexicon::build_both: no count means 0. The two must agree, or the total
    // computed here would not have the lexicon's log.
    const std::int64_t count = entry.has_count ? entry.count : 0;
    total += count;
    // Only a positive count has an entry in the log table, so the other words end here, after they
    // were added to the total.
    if (count <= 0) return;
    text.clear();
    decode_utf8(words.word(entry).data(), words.word(entry).size(), &text);
    route::SlotIndex s = route::PrefixTrie::root();
    for (char32_t c : text) s = trie.child(s, c);
    (*arguments)[trie.word_entry(s)] = static_cast<double>(count);
  };
  for (const WordList::Entry& entry : main.entries()) take(main, entry);
  if (other != nullptr) {
    for (const WordList::Entry& entry : other->entries()) {
      if (main.find(other->word(entry)) == nullptr) take(*other, entry);
    }
  }
  // Entry 0 stands for no word and is skipped. An entry that no word filled still holds 0.0, whose
  // log is minus infinity, so it cannot equal the log of a positive count and the check fails.
  for (std::size_t i = 1; i < logs.size(); ++i) {
    const double log = std::log((*arguments)[i]);
    // Compares the bits, not the values, because the image promises tables identical to the last
    // bit.
    if (std::memcmp(&log, &logs[i], sizeof log) != 0) return false;
  }
  *total_out = static_cast<double>(total);
  const double log_total = std::log(*total_out);
  const double kept = lexicon.log_total();
  return std::memcmp(&log_total, &kept, sizeof log_total) == 0;
}

}  // namespace

// First gathers pointers to all the sections' data, then lays them out and fingerprints them in
// the header, and only then allocates the image and copies everything in. *out changes only on
// success.
bool make_lexicon_image(const ImageParts& parts, std::string* out, std::string* reason) noexcept {
  if (!little_endian()) {
    *reason = "a machine that is not little-endian";
    return false;
  }
  try {
    // Value-initialised so that the reserved fields are zero; they are fingerprinted and written
    // too, and stray bytes there would make equal parts give different images.
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = LexiconImage::kVersion;
    header.section_count = LexiconImage::kSectionCount;
    header.body_offset = kBodyOffset;
    header.main_list_fingerprint = parts.main_list.fingerprint;
    header.main_list_size = parts.main_list.size;
    header.other_list_fingerprint = parts.other_list.fingerprint;
    header.other_list_size = parts.other_list.size;
    header.flags = (parts.main_words->has_counts() ? LexiconImage::kHasCounts : 0) |
                   (parts.main_words->has_positive() ? LexiconImage::kHasPositive : 0);
    const BmesSums& bmes = *parts.bmes;
    std::memcpy(header.start, bmes.start, sizeof header.start);
    std::memcpy(header.trans, bmes.trans, sizeof header.trans);
    std::memcpy(header.emit_denominator, bmes.emit_denominator, sizeof header.emit_denominator);

    // Every section's bytes, in section order.
    struct Bytes {
      const void* data;
      std::size_t count;
    };
    std::vector<Bytes> sections;
    // Declared outside the loop because the sections keep pointers into these arrays until the
    // final copy.
    std::vector<double> arguments[2];
    const Lexicon* lexicons[2] = {parts.main, parts.both};
    for (int which = 0; which < 2; ++which) {
      const route::PrefixTrie& trie = lexicons[which]->trie();
      LexiconImage::LexiconRecord& record = header.lexicons[which];
      // The first lexicon was built of the main list alone, so it is checked without the other
      // list.
      if (!log_arguments(*lexicons[which], *parts.main_words, which == 0 ? nullptr : parts.other_words,
                         &arguments[which], &record.total)) {
        *reason = "a lexicon that is not the one its lists make";
        return false;
      }
      record.longest = lexicons[which]->longest();
      record.node_count = trie.node_count();
      record.char_count = trie.char_count();
      // The order of these six pushes is that of the Section enum. Readers find a section by its
      // index alone, so the two must change together.
      sections.push_back({trie.slot_table().data(), trie.slot_table().size()});
      sections.push_back({trie.narrow_entry_table().data(), trie.narrow_entry_table().size()});
      sections.push_back({trie.wide_entry_table().data(), trie.wide_entry_table().size()});
      sections.push_back({arguments[which].data(), arguments[which].size()});
      sections.push_back({trie.ids().directory().data(), trie.ids().directory().size()});
      sections.push_back({trie.ids().pages().data(), trie.ids().pages().size()});
    }
    sections.push_back({bmes.chars.data(), bmes.chars.size()});
    // The emissions follow in the order B, M, E, S, which read_bmes relies on when it adds the
    // state to kBmesEmitB.
    for (const std::vector<double>& emit : bmes.emit) sections.push_back({emit.data(), emit.size()});

    // Each section starts at the next multiple of 64. With 10 slots of 8 bytes, section 0 fills
    // 1088 to 1168 and section 1 starts at 1216. An empty section takes no room and shares its
    // offset with the next one.
    std::uint64_t offset = kBodyOffset;
    for (std::uint32_t s = 0; s < LexiconImage::kSectionCount; ++s) {
      SectionEntry& entry = header.sections[s];
      entry.offset = offset;
      entry.count = sections[s].count;
      entry.element_size = element_size(s);
      const std::size_t bytes = sections[s].count * entry.element_size;
      entry.fingerprint = kernel::Fingerprint::of(sections[s].data, bytes);
      offset = align_up(offset + bytes);
    }
    // The file ends after the last section's padding, so its size is a multiple of 64 as well.
    header.file_size = offset;
    // Must come last, since it covers every header field before it, the file size and the section
    // table included.
    header.header_fingerprint = kernel::Fingerprint::of(&header, offsetof(Header, header_fingerprint));

    std::string image(offset, '\0');  // the padding is zeros
    std::memcpy(&image[0], &header, sizeof header);
    for (std::uint32_t s = 0; s < LexiconImage::kSectionCount; ++s) {
      const std::size_t bytes = sections[s].count * element_size(s);
      // An empty vector may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (bytes > 0) std::memcpy(&image[header.sections[s].offset], sections[s].data, bytes);
    }
    *out = std::move(image);
    return true;
  } catch (const std::bad_alloc&) {
    *reason = "out of memory";
    return false;
  }
}

// A default-made or moved-from image holds -1 and has nothing to close.
LexiconImage::~LexiconImage() {
  if (fd_ >= 0) ::close(fd_);
}

// Takes over the descriptor and leaves -1, so exactly one image closes it, and the read methods of
// the moved-from image return kUnreadable.
LexiconImage::LexiconImage(LexiconImage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      flags_(other.flags_),
      main_list_(std::move(other.main_list_)),
      other_list_(std::move(other.other_list_)),
      other_print_(other.other_print_),
      header_(other.header_) {}

LexiconImage& LexiconImage::operator=(LexiconImage&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak when overwritten.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    flags_ = other.flags_;
    main_list_ = std::move(other.main_list_);
    other_list_ = std::move(other.other_list_);
    other_print_ = other.other_print_;
    header_ = other.header_;
  }
  return *this;
}

// Checks run from the cheapest to the dearest: magic, version, header fingerprint, section table,
// and last the hash of the whole main list. No section is read here; the read methods check those.
// *out is replaced only on success.
ImageStatus LexiconImage::open(const std::string& path, const std::string& main_list,
                               const std::string& other_list, LexiconImage* out) noexcept {
  if (!little_endian()) return ImageStatus::kUnsupported;
  Fd fd(open_read_only(path));
  if (fd.get() < 0) return ImageStatus::kUnreadable;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return ImageStatus::kUnreadable;
  const std::uint64_t file_size = static_cast<std::uint64_t>(info.st_size);
  Header header;
  // The magic is read by itself so that a short file of another kind is kNotAnImage, while one
  // that begins with the magic but is shorter than the header is kCorrupt.
  if (file_size < sizeof kMagic) return ImageStatus::kNotAnImage;
  if (!read_at(fd.get(), &header, sizeof kMagic, 0)) return ImageStatus::kUnreadable;
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) return ImageStatus::kNotAnImage;
  if (file_size < sizeof header) return ImageStatus::kCorrupt;
  if (!read_at(fd.get(), &header, sizeof header, 0)) return ImageStatus::kUnreadable;
  // Tested before the fingerprint: another version may lay out its header differently, and would
  // otherwise be reported as corrupt.
  if (header.version != kVersion) return ImageStatus::kVersion;
  if (header.header_fingerprint !=
      kernel::Fingerprint::of(&header, offsetof(Header, header_fingerprint))) {
    return ImageStatus::kCorrupt;
  }
  // The size in the header must be the file's real size, which catches an image that was cut short
  // or has bytes added.
  if (header.section_count != kSectionCount || header.file_size != file_size ||
      header.body_offset != kBodyOffset) {
    return ImageStatus::kCorrupt;
  }
  for (std::uint32_t s = 0; s < kSectionCount; ++s) {
    const SectionEntry& entry = header.sections[s];
    // The order matters. The first test makes the divisor nonzero, and the offset test keeps the
    // subtraction from wrapping. Dividing avoids a product that could overflow: in a file of 4096
    // bytes, a section at 1088 with 8-byte elements may have at most 3008 / 8 = 376.
    if (entry.element_size != element_size(s) || entry.offset % kAlign != 0 ||
        entry.offset < kBodyOffset || entry.offset > file_size ||
        entry.count > (file_size - entry.offset) / entry.element_size) {
      return ImageStatus::kCorrupt;
    }
  }
  FilePrint main_print;
  // A main list that cannot be read counts as stale too, since nothing then shows that the image
  // belongs to it. The other list is left to read_both, so a caller that needs only the main
  // lexicon does not pay for hashing it.
  if (print_of_file(main_list, &main_print) != ImageStatus::kOk) return ImageStatus::kStale;
  if (!(main_print == FilePrint{header.main_list_fingerprint, header.main_list_size})) {
    return ImageStatus::kStale;
  }
  try {
    LexiconImage image;
    image.main_list_ = main_list;
    image.other_list_ = other_list;
    image.flags_ = header.flags;
    image.other_print_ = FilePrint{header.other_list_fingerprint, header.other_list_size};
    image.header_ = header;
    // Released only after the strings are copied: if a copy throws, the local Fd still owns the
    // descriptor and closes it.
    image.fd_ = fd.release();
    *out = std::move(image);
  } catch (const std::bad_alloc&) {
    return ImageStatus::kOutOfMemory;
  }
  return ImageStatus::kOk;
}

// Sizes the vector from the section table, reads straight into it, then hashes what arrived. On
// failure *out may hold partial or wrong data, so callers must drop it.
template <class T>
ImageStatus LexiconImage::read_section(std::uint32_t section, std::vector<T>* out) const noexcept {
  static_assert(std::is_trivially_copyable<T>::value, "sections hold plain values");
  const SectionEntry& entry = header_.sections[section];
  // Guards against a caller asking for the wrong element type; open() has already tied this size
  // to the section's kind.
  if (entry.element_size != sizeof(T)) return ImageStatus::kCorrupt;
  try {
    // open() has checked the count against the file's size, so the array is never larger than the
    // file.
    out->resize(static_cast<std::size_t>(entry.count));
  } catch (const std::bad_alloc&) {
    return ImageStatus::kOutOfMemory;
  } catch (const std::length_error&) {
    return ImageStatus::kOutOfMemory;
  }
  if (!read_at(fd_, out->data(), out->size() * sizeof(T), entry.offset)) {
    return ImageStatus::kUnreadable;
  }
  // The fingerprint is taken of the bytes in memory, so a change to the file after open() is found
  // as well.
  return fingerprint_of(*out) == entry.fingerprint ? ImageStatus::kOk : ImageStatus::kCorrupt;
}

// `first` is the index of the lexicon's first section, 0 for main and 6 for both; the Section
// values are added to it. The sections are read in turn and the first failure is returned.
ImageStatus LexiconImage::read_lexicon(std::uint32_t first, const LexiconRecord& record,
                                       Lexicon* out) const noexcept {
  route::PrefixTrie::Saved saved;
  std::vector<std::uint32_t> directory, pages;
  ImageStatus status;
  if ((status = read_section(first + kSlots, &saved.slots)) != ImageStatus::kOk ||
      (status = read_section(first + kNarrowEntries, &saved.narrow_entries)) != ImageStatus::kOk ||
      (status = read_section(first + kWideEntries, &saved.wide_entries)) != ImageStatus::kOk ||
      (status = read_section(first + kLogArguments, &saved.log_frequencies)) != ImageStatus::kOk ||
      (status = read_section(first + kIdDirectory, &directory)) != ImageStatus::kOk ||
      (status = read_section(first + kIdPages, &pages)) != ImageStatus::kOk) {
    return status;
  }
  // The character ids are rebuilt from their two arrays first, because the trie's saved form holds
  // the finished directory.
  if (!kernel::CodePointDirectory::restore(std::move(directory), std::move(pages),
                                           route::PrefixTrie::kAbsentId, &saved.ids)) {
    return ImageStatus::kCorrupt;
  }
  // The frequencies become their logs here, as the freeze takes them; a
  // frequency is a positive integer, so every log is at least 0.
  std::vector<double>& logs = saved.log_frequencies;
  // Starts at 1 because entry 0 holds kNotAWord, which is no frequency and must not be put through
  // the log.
  for (std::size_t i = 1; i < logs.size(); ++i) {
    // Written as a negated range so that a NaN, which fails every comparison, is refused too. The
    // upper bound lies just above the largest 64-bit count, about 9.22e18.
    if (!(logs[i] >= 1.0 && logs[i] <= 9.3e18)) return ImageStatus::kCorrupt;
    logs[i] = std::log(logs[i]);
  }
  // The total is a 128-bit sum, hence the wider bound, just above 2 to the 127th, about 1.70e38.
  // The lower bound keeps its log from being negative or infinite.
  if (!(record.total >= 1.0 && record.total <= 1.8e38)) return ImageStatus::kCorrupt;
  saved.node_count = static_cast<std::size_t>(record.node_count);
  saved.char_count = record.char_count;
  route::PrefixTrie trie;
  // The first test catches a node count that does not fit in size_t and was cut by the cast. It
  // has to stand before the restore, which takes `saved` by move.
  if (record.node_count != saved.node_count || !route::PrefixTrie::restore(std::move(saved), &trie)) {
    return ImageStatus::kCorrupt;
  }
  *out = Lexicon::restore(std::move(trie), std::log(record.total),
                          static_cast<std::size_t>(record.longest));
  return ImageStatus::kOk;
}

// Needs only the main list, which open() has already matched. An image that was never opened has
// no descriptor and gives kUnreadable.
ImageStatus LexiconImage::read_main(Lexicon* out) const noexcept {
  if (fd_ < 0) return ImageStatus::kUnreadable;
  return read_lexicon(0, header_.lexicons[0], out);
}

ImageStatus LexiconImage::read_both(Lexicon* out) const noexcept {
  if (fd_ < 0) return ImageStatus::kUnreadable;
  FilePrint other;
  // The other list is hashed anew at each call, before any section is read. A list that is missing
  // or differs gives kStale.
  if (print_of_file(other_list_, &other) != ImageStatus::kOk || !(other == other_print_)) {
    return ImageStatus::kStale;
  }
  return read_lexicon(kBothFirst, header_.lexicons[1], out);
}

// Reads and checks the sums, then lets bmes_tables turn them into the tables, so *out is not
// touched before every sum has passed.
ImageStatus LexiconImage::read_bmes(BmesTables* out) const noexcept {
  if (fd_ < 0) return ImageStatus::kUnreadable;
  BmesSums sums;
  ImageStatus status = read_section(kBmesChars, &sums.chars);
  if (status != ImageStatus::kOk) return status;
  // The fingerprint shows only that the bytes are those written; the values are checked as well,
  // so no number beyond the last code point gets through.
  for (char32_t c : sums.chars) {
    if (c > kernel::kMaxCodePoint) return ImageStatus::kCorrupt;
  }
  // Every sum is a positive integer; a step that cannot happen is {0, 0}.
  auto positive = [](double sum) { return sum >= 1.0 && sum <= 1.8e38; };
  for (std::uint32_t s = 0; s < 4; ++s) {
    if ((status = read_section(kBmesEmitB + s, &sums.emit[s])) != ImageStatus::kOk) return status;
    // The emissions run parallel to the characters, one for each in the same order, so a different
    // length would pair sums with the wrong characters.
    if (sums.emit[s].size() != sums.chars.size()) return ImageStatus::kCorrupt;
    for (double sum : sums.emit[s]) {
      if (!positive(sum)) return ImageStatus::kCorrupt;
    }
    if (!positive(header_.emit_denominator[s])) return ImageStatus::kCorrupt;
  }
  // These small arrays live in the header, whose fingerprint open() has checked, so they are
  // copied from memory without another read.
  std::memcpy(sums.start, header_.start, sizeof sums.start);
  std::memcpy(sums.trans, header_.trans, sizeof sums.trans);
  std::memcpy(sums.emit_denominator, header_.emit_denominator, sizeof sums.emit_denominator);
  // Both numbers of a pair are positive or both are zero: {3, 7} and {0, 0} pass, while {0, 7} is
  // refused.
  auto pair_holds = [&](const double* pair) {
    return (pair[0] == 0.0 && pair[1] == 0.0) || (positive(pair[0]) && positive(pair[1]));
  };
  // Goes through the 4 starts and the 16 transitions between the four states.
  for (int s = 0; s < 4; ++s) {
    if (!pair_holds(sums.start[s])) return ImageStatus::kCorrupt;
    for (int t = 0; t < 4; ++t) {
      if (!pair_holds(sums.trans[s][t])) return ImageStatus::kCorrupt;
    }
  }
  try {
    *out = bmes_tables(sums);
  } catch (const std::bad_alloc&) {
    return ImageStatus::kOutOfMemory;
  }
  return ImageStatus::kOk;
}

}  // namespace tessera::segment
