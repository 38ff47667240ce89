// Lexicon: a word list as the tagger sees it, in the route's frozen PrefixTrie
// (every word of two or more characters), and what it says about each
// position of a text. A lexicon may also hold a listed trie, a bundled list's
// own (kernel/segment/lexicon_image.h), whose words of two or more characters
// are words of the lexicon too: reading it costs far less than building the
// list's words again.
//
// For position i, begin[i] is the length of the longest listed word that
// starts at i, end[i] that of the longest that ends at i, inside[i] that of
// the longest that runs through i (neither starts nor ends there); 0 where
// none does, lengths past kLongest counted as kLongest. longest_at() gives
// the longest listed word from a position, for the words a user forces whole.
//
// Invariant: immutable once built; any number of threads may read it.
#ifndef TESSERA_NEXT_KERNEL_TAGGER_LEXICON_H_
#define TESSERA_NEXT_KERNEL_TAGGER_LEXICON_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/route/prefix_trie.h"

namespace tessera::tagger {

class Lexicon {
 public:
  static constexpr std::uint8_t kLongest = 6;
  // How far mark() follows a word from its start.
  static constexpr std::size_t kLongestWalk = 32;

  Lexicon() = default;
  Lexicon(Lexicon&&) noexcept = default;
  Lexicon& operator=(Lexicon&&) noexcept = default;

  // Builds from `words`, each a run of code points (units above the last code
  // point are refused by the trie builder). Words of one character are
  // skipped. False when memory ran out.
  bool build(const std::vector<std::vector<char32_t>>& words) noexcept;
  // As build(words), with the words of `listed` of two or more characters on
  // top (its words of one character are never looked at).
  bool build(const std::vector<std::vector<char32_t>>& words, route::PrefixTrie listed) noexcept;

  bool empty() const noexcept { return words_ == 0 && !has_listed_; }
  // The distinct words of two or more characters, of both tries.
  std::size_t word_count() const noexcept { return size_; }

  // Fills begin/end/inside for text[0, n); each must have room for n values.
  void mark(const char32_t* text, std::size_t n, std::uint8_t* begin, std::uint8_t* end,
            std::uint8_t* inside) const noexcept;

  // The length of the longest listed word that starts at text[i] (0 if none).
  std::size_t longest_at(const char32_t* text, std::size_t n, std::size_t i) const noexcept;

 private:
  bool build_words(const std::vector<std::vector<char32_t>>& words,
                   const route::PrefixTrie* listed) noexcept;

  route::PrefixTrie trie_;
  std::size_t words_ = 0;  // of trie_, which holds none of one character
  std::size_t size_ = 0;   // word_count()
  route::PrefixTrie listed_;
  bool has_listed_ = false;
};

}  // namespace tessera::tagger

#endif  // TESSERA_NEXT_KERNEL_TAGGER_LEXICON_H_
