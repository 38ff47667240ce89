// The token rules, one function each (see token_scanner.h).
#include "kernel/segment/token_scanner.h"

namespace tessera::segment {
namespace {

bool ascii_alnum(char32_t c) noexcept {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// What a URL may hold after its scheme, and what it may end in.
bool url_char(char32_t c) noexcept {
  if (ascii_alnum(c)) return true;
  switch (c) {
    case U'-': case U'.': case U'_': case U'~': case U':': case U'/': case U'?': case U'#':
    case U'[': case U']': case U'@': case U'!': case U'$': case U'&': case U'\'': case U'*':
    case U'+': case U',': case U';': case U'=': case U'%':
      return true;
    default:
      return false;
  }
}
bool url_end_char(char32_t c) noexcept {
  if (ascii_alnum(c)) return true;
  switch (c) {
    case U'-': case U'_': case U'~': case U'/': case U'#': case U'=': case U'&': case U'%':
    case U'+':
      return true;
    default:
      return false;
  }
}
// What the name of an address (before '@') may hold.
bool name_char(char32_t c) noexcept {
  return ascii_alnum(c) || c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-';
}
bool label_char(char32_t c) noexcept { return ascii_alnum(c) || c == U'-'; }
bool time_colon(char32_t c) noexcept { return c == U':' || c == U'\uFF1A'; }
bool unit_char(char32_t c) noexcept {
  switch (c) {
    case U'年': case U'月': case U'日': case U'十': case U'百': case U'千': case U'萬':
    case U'万': case U'億': case U'亿':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Two or more numerals, 點 or 点 allowed between two of them.
bool TokenScanner::numeral_starts(std::size_t p) const noexcept {
  if (!numeral_at(p)) return false;
  const char32_t c = at(p + 1);
  return numeral_at(p + 1) || ((c == U'點' || c == U'点') && numeral_at(p + 2));
}

// Then a unit of the date; 年代 before 年.
std::size_t TokenScanner::numeral_end(std::size_t p) const noexcept {
  std::size_t q = p + 1;
  for (;;) {
    if (numeral_at(q)) {
      ++q;
    } else if ((at(q) == U'點' || at(q) == U'点') && numeral_at(q + 1)) {
      q += 2;
    } else {
      break;
    }
  }
  if (at(q) == U'年' && at(q + 1) == U'代') return q + 2;
  if (at(q) == U'年' || at(q) == U'月' || at(q) == U'日') return q + 1;
  return q;
}

// A Han run stops where a numeral run starts (under the numeral rule).
std::size_t TokenScanner::han_end(std::size_t p) const noexcept {
  std::size_t q = p + 1;
  if ((rules_ & kRuleNumerals) == 0) {
    while (q < length_ && classes_.han(text_[q])) ++q;
    return q;
  }
  // One look at a character's flags: only a numeral can start a numeral run.
  while (q < length_) {
    const char32_t c = text_[q];
    const std::uint8_t flags = classes_.get(c);
    if ((flags & kHan) == 0 && c != kWhiteCircle) break;
    if ((flags & kNumeral) != 0 && numeral_starts(q)) break;
    ++q;
  }
  return q;
}

// A scheme or www., then the longest stretch of URL characters that ends in
// one a URL may end in.
std::size_t TokenScanner::url_end(std::size_t p) noexcept {
  std::size_t body = p;
  auto has = [&](const char32_t* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != 0; ++i) {
      if (at(p + i) != prefix[i]) return false;
    }
    body = p + i;
    return true;
  };
  if (!has(U"http://") && !has(U"https://") && !has(U"ftp://") && !has(U"www.")) return p;
  if (body < url_low_ || body > url_high_) {
    // A new run: every later body inside it ends at the same place.
    url_low_ = body;
    url_high_ = body;
    url_last_end_ = body;
    while (url_high_ < length_ && url_char(text_[url_high_])) {
      if (url_end_char(text_[url_high_])) url_last_end_ = url_high_ + 1;
      ++url_high_;
    }
  }
  return url_last_end_ > body ? url_last_end_ : p;
}

// The domain after the '@' at `at_sign`: labels of letters, digits and
// hyphens that start and end in a letter or digit, two or more, joined by
// dots. at_sign when there is none.
std::size_t TokenScanner::domain_end(std::size_t at_sign) const noexcept {
  // The longest label from i: one past its last letter or digit, i when none starts there.
  auto label = [&](std::size_t i, std::size_t* run_end) {
    if (!ascii_alnum(at(i))) return i;
    std::size_t r = i;
    while (r < length_ && label_char(text_[r])) ++r;
    *run_end = r;
    std::size_t e = r;
    while (text_[e - 1] == U'-') --e;
    return e;
  };
  std::size_t run = 0;
  const std::size_t first = label(at_sign + 1, &run);
  if (first == at_sign + 1 || at(first) != U'.') return at_sign;
  std::size_t end = first;
  std::size_t labels = 0;
  while (at(end) == U'.') {
    const std::size_t next = label(end + 1, &run);
    if (next == end + 1) break;
    end = next;
    ++labels;
  }
  return labels > 0 ? end : at_sign;
}

// A name of address characters that starts with a letter or digit, '@', a
// domain. Not after a name character: tried at each start inside a run of
// them (2024-2024-...), the scan for the '@' would cross the rest of the run
// again and again.
std::size_t TokenScanner::email_end(std::size_t p) noexcept {
  if (!ascii_alnum(at(p)) || (p > 0 && name_char(text_[p - 1]))) return p;
  if (p < name_low_ || p >= name_high_) {
    // A new run of name characters: its '@' and domain serve every start in it.
    name_low_ = p;
    name_high_ = p;
    while (name_high_ < length_ && name_char(text_[name_high_])) ++name_high_;
    name_match_ = at(name_high_) == U'@' ? domain_end(name_high_) : name_high_;
  }
  return name_match_ > name_high_ ? name_match_ : p;
}

// h:mm or hh:mm, optionally :ss, not followed by a digit.
std::size_t TokenScanner::time_end(std::size_t p) const noexcept {
  if (!decimal_at(p)) return p;
  const std::size_t digits = decimal_at(p + 1) ? 2 : 1;
  std::size_t q = p + digits;
  if (!time_colon(at(q)) || !decimal_at(q + 1) || !decimal_at(q + 2)) return p;
  q += 3;
  if (time_colon(at(q)) && decimal_at(q + 1) && decimal_at(q + 2) && !decimal_at(q + 3)) {
    return q + 3;
  }
  return decimal_at(q) ? p : q;
}

std::size_t TokenScanner::date_end(std::size_t p, const char32_t* separators) const noexcept {
  for (std::size_t i = 0; i < 4; ++i) {
    if (!decimal_at(p + i)) return p;
  }
  const char32_t mark = at(p + 4);
  bool known = false;
  for (const char32_t* s = separators; *s != 0; ++s) known = known || *s == mark;
  if (!known) return p;
  // One or two digits: a third one fails both the separator and the end.
  auto digits = [&](std::size_t q) {
    std::size_t n = 0;
    while (n < 3 && decimal_at(q + n)) ++n;
    return n;
  };
  std::size_t q = p + 5;
  std::size_t n = digits(q);
  if (n < 1 || n > 2 || at(q + n) != mark) return p;
  q += n + 1;
  n = digits(q);
  return n < 1 || n > 2 ? p : q + n;
}

// ASCII letters, then ++ or #, then ASCII digits, not followed by an ASCII
// letter or digit (so A++B is no such name).
std::size_t TokenScanner::code_name_end(std::size_t p) const noexcept {
  auto letter = [](char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); };
  std::size_t q = p;
  while (letter(at(q))) ++q;
  if (q == p) return p;
  if (at(q) == U'+' && at(q + 1) == U'+') {
    q += 2;
  } else if (at(q) == U'#') {
    q += 1;
  } else {
    return p;
  }
  while (at(q) >= U'0' && at(q) <= U'9') ++q;
  return ascii_alnum(at(q)) ? p : q;
}

// Digits, or up to three digits then groups of three after commas, not
// followed by a digit; then decimal parts; then a percent or per-mille sign.
std::size_t TokenScanner::number_end(std::size_t p) const noexcept {
  std::size_t digits = p;
  while (decimal_at(digits)) ++digits;
  std::size_t end = digits;
  if (digits - p <= 3 && at(digits) == U',') {
    std::size_t r = digits;
    std::size_t groups = 0;
    while (at(r) == U',' && decimal_at(r + 1) && decimal_at(r + 2) && decimal_at(r + 3)) {
      r += 4;
      ++groups;
    }
    if (groups > 0 && !decimal_at(r)) {
      end = r;
    } else if (groups > 1) {
      end = r - 4;  // the last group gives way, and a comma follows
    }
  }
  while ((at(end) == U'.' || at(end) == U'\uFF0E') && decimal_at(end + 1)) {
    end += 2;
    while (decimal_at(end)) ++end;
  }
  if (at(end) == U'%' || at(end) == U'\uFF05' || at(end) == U'\u2030') ++end;
  return end;
}

// Numbers and letters (no Han), then, after a digit, a unit.
std::size_t TokenScanner::alnum_end(std::size_t p) const noexcept {
  std::size_t q = p;
  while (q < length_) {
    if (classes_.decimal(text_[q])) {
      q = number_end(q);
    } else if (classes_.letter(text_[q])) {
      ++q;
    } else {
      break;
    }
  }
  if (q == p || (rules_ & kRuleDigitUnits) == 0 || !classes_.decimal(text_[q - 1])) return q;
  const char32_t c = at(q);
  const char32_t d = at(q + 1);
  if ((c == U'年' && d == U'代') || (c == U'世' && (d == U'紀' || d == U'纪'))) return q + 2;
  if ((rules_ & kRuleCompoundUnits) != 0) {
    // Two magnitudes read as one, before a single unit; not 萬千, the 千 of
    // which is that of 千瓦 (kilowatt).
    const bool low = c == U'十' || c == U'百' || c == U'千';
    if (low && (d == U'萬' || d == U'万')) return q + 2;
    if ((low || c == U'萬' || c == U'万') && (d == U'億' || d == U'亿')) return q + 2;
  }
  return unit_char(c) ? q + 1 : q;
}

bool TokenScanner::next(Token* token) noexcept {
  const std::size_t p = position_;
  if (p >= length_) return false;
  const char32_t c = text_[p];
  TokenKind kind = TokenKind::kOther;
  std::size_t end = p;
  if ((rules_ & kRuleNumerals) != 0 && numeral_starts(p)) {
    kind = TokenKind::kNumeral;
    end = numeral_end(p);
  } else if (han_run_char(c)) {
    kind = TokenKind::kHan;
    end = han_end(p);
  }
  // Every rule from here to the letter/digit run starts at a letter or a
  // digit, both \w: most marks of a text go past all of them at once.
  if (end == p && classes_.word(c)) {
    if (end == p && (rules_ & kRuleUrls) != 0 && (end = url_end(p)) != p) kind = TokenKind::kUrl;
    if (end == p && (rules_ & kRuleEmails) != 0 && (end = email_end(p)) != p) {
      kind = TokenKind::kEmail;
    }
    if (end == p && (rules_ & kRuleTimes) != 0 && (end = time_end(p)) != p) kind = TokenKind::kTime;
    if (end == p && (rules_ & kRuleDates) != 0 && (end = date_end(p, U"-\uFF0D")) != p) {
      kind = TokenKind::kDate;
    }
    if (end == p && (rules_ & kRuleSlashDates) != 0 && (end = date_end(p, U"/.\uFF0F")) != p) {
      kind = TokenKind::kSlashDate;
    }
    if (end == p && (rules_ & kRuleCodeNames) != 0 && (end = code_name_end(p)) != p) {
      kind = TokenKind::kCodeName;
    }
    if (end == p && (end = alnum_end(p)) != p) kind = TokenKind::kAlnum;
  }
  if (end == p && classes_.space(c)) {
    kind = TokenKind::kSpace;
    end = p + 1;
    while (end < length_ && classes_.space(text_[end])) ++end;
  }
  if (end == p) {
    struct RunRule {
      std::uint32_t rule;
      char32_t mark;
      TokenKind kind;
    };
    static constexpr RunRule kRuns[] = {{kRuleDashes, U'\u2014', TokenKind::kDashes},
                                        {kRuleEllipses, U'\u2026', TokenKind::kEllipses},
                                        {kRuleBoxDashes, U'\u2500', TokenKind::kBoxDashes}};
    for (const RunRule& run : kRuns) {
      if ((rules_ & run.rule) != 0 && c == run.mark) {
        kind = run.kind;
        end = p + 1;
        while (end < length_ && text_[end] == c) ++end;
        break;
      }
    }
  }
  if (end == p) {
    kind = TokenKind::kOther;
    end = p + 1;
  }
  token->kind = kind;
  token->start = p;
  token->end = end;
  position_ = end;
  return true;
}

}  // namespace tessera::segment
