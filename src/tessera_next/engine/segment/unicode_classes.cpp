// The one table of character classes of the process (see unicode_classes.h).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engine/segment/unicode_classes.h"

#include <mutex>

namespace tessera::engine {

std::shared_ptr<const segment::CharClasses> unicode_classes() {
  static std::once_flag once;
  static std::shared_ptr<const segment::CharClasses> table;
  std::call_once(once, [] {
    auto classes = std::make_shared<segment::CharClasses>();
    for (Py_UCS4 c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;  // never in decoded text
      // Planes 4 to 13 hold no character yet, and planes 15 and 16 are
      // private use, which no class holds: skipping them halves the time
      // the table takes at start-up.
      if (c == 0x40000) c = 0xE0000;
      if (c == 0xF0000) break;
      // The token rules never ask a Han character's classes (a Han run is
      // tried before any class), and they are a third of the rest.
      if (segment::is_han(static_cast<char32_t>(c))) continue;
      std::uint8_t flags = 0;
      // \w of `re` on str: alphanumeric (alpha, decimal, digit or numeric) or '_'.
      // Unicode gives every decimal and digit character a numeric value
      // (UnicodeData's field 8 whenever field 6 or 7 is set), so numeric
      // covers all three, and decimal is asked only of numeric characters:
      // half the calls for the unassigned code points, most of the table.
      const bool numeric = Py_UNICODE_ISNUMERIC(c);
      if (numeric || c == '_' || Py_UNICODE_ISALPHA(c)) flags |= segment::kWord;
      if (numeric && Py_UNICODE_ISDECIMAL(c)) flags |= segment::kDecimal;
      if (Py_UNICODE_ISSPACE(c)) flags |= segment::kSpace;
      if (flags != 0) classes->set(static_cast<char32_t>(c), flags);
    }
    table = std::move(classes);
  });
  if (!table) throw std::bad_alloc();
  return table;
}

}  // namespace tessera::engine
