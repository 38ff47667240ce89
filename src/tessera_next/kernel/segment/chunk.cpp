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
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "kernel/segment/engine.h"
#include "kernel/segment/engine_scratch.h"
#include "kernel/segment/utf8.h"

namespace tessera::segment {
namespace {

// The chunk's output bytes, written through a cursor into the string, whose
// size runs ahead of what is written: room is made before each word (the
// string grown by half when it runs out: see engine.h for the bound), and
// the string is cut to what was written when the writing ends, on every
// path. A writer takes the
// cursor into a local (room), writes through it and hands it back (done):
// stores through a char pointer could alias a cursor kept in memory, which
// would then be read again after every byte.
class Output {
 public:
  explicit Output(std::string* out, std::size_t expected) : out_(out) {
    const std::size_t used = out->size();
    out->resize(used + expected);
    at_ = &(*out)[0] + used;
    end_ = &(*out)[0] + out->size();
  }
  ~Output() { out_->resize(static_cast<std::size_t>(at_ - out_->data())); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // The cursor, with room for `n` more bytes after it.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
    return at_;
  }
  // What was written ends at `to`.
  void done(char* to) noexcept { at_ = to; }

 private:
  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(at_ - out_->data());
    out_->resize(used + std::max(n, out_->size() / 2));
    at_ = &(*out_)[0] + used;
    end_ = &(*out_)[0] + out_->size();
  }

  std::string* const out_;
  char* at_;
  char* end_;
};

// The most bytes a number of put_number takes, its sign included.
constexpr std::size_t kNumberBytes = 20;

char* put(char* to, const char* bytes, std::size_t n) noexcept {
  std::memcpy(to, bytes, n);
  return to + n;
}

char* put_number(char* to, std::int64_t value) noexcept {
  auto magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *to++ = '-';
    magnitude = 0 - magnitude;
  }
  char digits[20];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *to++ = digits[--n];
  return to;
}

// The word as a JSON string, escaped as the interpreter's json module
// escapes it with ensure_ascii off: at most 6 bytes a byte, and the quotes.
char* put_json_string(char* to, std::string_view word) noexcept {
  *to++ = '"';
  for (const char c : word) {
    switch (c) {
      case '"': to = put(to, "\\\"", 2); break;
      case '\\': to = put(to, "\\\\", 2); break;
      case '\n': to = put(to, "\\n", 2); break;
      case '\r': to = put(to, "\\r", 2); break;
      case '\t': to = put(to, "\\t", 2); break;
      case '\b': to = put(to, "\\b", 2); break;
      case '\f': to = put(to, "\\f", 2); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          to = put(to, "\\u00", 4);
          *to++ = kHex[static_cast<unsigned char>(c) >> 4];
          *to++ = kHex[c & 0xF];
        } else {
          *to++ = c;
        }
    }
  }
  *to++ = '"';
  return to;
}

// Writes a line's words as they come, in its format. Words come in order,
// so one cursor walks the line's bytes once.
class LineWriter final : public WordSink {
 public:
  LineWriter(Format format, const char32_t* text, const char* bytes, std::size_t base,
             std::int64_t lineno, bool continued, Output* out)
      : format_(format), text_(text), byte_(bytes), base_(base), lineno_(lineno),
        continued_(continued), out_(out) {}

  void word(std::size_t start, std::size_t end) override {
    for (; at_ < start; ++at_) byte_ += utf8_length(text_[at_]);
    const char* first = byte_;
    for (; at_ < end; ++at_) byte_ += utf8_length(text_[at_]);
    const auto size = static_cast<std::size_t>(byte_ - first);
    char* to;
    if (format_ == Format::kText) {
      to = out_->room(size + 1);
      if (words_ > 0 || continued_) *to++ = ' ';
      to = put(to, first, size);
    } else if (format_ == Format::kTsv) {
      to = out_->room(size + 3 * kNumberBytes + 4);
      to = put(to, first, size);
      *to++ = '\t';
      to = put_number(to, static_cast<std::int64_t>(base_ + start));
      *to++ = '\t';
      to = put_number(to, static_cast<std::int64_t>(base_ + end));
      *to++ = '\t';
      to = put_number(to, lineno_);
      *to++ = '\n';
    } else {
      static constexpr char kWord[] = "{\"word\": ", kStart[] = ", \"start\": ",
                            kEnd[] = ", \"end\": ", kLine[] = ", \"line\": ";
      to = out_->room(6 * size + 2 + sizeof kWord + sizeof kStart + sizeof kEnd + sizeof kLine +
                      3 * kNumberBytes + 2);
      to = put(to, kWord, sizeof kWord - 1);
      to = put_json_string(to, std::string_view(first, size));
      to = put(to, kStart, sizeof kStart - 1);
      to = put_number(to, static_cast<std::int64_t>(base_ + start));
      to = put(to, kEnd, sizeof kEnd - 1);
      to = put_number(to, static_cast<std::int64_t>(base_ + end));
      to = put(to, kLine, sizeof kLine - 1);
      to = put_number(to, lineno_);
      to = put(to, "}\n", 2);
    }
    out_->done(to);
    ++words_;
  }

 private:
  const Format format_;
  const char32_t* const text_;
  const char* byte_;
  const std::size_t base_;       // code points of the line before text_
  const std::int64_t lineno_;
  const bool continued_;         // the line began in an earlier chunk
  Output* const out_;
  std::size_t at_ = 0;           // the code point byte_ is at
  std::size_t words_ = 0;
};

}  // namespace

EngineStatus Engine::segment_chunk(const char* data, std::size_t length, Format format,
                                   const ChunkPlace& place, std::string* out,
                                   EngineError* error) const {
  try {
    auto scratch = std::make_unique<Scratch>();
    // Text comes out a little longer than it went in (a space a word).
    Output output(out, (format == Format::kText ? length + length / 4 : length) + 64);
    bool nul = false;  // a NUL was met: only a bad byte after it may still be reported
    std::size_t start = 0;
    for (std::size_t index = 0; start < length; ++index) {
      const void* newline = std::memchr(data + start, '\n', length - start);
      const std::size_t end =
          newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - data)
                             : length;
      const std::size_t bytes = end - start;
      if (bytes > scratch->text_room) {
        // Sized by the line's characters, not its bytes: counted only for a
        // line that might not fit.
        const std::size_t leads = utf8_leads(data + start, bytes);
        if (leads > scratch->text_room) {
          scratch->text.reset();
          scratch->text_room = 0;
          scratch->text.reset(new char32_t[leads]);
          scratch->text_room = leads;
        }
      }
      const char32_t* const text = scratch->text.get();
      std::size_t count = 0;
      const std::size_t good = decode_utf8(data + start, bytes, scratch->text.get(), &count);
      if (good != bytes) {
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
          while (from < count && text[from] == 0xFEFF) ++from;
        }
        if (format == Format::kText && index > 0) {
          char* to = output.room(1);
          *to++ = '\n';
          output.done(to);
        }
        // A BOM is 3 bytes.
        LineWriter writer(format, text + from, data + start + 3 * from,
                          at_line_start ? from : place.column,
                          place.first_line + static_cast<std::int64_t>(index),
                          index == 0 && place.column != 0, &output);
        const EngineStatus status =
            line_words(text + from, count - from, *scratch, writer, error);
        if (status != EngineStatus::kOk) return status;
      }
      if (newline == nullptr) break;
      start = end + 1;
    }
    if (nul) return EngineStatus::kNulByte;
    if (format == Format::kText && !place.continues) {
      char* to = output.room(1);
      *to++ = '\n';
      output.done(to);
    }
    return EngineStatus::kOk;
  } catch (const std::bad_alloc&) {
    return EngineStatus::kOutOfMemory;
  }
}

}  // namespace tessera::segment
