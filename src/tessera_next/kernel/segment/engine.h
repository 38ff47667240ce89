// Engine: segments whole chunks of text into the output bytes of a format,
// with no interpreter: the token rules, the Han runs and the script of each,
// the route through the list's trie, and the B/M/E/S re-cut of runs of
// one-character words.
//
// Glossary:
//   line   - the text between two "\n" (a CR is whitespace, so it only
//            separates; U+FEFF at a line's start is dropped).
//   chunk  - the bytes of one call: whole lines, or a piece of a long line,
//            with where it lies in its line (column) and whether its last
//            line goes on in the next chunk (continues).
//   token  - what TokenScanner cuts a line into (token_scanner.h).
//   run    - a Han token: the one kind of token that is routed.
//   piece  - a stretch of a long run that no word of the trie crosses out of:
//            the unit of routing, so that the route tables stay bounded.
//   word   - what comes out: a token, or a word of a run's route.
//
// Lists: a Han run holding a mark of the other script (a character whose
// form in that script differs from its form in the main list's) is routed by
// the lexicon of both lists, the main list's words and counts and the words
// only the other list has, with the user words on top; every other run by
// the main list alone. The user words that no Han run can hold (TokenWords)
// are taken out of a line first, and the text between them segmented as
// lines of their own.
//
// Invariants: an Engine is immutable once built and may be used by any
// number of threads at once; the one thing built later, the lexicon of both
// lists, is built at most once (under a once-flag) and published whole.
// Every call keeps its own scratch. Time is linear in the chunk's length (the
// route walks at most `longest` characters from each start); memory is 4
// bytes a character of the longest line for its code points, 4 bytes a
// character of the longest run for its route, and 20 bytes a character of
// the longest piece for the route tables (32 bytes a character of a run of
// one-character words that the HMM decodes): at most 28 bytes a character
// of the longest stretch that cannot be cut (60 with the HMM on a stretch of
// characters no word holds), beside the chunk's input and output bytes
// (the room made for the output, zero-filled and so resident, is at most
// the larger of 1.25 times the input's bytes and 1.5 times the output's);
// with token words, 1 byte a character of the longest line for its token
// ends and 16 bytes a token word taken in it. A tagger decodes a run in its
// own scratch (tagger_model.h) in place of the route tables.
// Words go out as they are found (WordSink), never gathered per line.
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_ENGINE_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/hmm/hmm_model.h"
#include "kernel/segment/char_classes.h"
#include "kernel/segment/lexicon.h"
#include "kernel/segment/token_scanner.h"
#include "kernel/segment/token_words.h"
#include "kernel/tagger/bound_tagger.h"

namespace tessera::segment {

enum class Format : std::uint8_t { kText, kTsv, kJsonl };

// Where a chunk lies in its input.
struct ChunkPlace {
  std::int64_t first_line = 1;  // the number of its first line, from 1
  std::size_t column = 0;       // code points of that line before the chunk
  bool continues = false;       // its last line goes on in the next chunk
};

enum class EngineStatus {
  kOk,
  kNotUtf8,         // offset, byte
  kNulByte,         // offset
  kOutOfMemory,
  kAlternateFailed, // message: why the other script's list could not be had
};

struct EngineError {
  std::size_t offset = 0;
  unsigned char byte = 0;
  std::string message;
};

// One word of a line: its code points [start, end).
struct WordSpan {
  std::size_t start;
  std::size_t end;
};

// Where the words of a line go, one at a time and in order.
class WordSink {
 public:
  virtual void word(std::size_t start, std::size_t end) = 0;

 protected:
  ~WordSink() = default;
};

class Engine {
 public:
  // Reads and builds the lexicon of both lists; false with a message.
  using AlternateLoader = std::function<bool(Lexicon*, std::string*)>;

  struct Parts {
    std::shared_ptr<const CharClasses> classes;
    std::uint32_t rules = kDefaultRules;
    Lexicon main;
    AlternateLoader alternate;  // empty: one script only
    HanCharSet marks;           // of the other script: a run holding one takes both lists
    TokenWords token_words;
    std::unique_ptr<const hmm::HmmModel> model;  // null: no re-cut
    // A trained tagger that cuts every Han run in place of the route (no
    // alternate and no model with it); null: the route.
    std::shared_ptr<const tagger::BoundTagger> tagger;
  };

  explicit Engine(Parts parts);
  // Waits for the background build of prepare_in_background, if any.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The output of a chunk of UTF-8 in `format`, appended to *out.
  EngineStatus segment_chunk(const char* data, std::size_t length, Format format,
                             const ChunkPlace& place, std::string* out, EngineError* error) const;

  // What one call keeps between the lines it segments, so that a line costs
  // no allocation once the first lines have sized it.
  struct Scratch;

  // The words of one line (no line rules applied), appended to *words.
  EngineStatus line_words(const char32_t* text, std::size_t length, std::vector<WordSpan>* words,
                          EngineError* error) const;
  EngineStatus line_words(const char32_t* text, std::size_t length, Scratch& scratch,
                          WordSink& words, EngineError* error) const;

  // True when text is a word of the main list or, if there is one, of both
  // lists (which is then built).
  EngineStatus is_word(const char32_t* text, std::size_t length, bool* found,
                       EngineError* error) const;

  bool has_alternate() const noexcept { return static_cast<bool>(alternate_loader_); }
  const Lexicon& main() const noexcept { return main_; }
  // The lexicon of both lists, built now if it is not yet; null on failure.
  const Lexicon* alternate(EngineError* error) const;
  // Starts building the other script's lexicon on a thread of its own, for
  // callers that have cores to spare (worker threads): the first run that
  // needs it then waits for less, or not at all. Once per engine; a failure
  // is reported by the first call that needs the lexicon.
  void prepare_in_background() const;

 private:
  // The words of text[start, end), cut as a line of its own.
  EngineStatus plain_words(const char32_t* text, std::size_t start, std::size_t end,
                           Scratch& scratch, WordSink& words, EngineError* error) const;
  EngineStatus route_run(const char32_t* run, std::size_t length, std::size_t offset,
                         Scratch& scratch, WordSink& words, EngineError* error) const;
  EngineStatus tag_run(const char32_t* run, std::size_t length, std::size_t offset,
                       Scratch& scratch, WordSink& words) const;
  EngineStatus recut(const char32_t* run, std::size_t length, std::size_t offset,
                     Scratch& scratch, WordSink& words, EngineError* error) const;
  std::size_t clean_cut(const Lexicon& lexicon, const char32_t* run, std::size_t length,
                        std::size_t high, std::size_t window) const noexcept;
  bool crossed(const Lexicon& lexicon, const char32_t* run, std::size_t length,
               std::size_t cut) const noexcept;

  std::shared_ptr<const CharClasses> classes_;
  std::uint32_t rules_;
  Lexicon main_;
  AlternateLoader alternate_loader_;
  HanCharSet marks_;
  bool any_marks_ = false;
  TokenWords token_words_;
  std::unique_ptr<const hmm::HmmModel> model_;
  std::shared_ptr<const tagger::BoundTagger> tagger_;

  mutable std::once_flag alternate_once_;
  mutable std::unique_ptr<Lexicon> alternate_;  // set once, under alternate_once_
  mutable std::string alternate_error_;
  mutable std::once_flag background_once_;
  mutable std::thread background_;
};

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_ENGINE_H_
