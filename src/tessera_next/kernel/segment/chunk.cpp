// A chunk's output bytes: its lines, the line rules, and the three formats
// (see engine.h for what a chunk is).
//
// text: a line's words separated by spaces, a line end after each whole
// line; a chunk that goes on a line begun earlier starts with a space when
// its part has words (the caller drops it when nothing of the line came out
// before). tsv and jsonl: one record per word, with its start and end in
// code points of its line and the line's number.
//
// A chunk that is not text is refused as the interpreter's decoder would
// refuse it: the first byte that is not UTF-8 wherever it lies, else the
// first NUL byte.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "kernel/segment/engine.h"
#include "kernel/segment/engine_scratch.h"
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
void append_json_string(std::string_view word, std::string* out) {
  out->push_back('"');
  for (const char c : word) {
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out->append(escaped, 6);
        } else {
          out->push_back(c);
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
    auto scratch = std::make_unique<Scratch>();
    std::vector<char32_t>& text = scratch->text;
    std::vector<WordSpan>& words = scratch->words;
    out->reserve(out->size() + length + length / 2);
    bool nul = false;  // a NUL was met: only a bad byte after it may still be reported
    std::size_t start = 0;
    for (std::size_t index = 0; start < length; ++index) {
      const void* newline = std::memchr(data + start, '\n', length - start);
      const std::size_t end =
          newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - data)
                             : length;
      text.clear();
      const std::size_t good = decode_utf8(data + start, end - start, &text);
      if (good != end - start) {
        error->offset = start + good;
        error->byte = static_cast<unsigned char>(data[start + good]);
        return EngineStatus::kNotUtf8;
      }
      if (!nul) {
        // Text never holds NUL, but UTF-16 and binary files do.
        if (const void* found = std::memchr(data + start, 0, end - start)) {
          nul = true;
          error->offset = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        }
      }
      if (!nul) {
        // A line's start is at the chunk's start only when the chunk starts it.
        const bool at_line_start = index > 0 || place.column == 0;
        std::size_t from = 0;
        if (at_line_start) {
          while (from < text.size() && text[from] == 0xFEFF) ++from;
        }
        const std::size_t base = at_line_start ? from : place.column;
        words.clear();
        const EngineStatus status =
            line_words(text.data() + from, text.size() - from, *scratch, &words, error);
        if (status != EngineStatus::kOk) return status;
        // The bytes of the line's words: words come in order, so one cursor
        // walks the line once (a BOM is 3 bytes).
        std::size_t at = 0;
        const char* byte = data + start + 3 * from;
        auto bytes_of = [&](const WordSpan& word) {
          for (; at < word.start; ++at) byte += utf8_length(text[from + at]);
          const char* first = byte;
          for (; at < word.end; ++at) byte += utf8_length(text[from + at]);
          return std::string_view(first, static_cast<std::size_t>(byte - first));
        };
        const std::int64_t lineno = place.first_line + static_cast<std::int64_t>(index);
        if (format == Format::kText) {
          if (index > 0) out->push_back('\n');
          if (index == 0 && place.column != 0 && !words.empty()) out->push_back(' ');
          for (std::size_t w = 0; w < words.size(); ++w) {
            if (w > 0) out->push_back(' ');
            out->append(bytes_of(words[w]));
          }
        } else {
          for (const WordSpan& word : words) {
            const std::string_view bytes = bytes_of(word);
            if (format == Format::kTsv) {
              out->append(bytes);
              out->push_back('\t');
              append_number(static_cast<std::int64_t>(base + word.start), out);
              out->push_back('\t');
              append_number(static_cast<std::int64_t>(base + word.end), out);
              out->push_back('\t');
              append_number(lineno, out);
              out->push_back('\n');
            } else {
              out->append("{\"word\": ");
              append_json_string(bytes, out);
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
      }
      if (newline == nullptr) break;
      start = end + 1;
    }
    if (nul) return EngineStatus::kNulByte;
    if (format == Format::kText && !place.continues) out->push_back('\n');
    return EngineStatus::kOk;
  } catch (const std::bad_alloc&) {
    return EngineStatus::kOutOfMemory;
  }
}

}  // namespace tessera::segment
