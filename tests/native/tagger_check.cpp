// Checks of the tagger kernel against slow, obviously-correct versions and
// against its own promises:
//  * best_path against every tag path of short random score tables (with
//    random transitions and masks), scores in int32 and double;
//  * Lexicon::mark, longest_at and word_count against a scan of the word list,
//    with and without a listed trie;
//  * training twice on one corpus and seed gives the same model bytes, and
//    the model learns a small corpus's words;
//  * the model file: encode/decode round trip; every truncation, every
//    changed byte and a foreign file are refused, never read in part;
//  * forced words come out whole.
//
// Usage: tagger_check [CASES]   (exit status 0 when all hold)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/route/prefix_trie.h"
#include "kernel/tagger/features.h"
#include "kernel/tagger/lexicon.h"
#include "kernel/tagger/model_file.h"
#include "kernel/tagger/tagger_model.h"
#include "kernel/tagger/tags.h"
#include "kernel/tagger/trainer.h"

namespace {

using namespace tessera::tagger;

int failures = 0;

void fail(const char* what, std::size_t case_number) {
  if (++failures <= 20) std::fprintf(stderr, "case %zu: %s\n", case_number, what);
}

template <class Score>
bool path_allowed(const std::vector<Tag>& path, const TagMask* allowed) {
  std::size_t from = kStartRow;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!step_allowed(from, path[i])) return false;
    if (allowed != nullptr && ((allowed[i] >> path[i]) & 1) == 0) return false;
    from = path[i];
  }
  return may_end(path.back());
}

// The best score over all allowed paths, by enumeration.
template <class Score>
bool brute_best(const std::vector<Score>& scores, std::size_t n, const TagMask* allowed,
                const Transitions<Score>& transitions, double* best) {
  bool found = false;
  std::vector<Tag> path(n, 0);
  std::size_t total = 1;
  for (std::size_t i = 0; i < n; ++i) total *= kTagCount;
  for (std::size_t code = 0; code < total; ++code) {
    std::size_t c = code;
    for (std::size_t i = 0; i < n; ++i, c /= kTagCount) path[i] = static_cast<Tag>(c % kTagCount);
    if (!path_allowed<Score>(path, allowed)) continue;
    double s = 0;
    std::size_t from = kStartRow;
    for (std::size_t i = 0; i < n; ++i) {
      s += static_cast<double>(transitions[from][path[i]]) + static_cast<double>(scores[i * kTagCount + path[i]]);
      from = path[i];
    }
    if (!found || s > *best) *best = s;
    found = true;
  }
  return found;
}

template <class Score>
void check_best_path(std::mt19937_64& random, std::size_t cases) {
  for (std::size_t k = 0; k < cases; ++k) {
    const std::size_t n = 1 + random() % 6;
    std::vector<Score> scores(n * kTagCount);
    for (Score& s : scores) s = static_cast<Score>(static_cast<int>(random() % 41) - 20);
    Transitions<Score> transitions{};
    for (auto& row : transitions) {
      for (Score& t : row) t = static_cast<Score>(static_cast<int>(random() % 21) - 10);
    }
    std::vector<TagMask> masks(n, kAnyTag);
    const bool masked = random() % 2 == 0;
    if (masked) {
      for (TagMask& m : masks) m = static_cast<TagMask>(1 + random() % 15);
    }
    std::vector<std::uint8_t> back(n * kTagCount);
    std::vector<Tag> out(n);
    best_path(scores.data(), n, masked ? masks.data() : nullptr, transitions, back.data(), out.data());
    double expected = 0;
    const bool any = brute_best(scores, n, masked ? masks.data() : nullptr, transitions, &expected);
    const TagMask* used = any ? (masked ? masks.data() : nullptr) : nullptr;
    if (!any) brute_best(scores, n, nullptr, transitions, &expected);  // the fallback path
    if (!path_allowed<Score>(out, used)) {
      fail("best_path gave a path that is not allowed", k);
      continue;
    }
    double got = 0;
    std::size_t from = kStartRow;
    for (std::size_t i = 0; i < n; ++i) {
      got += static_cast<double>(transitions[from][out[i]]) + static_cast<double>(scores[i * kTagCount + out[i]]);
      from = out[i];
    }
    if (got != expected) fail("best_path is not the best path", k);
  }
}

std::vector<char32_t> text_of(const std::u32string& s) { return std::vector<char32_t>(s.begin(), s.end()); }

// A lexicon of random words over four characters, half the cases with some of
// them in a listed trie (with counts, some 0, and words of one character, as a
// bundled list's trie has), against a scan of the words it should hold.
void check_lexicon(std::mt19937_64& random, std::size_t cases) {
  const char32_t alphabet[] = {U'甲', U'乙', U'丙', U'丁'};
  for (std::size_t k = 0; k < cases; ++k) {
    const bool with_listed = k % 2 == 1;
    std::vector<std::vector<char32_t>> words;            // given as words
    std::map<std::vector<char32_t>, int> listed_counts;  // the listed trie's, the last count kept
    const std::size_t count = random() % 12;
    for (std::size_t w = 0; w < count; ++w) {
      std::vector<char32_t> word(1 + random() % 8);
      for (char32_t& c : word) c = alphabet[random() % 4];
      if (with_listed && random() % 2 == 0) {
        listed_counts[word] = static_cast<int>(random() % 3);
      } else {
        words.push_back(word);
      }
    }
    Lexicon lexicon;
    bool built = false;
    if (with_listed) {
      tessera::route::PrefixTrieBuilder builder;
      tessera::route::PrefixTrie listed;
      built = builder.reserve(listed_counts.size()) == tessera::route::TrieStatus::kOk;
      for (const auto& [word, frequency] : listed_counts) {
        tessera::route::NodeId node = tessera::route::kNoNode;
        built = built && builder.add_path(word.data(), word.size(), &node) ==
                             tessera::route::TrieStatus::kOk;
        if (built) builder.set_frequency(node, frequency);
      }
      built = built && builder.freeze(&listed) == tessera::route::TrieStatus::kOk &&
              lexicon.build(words, std::move(listed));
    } else {
      built = lexicon.build(words);
    }
    if (!built) {
      fail("Lexicon::build failed", k);
      continue;
    }
    // What the lexicon should hold: the given words and the listed ones with a
    // count, of two characters or more.
    std::set<std::vector<char32_t>> held;
    for (const auto& word : words) {
      if (word.size() >= 2) held.insert(word);
    }
    for (const auto& [word, frequency] : listed_counts) {
      if (word.size() >= 2 && frequency > 0) held.insert(word);
    }
    if (lexicon.word_count() != held.size()) fail("Lexicon::word_count differs from a count", k);
    std::vector<char32_t> text(random() % 40);
    for (char32_t& c : text) c = alphabet[random() % 4];
    const std::size_t n = text.size();
    std::vector<std::uint8_t> begin(n), end(n), inside(n);
    lexicon.mark(text.data(), n, begin.data(), end.data(), inside.data());
    std::vector<std::uint8_t> b(n, 0), e(n, 0), m(n, 0);
    std::vector<std::size_t> longest(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      for (const auto& word : held) {
        const std::size_t L = word.size();
        if (i + L > n || !std::equal(word.begin(), word.end(), text.begin() + static_cast<long>(i))) continue;
        longest[i] = std::max(longest[i], L);
        const auto capped = static_cast<std::uint8_t>(std::min<std::size_t>(L, Lexicon::kLongest));
        b[i] = std::max(b[i], capped);
        e[i + L - 1] = std::max(e[i + L - 1], capped);
        for (std::size_t j = i + 1; j + 1 < i + L; ++j) m[j] = std::max(m[j], capped);
      }
    }
    if (begin != b || end != e || inside != m) fail("Lexicon::mark differs from a scan", k);
    for (std::size_t i = 0; i < n; ++i) {
      if (lexicon.longest_at(text.data(), n, i) != longest[i]) fail("longest_at differs from a scan", k);
    }
  }
}

// Sentences made of a few words, as a corpus would give them.
std::vector<Sentence> corpus(std::mt19937_64& random, std::size_t count) {
  const std::u32string words[] = {U"我們", U"去", U"公園", U"學校", U"他們", U"的", U"很", U"大", U"圖書館"};
  std::vector<Sentence> out;
  for (std::size_t k = 0; k < count; ++k) {
    std::u32string line;
    const std::size_t length = 1 + random() % 8;
    for (std::size_t w = 0; w < length; ++w) {
      if (w > 0) line += U' ';
      line += words[random() % 9];
    }
    Sentence sentence;
    sentence_from_words(line.data(), line.size(), &sentence);
    out.push_back(sentence);
  }
  return out;
}

void check_training_and_file() {
  std::mt19937_64 random(7);
  const std::vector<Sentence> sentences = corpus(random, 300);
  Lexicon lexicon;
  lexicon.build({text_of(U"公園"), text_of(U"圖書")});
  TrainOptions options;
  options.max_epochs = 5;
  options.seed = 42;
  TrainResult first, second;
  if (train(sentences, {}, lexicon, options, "note", &first) != TrainStatus::kOk ||
      train(sentences, {}, lexicon, options, "note", &second) != TrainStatus::kOk) {
    fail("training failed", 0);
    return;
  }
  const std::vector<std::uint8_t> bytes = encode_model(first.model);
  if (bytes != encode_model(second.model)) fail("one corpus and seed gave two models", 0);
  if (bytes.size() != encoded_size(first.model)) fail("encoded_size is not the encoding's size", 0);
  if (first.held_out_f < 0.99) fail("the model does not learn a corpus of nine words", 0);

  // Tags of a text made of the corpus's words.
  DecodeScratch scratch;
  const std::u32string text = U"他們去圖書館的學校很大";
  std::vector<Tag> tags(text.size());
  tag_text(first.model, lexicon, nullptr, text.data(), text.size(), scratch, tags.data());
  const std::string expected = "BESBMESBESS";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (tag_letter(tags[i]) != expected[i]) fail("the model tags its corpus's words wrongly", i);
  }
  // A forced word is whole, wherever it falls.
  Lexicon forced;
  forced.build({text_of(U"去圖"), text_of(U"很大學")});
  const std::u32string other = U"他們去圖書館很大學校";
  tags.resize(other.size());
  tag_text(first.model, lexicon, &forced, other.data(), other.size(), scratch, tags.data());
  auto word_at = [&](std::size_t start, std::size_t length) {
    if (length == 1) return tags[start] == kS;
    if (tags[start] != kB || tags[start + length - 1] != kE) return false;
    for (std::size_t i = start + 1; i + 1 < start + length; ++i) {
      if (tags[i] != kM) return false;
    }
    return true;
  };
  if (!word_at(2, 2) || !word_at(6, 3)) fail("a forced word is not whole", 0);

  // Decoding against the model's flat feature list: each position's score
  // the sum of the weights of its keys, found by binary search, on texts
  // shorter and longer than the decoder's inline buffers.
  const std::u32string alphabet = U"我們去公園學校他的很大圖書館甲乙";
  const std::vector<Feature>& flat = first.model.features();
  for (std::size_t k = 0; k < 300; ++k) {
    std::u32string sample(random() % 150, U' ');
    for (char32_t& c : sample) c = alphabet[random() % alphabet.size()];
    const std::size_t n = sample.size();
    std::vector<std::int32_t> naive(n * kTagCount);
    FeatureScratch keys_of;
    keys_of.prepare(sample.data(), n, lexicon);
    FeatureKey keys[kFeatureCount];
    for (std::size_t i = 0; i < n; ++i) {
      keys_of.keys_at(i, keys);
      for (std::size_t t = 0; t < kTagCount; ++t) naive[i * kTagCount + t] = first.model.bias()[t];
      for (FeatureKey key : keys) {
        auto found = std::lower_bound(flat.begin(), flat.end(), key,
                                      [](const Feature& f, FeatureKey want) { return f.key < want; });
        if (found == flat.end() || found->key != key) continue;
        for (std::size_t t = 0; t < kTagCount; ++t) naive[i * kTagCount + t] += found->weights[t];
      }
    }
    std::vector<std::uint8_t> back(n * kTagCount);
    std::vector<Tag> expected_tags(n), got(n);
    best_path(naive.data(), n, nullptr, first.model.transitions(), back.data(), expected_tags.data());
    tag_text(first.model, lexicon, nullptr, sample.data(), n, scratch, got.data());
    if (got != expected_tags) fail("decoding differs from the sum of the flat features", k);
  }

  // The file: round trip, and every cut and every changed byte refused.
  TaggerModel decoded;
  if (decode_model(bytes.data(), bytes.size(), &decoded) != ModelFileStatus::kOk ||
      encode_model(decoded) != bytes || decoded.note() != "note") {
    fail("the model file does not round-trip", 0);
  }
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    TaggerModel out;
    if (decode_model(bytes.data(), cut, &out) == ModelFileStatus::kOk) fail("a truncated file was read", cut);
  }
  std::vector<std::uint8_t> changed = bytes;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    changed[i] ^= 0x5A;
    TaggerModel out;
    if (decode_model(changed.data(), changed.size(), &out) == ModelFileStatus::kOk) {
      fail("a changed byte went unnoticed", i);
    }
    changed[i] = bytes[i];
  }
  const std::string foreign = "\x89PNG\r\n\x1a\n and more bytes than a header needs, and then some more";
  TaggerModel out;
  if (decode_model(reinterpret_cast<const std::uint8_t*>(foreign.data()), foreign.size(), &out) !=
      ModelFileStatus::kNotAModel) {
    fail("a foreign file is not called one", 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t cases = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  std::mt19937_64 random(20270103);
  check_best_path<std::int32_t>(random, cases);
  check_best_path<double>(random, cases);
  check_lexicon(random, cases);
  check_training_and_file();
  if (failures != 0) {
    std::fprintf(stderr, "tagger_check: %d failure(s)\n", failures);
    return 1;
  }
  std::printf("tagger_check: all checks hold (%zu cases each)\n", cases);
  return 0;
}
