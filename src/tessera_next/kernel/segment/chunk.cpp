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

// Writes a line's words as they come, in its format. Words come in order,
// so one cursor walks the line's bytes once.
class LineWriter final : public WordSink {
 public:
  LineWriter(Format format, const char32_t* text, const char* bytes, std::size_t base,
             std::int64_t lineno, bool continued, std::string* out)
      : format_(format), text_(text), byte_(bytes), base_(base), lineno_(lineno),
        continued_(continued), out_(out) {}

  void word(std::size_t start, std::size_t end) override {
    for (; at_ < start; ++at_) byte_ += utf8_length(text_[at_]);
    const char* first = byte_;
    for (; at_ < end; ++at_) byte_ += utf8_length(text_[at_]);
    const std::string_view bytes(first, static_cast<std::size_t>(byte_ - first));
    if (format_ == Format::kText) {
      if (words_ > 0 || continued_) out_->push_back(' ');
      out_->append(bytes);
    } else if (format_ == Format::kTsv) {
      out_->append(bytes);
      out_->push_back('\t');
      append_number(static_cast<std::int64_t>(base_ + start), out_);
      out_->push_back('\t');
      append_number(static_cast<std::int64_t>(base_ + end), out_);
      out_->push_back('\t');
      append_number(lineno_, out_);
      out_->push_back('\n');
    } else {
      out_->append("{\"word\": ");
      append_json_string(bytes, out_);
      out_->append(", \"start\": ");
      append_number(static_cast<std::int64_t>(base_ + start), out_);
      out_->append(", \"end\": ");
      append_number(static_cast<std::int64_t>(base_ + end), out_);
      out_->append(", \"line\": ");
      append_number(lineno_, out_);
      out_->append("}\n");
    }
    ++words_;
  }

 private:
  const Format format_;
  const char32_t* const text_;
  const char* byte_;
  const std::size_t base_;       // code points of the line before text_
  const std::int64_t lineno_;
  const bool continued_;         // the line began in an earlier chunk
  std::string* const out_;
  std::size_t at_ = 0;           // the code point byte_ is at
  std::size_t words_ = 0;
};

}  // namespace

EngineStatus Engine::segment_chunk(const char* data, std::size_t length, Format format,
                                   const ChunkPlace& place, std::string* out,
                                   EngineError* error) const {
  try {
    auto scratch = std::make_unique<Scratch>();
    std::vector<char32_t>& text = scratch->text;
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
        if (format == Format::kText && index > 0) out->push_back('\n');
        // A BOM is 3 bytes.
        LineWriter writer(format, text.data() + from, data + start + 3 * from,
                          at_line_start ? from : place.column,
                          place.first_line + static_cast<std::int64_t>(index),
                          index == 0 && place.column != 0, out);
        const EngineStatus status =
            line_words(text.data() + from, text.size() - from, *scratch, writer, error);
        if (status != EngineStatus::kOk) return status;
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
