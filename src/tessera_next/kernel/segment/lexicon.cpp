// Building a Lexicon from a WordList (see lexicon.h).
#include "kernel/segment/lexicon.h"

#include <cmath>

#include "kernel/segment/utf8.h"

namespace tessera::segment {

bool Lexicon::build(const WordList& words, Lexicon* out) {
  route::PrefixTrieBuilder builder;
  if (builder.reserve(words.size()) != route::TrieStatus::kOk) return false;
  Lexicon lexicon;
  std::vector<char32_t> text;
  for (const WordList::Entry& entry : words.entries()) {
    text.clear();
    decode_utf8(words.word(entry).data(), words.word(entry).size(), &text);
    route::NodeId node = route::kNoNode;
    if (builder.add_path(text.data(), text.size(), &node) != route::TrieStatus::kOk) return false;
    const std::int64_t count = entry.has_count ? entry.count : 0;
    builder.set_frequency(node, count);
  }
  // A later entry of one word replaces an earlier one, so positivity is read
  // from the list's final counts, which hold one entry a word.
  for (const WordList::Entry& entry : words.entries()) {
    if (!entry.has_count || entry.count <= 0) continue;
    text.clear();
    decode_utf8(words.word(entry).data(), words.word(entry).size(), &text);
    if (text.size() > lexicon.longest_) lexicon.longest_ = text.size();
  }
  if (builder.freeze(&lexicon.trie_) != route::TrieStatus::kOk) return false;
  lexicon.log_total_ = std::log(static_cast<double>(words.total()));
  *out = std::move(lexicon);
  return true;
}

bool Lexicon::is_word(const char32_t* text, std::size_t length) const noexcept {
  if (length == 0) return false;
  route::SlotIndex s = route::PrefixTrie::root();
  for (std::size_t i = 0; i < length; ++i) {
    s = trie_.child(s, text[i]);
    if (s == route::kNoSlot) return false;
  }
  return trie_.slots()[s].is_word();
}

}  // namespace tessera::segment
