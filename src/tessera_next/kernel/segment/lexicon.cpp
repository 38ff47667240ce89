// Building a Lexicon from a WordList (see lexicon.h).
#include "kernel/segment/lexicon.h"

#include <cmath>

#include "kernel/segment/utf8.h"

namespace tessera::segment {

bool Lexicon::build(const WordList& words, Lexicon* out) { return build_both(words, nullptr, out); }

// Builds into a local lexicon and hands it over only at the end, so a failure on the way leaves
// *out as it was.
bool Lexicon::build_both(const WordList& main, const WordList* other, Lexicon* out) {
  route::PrefixTrieBuilder builder;
  const std::size_t keys = main.size() + (other != nullptr ? other->size() : 0);
  if (builder.reserve(keys) != route::TrieStatus::kOk) return false;
  Lexicon lexicon;
  std::vector<char32_t> text;
  // Summed in 128 bits, so adding many 64-bit counts cannot overflow; the one rounding to double
  // happens when the log is taken.
  __int128 total = 0;
  // A WordList holds one entry a word, with its final count.
  auto add = [&](const WordList& words, const WordList::Entry& entry) {
    text.clear();
    decode_utf8(words.word(entry).data(), words.word(entry).size(), &text);
    route::NodeId node = route::kNoNode;
    if (builder.add_path(text.data(), text.size(), &node) != route::TrieStatus::kOk) return false;
    // An entry without a count still gets its path, with frequency 0, and adds nothing to the
    // total or to longest_.
    const std::int64_t count = entry.has_count ? entry.count : 0;
    builder.set_frequency(node, count);
    total += count;
    if (count > 0 && text.size() > lexicon.longest_) lexicon.longest_ = text.size();
    return true;
  };
  for (const WordList::Entry& entry : main.entries()) {
    if (!add(main, entry)) return false;
  }
  if (other != nullptr) {
    for (const WordList::Entry& entry : other->entries()) {
      // A word in both lists keeps main's count: with 5 in main and 9 in other, 5 goes into the
      // trie and the total.
      if (main.find(other->word(entry)) == nullptr && !add(*other, entry)) return false;
    }
  }
  if (builder.freeze(&lexicon.trie_) != route::TrieStatus::kOk) return false;
  lexicon.log_total_ = std::log(static_cast<double>(total));
  *out = std::move(lexicon);
  return true;
}

// Walks one trie edge a character from the root. Reaching a slot is not enough, as it may be only
// the beginning of longer words, so the last slot's own mark decides.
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
