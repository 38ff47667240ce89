// Lexicon: building the trie of a word list and marking a text's positions.
#include "kernel/tagger/lexicon.h"

#include <algorithm>
#include <utility>

namespace tessera::tagger {

namespace {

// Whether `trie` holds text[0, n) as a word.
bool holds(const route::PrefixTrie& trie, const char32_t* text, std::size_t n) noexcept {
  route::SlotIndex s = trie.root();
  for (std::size_t j = 0; j < n; ++j) {
    s = trie.child(s, text[j]);
    if (s == route::kNoSlot) return false;
  }
  return trie.slots()[s].is_word();
}

// The words of `trie` of two or more characters: its word slots but those
// whose parent is the root.
std::size_t long_words(const route::PrefixTrie& trie) noexcept {
  const route::PrefixTrie::Slot* slots = trie.slots();
  std::size_t count = 0;
  for (std::uint32_t s = 0; s < trie.slot_count(); ++s) {
    count += slots[s].is_word() && slots[s].parent() != trie.root();
  }
  return count;
}

}  // namespace

bool Lexicon::build(const std::vector<std::vector<char32_t>>& words) noexcept {
  return build_words(words, nullptr);
}

bool Lexicon::build(const std::vector<std::vector<char32_t>>& words,
                    route::PrefixTrie listed) noexcept {
  if (!build_words(words, &listed)) return false;
  size_ += long_words(listed);
  listed_ = std::move(listed);
  has_listed_ = true;
  return true;
}

bool Lexicon::build_words(const std::vector<std::vector<char32_t>>& words,
                          const route::PrefixTrie* listed) noexcept {
  route::PrefixTrieBuilder builder;
  if (builder.reserve(words.size()) != route::TrieStatus::kOk) return false;
  std::size_t count = 0, unlisted = 0;
  for (const std::vector<char32_t>& word : words) {
    if (word.size() < 2) continue;
    route::NodeId node = route::kNoNode;
    if (builder.add_path(word.data(), word.size(), &node) != route::TrieStatus::kOk) return false;
    if (builder.frequency(node) != 0) continue;  // given before
    builder.set_frequency(node, 1);
    ++count;
    unlisted += listed == nullptr || !holds(*listed, word.data(), word.size());
  }
  route::PrefixTrie trie;
  const route::TrieStatus status = builder.freeze(&trie);
  if (status != route::TrieStatus::kOk) return false;
  trie_ = std::move(trie);
  words_ = count;
  size_ = unlisted;
  return true;
}

namespace {

// mark() for the words of `trie`, those of one character passed over.
void mark_words(const route::PrefixTrie& trie, const char32_t* text, std::size_t n,
                std::uint8_t* begin, std::uint8_t* end, std::uint8_t* inside) noexcept {
  const route::PrefixTrie::Slot* slots = trie.slots();
  for (std::size_t i = 0; i < n; ++i) {
    route::SlotIndex s = trie.root();
    // A word longer than kLongestWalk marks like one of that length would, so
    // that a long listed word repeated in a text costs no more than a short one.
    const std::size_t stop = std::min(n, i + Lexicon::kLongestWalk);
    for (std::size_t j = i; j < stop; ++j) {
      s = trie.child(s, text[j]);
      if (s == route::kNoSlot) break;
      if (j == i || !slots[s].is_word()) continue;
      const std::size_t length = j - i + 1;
      const auto capped = static_cast<std::uint8_t>(std::min<std::size_t>(length, Lexicon::kLongest));
      begin[i] = std::max(begin[i], capped);
      end[j] = std::max(end[j], capped);
      for (std::size_t k = i + 1; k < j; ++k) inside[k] = std::max(inside[k], capped);
    }
  }
}

std::size_t longest_word(const route::PrefixTrie& trie, const char32_t* text, std::size_t n,
                         std::size_t i) noexcept {
  const route::PrefixTrie::Slot* slots = trie.slots();
  route::SlotIndex s = trie.root();
  std::size_t longest = 0;
  for (std::size_t j = i; j < n; ++j) {
    s = trie.child(s, text[j]);
    if (s == route::kNoSlot) break;
    if (j > i && slots[s].is_word()) longest = j - i + 1;
  }
  return longest;
}

}  // namespace

void Lexicon::mark(const char32_t* text, std::size_t n, std::uint8_t* begin, std::uint8_t* end,
                   std::uint8_t* inside) const noexcept {
  std::fill(begin, begin + n, std::uint8_t{0});
  std::fill(end, end + n, std::uint8_t{0});
  std::fill(inside, inside + n, std::uint8_t{0});
  // Each mark is a maximum over words, so the two tries' marks combine as one trie's would.
  if (has_listed_) mark_words(listed_, text, n, begin, end, inside);
  if (words_ != 0) mark_words(trie_, text, n, begin, end, inside);
}

std::size_t Lexicon::longest_at(const char32_t* text, std::size_t n, std::size_t i) const noexcept {
  std::size_t longest = 0;
  if (has_listed_) longest = longest_word(listed_, text, n, i);
  if (words_ != 0) longest = std::max(longest, longest_word(trie_, text, n, i));
  return longest;
}

}  // namespace tessera::tagger
