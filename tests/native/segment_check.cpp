// Checks of the segmenting engine's kernel (kernel/segment/) with no
// interpreter: the UTF-8 decoder and checker against a table-driven model
// of the well-formed sequences on random bytes; a long Han run routed in pieces
// against the route of the whole run computed in one pass, bit for bit,
// over random lists and texts with and without cuts; the token scanner on
// the lines that made the tokenizer's pattern backtrack (megabytes of them,
// which a quadratic scan would not get through); the user's token words,
// taken bounded and longest first, on a table and on a megabyte line; the
// word-list reader's counts and events; and a chunk's output in each format.
//
// Usage: segment_check [CASES]   (exit status 0 when all hold)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/route/trie_route.h"
#include "kernel/segment/engine.h"
#include "kernel/segment/token_scanner.h"
#include "kernel/segment/token_words.h"
#include "kernel/segment/utf8.h"
#include "kernel/segment/word_list.h"

namespace {

using namespace tessera::segment;

// Raised by expect() and read once, at the end of main(). A failed check does not stop the ones
// after it.
int failures = 0;

void expect(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

// ASCII's classes and the ideographic space: enough for these checks.
std::shared_ptr<const CharClasses> ascii_classes() {
  auto classes = std::make_shared<CharClasses>();
  for (char32_t c = 0; c < 0x80; ++c) {
    std::uint8_t flags = 0;
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_') flags |= kWord;
    // A digit is a word character and a decimal at once, so the two flags are set together.
    // Letters and the underscore get kWord alone.
    if (c >= U'0' && c <= U'9') flags |= kWord | kDecimal;
    if (c == U' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) flags |= kSpace;
    classes->set(c, flags);
  }
  classes->set(0x3000, kSpace);
  // The range also covers every character that check_pieces() draws its texts from. The circle in
  // the scanner's case for years lies outside it and has no class here.
  for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) classes->set(c, kWord);  // letters, as \w holds them
  return classes;
}

// The well-formed UTF-8 sequences (Unicode's table 3-7), one at a time.
std::size_t model_decode(const std::string& s, std::vector<char32_t>* out) {
  // Only the second byte's range depends on the lead byte; later bytes run from 0x80 to 0xBF. The
  // narrower rows shut out longer forms of small code points (E0, F0), surrogates (ED) and values
  // past 0x10FFFF (F4). C0, C1 and F5 upwards are in no row and so are refused as leads.
  struct Row { unsigned char lead_low, lead_high, second_low, second_high; int length; };
  static const Row rows[] = {{0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
                             {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3},
                             {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
                             {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out->push_back(b);
      ++i;
      continue;
    }
    const Row* row = nullptr;
    for (const Row& r : rows) {
      if (b >= r.lead_low && b <= r.lead_high) row = &r;
    }
    // The result is where the bad or unfinished sequence starts, not the byte that broke it. For
    // 0x41 0xE4 0xB8 the lead at 1 needs three bytes, 1 + 3 is past the size 3, and the answer is
    // 1 with only U+0041 put out.
    if (row == nullptr || i + row->length > s.size()) return i;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E4 B8
    // AD this gives 4, then 4 << 6 | 0x38 = 0x138, then 0x138 << 6 | 0x2D = 0x4E2D.
    char32_t c = b & (0xFF >> (row->length + 1));
    for (int k = 1; k < row->length; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      const bool ok = k == 1 ? (t >= row->second_low && t <= row->second_high) : (t >= 0x80 && t <= 0xBF);
      if (!ok) return i;
      c = (c << 6) | (t & 0x3F);
    }
    out->push_back(c);
    i += row->length;
  }
  return s.size();
}

// Whether the bytes of s from `stop` on start a well-formed sequence that
// more bytes could finish.
bool model_cut(const std::string& s, std::size_t stop) {
  // A sequence has at most four bytes, so an unfinished one has at most three. With nothing left
  // over there is nothing to finish.
  if (stop >= s.size() || s.size() - stop > 3) return false;
  // The two ends of each range a following byte can have in the model. If any byte finishes a
  // sequence, the end of its range does too, so these six stand for all 64 following bytes.
  const unsigned char tails[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};
  // Tries one, two and three added bytes, as long as what is left and what is added come to four
  // at most. That is 6, 36 and 216 endings.
  for (std::size_t more = 1; stop + more + (s.size() - stop) <= stop + 4; ++more) {
    std::size_t combinations = 1;
    for (std::size_t k = 0; k < more; ++k) combinations *= sizeof tails;
    for (std::size_t n = 0; n < combinations; ++n) {
      std::string longer = s;
      // Reads n as a number in base 6, one digit for each added byte, lowest first. For a lone
      // 0xF0, n = 2 with three bytes gives the digits 2, 0, 0 and so 0x90 0x80 0x80, which
      // finishes it.
      for (std::size_t k = 0, m = n; k < more; ++k, m /= sizeof tails) {
        longer.push_back(static_cast<char>(tails[m % sizeof tails]));
      }
      std::vector<char32_t> ignored;
      // The added bytes cannot start a sequence themselves, so decoding gets past `stop` only if
      // the one that begins there was finished.
      if (model_decode(longer, &ignored) > stop) return true;
    }
  }
  return false;
}

void check_utf8(std::mt19937& random, int cases) {
  // Bytes from the edges of the model's ranges, with some that are never valid, such as 0xC0, 0xF5
  // and 0xFF. Drawn evenly from all 256 values, the borders where decoders go wrong would seldom
  // meet.
  const unsigned char pieces[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                  0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  for (int n = 0; n < cases * 20; ++n) {
    std::string s;
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) {
      // Now and then a stretch of ASCII as long as the decoders' fast path takes.
      if (random() % 8 == 0) s.append("abcdefgh", 1 + random() % 8);
      s.push_back(static_cast<char>(pieces[random() % sizeof pieces]));
    }
    std::vector<char32_t> got, want;
    const std::size_t stop = decode_utf8(s.data(), s.size(), &got);
    const std::size_t model_stop = model_decode(s, &want);
    // The code points are compared even when decoding stops early, so those in front of the bad
    // place must have been put out and nothing after them.
    expect(stop == model_stop && got == want, "decode_utf8 stops where the model does, with its code points");
    const Utf8Prefix prefix = utf8_prefix(s.data(), s.size());
    expect(prefix.whole == model_stop, "utf8_prefix stops where the model does");
    // Tells bytes that are wrong for good from a sequence merely split at the end of the input:
    // 0xE4 0xB8 at the end is cut, 0xC0 is not.
    expect(prefix.cut == model_cut(s, model_stop), "utf8_prefix holds back what more bytes could finish");
  }
}

Lexicon lexicon_of(const std::vector<std::pair<std::u32string, std::int64_t>>& words) {
  WordList list;
  for (const auto& [word, count] : words) {
    std::string key;
    append_utf8(word.data(), word.size(), &key);
    list.set(key, count, true);
  }
  Lexicon lexicon;
  // Aborts rather than counting a failure: with no lexicon the callers have nothing to check.
  if (!Lexicon::build(list, &lexicon)) std::abort();
  return lexicon;
}

// A run of 9 000 to 40 000 characters: in pieces, its words are those of
// its whole route.
void check_pieces(std::mt19937& random, int cases) {
  // Only eleven characters, so that random words turn up often in a random text and compete with
  // one another over the same places.
  const std::u32string alphabet = U"中文分詞工具大學生在人";
  for (int n = 0; n < cases; ++n) {
    std::vector<std::pair<std::u32string, std::int64_t>> words;
    const int count = 1 + static_cast<int>(random() % 30);
    for (int k = 0; k < count; ++k) {
      std::u32string word;
      // One case in five, the first among them, allows words of up to 12 characters instead of 4.
      // Long words overlap more, which leaves fewer places where a run can be divided without
      // changing its route.
      const int length = 1 + static_cast<int>(random() % (n % 5 == 0 ? 12 : 4));
      for (int j = 0; j < length; ++j) word.push_back(alphabet[random() % alphabet.size()]);
      words.emplace_back(word, static_cast<std::int64_t>(random() % 1000));
    }
    Lexicon lexicon = lexicon_of(words);
    std::u32string text;
    const std::size_t length = 9000 + random() % 31000;
    // The text uses just the first `letters` characters of the alphabet. With 1 it is a single
    // character repeated thousands of times, where any word made of that character alone fits
    // almost everywhere.
    const std::size_t letters = 1 + random() % alphabet.size();
    while (text.size() < length) text.push_back(alphabet[random() % letters]);

    Engine::Parts parts;
    parts.classes = ascii_classes();
    // Built a second time from the same words because the engine takes its lexicon by move, while
    // the reference route below still needs one of its own.
    parts.main = lexicon_of(words);
    Engine engine(std::move(parts));
    std::vector<WordSpan> spans;
    EngineError error;
    expect(engine.line_words(text.data(), text.size(), &spans, &error) == EngineStatus::kOk,
           "a long run is routed");

    tessera::route::RouteTables tables;
    if (!tables.reserve(text.size())) std::abort();
    // The reference: one pass over the whole text, with no division into pieces. It uses the same
    // trie and total as the engine's lexicon, so a difference can only come from how the engine
    // handles the run.
    tessera::route::compute_trie_route(lexicon.trie(), lexicon.log_total(), text.data(),
                                       text.size(), tables.score(), tables.route());
    std::vector<WordSpan> whole;
    for (std::size_t i = 0; i < text.size();) {
      // route()[i] is the last index of the word that starts at i, hence the + 1 for an exclusive
      // end. A value of 1 at place 0 gives the span 0 to 2, and the next word is looked up at 2.
      const std::size_t end = tables.route()[i] + 1;
      whole.push_back(WordSpan{i, end});
      i = end;
    }
    bool same = spans.size() == whole.size();
    // `same` starts out false when the numbers of spans differ, which keeps the loop from indexing
    // past the shorter list.
    for (std::size_t i = 0; same && i < whole.size(); ++i) {
      same = spans[i].start == whole[i].start && spans[i].end == whole[i].end;
    }
    expect(same, "a long run routed in pieces gives the words of its whole route");
  }
}

std::vector<Token> tokens_of(const std::u32string& line, std::uint32_t rules = kDefaultRules) {
  // Static, so the classes, more than twenty thousand of them, are set once and not for every line
  // scanned.
  static const auto classes = ascii_classes();
  TokenScanner scanner(*classes, rules, line.data(), line.size());
  std::vector<Token> out;
  Token token;
  while (scanner.next(&token)) out.push_back(token);
  return out;
}

std::u32string repeat(const std::u32string& piece, std::size_t times) {
  std::u32string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

void check_scanner() {
  // Megabytes of what made the pattern backtrack: a linear scan gets through.
  for (const std::u32string piece : {U"a.", U"a-", U"a@", U"a@b.", U"www.", U"1,234,", U"1:2",
                                     U"2024-", U"2024-1-", U"C++", U"a#1"}) {
    // Over a million repeats: "a." makes 2097152 characters and "2024-1-" makes 7340032. A scan
    // that went back over the line at each token would take steps in the order of the square of
    // that.
    const std::u32string line = repeat(piece, 1 << 20);
    const std::vector<Token> tokens = tokens_of(line);
    std::size_t at = 0;
    bool tiled = true;
    for (const Token& token : tokens) {
      // Each token must start where the one before ended and must not be empty. Together with `at`
      // reaching the line's size, this rules out gaps, overlaps and a scanner that stops early.
      tiled = tiled && token.start == at && token.end > token.start;
      at = token.end;
    }
    expect(tiled && at == line.size(), "tokens tile a long line");
  }
  struct Case {
    std::u32string line;
    std::vector<std::u32string> tokens;  // whitespace left out
  };
  // Most rows put a pattern next to something that almost fits it. In "1,234,5678" the group after
  // the second comma has four digits, so the number ends at "1,234"; "1234,567" has four digits in
  // front and falls into three tokens. "2024-03-150" is no date because a digit follows the day,
  // while a trailing "-" leaves "2024-3-15" whole.
  const Case cases[] = {
      {U"x@a-b.c-d.e- y", {U"x@a-b.c-d.e", U"-", U"y"}},
      {U"mail a.b@c.d.", {U"mail", U"a.b@c.d", U"."}},
      {U"http://a.b/c?d=1, www.x.", {U"http://a.b/c?d=1", U",", U"www.x", U"."}},
      {U"1,234,5678 12,345 1234,567", {U"1,234", U",", U"5678", U"12,345", U"1234", U",", U"567"}},
      {U"10:30:155 9:05 123:45", {U"10:30", U":", U"155", U"9:05", U"123", U":", U"45"}},
      {U"二○○一年代 十七點六 一點", {U"二○○一年代", U"十七點六", U"一點"}},
      {U"1996年 3.14% 300萬人", {U"1996年", U"3.14%", U"300萬", U"人"}},
      {U"──— ab_c", {U"──", U"—", U"ab", U"_", U"c"}},
      {U"2024-03-15 2024－03－15 2024-03-150 2024-3-15-", {U"2024-03-15", U"2024－03－15",
       U"2024", U"-", U"03", U"-", U"150", U"2024-3-15", U"-"}},
      {U"1960/8/11 2024.03.15", {U"1960", U"/", U"8", U"/", U"11", U"2024.03.15"}},
      {U"C++17 C# A++B C++x F#", {U"C++17", U"C#", U"A", U"+", U"+", U"B", U"C", U"+", U"+", U"x",
       U"F#"}},
      {U"123万亿人3千萬 150萬千瓦", {U"123万亿", U"人", U"3千萬", U"150萬", U"千瓦"}},
      // An address starts only where no character of its name comes before it.
      {U"_a@b.cn 2024-2024@a.cn", {U"_", U"a", U"@", U"b", U".", U"cn", U"2024-2024@a.cn"}},
  };
  for (const Case& c : cases) {
    std::vector<std::u32string> got;
    for (const Token& token : tokens_of(c.line)) {
      if (token.kind != TokenKind::kSpace) got.push_back(c.line.substr(token.start, token.end - token.start));
    }
    // Shows the tokens found, since the message of the check is the same for every row.
    if (got != c.tokens) {
      std::string shown;
      for (const auto& token : got) {
        append_utf8(token.data(), token.size(), &shown);
        shown += " | ";
      }
      std::fprintf(stderr, "tokens: %s\n", shown.c_str());
    }
    expect(got == c.tokens, "a line's tokens are those of the token rules");
  }
}

// The words of `line` with the token words `words` taken first, as text.
std::vector<std::u32string> taken(const std::u32string& line, const std::vector<std::string>& words) {
  static const auto classes = ascii_classes();
  std::string text;
  // The words become a list of one word a line and go through the same reader as a user's list, so
  // a word given here must not hold a line break.
  for (const std::string& word : words) text += word + "\n";
  WordListReport report;
  const WordList user = WordList::parse(text.data(), text.size(), true, *classes, &report);
  TokenWords token_words;
  expect(TokenWords::build({&user}, *classes, kDefaultRules, &token_words), "token words built");
  std::vector<std::uint8_t> ends;
  std::vector<std::size_t> spans;
  // Takes the same classes and rules as the build above. `spans` comes back flat, a start and an
  // end for each word found, which is why the loop below steps by two.
  token_words.find(*classes, kDefaultRules, line.data(), line.size(), &ends, &spans);
  std::vector<std::u32string> out;
  for (std::size_t k = 0; k < spans.size(); k += 2) out.push_back(line.substr(spans[k], spans[k + 1] - spans[k]));
  return out;
}

// In the first line "C++17" is one token, so the "C++" at its head has no boundary behind it and
// only the second one is taken. "AT" is likewise left alone inside "ATM" and taken where it stands
// by itself.
void check_token_words() {
  using Words = std::vector<std::u32string>;
  // Bounded: both ends at a token's end or inside a Han run; the longest first.
  expect(taken(U"寫C++17和C++，買U盘 ATM AT", {"C++", "U盘", "AT", "中文"}) ==
             Words({U"C++", U"U盘", U"AT"}),
         "a token word is taken only where it is bounded");
  // "2001年" is one token, which shuts out the first "2001", and the second stands free. At "a.b.c"
  // both "a.b" and "a.b.c" begin, and the longer wins; "b.c" starts inside it and is passed over.
  expect(taken(U"2001年 2001 a.b.c", {"2001", "a.b", "a.b.c", "b.c"}) == Words({U"2001", U"a.b.c"}),
         "the longest bounded word is taken, and the scan goes on after it");
  // A megabyte of a's against words of every length up to 40: linear in
  // the line times the longest word.
  std::vector<std::string> many;
  // The words are "a+", "aa+" and so on up to forty a's with a plus. The line has no plus, so a
  // match can run forty letters deep at each place and still fail: about 42 million steps for 2^20
  // letters, which stays quick.
  for (int n = 1; n <= 40; ++n) many.push_back(std::string(static_cast<std::size_t>(n), 'a') + "+");
  const std::u32string line = repeat(U"a", 1 << 20);
  expect(taken(line, many).empty(), "no word is taken out of a run of letters it does not bound");
}

void check_word_list() {
  // "中文" comes twice, once with a tab and once with a space before its count, and must add up to 3
  // + 4 = 7. The count of "大" is 2^63 - 1, so the 1 added on the next line would overflow a signed
  // 64-bit sum. The last count does not fit such a number at all.
  static const char text[] =
      "\xEF\xBB\xBF# comment\n中文\t3\n中文 4\n分詞\n \n\tx\n詞\tabc\n\xFF\n大\t9223372036854775807\n大\t1\n"
      "巨\t99999999999999999999\n";
  WordListReport report;
  const WordList list = WordList::parse(text, sizeof text - 1, false, *ascii_classes(), &report);
  // Gives -1 for a word that is not in the list, which tells it from a word listed with count 0.
  // "詞" must come out this way: its bad count drops the whole line.
  auto count = [&](const char* word) {
    const WordList::Entry* entry = list.find(word);
    return entry != nullptr ? entry->count : -1;
  };
  expect(count("中文") == 7 && count("分詞") == 1 && count("詞") == -1, "counts add up; a word alone counts 1");
  expect(count("大") == kMaxCount && count("巨") == kMaxCount, "counts past the largest are capped");
  // Only an empty word, a bad count and bytes that are not UTF-8 make a line malformed. The two
  // capped counts are reported as events, but their words stay in the list, so there are five
  // events and three malformed lines.
  expect(report.malformed == 3, "three malformed lines");
  const WordListEvent::Kind kinds[] = {WordListEvent::kEmptyWord, WordListEvent::kBadCount,
                                       WordListEvent::kNotUtf8, WordListEvent::kSumTooLarge,
                                       WordListEvent::kCountTooLarge};
  // The size is settled first, and the loop does not run unless all five events are there to be
  // read.
  bool in_order = report.events.size() == 5;
  for (std::size_t i = 0; in_order && i < 5; ++i) in_order = report.events[i].kind == kinds[i];
  expect(in_order, "the events come in line order");
  // Ten bytes: three characters of three bytes and the line break. With the flag for a user's list
  // set, a missing count stays missing, where the same kind of line above counted 1.
  const WordList user = WordList::parse("南京市\n", 10, true, *ascii_classes(), &report);
  expect(user.find("南京市") != nullptr && !user.find("南京市")->has_count, "a user word alone has no count");
}

void check_chunk() {
  Engine::Parts parts;
  parts.classes = ascii_classes();
  parts.main = lexicon_of({{U"中文", 5}, {U"分詞", 5}, {U"中", 1}});
  Engine engine(std::move(parts));
  struct Case {
    const char* data;
    Format format;
    ChunkPlace place;
    const char* out;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF中文分詞\r\n\n a\n", Format::kText, {1, 0, false}, "中文 分詞\n\na\n"},
      {"中文", Format::kText, {1, 4, true}, " 中文"},
      {"\xEF\xBB\xBF中文\n\xEF\xBB\xBF分詞", Format::kTsv, {7, 2, false},
       "\xEF\xBB\xBF\t2\t3\t7\n中文\t3\t5\t7\n分詞\t1\t3\t8\n"},
      {"a\"\\\x01", Format::kJsonl, {1, 0, false},
       "{\"word\": \"a\", \"start\": 0, \"end\": 1, \"line\": 1}\n"
       "{\"word\": \"\\\"\", \"start\": 1, \"end\": 2, \"line\": 1}\n"
       "{\"word\": \"\\\\\", \"start\": 2, \"end\": 3, \"line\": 1}\n"
       "{\"word\": \"\\u0001\", \"start\": 3, \"end\": 4, \"line\": 1}\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    EngineError error;
    // The length is taken up to the first NUL, which suits these rows because none holds one. The
    // two checks after the loop do, and so give their lengths as numbers.
    const EngineStatus status =
        engine.segment_chunk(c.data, std::char_traits<char>::length(c.data), c.format, c.place, &out, &error);
    expect(status == EngineStatus::kOk && out == c.out, "a chunk's output in its format");
  }
  std::string out;
  EngineError error;
  // The NUL is at offset 1 and the bad byte at 3, yet the later one is reported: the encoding of
  // the whole chunk is judged before a NUL is. The next check has the same bytes without the last
  // and gets the NUL's own status.
  expect(engine.segment_chunk("a\0b\xC0", 4, Format::kText, {}, &out, &error) == EngineStatus::kNotUtf8 &&
             error.offset == 3,
         "a bad byte after a NUL is the fault reported");
  expect(engine.segment_chunk("a\0b", 3, Format::kText, {}, &out, &error) == EngineStatus::kNulByte &&
             error.offset == 1,
         "a NUL is refused");
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0, which skips the UTF-8 cases but still leaves one long run,
  // through the + 1 below.
  const int cases = argc > 1 ? std::atoi(argv[1]) : 200;
  // The fixed seed makes a failure come back on the next run with the same CASES. The checks draw
  // with % and not with a library distribution, whose results may differ between standard
  // libraries. Both random checks share this generator, so another number of cases, or another
  // order, also changes the texts that check_pieces() sees.
  std::mt19937 random(20270103);
  check_utf8(random, cases);
  // Far fewer rounds than the UTF-8 check, because each routes a text of thousands of characters
  // twice. By default that is 21 runs against 4000 strings.
  check_pieces(random, cases / 10 + 1);
  check_scanner();
  check_token_words();
  check_word_list();
  check_chunk();
  if (failures != 0) {
    std::fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("segment: all checks hold\n");
  return 0;
}
