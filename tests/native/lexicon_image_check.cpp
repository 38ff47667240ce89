// Checks of the lexicon images (kernel/segment/lexicon_image.h) with no
// interpreter: the image that tools/native/make_lexicon_image wrote of two
// small lists holds, array for array, the lexicons, the B/M/E/S tables and
// the flags that a fresh build of those lists gives, and its bytes are the
// writer's, who makes none of a lexicon that its lists do not make; a table of damaged copies (truncated, bytes flipped in the header
// and in every array, another version, sizes past the file, arrays broken
// under valid fingerprints) never reads out of bounds and never yields a
// lexicon that differs from the fresh one; an edited list makes the image
// stale.
//
// Usage: lexicon_image_check MAIN_LIST OTHER_LIST IMAGE WORK_DIR   (exit status 0 when all hold)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/fingerprint.h"
#include "kernel/file_bytes.h"
#include "kernel/segment/bmes_model.h"
#include "kernel/segment/lexicon.h"
#include "kernel/segment/lexicon_image.h"
#include "kernel/segment/word_list.h"

namespace {

using namespace tessera::segment;
using tessera::kernel::Fingerprint;

// Shared by the checks below through expect(), which counts a failure and goes on, so one run
// reports the failures of several checks. main() turns a count above zero into exit status 1.
int failures = 0;

void expect(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
}

std::string read_file(const std::string& path) {
  std::string data;
  tessera::kernel::read_file(path.c_str(), &data);  // a missing file reads as empty
  return data;
}

// Binary mode keeps the bytes as they are, with no newline translation, and "w" empties an
// existing file first. check_damage and check_stale need both, since they write to the same path
// again and again and a longer earlier case must leave no tail behind.
void write_file(const std::string& path, const std::string& data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(data.data(), 1, data.size(), file);
  std::fclose(file);
}

// Only the ten ASCII whitespace characters get a class here. The fresh lexicons are built from the
// result, so a change to this set that alters how a line is split shows up as a difference from
// the tool's image.
WordList parse_list(const std::string& path) {
  CharClasses classes;
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20}) {
    classes.set(c, kSpace);
  }
  const std::string data = read_file(path);
  WordListReport report;
  return WordList::parse(data.data(), data.size(), false, classes, &report);
}

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  // Sizes are compared first, so memcmp stays within both arrays. The test for empty is needed
  // because data() of an empty vector may be null, and memcmp must not be given a null pointer
  // even for zero bytes.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Compares bits, not values: 0.0 and -0.0 count as different, while a NaN equals a copy of itself.
// Two totals that merely round to the same printed number do not pass.
bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two lexicons are the same when the tables a lookup walks (slots, entries, logs, character ids)
// match byte for byte and the scalars beside them match too. A scalar or table added to the trie
// needs a line here, or a wrong copy of it would go unnoticed.
bool same_lexicon(const Lexicon& a, const Lexicon& b) {
  const auto& x = a.trie();
  const auto& y = b.trie();
  return same_bytes(x.slot_table(), y.slot_table()) &&
         same_bytes(x.narrow_entry_table(), y.narrow_entry_table()) &&
         same_bytes(x.wide_entry_table(), y.wide_entry_table()) &&
         same_bytes(x.log_table(), y.log_table()) &&
         same_bytes(x.ids().directory(), y.ids().directory()) &&
         same_bytes(x.ids().pages(), y.ids().pages()) && x.node_count() == y.node_count() &&
         x.slot_count() == y.slot_count() && x.char_count() == y.char_count() &&
         same_double(a.log_total(), b.log_total()) && a.longest() == b.longest();
}

bool same_bmes(const BmesTables& a, const BmesTables& b) {
  bool same = std::memcmp(a.start, b.start, sizeof a.start) == 0 &&
              std::memcmp(a.trans, b.trans, sizeof a.trans) == 0 && same_bytes(a.chars, b.chars);
  // Four rows, one each for B, M, E and S. `same` stands first in the condition, so once a
  // difference is found the remaining rows are not compared.
  for (int s = 0; s < 4; ++s) same = same && same_bytes(a.emit[s], b.emit[s]);
  return same;
}

// The reference that the image is held against, built by main() straight from the two lists.
// `bmes` is what read_bmes() must give back, while `sums` is the form handed to
// make_lexicon_image(); both come from the main list alone, as do the two flags.
struct Fresh {
  Lexicon main, both;
  BmesTables bmes;
  BmesSums sums;
  bool has_counts = false, has_positive = false;
};

// Opens `image` and reads all of it. Every part that reads must be the
// fresh one; returns the first status that is not kOk (kOk when none).
ImageStatus read_all(const std::string& image, const std::string& main_list,
                     const std::string& other_list, const Fresh& fresh, const std::string& what) {
  LexiconImage opened;
  ImageStatus status = LexiconImage::open(image, main_list, other_list, &opened);
  // With no open image there is nothing to read, so a refusal here is the whole answer. Statuses
  // found after this point come from the separate parts.
  if (status != ImageStatus::kOk) return status;
  expect(opened.has_counts() == fresh.has_counts && opened.has_positive() == fresh.has_positive,
         what + ": the flags");
  // A part that is refused does not stop the reading of the others. Damage to the main lexicon
  // alone, for example, still leaves the lexicon of both and the tables to be read and compared,
  // and the caller gets the main lexicon's status because it came first.
  ImageStatus first = ImageStatus::kOk;
  Lexicon main, both;
  BmesTables bmes;
  if ((status = opened.read_main(&main)) == ImageStatus::kOk) {
    expect(same_lexicon(main, fresh.main), what + ": the main lexicon read is the fresh one");
  } else {
    first = status;
  }
  if ((status = opened.read_both(&both)) == ImageStatus::kOk) {
    expect(same_lexicon(both, fresh.both), what + ": the lexicon of both read is the fresh one");
  } else if (first == ImageStatus::kOk) {
    first = status;
  }
  if ((status = opened.read_bmes(&bmes)) == ImageStatus::kOk) {
    expect(same_bmes(bmes, fresh.bmes), what + ": the B/M/E/S tables read are the fresh ones");
  } else if (first == ImageStatus::kOk) {
    first = status;
  }
  return first;
}

using Header = LexiconImage::Header;

// The bytes are copied out because a string's buffer need not be aligned for a Header. The image
// must hold at least sizeof(Header) bytes.
Header header_of(const std::string& image) {
  Header header;
  std::memcpy(&header, image.data(), sizeof header);
  return header;
}

// `image` with `header` in place and its fingerprint made to match, so that
// the checks behind the fingerprint are the ones tried.
std::string with_header(std::string image, Header header) {
  // The fingerprint covers the bytes in front of the header_fingerprint field, so it has to be
  // taken after the last change to the other fields. `header` is a copy, which leaves the caller's
  // free for the next case.
  header.header_fingerprint = Fingerprint::of(&header, offsetof(Header, header_fingerprint));
  std::memcpy(&image[0], &header, sizeof header);
  return image;
}

// `image` with the array of `section` changed by `change` and both
// fingerprints made to match: only the array checks can refuse it.
std::string with_array(std::string image, std::uint32_t section,
                       const std::function<void(unsigned char*, std::size_t)>& change) {
  Header header = header_of(image);
  // A reference into the local header: the new fingerprint set through it is part of what
  // with_header() then covers. Hence the order, which is array bytes first, then the array's
  // fingerprint, then the header's. Swapped, the case would be refused for a fingerprint and never
  // reach the check it is meant for.
  auto& entry = header.sections[section];
  const std::size_t bytes = entry.count * entry.element_size;
  change(reinterpret_cast<unsigned char*>(&image[entry.offset]), bytes);
  entry.fingerprint = Fingerprint::of(&image[entry.offset], bytes);
  return with_header(std::move(image), header);
}

// Builds the whole table of damaged copies from one good image, then writes and reads them one by
// one. `good` must be a whole image, since its header supplies the offsets and counts that the
// cases are made from.
void check_damage(const std::string& good, const std::string& work, const std::string& main_list,
                  const std::string& other_list, const Fresh& fresh) {
  const std::string path = work + "/damaged.image";
  struct Case {
    std::string what;
    std::string bytes;
    ImageStatus expected;  // kOk: refused somewhere, or read whole and equal
  };
  std::vector<Case> cases;
  const Header header = header_of(good);
  // The lengths sit on the borders: 0 and 7 are too short for the eight leading bytes that tell an
  // image, 8 has just those, then one byte short of the header, the header alone, the header up to
  // where the arrays begin, half the file, and all but the last byte.
  for (std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{8}, sizeof(Header) - 1,
                             sizeof(Header), std::size_t(header.body_offset), good.size() / 2,
                             good.size() - 1}) {
    cases.push_back({"truncated to " + std::to_string(length), good.substr(0, length),
                     length < 8 ? ImageStatus::kNotAnImage : ImageStatus::kCorrupt});
  }
  cases.push_back({"one byte more", good + '\0', ImageStatus::kCorrupt});
  // A step of 7 against eight-byte fields touches a different byte of the field each time: 0, 7,
  // 14, 21 fall on bytes 0, 7, 6, 5. Only offsets 0 and 7 lie in the leading eight bytes and have
  // a fixed status; for the others the status depends on the field hit, so kOk leaves it open.
  for (std::size_t at = 0; at < sizeof(Header); at += 7) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    cases.push_back({"header byte " + std::to_string(at) + " flipped", flipped,
                     at < 8 ? ImageStatus::kNotAnImage : ImageStatus::kOk});
  }
  for (std::uint32_t s = 0; s < LexiconImage::kSectionCount; ++s) {
    const auto& entry = header.sections[s];
    // An empty array has no byte to flip, and its last index, 0 * element_size - 1, would wrap to
    // a huge number.
    if (entry.count == 0) continue;
    for (std::size_t at : {std::size_t{0}, std::size_t(entry.count * entry.element_size - 1)}) {
      std::string flipped = good;
      // The fingerprint is left as it was, so a single changed bit at either end of the array must
      // be noticed through it. The with_array() cases further down are the opposite: there the
      // fingerprint fits and the content is wrong.
      flipped[entry.offset + at] = static_cast<char>(flipped[entry.offset + at] ^ 0x01);
      cases.push_back({"array " + std::to_string(s) + " byte " + std::to_string(at) + " flipped",
                       flipped, ImageStatus::kCorrupt});
    }
  }
  Header changed = header;
  changed.version = LexiconImage::kVersion + 1;
  cases.push_back({"another version", with_header(good, changed), ImageStatus::kVersion});
  // A count of all ones overflows when multiplied by the element size: with 8 bytes an element,
  // the product in 64 bits is 2^64 - 8. A bounds check that multiplies first and compares
  // afterwards is therefore tried as well as one that is merely handed a large number.
  for (std::uint64_t count : {std::uint64_t{1} << 40, ~std::uint64_t{0}, header.sections[0].count + 1}) {
    changed = header;
    changed.sections[LexiconImage::kSlots].count = count;
    cases.push_back({"slots past the file: " + std::to_string(count), with_header(good, changed),
                     ImageStatus::kCorrupt});
  }
  changed = header;
  changed.sections[LexiconImage::kIdPages].offset += 4;
  cases.push_back({"an array out of line", with_header(good, changed), ImageStatus::kCorrupt});
  changed = header;
  // This is 2^64 - 64, a multiple of 64, so it does not fail for being out of line as the case
  // above does. Adding a size of 64 bytes or more to it wraps round to a small number that would
  // look as if it were inside the file.
  changed.sections[LexiconImage::kBothFirst + LexiconImage::kSlots].offset = ~std::uint64_t{0} - 63;
  cases.push_back({"an offset past the file", with_header(good, changed), ImageStatus::kCorrupt});
  changed = header;
  // The largest 64-bit value: adding one to it before comparing gives 0, which would pass as a
  // small count.
  changed.lexicons[0].node_count = ~std::uint64_t{0};
  cases.push_back({"more nodes than slots", with_header(good, changed), ImageStatus::kCorrupt});
  changed = header;
  // The row gets shorter and so stays inside the file. A check of bounds alone would accept it.
  changed.sections[LexiconImage::kBmesEmitB + 2].count -= 1;
  cases.push_back({"an emission row short", with_header(good, changed), ImageStatus::kCorrupt});
  cases.push_back({"a base that wraps into the slots",
                   with_array(good, LexiconImage::kSlots,
                              [](unsigned char* p, std::size_t) {
                                const std::uint32_t base = 0x90000000u;
                                std::memcpy(p + 8, &base, 4);  // slot 1
                              }),
                   ImageStatus::kCorrupt});
  cases.push_back({"an id past the characters",
                   with_array(good, LexiconImage::kIdPages,
                              [](unsigned char* p, std::size_t bytes) {
                                // 1 << 20 is 1048576, far more characters than two small lists
                                // hold. It goes into the last entry of the pages, so a check that
                                // stops early does not see it.
                                const std::uint32_t id = 1u << 20;
                                std::memcpy(p + bytes - 4, &id, 4);
                              }),
                   ImageStatus::kCorrupt});
  cases.push_back({"a page number past the pages",
                   with_array(good, LexiconImage::kBothFirst + LexiconImage::kIdDirectory,
                              [](unsigned char* p, std::size_t) {
                                // Put into the directory of the second lexicon, so that its arrays
                                // are shown to be checked as well as those of the first.
                                const std::uint32_t page = 1u << 30;
                                std::memcpy(p, &page, 4);
                              }),
                   ImageStatus::kCorrupt});
  cases.push_back({"word entries past the log table",
                   with_array(good, LexiconImage::kNarrowEntries,
                              [](unsigned char* p, std::size_t bytes) { std::memset(p, 0xFF, bytes); }),
                   ImageStatus::kCorrupt});
  cases.push_back({"a log table with no word mark",
                   with_array(good, LexiconImage::kLogArguments,
                              [](unsigned char* p, std::size_t) { std::memset(p, 0, 8); }),
                   ImageStatus::kCorrupt});
  cases.push_back({"a frequency below 1",
                   with_array(good, LexiconImage::kBothFirst + LexiconImage::kLogArguments,
                              [](unsigned char* p, std::size_t) {
                                // Entry 0 is the word mark zeroed in the case before, so byte 8,
                                // entry 1, is the first place for a frequency.
                                const double half = 0.5;
                                std::memcpy(p + 8, &half, 8);
                              }),
                   ImageStatus::kCorrupt});
  cases.push_back({"an emission sum that is no number",
                   with_array(good, LexiconImage::kBmesEmitB + 1,
                              [](unsigned char* p, std::size_t) { std::memset(p, 0xFF, 8); }),
                   ImageStatus::kCorrupt});
  changed = header;
  changed.lexicons[1].total = -1.0;
  cases.push_back({"a negative total", with_header(good, changed), ImageStatus::kCorrupt});
  changed = header;
  changed.trans[0][1][1] = 0.0;
  cases.push_back({"a transition with half a sum", with_header(good, changed), ImageStatus::kCorrupt});
  cases.push_back({"a character past the code points",
                   with_array(good, LexiconImage::kBmesChars,
                              [](unsigned char* p, std::size_t) { std::memset(p, 0xFF, 4); }),
                   ImageStatus::kCorrupt});
  for (const Case& c : cases) {
    // Every case goes to the same path. The LexiconImage that read the one before was local to
    // read_all() and is gone by now, so no open image sees its file change.
    write_file(path, c.bytes);
    const ImageStatus status = read_all(path, main_list, other_list, fresh, c.what);
    // For kOk no status is demanded, and the comparisons inside read_all() are the whole check:
    // whatever part did read must equal the fresh one.
    if (c.expected != ImageStatus::kOk) {
      expect(status == c.expected, c.what + ": refused as " + image_status_text(c.expected) +
                                       ", not " + image_status_text(status));
    }
  }
}

void check_stale(const std::string& image, const std::string& work, const std::string& main_list,
                 const std::string& other_list, const Fresh& fresh) {
  const std::string edited = work + "/edited.txt";
  // Adds one line, the word U+65B0 with count 1. The image itself is untouched, so only the
  // comparison with the list can refuse it.
  write_file(edited, read_file(main_list) + "\xe6\x96\xb0\t1\n");
  expect(read_all(image, edited, other_list, fresh, "the main list edited") == ImageStatus::kStale,
         "an edited main list makes the image stale");
  write_file(edited, read_file(other_list) + "\xe6\x96\xb0\t1\n");
  LexiconImage opened;
  // open() looks at the main list only, and the other list is first checked by read_both(). That
  // is why the edit shows up in two steps here: the main lexicon of this image stays usable while
  // the lexicon of both is refused.
  expect(LexiconImage::open(image, main_list, edited, &opened) == ImageStatus::kOk,
         "the other list is not read for the main lexicon");
  Lexicon main, both;
  expect(opened.read_main(&main) == ImageStatus::kOk, "the main lexicon reads");
  expect(opened.read_both(&both) == ImageStatus::kStale, "an edited other list makes the list of both stale");
  expect(LexiconImage::open(work + "/no-such.image", main_list, other_list, &opened) ==
             ImageStatus::kUnreadable,
         "a missing image is unreadable");
}

}  // namespace

int main(int argc, char** argv) {
  // Status 2 marks a wrong call, apart from 1 for checks that failed.
  if (argc != 5) {
    std::fprintf(stderr, "usage: lexicon_image_check MAIN_LIST OTHER_LIST IMAGE WORK_DIR\n");
    return 2;
  }
  const std::string main_list = argv[1], other_list = argv[2], image = argv[3], work = argv[4];
  const WordList main_words = parse_list(main_list);
  const WordList other_words = parse_list(other_list);
  Fresh fresh;
  expect(Lexicon::build(main_words, &fresh.main) &&
             Lexicon::build_both(main_words, &other_words, &fresh.both),
         "the fresh lexicons build");
  // The tables and the sums are estimated separately from the same words: the first to compare
  // with what the image yields, the second to feed the writer.
  fresh.bmes = estimate_bmes(main_words);
  fresh.sums = estimate_bmes_sums(main_words);
  fresh.has_counts = main_words.has_counts();
  fresh.has_positive = main_words.has_positive();

  // kOk from read_all() means that the image opened and all three parts read. The damage cases
  // rest on this, since a copy's refusal says something only if the undamaged image is accepted.
  expect(read_all(image, main_list, other_list, fresh, "the tool's image") == ImageStatus::kOk,
         "the tool's image reads whole");
  ImageParts parts;
  // `parts` holds pointers to locals of main(), so these must stay alive and unmoved until the
  // last make_lexicon_image() call.
  parts.main_words = &main_words;
  parts.other_words = &other_words;
  parts.main = &fresh.main;
  parts.both = &fresh.both;
  parts.bmes = &fresh.sums;
  expect(print_of_file(main_list, &parts.main_list) == ImageStatus::kOk &&
             print_of_file(other_list, &parts.other_list) == ImageStatus::kOk,
         "the lists' fingerprints");
  std::string made, reason;
  expect(make_lexicon_image(parts, &made, &reason), "the image is made");
  Lexicon other_alone;
  expect(Lexicon::build(other_words, &other_alone), "the other list builds");
  // A sound lexicon in itself, but of the other list alone, while the parts still name both lists.
  // The writer can refuse it only by comparing the lexicon with the lists.
  parts.both = &other_alone;
  expect(!make_lexicon_image(parts, &made, &reason), "no image of a lexicon its lists do not make");
  parts.both = &fresh.both;
  // Made a second time after the refusal, so that `made` holds a full image again for the
  // comparison below, and to show that a refused call does not spoil the next one.
  expect(make_lexicon_image(parts, &made, &reason), "the image is made again");
  const std::string written = read_file(image);
  // Byte equality also demands that the writer gives the same bytes for the same lists in another
  // process, so nothing such as padding or table order may vary between runs.
  expect(made == written, "the tool wrote the writer's bytes");
  check_damage(written, work, main_list, other_list, fresh);
  check_stale(image, work, main_list, other_list, fresh);
  if (failures != 0) {
    std::fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("lexicon_image: all checks hold\n");
  return 0;
}
