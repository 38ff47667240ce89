// The B/M/E/S model of an engine: its tables as plain numbers, made from a
// word list (the estimate that re-cuts runs of one-character words) or given
// whole (a trained model), and turned into the kernel's HmmModel.
//
// The estimate takes every word with a positive count as a labelled sample
// weighted by its count (one character: S; more: B, M..., E), with add-one
// smoothed natural-log relative frequencies; the emission tables cover every
// character of the list plus the Han characters of the Basic Multilingual
// Plane. Sums are exact integers, each logarithm is taken of one exact sum,
// so the tables are bit for bit those of the same estimate done with the
// interpreter's integers and math.log.
#ifndef TESSERA_NEXT_KERNEL_SEGMENT_BMES_MODEL_H_
#define TESSERA_NEXT_KERNEL_SEGMENT_BMES_MODEL_H_

#include <memory>
#include <vector>

#include "kernel/common.h"
#include "kernel/hmm/hmm_model.h"
#include "kernel/segment/word_list.h"

namespace tessera::segment {

// States in this order: B, M, E, S. kMinLogProb stands for a step that cannot happen.
struct BmesTables {
  double start[4];
  double trans[4][4];
  std::vector<char32_t> chars;        // the emitted characters
  std::vector<double> emit[4];        // per state, one value per entry of chars
};

BmesTables estimate_bmes(const WordList& words);

// The estimate in two steps: the exact sums as the doubles whose logarithms
// make the tables, then the tables. Each entry that can happen is
// log(numerator) - log(denominator); a saved estimate (lexicon_image.h)
// keeps the sums and takes the logarithms where it is read, so its tables
// are bit for bit those that this machine's log gives from the list.
struct BmesSums {
  double start[4][2];     // numerator, denominator; {0, 0} for a step that cannot happen
  double trans[4][4][2];
  std::vector<char32_t> chars;
  std::vector<double> emit[4];  // per state, the numerator of each entry of chars
  double emit_denominator[4];
};

BmesSums estimate_bmes_sums(const WordList& words);
BmesTables bmes_tables(const BmesSums& sums);

// Null when memory runs out.
std::unique_ptr<const hmm::HmmModel> build_bmes_model(const BmesTables& tables);

}  // namespace tessera::segment

#endif  // TESSERA_NEXT_KERNEL_SEGMENT_BMES_MODEL_H_
