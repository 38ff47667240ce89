// TokenScanner: the tokens of one line, in order, as the token rules cut it.
//
// A token is a maximal Han run (routed later), a letter/digit run (a number
// such as 3.14, 1,000 or 50% stays whole, and with the digit_units rule a
// unit after a digit joins it), whitespace (dropped by the segmenter), a
// token that a rule keeps whole (numeral run, URL, e-mail address, time,
// date, code name such as C++17, a run of dashes, ellipses or box dashes),
// or any other single character. At each position the kinds are tried in
// that fixed order: numeral, Han, URL, e-mail, time, date, slash date, code
// name, letter/digit, space, runs, other; the first that matches makes the
// token, with the longest match its rule allows.
//
// Invariants: tokens cover the line without gaps or overlaps, each non-empty;
// the scan is linear in the line's length: every character is looked at a
// bounded number of times, except that the URL and e-mail rules scan a run of
// the characters they accept once and keep what they found for every later
// start inside the same run (a line of "a.a.a." is tried for an address at
// each "a", and each try reuses the one scan; an address starts only where
// no character of its name comes before it, so each run is scanned once).
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_TOKEN_SCANNER_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_TOKEN_SCANNER_H_

#include <cstddef>
#include <cstdint>

#include "kernel/segment/char_classes.h"

namespace tessera::segment {

enum class TokenKind : std::uint8_t {
  kNumeral,
  kHan,
  kUrl,
  kEmail,
  kTime,
  kDate,
  kSlashDate,
  kCodeName,
  kAlnum,
  kSpace,
  kDashes,
  kEllipses,
  kBoxDashes,
  kOther,
};

// The token rules, one bit each.
enum TokenRule : std::uint32_t {
  kRuleDashes = 1u << 0,
  kRuleEllipses = 1u << 1,
  kRuleBoxDashes = 1u << 2,
  kRuleUrls = 1u << 3,
  kRuleEmails = 1u << 4,
  kRuleTimes = 1u << 5,
  kRuleNumerals = 1u << 6,
  kRuleDigitUnits = 1u << 7,
  kRuleDates = 1u << 8,          // 2024-03-15, ASCII or full-width hyphens
  kRuleSlashDates = 1u << 9,     // 2024/03/15, 2024.03.15
  kRuleCodeNames = 1u << 10,     // C++, C++17, C#
  kRuleCompoundUnits = 1u << 11, // a number's unit of two magnitudes: 千萬, 万亿
};
inline constexpr std::uint32_t kDefaultRules = kRuleBoxDashes | kRuleUrls | kRuleEmails |
                                               kRuleTimes | kRuleNumerals | kRuleDigitUnits |
                                               kRuleDates | kRuleCodeNames | kRuleCompoundUnits;

struct Token {
  TokenKind kind;
  std::size_t start;
  std::size_t end;  // exclusive
};

class TokenScanner {
 public:
  TokenScanner(const CharClasses& classes, std::uint32_t rules, const char32_t* text,
               std::size_t length) noexcept
      : classes_(classes), rules_(rules), text_(text), length_(length) {}

  // The next token; false at the line's end.
  bool next(Token* token) noexcept;

 private:
  char32_t at(std::size_t i) const noexcept { return i < length_ ? text_[i] : 0; }
  bool decimal_at(std::size_t i) const noexcept { return i < length_ && classes_.decimal(text_[i]); }
  bool han_run_char(char32_t c) const noexcept {
    return classes_.han(c) || (c == kWhiteCircle && (rules_ & kRuleNumerals) != 0);
  }
  bool numeral_at(std::size_t i) const noexcept { return i < length_ && classes_.numeral(text_[i]); }
  bool numeral_starts(std::size_t p) const noexcept;
  std::size_t numeral_end(std::size_t p) const noexcept;
  std::size_t han_end(std::size_t p) const noexcept;
  std::size_t url_end(std::size_t p) noexcept;    // p when no URL starts there
  std::size_t email_end(std::size_t p) noexcept;  // p when no address starts there
  std::size_t domain_end(std::size_t at) const noexcept;
  std::size_t time_end(std::size_t p) const noexcept;
  // Four digits, a separator, one or two digits, the same separator, one or
  // two digits not followed by a digit; `separators` ends in 0.
  std::size_t date_end(std::size_t p, const char32_t* separators) const noexcept;
  std::size_t code_name_end(std::size_t p) const noexcept;
  std::size_t number_end(std::size_t p) const noexcept;
  std::size_t alnum_end(std::size_t p) const noexcept;

  const CharClasses& classes_;
  const std::uint32_t rules_;
  const char32_t* const text_;
  const std::size_t length_;
  std::size_t position_ = 0;
  // The last run of URL characters scanned: [low, high), and one past its
  // last character that a URL may end in (low when none).
  std::size_t url_low_ = 1, url_high_ = 0, url_last_end_ = 0;
  // The last run of address-name characters scanned, and the end of the
  // address whose '@' ends it (or its '@' position when none follows).
  std::size_t name_low_ = 1, name_high_ = 0, name_match_ = 0;
};

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_TOKEN_SCANNER_H_
