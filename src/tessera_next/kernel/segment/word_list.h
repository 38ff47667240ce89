// WordList: a word list as the segmenter reads it (word -> count, in the
// order words first appear), the reader of list files, and the putting of
// user words on top.
//
// A list line is `word<TAB>count`, `word count`, or a word alone. Blank lines
// and lines starting with '#' (after whitespace) are skipped, and so are the
// columns after the count. A line whose count is not a non-negative integer
// of ASCII digits (a negative one told apart), whose word is empty, that has
// a tab and an empty count field (word<TAB><TAB>5, word<TAB>), or that is not
// UTF-8 is skipped and reported, and so is a user word with whitespace in it
// (whitespace only separates words: it could never come out as one); a word
// listed twice gets the sum of its counts; a count, or a
// sum, above kMaxCount is reported and capped. The reader reports events, in
// file order, and leaves their wording to its caller: the kernel formats no
// message.
//
// Invariants: every count lies in [kMinCount, kMaxCount] or is absent (a user
// word given alone, "keep it whole"); only user lists hold absent counts.
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_WORD_LIST_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_WORD_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/segment/char_classes.h"

namespace tessera::segment {

// The largest count that still makes a word (a signed 64-bit integer).
inline constexpr std::int64_t kMaxCount = INT64_MAX;

// What the reader met on one line, in file order.
struct WordListEvent {
  enum Kind : std::uint8_t {
    kNotUtf8,       // byte: the first byte that is not UTF-8
    kEmptyWord,     // text: the line
    kBadCount,      // text: the line
    kEmptyCount,    // text: the line, which has a tab and an empty count field
    kNegativeCount, // text: the line
    kSpacedWord,    // word: a user word with whitespace in it
    kSpacedOrBadCount,  // text: a user line with no tab whose second field is no count
    kCountTooLarge, // word, count (its digits)
    kSumTooLarge,   // word
  };
  Kind kind;
  std::size_t line;  // from 1
  unsigned char byte = 0;
  std::string text;   // UTF-8
  std::string word;   // UTF-8
  std::string count;  // ASCII digits, as written
};

struct WordListReport {
  std::vector<WordListEvent> events;  // the malformed lines among them: the first kShownMalformed
  std::size_t malformed = 0;          // all malformed lines
  static constexpr std::size_t kShownMalformed = 5;
};

class WordList {
 public:
  // 24 bytes an entry: the word's bytes live in one arena for the list.
  struct Entry {
    std::uint32_t offset;  // of the word's UTF-8 in the arena
    std::uint32_t length;
    std::int64_t count;
    bool has_count;
  };

  WordList() = default;

  // Reads the list in data[0, length). A word alone counts 1, or, for a user
  // list, has no count (unless the word is there already).
  static WordList parse(const char* data, std::size_t length, bool user_list,
                        const CharClasses& classes, WordListReport* report);

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::string_view word(const Entry& entry) const noexcept {
    return std::string_view(arena_.data() + entry.offset, entry.length);
  }
  // Makes room for about `words` words of `bytes` bytes in all.
  void reserve(std::size_t words, std::size_t bytes);
  std::size_t size() const noexcept { return entries_.size(); }
  // The entry of `word`, or null.
  const Entry* find(std::string_view word) const noexcept;

  // Sets `word` to `count` (has_count false: no count), keeping its place
  // when it is there already.
  void set(std::string_view word, std::int64_t count, bool has_count);
  // The entry of `word`, made (no count) when there is none; the reference
  // lasts until the next entry is made.
  Entry& entry(std::string_view word, bool* made);

  // The sum of all counts (absent ones count 0), exactly.
  __int128 total() const noexcept;

  // True when some word has a positive count.
  bool has_positive() const noexcept;
  // True when the counts tell words apart (more than one distinct count).
  bool has_counts() const;

  // This list with `user` lists on top, in order: a later list wins, and a
  // word with no count gets the larger of the count it has here and the
  // smallest count that keeps it whole against the words it is made of
  // (whole_word_count), so that it never loses count.
  WordList with_user_words(const std::vector<const WordList*>& users) const;

  // The smallest count with which the route keeps `word` whole against this
  // list, whose counts sum to `total`.
  std::int64_t whole_word_count(std::string_view word, __int128 total) const;

 private:
  // Open addressing over entry numbers plus one (0: a free slot), a power of
  // two in size and at most half full.
  std::size_t slot_of(std::string_view word) const noexcept;
  void grow();
  void rehash(std::size_t size);

  std::vector<Entry> entries_;
  std::string arena_;
  std::vector<std::uint32_t> index_;
};

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_WORD_LIST_H_
