// Lexicon: one word list made ready for routing: its frozen trie, the log of
// its total and its longest word.
//
// Invariants: immutable once built; a word of the trie is a word of the list
// with a positive count; log_total is the logarithm of the exact sum of all
// counts rounded to the nearest double, as the route has always taken it.
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_LEXICON_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_LEXICON_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/route/prefix_trie.h"
#include "kernel/segment/char_classes.h"
#include "kernel/segment/word_list.h"

namespace tessera::segment {

// A set of the characters a Han run may hold.
class HanCharSet {
 public:
  static constexpr char32_t kEnd = 0x31350;  // past the last Han-run character
  HanCharSet() : bits_(kEnd, false) {}
  void insert(char32_t c) {
    if (c < kEnd && (is_han(c) || c == kWhiteCircle)) bits_[c] = true;
  }
  bool contains(char32_t c) const noexcept { return c < kEnd && bits_[c]; }
  bool empty() const noexcept {
    for (bool b : bits_) {
      if (b) return false;
    }
    return true;
  }

 private:
  std::vector<bool> bits_;
};

class Lexicon {
 public:
  Lexicon() = default;
  Lexicon(Lexicon&&) = default;
  Lexicon& operator=(Lexicon&&) = default;

  // False when memory runs out.
  static bool build(const WordList& words, Lexicon* out);
  // The lexicon of `main`'s words and counts and of the words of `other`
  // (if not null) that `main` lacks, with theirs: the list of both scripts.
  static bool build_both(const WordList& main, const WordList* other, Lexicon* out);

  // The lexicon of a trie made again from its saved arrays, with its saved
  // log_total and longest (kernel/segment/lexicon_image.h).
  static Lexicon restore(route::PrefixTrie trie, double log_total, std::size_t longest) noexcept {
    Lexicon lexicon;
    lexicon.trie_ = std::move(trie);
    lexicon.log_total_ = log_total;
    lexicon.longest_ = longest;
    return lexicon;
  }

  const route::PrefixTrie& trie() const noexcept { return trie_; }
  // The trie, taken out of a lexicon that is not used again.
  route::PrefixTrie release_trie() && noexcept { return std::move(trie_); }
  double log_total() const noexcept { return log_total_; }
  // The most characters of any word of the trie.
  std::size_t longest() const noexcept { return longest_; }

  // True when text[0, length) is a word (a positive count).
  bool is_word(const char32_t* text, std::size_t length) const noexcept;

 private:
  route::PrefixTrie trie_;
  double log_total_ = 0.0;
  std::size_t longest_ = 0;
};

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_LEXICON_H_
