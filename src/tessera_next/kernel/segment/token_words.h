// TokenWords: the user's words that no Han run can hold whole (C++, 3D打印,
// U盘, AT&T), and where a line takes them.
//
// The route only ever sees a Han run, so a word with a letter, digit or mark
// in it could never come out of one. Such a word is a token of its own
// wherever it occurs whole, before every token rule: a line is scanned from
// its start, at each position the longest such word that starts there and
// is bounded is taken, and the scan goes on after it (else at the next
// position). A word is bounded where each of its ends is an end of a token
// of the line as TokenScanner cuts it, or lies within a Han run (which the
// route may cut anywhere): AT is not taken out of ATM, nor C++ out of C++17,
// nor 2001 out of 2001年, but U盘 is out of 买U盘.
//
// Invariants: immutable once built; find() is linear in the line times the
// longest word (a walk of the trie from each position), and the line's
// tokens are cut at most once, when a word first occurs in it.
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_TOKEN_WORDS_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_TOKEN_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/route/prefix_trie.h"
#include "kernel/segment/char_classes.h"
#include "kernel/segment/word_list.h"

namespace tessera::segment {

class TokenWords {
 public:
  TokenWords() = default;
  TokenWords(TokenWords&&) = default;
  TokenWords& operator=(TokenWords&&) = default;

  // The token words of `users` put on top of each other in order (a later
  // list wins): those with a positive or no count that hold a character no
  // Han run under `rules` takes, and no whitespace (which only separates
  // tokens). False when memory runs out.
  static bool build(const std::vector<const WordList*>& users, const CharClasses& classes,
                    std::uint32_t rules, TokenWords* out);

  bool empty() const noexcept { return longest_ == 0; }

  // The [start, end) of each word taken in text[0, length), in order,
  // appended to *spans (as pairs); *ends is the scratch of the line's token
  // ends. May throw std::bad_alloc.
  void find(const CharClasses& classes, std::uint32_t rules, const char32_t* text,
            std::size_t length, std::vector<std::uint8_t>* ends,
            std::vector<std::size_t>* spans) const;

 private:
  route::PrefixTrie trie_;
  std::size_t longest_ = 0;
};

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_TOKEN_WORDS_H_
