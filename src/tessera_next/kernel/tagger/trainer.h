// Training a TaggerModel from segmented sentences: a structured averaged
// perceptron over the features of features.h, decoded with best_path.
//
// Each epoch visits the training sentences in an order shuffled by a
// generator seeded with `seed`; a sentence whose best path differs from its
// gold tags moves every feature of a wrongly tagged position, and every wrong
// step, one unit toward the gold and away from the guess. The model kept is
// the average of the weights over all visits, which every epoch scores on the
// held-out sentences (word F). With held-out sentences given, the epoch with
// the best F is kept (the earliest on a tie). Without, every tenth sentence is
// held out to pick that epoch, and the model is then trained again on all the
// sentences for that many epochs.
//
// The weights are integers until the average, and nothing depends on the
// machine's threads or time, so one input, lexicon and seed give one model,
// bit for bit. The averaged weights are quantised to 8 bits a feature (the
// largest one to +-127), and a feature whose four weights all round to 0 is
// dropped.
#ifndef TESSERA_NEXT_KERNEL_TAGGER_TRAINER_H_
#define TESSERA_NEXT_KERNEL_TAGGER_TRAINER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/tagger/lexicon.h"
#include "kernel/tagger/tagger_model.h"
#include "kernel/tagger/tags.h"

namespace tessera::tagger {

// One sentence (a Han run) with its gold tags; text and tags are as long.
struct Sentence {
  std::vector<char32_t> text;
  std::vector<Tag> tags;
};

// A sentence from its words, separated by U+0020 (runs of spaces, and spaces
// at either end, count as one separator). False when it has no character.
template <class Unit>
bool sentence_from_words(const Unit* units, std::size_t length, Sentence* out);

struct EpochReport {
  std::size_t epoch = 0;       // from 1
  bool retraining = false;     // the pass over all sentences after the choice
  double held_out_f = -1.0;    // word F on the held-out sentences; -1 when none
  double seconds = 0.0;        // since training began
};

// Called after each epoch; returns false to stop the training (an interrupt).
using ProgressFn = bool (*)(void* context, const EpochReport& report);

enum class TrainStatus { kOk, kNoSentences, kStopped, kOutOfMemory };

struct TrainOptions {
  std::size_t max_epochs = 10;
  std::uint64_t seed = 0;
  ProgressFn progress = nullptr;
  void* progress_context = nullptr;
  // A feature is kept when one of its quantised weights is at least this
  // large (in units of the scale); 1 drops exactly those that round to 0.
  int keep_from = 1;
};

struct TrainResult {
  TaggerModel model;
  std::size_t epochs = 0;          // the epoch count chosen
  double held_out_f = -1.0;        // its held-out F, -1 when nothing was held out
  std::size_t held_out_sentences = 0;
};

// Trains on `sentences`, scoring `held_out` (may be empty: see above). The
// model's note is `note`.
TrainStatus train(const std::vector<Sentence>& sentences, const std::vector<Sentence>& held_out,
                  const Lexicon& lexicon, const TrainOptions& options, std::string note,
                  TrainResult* out) noexcept;

}  // namespace tessera::tagger

#endif  // TESSERA_NEXT_KERNEL_TAGGER_TRAINER_H_
