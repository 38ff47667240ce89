// tagger_cv: the tagger kernel alone on a gold file, for tuning without the
// interpreter. Two-fold cross-validation (odd lines train, even lines score,
// then the reverse) over the Han runs of each line (runs of characters that
// features.h classes as Han), with a word list for the lexicon; prints each
// fold's held-out F per epoch, its word F on the other half, training time,
// model bytes and decoding speed.
//
// With DEV, the other half is also the held-out text, so that the F of the
// unquantised averages there can be compared with the quantised model's.
//
//   tagger_cv GOLD WORDLIST [EPOCHS [KEEP_FROM [DEV]]]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/tagger/features.h"
#include "kernel/tagger/lexicon.h"
#include "kernel/tagger/model_file.h"
#include "kernel/tagger/tagger_model.h"
#include "kernel/tagger/trainer.h"
#include "support/utf8.h"

using namespace tessera::tagger;

namespace {

bool is_run_char(char32_t c) {
  const CharClass k = char_class(c);
  return k == CharClass::kHan || k == CharClass::kNumeral || k == CharClass::kUnit;
}

// The Han runs of a gold line, each as a Sentence.
void runs_of(const std::u32string& line, std::vector<Sentence>& out) {
  Sentence current;
  auto flush = [&] {
    if (!current.text.empty()) {
      // A gold word cut by the run's edge: its ends become word ends.
      Tag& first = current.tags.front();
      if (first == kM) first = kB;
      if (first == kE) first = kS;
      Tag& last = current.tags.back();
      if (last == kM) last = kE;
      if (last == kB) last = kS;
      out.push_back(std::move(current));
    }
    current = Sentence();
  };
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == U' ' || line[i] == 0x3000 || line[i] == U'\r' || line[i] == 0xFEFF) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && line[j] != U' ' && line[j] != 0x3000 && line[j] != U'\r') ++j;
    for (std::size_t k = i; k < j; ++k) {
      if (!is_run_char(line[k])) {
        flush();
        continue;
      }
      const bool starts = k == i || !is_run_char(line[k - 1]);
      const bool ends = k + 1 == j || !is_run_char(line[k + 1]);
      current.text.push_back(line[k]);
      current.tags.push_back(starts && ends ? kS : starts ? kB : ends ? kE : kM);
    }
    i = j;
    // the word's end is a word end; the run goes on
  }
  flush();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool progress(void*, const EpochReport& r) {
  std::fprintf(stderr, "  epoch %zu%s F %.4f  %.2f s\n", r.epoch, r.retraining ? " (all)" : "",
               r.held_out_f, r.seconds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s GOLD WORDLIST [EPOCHS]\n", argv[0]);
    return 2;
  }
  const std::size_t epochs = argc > 3 ? std::stoul(argv[3]) : 10;
  const int keep_from = argc > 4 ? std::stoi(argv[4]) : 1;
  const bool dev = argc > 5;
  std::ifstream gold_file(argv[1]);
  std::vector<std::u32string> lines;
  std::size_t bytes[2] = {0, 0};
  for (std::string line; std::getline(gold_file, line);) {
    bytes[lines.size() % 2] += line.size() + 1;
    lines.push_back(tessera::support::decode_utf8(line));
  }
  std::ifstream words_file(argv[2]);
  std::vector<std::vector<char32_t>> words;
  for (std::string line; std::getline(words_file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::u32string word = tessera::support::decode_utf8(line.substr(0, line.find('\t')));
    words.emplace_back(word.begin(), word.end());
  }
  Lexicon lexicon;
  if (!lexicon.build(words)) return 1;
  std::vector<Sentence> halves[2];
  for (std::size_t i = 0; i < lines.size(); ++i) runs_of(lines[i], halves[i % 2]);
  for (int fold = 0; fold < 2; ++fold) {
    const std::vector<Sentence>& train_half = halves[fold];
    const std::vector<Sentence>& test_half = halves[1 - fold];
    TrainOptions options;
    options.max_epochs = epochs;
    options.seed = 1;
    options.progress = progress;
    options.keep_from = keep_from;
    TrainResult result;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Sentence> none;
    if (train(train_half, dev ? test_half : none, lexicon, options, "", &result) != TrainStatus::kOk) {
      return 1;
    }
    const double train_seconds = seconds_since(start);
    const std::size_t model_bytes = encode_model(result.model).size();
    DecodeScratch scratch;
    std::size_t gold = 0, guessed = 0, correct = 0, chars = 0;
    std::vector<Tag> tags;
    const auto decode_start = std::chrono::steady_clock::now();
    // Decoded five times over, so that the speed is measured over a second or so.
    for (int repeat = 1; repeat < 5; ++repeat) {
      for (const Sentence& s : test_half) {
        tags.resize(s.text.size());
        tag_text(result.model, lexicon, nullptr, s.text.data(), s.text.size(), scratch, tags.data());
        chars += s.text.size();
      }
    }
    for (const Sentence& s : test_half) {
      tags.resize(s.text.size());
      tag_text(result.model, lexicon, nullptr, s.text.data(), s.text.size(), scratch, tags.data());
      chars += s.text.size();
      std::size_t gs = 0, ps = 0;
      for (std::size_t i = 0; i < s.text.size(); ++i) {
        const bool ge = may_end(s.tags[i]), pe = may_end(tags[i]);
        if (ge && pe && gs == ps) ++correct;
        if (ge) { ++gold; gs = i + 1; }
        if (pe) { ++guessed; ps = i + 1; }
      }
    }
    const double decode_seconds = seconds_since(decode_start);
    const double p = double(correct) / double(guessed), r = double(correct) / double(gold);
    std::printf("fold %d: Han-run F %.4f, epochs %zu, train %.2f s, model %zu bytes (%zu features, "
                "%.2fx the training text), decode %.2f M chars/s, unquantised held-out F %.4f\n",
                fold + 1, 2 * p * r / (p + r), result.epochs, train_seconds, model_bytes,
                result.model.feature_count(), double(model_bytes) / double(bytes[fold]),
                double(chars) / decode_seconds / 1e6, result.held_out_f);
  }
  return 0;
}
