// make_lexicon_image MAIN_LIST OTHER_LIST IMAGE: writes the lexicon image of
// the bundled list MAIN_LIST (with OTHER_LIST, the other script's, for the
// lexicon of both) to IMAGE, for the wheel (see docs/lexicon-image.md).
// Run by the build, never installed.
//
// The image is refused, and nothing written, unless it holds for every
// interpreter that may read it: the interpreter's whitespace decides where a
// list line's fields end, so each list must parse to the same words and
// counts with the narrowest whitespace any interpreter has (ASCII's) and the
// widest (every code point that some Unicode version made whitespace), and
// no line of it may be malformed (an image would hide its message). The
// image goes to IMAGE.tmp first and is renamed over IMAGE, so a reader never
// sees half of one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/file_bytes.h"
#include "kernel/segment/bmes_model.h"
#include "kernel/segment/char_classes.h"
#include "kernel/segment/lexicon.h"
#include "kernel/segment/lexicon_image.h"
#include "kernel/segment/word_list.h"

namespace {

using tessera::segment::CharClasses;
using tessera::segment::WordList;

// Whitespace in every interpreter: what str.isspace says of ASCII.
const char32_t kAsciiSpace[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20};
// Whitespace in some Unicode version: bidi classes WS, B and S and category
// Zs, with U+180E and U+200B, which were Zs once.
const char32_t kWideSpace[] = {0x85,   0xA0,   0x1680, 0x180E, 0x2000, 0x2001, 0x2002, 0x2003,
                               0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x200B,
                               0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

CharClasses classes_with(bool wide) {
  CharClasses classes;
  for (char32_t c : kAsciiSpace) classes.set(c, tessera::segment::kSpace);
  if (wide) {
    for (char32_t c : kWideSpace) classes.set(c, tessera::segment::kSpace);
  }
  return classes;
}

bool same_lists(const WordList& a, const WordList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const WordList::Entry& x = a.entries()[i];
    const WordList::Entry& y = b.entries()[i];
    if (a.word(x) != b.word(y) || x.has_count != y.has_count || x.count != y.count) return false;
  }
  return true;
}

// The list of `path`, read alike with both whitespace sets; false with a message.
bool read_list(const char* path, const CharClasses& narrow, const CharClasses& wide, WordList* out) {
  std::string data;
  if (!tessera::kernel::read_file(path, &data)) {
    std::fprintf(stderr, "make_lexicon_image: cannot read %s: %s\n", path, std::strerror(errno));
    return false;
  }
  tessera::segment::WordListReport narrow_report, wide_report;
  WordList by_narrow = WordList::parse(data.data(), data.size(), false, narrow, &narrow_report);
  WordList by_wide = WordList::parse(data.data(), data.size(), false, wide, &wide_report);
  if (!narrow_report.events.empty() || !wide_report.events.empty() || narrow_report.malformed != 0 ||
      wide_report.malformed != 0) {
    std::fprintf(stderr, "make_lexicon_image: %s has lines the reader reports: no image\n", path);
    return false;
  }
  if (!same_lists(by_narrow, by_wide)) {
    std::fprintf(stderr,
                 "make_lexicon_image: %s reads differently with ASCII and with Unicode "
                 "whitespace: no image\n",
                 path);
    return false;
  }
  *out = std::move(by_narrow);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessera::segment;
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_lexicon_image MAIN_LIST OTHER_LIST IMAGE\n");
    return 2;
  }
  const CharClasses narrow = classes_with(false);
  const CharClasses wide = classes_with(true);
  WordList main_list, other_list;
  if (!read_list(argv[1], narrow, wide, &main_list) || !read_list(argv[2], narrow, wide, &other_list)) {
    return 1;
  }
  Lexicon main, both;
  if (!Lexicon::build(main_list, &main) || !Lexicon::build_both(main_list, &other_list, &both)) {
    std::fprintf(stderr, "make_lexicon_image: out of memory\n");
    return 1;
  }
  const BmesSums bmes = estimate_bmes_sums(main_list);
  ImageParts parts;
  parts.main_words = &main_list;
  parts.other_words = &other_list;
  parts.main = &main;
  parts.both = &both;
  parts.bmes = &bmes;
  if (print_of_file(argv[1], &parts.main_list) != ImageStatus::kOk ||
      print_of_file(argv[2], &parts.other_list) != ImageStatus::kOk) {
    std::fprintf(stderr, "make_lexicon_image: cannot read the lists again\n");
    return 1;
  }
  std::string image, reason;
  if (!make_lexicon_image(parts, &image, &reason)) {
    std::fprintf(stderr, "make_lexicon_image: no image: %s\n", reason.c_str());
    return 1;
  }
  const std::string target = argv[3];
  const std::string temporary = target + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(image.data(), 1, image.size(), file) == image.size();
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written || std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::fprintf(stderr, "make_lexicon_image: cannot write %s: %s\n", target.c_str(),
                 std::strerror(errno));
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
