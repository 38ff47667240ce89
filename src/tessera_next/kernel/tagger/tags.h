// The B/M/E/S tags of the character tagger and the steps a tag path may take.
//
// A word of one character is S; a longer one is B, then M for each inner
// character, then E. So a path starts with B or S, ends with E or S, and after
// B or M comes M or E, after E or S comes B or S. Tag values are the row and
// column numbers of every weight table (kTagCount columns; the start row is
// kStartRow).
#ifndef TESSERA_NEXT_KERNEL_TAGGER_TAGS_H_
#define TESSERA_NEXT_KERNEL_TAGGER_TAGS_H_

#include <cstddef>
#include <cstdint>

namespace tessera::tagger {

using Tag = std::uint8_t;
inline constexpr Tag kB = 0;
inline constexpr Tag kM = 1;
inline constexpr Tag kE = 2;
inline constexpr Tag kS = 3;
inline constexpr std::size_t kTagCount = 4;
// The transition table has one row per tag and a last row for the start.
inline constexpr std::size_t kStartRow = kTagCount;
inline constexpr std::size_t kTransitionRows = kTagCount + 1;

// A set of tags as a bit mask (bit t for tag t).
using TagMask = std::uint8_t;
inline constexpr TagMask kAnyTag = 0xF;

inline constexpr bool step_allowed(std::size_t from, Tag to) noexcept {
  if (from == kStartRow) return to == kB || to == kS;
  const bool open = from == kB || from == kM;  // inside a word: it must go on
  return open ? (to == kM || to == kE) : (to == kB || to == kS);
}
inline constexpr bool may_end(Tag tag) noexcept { return tag == kE || tag == kS; }

inline constexpr char tag_letter(Tag tag) noexcept { return "BMES"[tag & 3]; }

}  // namespace tessera::tagger

#endif  // TESSERA_NEXT_KERNEL_TAGGER_TAGS_H_
