// The words of a line: tokens, the list of each run, the route piece by
// piece, and the HMM re-cut (see engine.h).
#include "kernel/segment/engine.h"
#include "kernel/segment/engine_scratch.h"

#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "kernel/hmm/viterbi_decode.h"
#include "kernel/route/trie_route.h"

namespace tessera::segment {
namespace {

// A run longer than this is routed in pieces, each cut where no word
// crosses; shorter runs (nearly all of them: text has punctuation) go whole.
constexpr std::size_t kPieceLength = 8192;

enum : hmm::StateId { kB = 0, kM = 1, kE = 2, kS = 3 };

}  // namespace

Engine::Engine(Parts parts)
    : classes_(std::move(parts.classes)),
      rules_(parts.rules),
      main_(std::move(parts.main)),
      alternate_loader_(std::move(parts.alternate)),
      marks_(std::move(parts.marks)),
      token_words_(std::move(parts.token_words)),
      model_(std::move(parts.model)),
      tagger_(std::move(parts.tagger)) {
  any_marks_ = alternate_loader_ && !marks_.empty();
}

Engine::~Engine() {
  if (background_.joinable()) background_.join();
}

void Engine::prepare_in_background() const {
  if (!has_alternate()) return;
  std::call_once(background_once_, [this] {
    try {
      background_ = std::thread([this] { alternate(nullptr); });
    } catch (const std::system_error&) {
      // No thread to be had: the first run that needs the lexicon builds it.
    }
  });
}

const Lexicon* Engine::alternate(EngineError* error) const {
  std::call_once(alternate_once_, [this] {
    auto lexicon = std::make_unique<Lexicon>();
    std::string message;
    if (alternate_loader_(lexicon.get(), &message)) {
      alternate_ = std::move(lexicon);
    } else {
      alternate_error_ = message.empty() ? std::string("out of memory") : message;
    }
  });
  if (!alternate_ && error != nullptr) error->message = alternate_error_;
  return alternate_.get();
}

EngineStatus Engine::is_word(const char32_t* text, std::size_t length, bool* found,
                             EngineError* error) const {
  *found = main_.is_word(text, length);
  if (*found || !has_alternate()) return EngineStatus::kOk;
  const Lexicon* other = alternate(error);
  if (other == nullptr) return EngineStatus::kAlternateFailed;
  *found = other->is_word(text, length);
  return EngineStatus::kOk;
}

EngineStatus Engine::line_words(const char32_t* text, std::size_t length,
                                std::vector<WordSpan>* words, EngineError* error) const {
  struct Gather final : WordSink {
    std::vector<WordSpan>* words;
    void word(std::size_t start, std::size_t end) override { words->push_back(WordSpan{start, end}); }
  };
  try {
    auto scratch = std::make_unique<Scratch>();
    Gather gather;
    gather.words = words;
    return line_words(text, length, *scratch, gather, error);
  } catch (const std::bad_alloc&) {
    return EngineStatus::kOutOfMemory;
  }
}

EngineStatus Engine::line_words(const char32_t* text, std::size_t length, Scratch& scratch,
                                WordSink& words, EngineError* error) const {
  if (token_words_.empty()) return plain_words(text, 0, length, scratch, words, error);
  scratch.spans.clear();
  try {
    token_words_.find(*classes_, rules_, text, length, &scratch.token_ends, &scratch.spans);
  } catch (const std::bad_alloc&) {
    return EngineStatus::kOutOfMemory;
  }
  std::size_t start = 0;
  for (std::size_t k = 0; k < scratch.spans.size(); k += 2) {
    const std::size_t word_start = scratch.spans[k], word_end = scratch.spans[k + 1];
    if (start < word_start) {
      const EngineStatus status = plain_words(text, start, word_start, scratch, words, error);
      if (status != EngineStatus::kOk) return status;
    }
    words.word(word_start, word_end);
    start = word_end;
  }
  return start < length ? plain_words(text, start, length, scratch, words, error)
                        : EngineStatus::kOk;
}

EngineStatus Engine::plain_words(const char32_t* text, std::size_t start, std::size_t end,
                                 Scratch& scratch, WordSink& words, EngineError* error) const {
  // Scanned from `start` as from a line's start: no rule looks behind it.
  TokenScanner scanner(*classes_, rules_, text + start, end - start);
  Token token;
  while (scanner.next(&token)) {
    if (token.kind == TokenKind::kSpace) continue;
    if (token.kind != TokenKind::kHan) {
      words.word(start + token.start, start + token.end);
      continue;
    }
    const EngineStatus status = route_run(text + start + token.start, token.end - token.start,
                                          start + token.start, scratch, words, error);
    if (status != EngineStatus::kOk) return status;
  }
  return EngineStatus::kOk;
}

// True when a word of the trie starts before `cut` and ends at or after it.
bool Engine::crossed(const Lexicon& lexicon, const char32_t* run, std::size_t length,
                     std::size_t cut) const noexcept {
  const route::PrefixTrie& trie = lexicon.trie();
  const std::size_t longest = lexicon.longest();
  const std::size_t first = cut > longest ? cut - longest + 1 : 0;
  for (std::size_t i = first; i < cut; ++i) {
    route::SlotIndex s = route::PrefixTrie::root();
    for (std::size_t j = i; j < i + longest && j < length; ++j) {
      s = trie.child(s, run[j]);
      if (s == route::kNoSlot) break;
      if (j >= cut && trie.slots()[s].is_word()) return true;
    }
  }
  return false;
}

// The start of the last piece of run[0, high): the highest cut at or below
// high - window that no word crosses, or 0 when there is none.
std::size_t Engine::clean_cut(const Lexicon& lexicon, const char32_t* run, std::size_t length,
                              std::size_t high, std::size_t window) const noexcept {
  for (std::size_t cut = high - window; cut > 0; --cut) {
    if (!crossed(lexicon, run, length, cut)) return cut;
  }
  return 0;
}

// The tagger's words of a run: a word ends at each E or S tag.
EngineStatus Engine::tag_run(const char32_t* run, std::size_t length, std::size_t offset,
                             Scratch& scratch, WordSink& words) const {
  try {
    scratch.tagging.tags.reset(length);
    tagger::tag_text(*tagger_->model, tagger_->lexicon, &tagger_->forced, run, length,
                     scratch.tagging, scratch.tagging.tags.data());
  } catch (const std::bad_alloc&) {
    return EngineStatus::kOutOfMemory;
  }
  const tagger::Tag* tags = scratch.tagging.tags.data();
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (!tagger::may_end(tags[i])) continue;
    words.word(offset + start, offset + i + 1);
    start = i + 1;
  }
  if (start < length) words.word(offset + start, offset + length);
  return EngineStatus::kOk;
}

EngineStatus Engine::route_run(const char32_t* run, std::size_t length, std::size_t offset,
                               Scratch& scratch, WordSink& words, EngineError* error) const {
  if (tagger_ != nullptr) return tag_run(run, length, offset, scratch, words);
  const Lexicon* lexicon = &main_;
  if (any_marks_) {
    bool marked = false;
    for (std::size_t i = 0; i < length && !marked; ++i) marked = marks_.contains(run[i]);
    if (marked) {
      lexicon = alternate(error);
      if (lexicon == nullptr) return EngineStatus::kAlternateFailed;
    }
  }
  if (length <= kPieceLength && model_ == nullptr) {
    // One piece, the common case: its words go out straight from the route.
    if (!scratch.tables.reserve(length)) return EngineStatus::kOutOfMemory;
    route::compute_trie_route(lexicon->trie(), lexicon->log_total(), run, length,
                              scratch.tables.score(), scratch.tables.route());
    const std::size_t* route = scratch.tables.route();
    for (std::size_t i = 0; i < length;) {
      const std::size_t end = route[i] + 1;
      words.word(offset + i, offset + end);
      i = end;
    }
    return EngineStatus::kOk;
  }
  try {
    scratch.lengths.resize(length);
  } catch (const std::bad_alloc&) {
    return EngineStatus::kOutOfMemory;
  }
  // Pieces from the last to the first, each starting from the score of the
  // one after it: the route the whole run would have.
  double tail = 0.0;
  for (std::size_t high = length; high > 0;) {
    const std::size_t low =
        high > kPieceLength ? clean_cut(*lexicon, run, length, high, kPieceLength / 2) : 0;
    const std::size_t n = high - low;
    if (!scratch.tables.reserve(n)) return EngineStatus::kOutOfMemory;
    route::compute_trie_route(lexicon->trie(), lexicon->log_total(), run + low, n,
                              scratch.tables.score(), scratch.tables.route(), tail);
    const std::size_t* route = scratch.tables.route();
    for (std::size_t i = 0; i < n; ++i) {
      scratch.lengths[low + i] = static_cast<std::uint32_t>(route[i] + 1 - i);
    }
    tail = scratch.tables.score()[0];
    high = low;
  }
  if (model_ != nullptr) return recut(run, length, offset, scratch, words, error);
  for (std::size_t i = 0; i < length;) {
    const std::size_t end = i + scratch.lengths[i];
    words.word(offset + i, offset + end);
    i = end;
  }
  return EngineStatus::kOk;
}

// The route leaves a word the list lacks (a name, a new coinage) as a run of
// single characters, each of which scores better alone than inside any
// listed word; the HMM joins such a run into the words it finds most
// probable. A run that spells a listed word as a whole was split on purpose
// by the route and stays as it is.
EngineStatus Engine::recut(const char32_t* run, std::size_t length, std::size_t offset,
                           Scratch& scratch, WordSink& words, EngineError* error) const {
  std::size_t singles = 0;  // start of the current run of one-character words
  auto flush = [&](std::size_t end) -> EngineStatus {
    const std::size_t n = end - singles;
    bool keep = n < 2;
    if (!keep) {
      const EngineStatus status = is_word(run + singles, n, &keep, error);
      if (status != EngineStatus::kOk) return status;
    }
    if (keep) {
      for (std::size_t i = singles; i < end; ++i) words.word(offset + i, offset + i + 1);
      return EngineStatus::kOk;
    }
    if (hmm::viterbi_decode(*model_, reinterpret_cast<const std::uint32_t*>(run + singles), n,
                            &scratch.path) !=
        hmm::DecodeStatus::kDecoded) {
      return EngineStatus::kOutOfMemory;
    }
    // Cut after every E or S and before every B or S.
    const hmm::StateId* path = scratch.path.states();
    const std::size_t base = offset + singles;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if ((path[i] == kB || path[i] == kS) && i > begin) {
        words.word(base + begin, base + i);
        begin = i;
      }
      if (path[i] == kE || path[i] == kS) {
        words.word(base + begin, base + i + 1);
        begin = i + 1;
      }
    }
    if (begin < n) words.word(base + begin, base + n);
    return EngineStatus::kOk;
  };
  std::size_t i = 0;
  while (i < length) {
    const std::size_t end = i + scratch.lengths[i];
    if (end - i == 1) {
      ++i;
      continue;
    }
    if (singles < i) {
      const EngineStatus status = flush(i);
      if (status != EngineStatus::kOk) return status;
    }
    words.word(offset + i, offset + end);
    i = end;
    singles = i;
  }
  if (singles < length) return flush(length);
  return EngineStatus::kOk;
}

}  // namespace tessera::segment
