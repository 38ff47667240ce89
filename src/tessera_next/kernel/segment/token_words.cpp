// Finding the user's token words in a line (see token_words.h).
#include "kernel/segment/token_words.h"

#include <utility>

#include "kernel/segment/token_scanner.h"
#include "kernel/segment/utf8.h"

namespace tessera::segment {

// Folds the user lists into one trie of token words, then walks that trie over a line to pick the
// spans they take. TokenScanner is consulted only once a trie word matches, so a line without one
// is never cut. The trie and its longest length are built in a local and moved to *out at the end,
// so a false return leaves *out untouched.
bool TokenWords::build(const std::vector<const WordList*>& users, const CharClasses& classes,
                       std::uint32_t rules, TokenWords* out) {
  WordList given;
  for (const WordList* user : users) {
    for (const WordList::Entry& entry : user->entries()) {
      given.set(user->word(entry), entry.count, entry.has_count);
    }
  }
  route::PrefixTrieBuilder builder;
  if (builder.reserve(given.size()) != route::TrieStatus::kOk) return false;
  TokenWords words;
  std::vector<char32_t> text;
  for (const WordList::Entry& entry : given.entries()) {
    if (entry.has_count && entry.count <= 0) continue;  // taken away by a later list
    text.clear();
    decode_utf8(given.word(entry).data(), given.word(entry).size(), &text);
    bool han_only = true, spaced = false;
    for (char32_t c : text) {
      // Must agree with TokenScanner::han_run_char, which also admits the white circle only under
      // the numeral rule.
      han_only = han_only && (classes.han(c) || (c == kWhiteCircle && (rules & kRuleNumerals) != 0));
      spaced = spaced || classes.space(c);
    }
    if (text.empty() || han_only || spaced) continue;
    route::NodeId node = route::kNoNode;
    if (builder.add_path(text.data(), text.size(), &node) != route::TrieStatus::kOk) return false;
    builder.set_frequency(node, 1);
    if (text.size() > words.longest_) words.longest_ = text.size();
  }
  if (builder.freeze(&words.trie_) != route::TrieStatus::kOk) return false;
  *out = std::move(words);
  return true;
}

void TokenWords::find(const CharClasses& classes, std::uint32_t rules, const char32_t* text,
                      std::size_t length, std::vector<std::uint8_t>* ends,
                      std::vector<std::size_t>* spans) const {
  bool cut = false;  // whether *ends holds this line's token ends yet
  auto cut_tokens = [&] {
    // One extra slot, because the last token ends at length itself.
    ends->assign(length + 1, 0);
    TokenScanner scanner(classes, rules, text, length);
    Token token;
    while (scanner.next(&token)) {
      if (token.kind == TokenKind::kHan) {
        // Inclusive of token.end: a Han run [2, 5) marks 2, 3, 4 and 5, so a word may begin or
        // stop inside it.
        for (std::size_t k = token.start; k <= token.end; ++k) (*ends)[k] = 1;
      } else {
        (*ends)[token.start] = (*ends)[token.end] = 1;
      }
    }
    cut = true;
  };
  std::size_t i = 0;
  while (i < length) {
    std::size_t best = i;
    route::SlotIndex s = route::PrefixTrie::root();
    for (std::size_t j = i; j < length && j - i < longest_; ++j) {
      s = trie_.child(s, text[j]);
      if (s == route::kNoSlot) break;
      if (!trie_.slots()[s].is_word()) continue;
      if (!cut) cut_tokens();
      if ((*ends)[i] == 0) break;  // no word starting here is bounded
      // A longer bounded match overwrites a shorter one. With code names on, C++17 is one token
      // [0, 5), so C++ ending at 3 finds no mark and best stays at i.
      if ((*ends)[j + 1] != 0) best = j + 1;
    }
    if (best > i) {
      spans->push_back(i);
      spans->push_back(best);
      i = best;
    } else {
      ++i;
    }
  }
}

}  // namespace tessera::segment
