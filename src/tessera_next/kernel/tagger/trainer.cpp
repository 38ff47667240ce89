// The averaged perceptron of trainer.h: interned features, the epochs, the
// choice of the epoch count and the quantisation of the result.
#include "kernel/tagger/trainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <utility>

#include "kernel/common.h"

namespace tessera::tagger {

// A run of non-space units from i to j is one word, and its tags follow from its length: "abc d"
// gives B M E S. The spaces leave no trace in text or tags, so both stay equally long, and
// clearing *out first lets a caller reuse one Sentence.
template <class Unit>
bool sentence_from_words(const Unit* units, std::size_t length, Sentence* out) {
  out->text.clear();
  out->tags.clear();
  std::size_t i = 0;
  while (i < length) {
    if (units[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < length && units[j] != ' ') ++j;
    for (std::size_t k = i; k < j; ++k) {
      out->text.push_back(static_cast<char32_t>(units[k]));
      out->tags.push_back(j - i == 1 ? kS : k == i ? kB : k + 1 == j ? kE : kM);
    }
    i = j;
  }
  return !out->text.empty();
}

// The template body lives in this source file, so other files can link only against the unit types
// instantiated here; a new unit type needs its own line.
template bool sentence_from_words<std::uint8_t>(const std::uint8_t*, std::size_t, Sentence*);
template bool sentence_from_words<std::uint16_t>(const std::uint16_t*, std::size_t, Sentence*);
template bool sentence_from_words<std::uint32_t>(const std::uint32_t*, std::size_t, Sentence*);
template bool sentence_from_words<char32_t>(const char32_t*, std::size_t, Sentence*);

namespace {

// A generator of its own (splitmix64), so that a seed shuffles alike everywhere.
class Shuffler {
 public:
  explicit Shuffler(std::uint64_t seed) noexcept : state_(seed) {}
  std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Fisher-Yates from the back: step i swaps the last open slot with one of the first i, so n
  // entries take n - 1 draws. The order is changed in place and the generator state runs on, so
  // each epoch shuffles the previous epoch's order further.
  void shuffle(std::vector<std::uint32_t>& order) noexcept {
    for (std::size_t i = order.size(); i > 1; --i) {
      const std::size_t j = static_cast<std::size_t>(next() % i);
      std::swap(order[i - 1], order[j]);
    }
  }

 private:
  std::uint64_t state_;
};

// FeatureKey -> dense number, for every feature of every sentence.
class KeyIndex {
 public:
  // Open addressing with linear probing. Growing before the probe keeps the table at most half
  // full, so the loop always meets either the key or a free slot. Numbers are given in order of
  // first sight and never change, which lets them serve as row numbers in the weight arrays.
  std::uint32_t intern(FeatureKey key) {
    if (2 * (keys_.size() + 1) > table_.size()) grow();
    std::size_t slot = kernel::fibonacci_hash(key, bits_);
    for (;;) {
      const std::uint32_t id = table_[slot];
      if (id == kFree) {
        table_[slot] = static_cast<std::uint32_t>(keys_.size());
        keys_.push_back(key);
        return table_[slot];
      }
      if (keys_[id] == key) return id;
      slot = (slot + 1) & (table_.size() - 1);
    }
  }
  const std::vector<FeatureKey>& keys() const noexcept { return keys_; }

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;
  void grow() {
    // The first call makes 65536 slots and later ones double that. With 32768 keys stored, 2 *
    // 32769 exceeds 65536, so the next intern grows the table first, even if its key is already
    // known.
    bits_ = bits_ == 0 ? 16 : bits_ + 1;
    table_.assign(std::size_t{1} << bits_, kFree);
    // Only slots are recomputed. The keys are distinct, so reinsertion needs no comparison, just
    // the next free slot.
    for (std::size_t id = 0; id < keys_.size(); ++id) {
      std::size_t slot = kernel::fibonacci_hash(keys_[id], bits_);
      while (table_[slot] != kFree) slot = (slot + 1) & (table_.size() - 1);
      table_[slot] = static_cast<std::uint32_t>(id);
    }
  }
  std::vector<std::uint32_t> table_;
  std::vector<FeatureKey> keys_;
  unsigned bits_ = 0;
};

// A sentence as the perceptron reads it: its feature numbers and gold tags.
struct Example {
  std::size_t first = 0;  // of its ids in Corpus::ids, kFeatureCount per position
  std::size_t length = 0;
  // Points into the caller's Sentence, which must outlive the corpus and keep its tags unmoved.
  const Tag* gold = nullptr;
};

// The ids of all sentences lie in one array. Examples refer to it by offset rather than by
// pointer, because the array may reallocate while later sentences are added.
struct Corpus {
  std::vector<std::uint32_t> ids;
  std::vector<Example> examples;
};

// Feature f of position i lands at ids[first + i * kFeatureCount + f]. Empty sentences are
// skipped, so example numbers can differ from positions in `sentences`; `numbers` collects the
// ones added here. Training and held-out sentences share one index, so every id has a weight row
// even if training never touches it.
void add_examples(const std::vector<Sentence>& sentences, const Lexicon& lexicon, KeyIndex& index,
                  FeatureScratch& scratch, Corpus& corpus, std::vector<std::size_t>* numbers) {
  for (const Sentence& sentence : sentences) {
    const std::size_t n = sentence.text.size();
    if (n == 0) continue;
    const FeatureKey* keys = scratch.extract(sentence.text.data(), n, lexicon);
    Example example{corpus.ids.size(), n, sentence.tags.data()};
    for (std::size_t k = 0; k < n * kFeatureCount; ++k) corpus.ids.push_back(index.intern(keys[k]));
    if (numbers != nullptr) numbers->push_back(corpus.examples.size());
    corpus.examples.push_back(example);
  }
}

// Word counts for F: words of the gold, of the guess, and words in both.
struct WordCounts {
  std::size_t gold = 0, guessed = 0, correct = 0;
  void add(const Tag* gold_tags, const Tag* guess, std::size_t n) noexcept {
    std::size_t gold_start = 0, guess_start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const bool gold_ends = may_end(gold_tags[i]);
      const bool guess_ends = may_end(guess[i]);
      // A word is correct when both its start and its end agree, so this test must come before the
      // starts move on. Gold B E S against guess S S S gives 2 gold words, 3 guessed and 1
      // correct, hence p = 1/3, r = 1/2 and F = 0.4.
      if (gold_ends && guess_ends && gold_start == guess_start) ++correct;
      if (gold_ends) {
        ++gold;
        gold_start = i + 1;
      }
      if (guess_ends) {
        ++guessed;
        guess_start = i + 1;
      }
    }
  }
  double f() const noexcept {
    // This also guards the divisions: one correct word means that gold, guessed and p + r are all
    // above zero.
    if (correct == 0) return 0.0;
    const double p = static_cast<double>(correct) / static_cast<double>(guessed);
    const double r = static_cast<double>(correct) / static_cast<double>(gold);
    return 2 * p * r / (p + r);
  }
};

// Integer weights, four per feature at id * kTagCount + tag, with a running total beside each one.
// The totals let the average be computed at any time without storing the weights of every visit,
// and taking it leaves the training state unchanged.
class Perceptron {
 public:
  explicit Perceptron(std::size_t features)
      : weights_(features * kTagCount, 0), totals_(features * kTagCount, 0) {}

  // One visit of `example`: decode with the current weights, update on a miss.
  void visit(const Corpus& corpus, const Example& example, std::vector<std::int32_t>& scores,
             std::vector<std::uint8_t>& back, std::vector<Tag>& guess) {
    const std::size_t n = example.length;
    scores.resize(n * kTagCount);
    back.resize(n * kTagCount);
    guess.resize(n);
    const std::uint32_t* ids = corpus.ids.data() + example.first;
    for (std::size_t i = 0; i < n; ++i) {
      std::int32_t s[kTagCount] = {bias_[0], bias_[1], bias_[2], bias_[3]};
      for (std::size_t f = 0; f < kFeatureCount; ++f) {
        const std::int32_t* w = weights_.data() + std::size_t{ids[i * kFeatureCount + f]} * kTagCount;
        for (std::size_t t = 0; t < kTagCount; ++t) s[t] += w[t];
      }
      std::copy(s, s + kTagCount, scores.data() + i * kTagCount);
    }
    // The whole sentence is decoded before any weight moves, so the updates below all answer one
    // guess made with one set of weights.
    best_path(scores.data(), n, nullptr, transitions_, back.data(), guess.data());
    const Tag* gold = example.gold;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t gold_from = i == 0 ? kStartRow : gold[i - 1];
      const std::size_t guess_from = i == 0 ? kStartRow : guess[i - 1];
      // A step counts as wrong when either of its ends differs, so a correctly tagged position
      // after a wrong one still updates its transition. Gold B E S against guess S S S changes all
      // three steps, but the bias and features only at the first two positions.
      if (gold_from != guess_from || gold[i] != guess[i]) {
        move(transitions_[gold_from][gold[i]], transition_totals_[gold_from][gold[i]], +1);
        move(transitions_[guess_from][guess[i]], transition_totals_[guess_from][guess[i]], -1);
      }
      if (gold[i] == guess[i]) continue;
      move(bias_[gold[i]], bias_totals_[gold[i]], +1);
      move(bias_[guess[i]], bias_totals_[guess[i]], -1);
      for (std::size_t f = 0; f < kFeatureCount; ++f) {
        const std::size_t base = std::size_t{ids[i * kFeatureCount + f]} * kTagCount;
        move(weights_[base + gold[i]], totals_[base + gold[i]], +1);
        move(weights_[base + guess[i]], totals_[base + guess[i]], -1);
      }
    }
    // Ticks even when the guess was right, so that weights which survive many visits unchanged
    // count for more in the average.
    ++clock_;
  }

  // The average weights over all visits so far: w - totals / visits.
  struct Averages {
    std::vector<double> weights;
    std::array<double, kTagCount> bias{};
    Transitions<double> transitions{};
  };
  void average(Averages* out) const {
    // The clock starts at 1, so the divisor is never zero and is one more than the visits made:
    // the all-zero starting weights count as one state. A single +1 in the first of three visits
    // gives 1 - 1/4 = 0.75, as the weight was 1 in three of four states.
    const double c = static_cast<double>(clock_);
    out->weights.resize(weights_.size());
    for (std::size_t k = 0; k < weights_.size(); ++k) {
      out->weights[k] = weights_[k] - static_cast<double>(totals_[k]) / c;
    }
    for (std::size_t t = 0; t < kTagCount; ++t) {
      out->bias[t] = bias_[t] - static_cast<double>(bias_totals_[t]) / c;
      for (std::size_t r = 0; r < kTransitionRows; ++r) {
        out->transitions[r][t] =
            transitions_[r][t] - static_cast<double>(transition_totals_[r][t]) / c;
      }
    }
  }

 private:
  // The update at the current clock: the total grows by what the weight
  // would have added over the visits still to come, so that total/visits
  // subtracted from the final weight gives the average.
  void move(std::int32_t& weight, std::int64_t& total, std::int32_t delta) noexcept {
    weight += delta;
    // Each change is recorded times the clock of its visit, so a late change subtracts more from
    // the final weight and counts for less in the average.
    total += static_cast<std::int64_t>(clock_) * delta;
  }

  std::vector<std::int32_t> weights_;
  std::vector<std::int64_t> totals_;
  std::array<std::int32_t, kTagCount> bias_{};
  std::array<std::int64_t, kTagCount> bias_totals_{};
  Transitions<std::int32_t> transitions_{};
  Transitions<std::int64_t> transition_totals_{};
  std::int64_t clock_ = 1;
};

// Decodes with the averages as doubles, before quantisation, so the F reported is not measured on
// the 8-bit model. Counts are pooled over all held-out sentences, which makes long sentences weigh
// more than short ones.
double held_out_f(const Perceptron::Averages& averages, const Corpus& corpus,
                  const std::vector<std::size_t>& held, std::vector<double>& scores,
                  std::vector<std::uint8_t>& back, std::vector<Tag>& guess) {
  WordCounts counts;
  for (std::size_t number : held) {
    const Example& example = corpus.examples[number];
    const std::size_t n = example.length;
    scores.resize(n * kTagCount);
    back.resize(n * kTagCount);
    guess.resize(n);
    const std::uint32_t* ids = corpus.ids.data() + example.first;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t t = 0; t < kTagCount; ++t) {
        double s = averages.bias[t];
        for (std::size_t f = 0; f < kFeatureCount; ++f) {
          s += averages.weights[std::size_t{ids[i * kFeatureCount + f]} * kTagCount + t];
        }
        scores[i * kTagCount + t] = s;
      }
    }
    best_path(scores.data(), n, nullptr, averages.transitions, back.data(), guess.data());
    counts.add(example.gold, guess.data(), n);
  }
  return counts.f();
}

// The averages as 8-bit weights; features whose weights all round to 0 go.
TaggerModel quantise(const Perceptron::Averages& averages, const std::vector<FeatureKey>& keys,
                     int keep_from, std::string note) {
  double largest = 0.0;
  for (double w : averages.weights) largest = std::max(largest, std::fabs(w));
  // With a largest weight of 6.35 the scale is 0.05, so 0.02 rounds to 0 and 0.03 to 1. If every
  // weight is zero, 1.0 avoids a division by zero.
  const double scale = largest > 0.0 ? largest / 127.0 : 1.0;
  auto level = [&](double w) { return std::llround(w / scale); };
  std::vector<Feature> features;
  for (std::size_t id = 0; id < keys.size(); ++id) {
    Weights4 q{};
    bool any = false;
    for (std::size_t t = 0; t < kTagCount; ++t) {
      const long long v = std::clamp<long long>(level(averages.weights[id * kTagCount + t]), -127, 127);
      q[t] = static_cast<std::int8_t>(v);
      // One weight that is large enough keeps the whole feature, its smaller weights included.
      any = any || v >= keep_from || -v >= keep_from;
    }
    if (any) features.push_back(Feature{keys[id], q});
  }
  // Interned keys are distinct, so sorting by key gives one fixed order that does not depend on
  // the order in which features were first seen.
  std::sort(features.begin(), features.end(),
            [](const Feature& a, const Feature& b) { return a.key < b.key; });
  std::array<std::int32_t, kTagCount> bias{};
  Transitions<std::int32_t> transitions{};
  for (std::size_t t = 0; t < kTagCount; ++t) {
    // Bias and transitions use the same scale, so they can be added to the feature weights. They
    // did not take part in choosing it and may exceed 127, hence the 32-bit type and no clamp.
    bias[t] = static_cast<std::int32_t>(level(averages.bias[t]));
    for (std::size_t r = 0; r < kTransitionRows; ++r) {
      transitions[r][t] = static_cast<std::int32_t>(level(averages.transitions[r][t]));
    }
  }
  return TaggerModel(std::move(features), bias, transitions, scale, std::move(note));
}

class Run {
 public:
  Run(const TrainOptions& options) noexcept
      : options_(options), start_(std::chrono::steady_clock::now()) {}

  bool report(std::size_t epoch, bool retraining, double f) {
    if (options_.progress == nullptr) return true;
    EpochReport report;
    report.epoch = epoch;
    report.retraining = retraining;
    report.held_out_f = f;
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return options_.progress(options_.progress_context, report);
  }

 private:
  // Held by reference, so the options must outlive the Run.
  const TrainOptions& options_;
  std::chrono::steady_clock::time_point start_;
};

TrainStatus train_unguarded(const std::vector<Sentence>& sentences,
                            const std::vector<Sentence>& given_held_out, const Lexicon& lexicon,
                            const TrainOptions& options, std::string note, TrainResult* out) {
  Run run(options);
  KeyIndex index;
  FeatureScratch scratch;
  Corpus corpus;
  std::vector<std::size_t> all;   // every training example
  std::vector<std::size_t> train_part;
  std::vector<std::size_t> held;
  // Must come before any Perceptron is built, since the number of interned keys fixes the size of
  // its weight arrays.
  add_examples(sentences, lexicon, index, scratch, corpus, &all);
  if (all.empty()) return TrainStatus::kNoSentences;
  const bool carve = given_held_out.empty();
  if (carve) {
    // Every tenth sentence, so that the slice spans the whole corpus.
    for (std::size_t k = 0; k < all.size(); ++k) (k % 10 == 9 ? held : train_part).push_back(all[k]);
    // With 2 to 9 sentences no index reaches 9, so the last one is held out instead. A single
    // sentence stays in training and nothing is held out.
    if (held.empty() && all.size() >= 2) {
      held.push_back(train_part.back());
      train_part.pop_back();
    }
  } else {
    train_part = all;
    add_examples(given_held_out, lexicon, index, scratch, corpus, &held);
  }
  const std::size_t epochs = std::max<std::size_t>(options.max_epochs, 1);

  std::vector<std::int32_t> scores;
  std::vector<double> double_scores;
  std::vector<std::uint8_t> back;
  std::vector<Tag> guess;
  Perceptron::Averages averages, best;
  std::size_t best_epoch = epochs;
  double best_f = -1.0;
  {
    // The inner scope frees this perceptron's weights before the retraining below allocates its
    // own.
    Perceptron perceptron(index.keys().size());
    Shuffler shuffler(options.seed);
    std::vector<std::uint32_t> order(train_part.begin(), train_part.end());
    for (std::size_t epoch = 1; epoch <= epochs; ++epoch) {
      shuffler.shuffle(order);
      for (std::uint32_t number : order) {
        perceptron.visit(corpus, corpus.examples[number], scores, back, guess);
      }
      double f = -1.0;
      if (!held.empty()) {
        perceptron.average(&averages);
        f = held_out_f(averages, corpus, held, double_scores, back, guess);
        // F is at least 0 and best_f starts at -1, so the first epoch is always taken; the strict
        // comparison keeps the earliest on a tie.
        if (f > best_f) {
          best_f = f;
          best_epoch = epoch;
          // Swapping avoids a copy, and the next average() overwrites whatever lands in
          // `averages`. A carved slice needs only the epoch number, because its weights are
          // trained anew.
          if (!carve) std::swap(best, averages);
        }
      } else if (epoch == epochs) {
        // With nothing to score, the average after the last epoch is the result, and best_epoch
        // keeps its initial value, `epochs`.
        perceptron.average(&best);
      }
      if (!run.report(epoch, false, f)) return TrainStatus::kStopped;
    }
  }
  if (carve && !held.empty()) {
    // Again on every sentence, for the chosen number of epochs.
    Perceptron perceptron(index.keys().size());
    // The same seed starts again, but over a longer list, so the orders differ from those of the
    // first run.
    Shuffler shuffler(options.seed);
    std::vector<std::uint32_t> order(all.begin(), all.end());
    for (std::size_t epoch = 1; epoch <= best_epoch; ++epoch) {
      shuffler.shuffle(order);
      for (std::uint32_t number : order) {
        perceptron.visit(corpus, corpus.examples[number], scores, back, guess);
      }
      if (!run.report(epoch, true, -1.0)) return TrainStatus::kStopped;
    }
    perceptron.average(&best);
  }
  // *out is written only from here on, so a stop or an empty corpus leaves it as it was. After
  // retraining, held_out_f is still the score of the first run's weights at the chosen epoch, not
  // of the model returned.
  out->model = quantise(best, index.keys(), options.keep_from, std::move(note));
  out->epochs = best_epoch;
  out->held_out_f = best_f;
  out->held_out_sentences = held.size();
  return TrainStatus::kOk;
}

}  // namespace

// Only exhausted memory becomes a status. Any other exception would meet noexcept and end the
// process, so a progress callback must ask for a stop by returning false, not by throwing.
TrainStatus train(const std::vector<Sentence>& sentences, const std::vector<Sentence>& held_out,
                  const Lexicon& lexicon, const TrainOptions& options, std::string note,
                  TrainResult* out) noexcept {
  try {
    return train_unguarded(sentences, held_out, lexicon, options, std::move(note), out);
  } catch (const std::bad_alloc&) {
    return TrainStatus::kOutOfMemory;
  }
}

}  // namespace tessera::tagger
