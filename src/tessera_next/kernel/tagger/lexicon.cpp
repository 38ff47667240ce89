// Lexicon: building the trie of a word list and marking a text's positions.
#include "kernel/tagger/lexicon.h"

#include <algorithm>

namespace tessera::tagger {

bool Lexicon::build(const std::vector<std::vector<char32_t>>& words) noexcept {
  route::PrefixTrieBuilder builder;
  if (builder.reserve(words.size()) != route::TrieStatus::kOk) return false;
  std::size_t count = 0;
  for (const std::vector<char32_t>& word : words) {
    if (word.size() < 2) continue;
    route::NodeId node = route::kNoNode;
    if (builder.add_path(word.data(), word.size(), &node) != route::TrieStatus::kOk) return false;
    builder.set_frequency(node, 1);
    ++count;
  }
  route::PrefixTrie trie;
  const route::TrieStatus status = builder.freeze(&trie);
  if (status != route::TrieStatus::kOk) return false;
  trie_ = std::move(trie);
  words_ = count;
  return true;
}

void Lexicon::mark(const char32_t* text, std::size_t n, std::uint8_t* begin, std::uint8_t* end,
                   std::uint8_t* inside) const noexcept {
  std::fill(begin, begin + n, std::uint8_t{0});
  std::fill(end, end + n, std::uint8_t{0});
  std::fill(inside, inside + n, std::uint8_t{0});
  if (words_ == 0) return;
  const route::PrefixTrie::Slot* slots = trie_.slots();
  for (std::size_t i = 0; i < n; ++i) {
    route::SlotIndex s = trie_.root();
    // A word longer than kLongestWalk marks like one of that length would, so
    // that a long listed word repeated in a text costs no more than a short one.
    const std::size_t stop = std::min(n, i + kLongestWalk);
    for (std::size_t j = i; j < stop; ++j) {
      s = trie_.child(s, text[j]);
      if (s == route::kNoSlot) break;
      if (!slots[s].is_word()) continue;
      const std::size_t length = j - i + 1;  // at least 2: no one-character word is listed
      const auto capped = static_cast<std::uint8_t>(std::min<std::size_t>(length, kLongest));
      begin[i] = std::max(begin[i], capped);
      end[j] = std::max(end[j], capped);
      for (std::size_t k = i + 1; k < j; ++k) inside[k] = std::max(inside[k], capped);
    }
  }
}

std::size_t Lexicon::longest_at(const char32_t* text, std::size_t n, std::size_t i) const noexcept {
  if (words_ == 0) return 0;
  const route::PrefixTrie::Slot* slots = trie_.slots();
  route::SlotIndex s = trie_.root();
  std::size_t longest = 0;
  for (std::size_t j = i; j < n; ++j) {
    s = trie_.child(s, text[j]);
    if (s == route::kNoSlot) break;
    if (slots[s].is_word()) longest = j - i + 1;
  }
  return longest;
}

}  // namespace tessera::tagger
