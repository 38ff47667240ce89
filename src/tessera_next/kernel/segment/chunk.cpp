// A chunk's output bytes: its lines, the line rules, and the three formats
// (see engine.h for what a chunk is).
//
// text: a line's words separated by spaces, a line end after each whole
// line; a chunk that goes on a line begun earlier starts with a space when
// its part has words (the caller drops it when nothing of the line came out
// before). tsv and jsonl: one record per word, with its start and end in
// code points of its line and the line's number.
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/segment/engine.h"
#include "kernel/segment/utf8.h"

namespace tessera::segment {
namespace {

void append_number(std::int64_t value, std::string* out) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  out->append(digits, static_cast<std::size_t>(n));
}

// The word as a JSON string, escaped as the interpreter's json module
// escapes it with ensure_ascii off.
void append_json_string(const char32_t* text, std::size_t length, std::string* out) {
  out->push_back('"');
  for (std::size_t i = 0; i < length; ++i) {
    const char32_t c = text[i];
    switch (c) {
      case U'"': out->append("\\\""); break;
      case U'\\': out->append("\\\\"); break;
      case U'\n': out->append("\\n"); break;
      case U'\r': out->append("\\r"); break;
      case U'\t': out->append("\\t"); break;
      case U'\b': out->append("\\b"); break;
      case U'\f': out->append("\\f"); break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out->append(escaped, 6);
        } else {
          append_utf8(c, out);
        }
    }
  }
  out->push_back('"');
}

}  // namespace

EngineStatus Engine::segment_chunk(const char* data, std::size_t length, Format format,
                                   const ChunkPlace& place, std::string* out,
                                   EngineError* error) const {
  try {
    std::vector<char32_t> text;
    text.reserve(length);
    const std::size_t good = decode_utf8(data, length, &text);
    if (good != length) {
      error->offset = good;
      error->byte = static_cast<unsigned char>(data[good]);
      return EngineStatus::kNotUtf8;
    }
    // Text never holds NUL, but UTF-16 and binary files do.
    if (const void* nul = std::memchr(data, 0, length)) {
      error->offset = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
      return EngineStatus::kNulByte;
    }
    out->reserve(out->size() + length + length / 2);
    std::vector<WordSpan> words;
    const std::size_t n = text.size();
    std::size_t start = 0;
    bool first_output_line = true;
    for (std::size_t index = 0; start < n; ++index) {
      std::size_t end = start;
      while (end < n && text[end] != U'\n') ++end;
      const bool last = end == n;
      // A line's start is at the chunk's start only when the chunk starts it.
      const bool at_line_start = index > 0 || place.column == 0;
      std::size_t base = index == 0 ? place.column : 0;
      std::size_t from = start;
      if (at_line_start) {
        while (from < end && text[from] == 0xFEFF) ++from;
        base = from - start;
      }
      words.clear();
      const EngineStatus status = line_words(text.data() + from, end - from, &words, error);
      if (status != EngineStatus::kOk) return status;
      const char32_t* line = text.data() + from;
      const std::int64_t lineno = place.first_line + static_cast<std::int64_t>(index);
      if (format == Format::kText) {
        if (!first_output_line) out->push_back('\n');
        if (index == 0 && place.column != 0 && !words.empty()) out->push_back(' ');
        for (std::size_t w = 0; w < words.size(); ++w) {
          if (w > 0) out->push_back(' ');
          append_utf8(line + words[w].start, words[w].end - words[w].start, out);
        }
      } else {
        for (const WordSpan& word : words) {
          if (format == Format::kTsv) {
            append_utf8(line + word.start, word.end - word.start, out);
            out->push_back('\t');
            append_number(static_cast<std::int64_t>(base + word.start), out);
            out->push_back('\t');
            append_number(static_cast<std::int64_t>(base + word.end), out);
            out->push_back('\t');
            append_number(lineno, out);
            out->push_back('\n');
          } else {
            out->append("{\"word\": ");
            append_json_string(line + word.start, word.end - word.start, out);
            out->append(", \"start\": ");
            append_number(static_cast<std::int64_t>(base + word.start), out);
            out->append(", \"end\": ");
            append_number(static_cast<std::int64_t>(base + word.end), out);
            out->append(", \"line\": ");
            append_number(lineno, out);
            out->append("}\n");
          }
        }
      }
      first_output_line = false;
      if (last) break;
      start = end + 1;
    }
    if (format == Format::kText && !place.continues) out->push_back('\n');
    return EngineStatus::kOk;
  } catch (const std::bad_alloc&) {
    return EngineStatus::kOutOfMemory;
  }
}

}  // namespace tessera::segment
