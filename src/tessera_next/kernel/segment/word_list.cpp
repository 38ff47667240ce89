// Reading list files and putting user words on top (see word_list.h).
#include "kernel/segment/word_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <set>

#include "kernel/segment/utf8.h"

namespace tessera::segment {
namespace {

// An empty string is refused, so callers that pass count.substr(1) for a lone "-" get false and
// the line counts as a bad count, not a negative one.
bool ascii_digits(std::u32string_view s) {
  if (s.empty()) return false;
  for (char32_t c : s) {
    if (c < U'0' || c > U'9') return false;
  }
  return true;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  append_utf8(s.data(), s.size(), &out);
  return out;
}

// Fills the caller's buffer and returns a reference to it, so the result changes with the next
// call on the same buffer. It spares a new string for each line read.
const std::string& to_utf8(std::u32string_view s, std::string* buffer) {
  buffer->clear();
  append_utf8(s.data(), s.size(), buffer);
  return *buffer;
}

// The count of ASCII digits, or kMaxCount + 1 (as `over`) when it is larger.
std::int64_t parse_count(std::u32string_view digits, bool* over) {
  std::int64_t value = 0;
  *over = false;
  for (char32_t c : digits) {
    const int d = static_cast<int>(c - U'0');
    // Tests before multiplying, since signed overflow is undefined. With value 922337203685477580,
    // a next digit of 7 gives exactly kMaxCount and passes; an 8 makes the bound
    // 922337203685477579 and stops here.
    if (value > (kMaxCount - d) / 10) {
      *over = true;
      return kMaxCount;
    }
    value = value * 10 + d;
  }
  return value;
}

// Turns one raw line at a time into list entries or report events. It holds a reference and
// pointers to the caller's objects, which must outlive it; text_ and key_ are buffers reused from
// line to line.
class LineReader {
 public:
  LineReader(const CharClasses& classes, bool user_list, WordList* list, WordListReport* report)
      : classes_(classes), user_list_(user_list), list_(list), report_(report) {}

  void line(const char* raw, std::size_t length, std::size_t lineno) {
    text_.clear();
    // decode_utf8 appends, hence the clear above. On failure `good` is below length, so raw[good]
    // is a valid read of the first refused byte.
    const std::size_t good = decode_utf8(raw, length, &text_);
    if (good != length) {
      WordListEvent event{WordListEvent::kNotUtf8, lineno};
      event.byte = static_cast<unsigned char>(raw[good]);
      malformed(std::move(event));
      return;
    }
    std::u32string_view line(text_.data(), text_.size());
    // A byte order mark is dropped only at the head of the first line; left there, it would become
    // part of the first word or hide a leading '#'.
    if (lineno == 1) {
      while (!line.empty() && line.front() == 0xFEFF) line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == U'\r' || line.back() == U'\n')) line.remove_suffix(1);
    const std::u32string_view stripped = strip(line);
    if (stripped.empty() || stripped.front() == U'#') return;
    std::u32string_view word, count;
    // The tab is looked for in the unstripped line, so that "<TAB>5" shows up as an empty word
    // instead of a word "5".
    const bool tabbed = line.find(U'\t') != std::u32string_view::npos;
    if (tabbed) {
      const std::size_t tab = line.find(U'\t');
      word = strip(line.substr(0, tab));
      const std::u32string_view rest = line.substr(tab + 1);
      // When no second tab follows, find gives npos and substr takes all of the rest.
      // "ab<TAB>5<TAB>n" gives the word "ab" and the count "5".
      count = strip(rest.substr(0, rest.find(U'\t')));
    } else {
      // Without a tab, the first two runs of non-space characters are word and count, and the rest
      // is ignored: "ab 5 n" gives "ab" and "5". The word can't be empty here, as `stripped`
      // isn't.
      std::u32string_view rest = stripped;
      std::size_t end = 0;
      while (end < rest.size() && !classes_.space(rest[end])) ++end;
      word = rest.substr(0, end);
      rest = strip(rest.substr(end));
      end = 0;
      while (end < rest.size() && !classes_.space(rest[end])) ++end;
      count = rest.substr(0, end);
    }
    // Can only be true for a tabbed line, since the other branch ends the word at its first space.
    auto spaced = [&] {
      for (char32_t c : word) {
        if (classes_.space(c)) return true;
      }
      return false;
    };
    // The order of these cases matters: an empty count on a tabbed line is refused before the
    // later empty-count case, which is thereby left with words given alone, and count.front() is
    // reached only when count has a character.
    if (word.empty()) {
      WordListEvent event{WordListEvent::kEmptyWord, lineno};
      event.text = to_utf8(line);
      malformed(std::move(event));
    } else if (tabbed && count.empty()) {
      WordListEvent event{WordListEvent::kEmptyCount, lineno};
      event.text = to_utf8(line);
      malformed(std::move(event));
    } else if (user_list_ && spaced()) {
      WordListEvent event{WordListEvent::kSpacedWord, lineno};
      event.word = to_utf8(word);
      malformed(std::move(event));
    } else if (count.empty()) {
      const std::string& key = to_utf8(word, &key_);
      if (user_list_) {
        bool made = false;
        list_->entry(key, &made);  // a word alone keeps a count it has
      } else {
        // A word alone counts 1 each time it appears, so two such lines for the same word sum to
        // 2.
        add(key, 1, false, count, lineno);
      }
    } else if (ascii_digits(count)) {
      bool over = false;
      const std::int64_t value = parse_count(count, &over);
      add(to_utf8(word, &key_), value, over, count, lineno);
    } else if (count.front() == U'-' && ascii_digits(count.substr(1))) {
      WordListEvent event{WordListEvent::kNegativeCount, lineno};
      event.text = to_utf8(line);
      malformed(std::move(event));
    } else if (user_list_ && !tabbed) {
      // A user line such as "new york" lands here: the second field may be a mistyped count or the
      // rest of a word with a space in it, and the event kind leaves both open.
      WordListEvent event{WordListEvent::kSpacedOrBadCount, lineno};
      event.text = to_utf8(line);
      malformed(std::move(event));
    } else {
      WordListEvent event{WordListEvent::kBadCount, lineno};
      event.text = to_utf8(line);
      malformed(std::move(event));
    }
  }

 private:
  std::u32string_view strip(std::u32string_view s) const {
    while (!s.empty() && classes_.space(s.front())) s.remove_prefix(1);
    while (!s.empty() && classes_.space(s.back())) s.remove_suffix(1);
    return s;
  }

  void malformed(WordListEvent event) {
    // Counts every malformed line but keeps events for the first kShownMalformed. Events for
    // counts or sums that are too large are pushed by add() directly and don't use up this
    // allowance.
    if (++report_->malformed <= WordListReport::kShownMalformed) {
      report_->events.push_back(std::move(event));
    }
  }

  // The count of `word` plus `count` (over: the count itself is above kMaxCount).
  void add(const std::string& word, std::int64_t count, bool over, std::u32string_view digits,
           std::size_t lineno) {
    bool made = false;
    WordList::Entry& entry = list_->entry(word, &made);
    // An entry without a count starts from 0, so a user word first given alone and later with 5
    // ends up with 5.
    const std::int64_t before = entry.has_count ? entry.count : 0;
    std::int64_t total = 0;
    // Both operands are non-negative, so overflow can only be upward and capping at kMaxCount is
    // the right direction. When `over` is set the addition is skipped.
    if (over || __builtin_add_overflow(before, count, &total)) {
      WordListEvent event{over ? WordListEvent::kCountTooLarge : WordListEvent::kSumTooLarge,
                          lineno};
      event.word = word;
      // Needs the to_utf8 that returns a new string: `word` may refer to key_, which must not be
      // overwritten here.
      event.count = to_utf8(digits);
      report_->events.push_back(std::move(event));
      total = kMaxCount;
    }
    entry.count = total;
    entry.has_count = true;
  }

  const CharClasses& classes_;
  const bool user_list_;
  WordList* list_;
  WordListReport* report_;
  std::vector<char32_t> text_;
  std::string key_;
};

}  // namespace

WordList WordList::parse(const char* data, std::size_t length, bool user_list,
                         const CharClasses& classes, WordListReport* report) {
  WordList list;
  std::size_t lines = 0;
  // Counts newlines first so that the list can be sized once; the extra 1 below is for a last line
  // without a newline. `length` bounds the arena, as stored words are pieces of the input.
  for (const char* at = data; (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(data + length - at)))) != nullptr; ++at) ++lines;
  list.reserve(lines + 1, length);
  LineReader reader(classes, user_list, &list, report);
  std::size_t start = 0;
  std::size_t lineno = 0;
  while (start < length) {
    const void* found = std::memchr(data + start, '\n', length - start);
    // The end lies past the newline, so the next line starts there and input ending in a newline
    // yields no extra empty line. "a\nb" is read as [0, 2) and [2, 3).
    const std::size_t end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1
                         : length;
    reader.line(data + start, end - start, ++lineno);
    start = end;
  }
  return list;
}

namespace {

std::size_t hash_of(std::string_view word) noexcept {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (const char c : word) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  // Folds high bits into the low ones, because the index mask uses only the low bits.
  return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

// Returns the slot holding `word`, or the free slot where it belongs. The index must not be empty,
// and the probe ends on a missing word only because the table keeps free slots.
std::size_t WordList::slot_of(std::string_view word) const noexcept {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = hash_of(word) & mask;
  while (index_[slot] != 0 && this->word(entries_[index_[slot] - 1]) != word) slot = (slot + 1) & mask;
  return slot;
}

void WordList::reserve(std::size_t words, std::size_t bytes) {
  entries_.reserve(words);
  arena_.reserve(bytes);
  // Doubling from 64 keeps the size a power of two, which the masks rely on: 100 words give 256. A
  // table that is already as large is left alone.
  std::size_t size = 64;
  while (size < 2 * words) size *= 2;
  if (size > index_.size()) rehash(size);
}

void WordList::grow() { rehash(std::max<std::size_t>(64, 2 * index_.size())); }

void WordList::rehash(std::size_t size) {
  // The new table is allocated before the swap, so a failed allocation leaves index_ as it was.
  // Entries are distinct, so reinserting them needs no word comparison.
  std::vector<std::uint32_t> old(size, 0);
  old.swap(index_);
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = hash_of(word(entries_[i])) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

const WordList::Entry* WordList::find(std::string_view word) const noexcept {
  if (index_.empty()) return nullptr;
  const std::uint32_t at = index_[slot_of(word)];
  return at != 0 ? &entries_[at - 1] : nullptr;
}

WordList::Entry& WordList::entry(std::string_view word, bool* made) {
  // Growth comes before the lookup, since rehashing moves slots and would make `slot` stale. In a
  // table of 64 slots, 32 entries fit and the 33rd doubles it.
  if (2 * (entries_.size() + 1) > index_.size()) grow();
  const std::size_t slot = slot_of(word);
  *made = index_[slot] == 0;
  if (*made) {
    // Offsets and lengths are stored in 32 bits, so the arena may not outgrow them.
    if (arena_.size() + word.size() > UINT32_MAX) throw std::bad_alloc();
    entries_.push_back(Entry{static_cast<std::uint32_t>(arena_.size()),
                             static_cast<std::uint32_t>(word.size()), 0, false});
    arena_.append(word);
    index_[slot] = static_cast<std::uint32_t>(entries_.size());
  }
  return entries_[index_[slot] - 1];
}

// Replaces the count, where the reader's add() sums it.
void WordList::set(std::string_view word, std::int64_t count, bool has_count) {
  bool made = false;
  Entry& found = entry(word, &made);
  found.count = count;
  found.has_count = has_count;
}

__int128 WordList::total() const noexcept {
  // Each count is below 2^63, so 128 bits can't overflow with fewer than 2^64 entries.
  __int128 sum = 0;
  for (const Entry& entry : entries_) {
    if (entry.has_count) sum += entry.count;
  }
  return sum;
}

bool WordList::has_positive() const noexcept {
  for (const Entry& entry : entries_) {
    if (entry.has_count && entry.count > 0) return true;
  }
  return false;
}

bool WordList::has_counts() const {
  std::set<std::int64_t> counts;
  for (const Entry& entry : entries_) {
    counts.insert(entry.count);
    // Stops at the second distinct value, so the set stays tiny.
    if (counts.size() > 1) return true;
  }
  return false;
}

std::int64_t WordList::whole_word_count(std::string_view word, __int128 total) const {
  if (total <= 0) return 1;
  // The word's characters, by their byte offsets.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) at.push_back(i);
  }
  const std::size_t n = at.size();
  at.push_back(word.size());
  auto count_of = [&](std::size_t i, std::size_t end) -> std::int64_t {
    const Entry* entry = find(word.substr(at[i], at[end] - at[i]));
    return entry != nullptr && entry->has_count ? entry->count : 0;
  };
  // A single character has no split to compete with, so it keeps its count, or gets 1.
  if (n == 1) return std::max<std::int64_t>(count_of(0, 1), 1);
  // best[i]: the best log-probability of the word's characters from i split
  // into listed words; a character no listed word covers stands alone with count 1.
  std::vector<double> best(n + 1, 0.0);
  const double log_total = std::log(static_cast<double>(total));
  // Goes from right to left because best[i] needs best[end] for each later end.
  for (std::size_t i = n; i-- > 0;) {
    double score = -std::numeric_limits<double>::infinity();
    for (std::size_t end = i + 1; end <= n; ++end) {
      if (end - i == n) continue;  // the word itself, in case the list has it already
      const std::int64_t count = count_of(i, end);
      // An unlisted piece is passed over unless it is one character, so some split exists at each
      // position and the score stays finite.
      if (count <= 0 && end > i + 1) continue;
      const double candidate =
          std::log(static_cast<double>(std::max<std::int64_t>(count, 1))) - log_total + best[end];
      if (candidate > score) score = candidate;
    }
    best[i] = score;
  }
  // Turns the best split back into a count, and the 1 added below beats it. With a total of 1000
  // and a two-character word whose characters count 150 and 250, needed is 37.5 and the result 38.
  const double needed = std::exp(best[0] + log_total);
  // Written as a negation so that NaN is caught too. The bound is 2^63, past which the cast would
  // be undefined.
  if (!(needed < 9223372036854775808.0)) return kMaxCount;
  return std::max<std::int64_t>(static_cast<std::int64_t>(needed) + 1, 1);
}

WordList WordList::with_user_words(const std::vector<const WordList*>& users) const {
  // User lists are merged among themselves first, so a word's last mention decides, even one
  // without a count over an earlier one with a count.
  WordList given;
  for (const WordList* user : users) {
    for (const Entry& entry : user->entries()) given.set(user->word(entry), entry.count, entry.has_count);
  }
  WordList merged = *this;
  if (given.size() == 0) return merged;
  const __int128 total = merged.total();
  for (const Entry& entry : given.entries()) {
    const std::string_view word = given.word(entry);
    std::int64_t count = entry.count;
    if (!entry.has_count) {
      const Entry* had = merged.find(word);
      count = std::max(had != nullptr && had->has_count ? had->count : 0,
                       merged.whole_word_count(word, total));
    }
    // Stored with a count in either case, so words given alone leave no absent count behind.
    merged.set(word, count, true);
  }
  return merged;
}

}  // namespace tessera::segment
