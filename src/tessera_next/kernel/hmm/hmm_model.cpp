// HmmModelBuilder: lays out the dense tables of a model, resolves the fixed
// predecessor table (PREV_STATES) against the model's state characters, and
// lays the emission maps out again as rows of all states' values per character.
#include "kernel/hmm/hmm_model.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace tessera::hmm {
namespace {

// One row of PREV_STATES: the characters of a state's first, second and
// fallback predecessor.
struct PrevRow {
  char32_t first;
  char32_t second;
  char32_t fallback;
};

// The BMES structure: a word begins after a word ended (E or S), continues from
// its beginning or middle, and a single-character word follows another word.
// Every character other than B, E and M takes the row of S.
PrevRow prev_states(std::uint32_t state_char) noexcept {
  switch (state_char) {
    case U'B':
      return {U'E', U'S', U'S'};
    case U'E':
      return {U'B', U'M', U'M'};
    case U'M':
      return {U'M', U'B', U'M'};
    default:
      return {U'S', U'E', U'S'};
  }
}

}  // namespace

void HmmModelBuilder::lay_out_tables(std::size_t count) {
  // State numbers must stay below kNoState, and the S x S block must be
  // addressable; a larger model could never be allocated anyway, so both are
  // reported the way any other failed allocation is.
  if (count >= kNoState) throw std::bad_alloc();
  if (count != 0 && count > std::numeric_limits<std::size_t>::max() / sizeof(double) / count) {
    throw std::bad_alloc();
  }
  HmmModel& m = *model_;
  m.state_chars_.resize(count);
  m.start_.assign(count, kMinLogProb);
  // The one table that grows as S x S is asked for without throwing, so that
  // a block too large for the machine comes back as null on every allocator
  // (sanitizing ones included, which abort a throwing request instead).
  m.trans_.reset(new (std::nothrow) double[count * count]);
  if (!m.trans_) throw std::bad_alloc();
  std::fill_n(m.trans_.get(), count * count, kMinLogProb);
  m.emit_.resize(count);
}

void HmmModelBuilder::set_state_char(std::size_t i, std::uint32_t c) {
  HmmModel& m = *model_;
  m.state_chars_[i] = c;
  // A repeated character ends up with the number of its last occurrence.
  m.state_index_.insert_or_assign(c, static_cast<StateId>(i));
}

void HmmModelBuilder::resolve_predecessors() {
  HmmModel& m = *model_;
  const std::size_t count = m.state_count();
  m.predecessors_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const StateId s = static_cast<StateId>(i);
    const PrevRow row = prev_states(m.state_chars_[i]);
    const StateId first = m.state_of(row.first);
    const StateId second = m.state_of(row.second);
    const StateId fallback = m.state_of(row.fallback);
    m.predecessors_[i] = Predecessors{
        first,
        second,
        fallback != kNoState ? fallback : s,
        first != kNoState ? m.trans(first, s) : kMinLogProb,
        second != kNoState ? m.trans(second, s) : kMinLogProb,
    };
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Predecessors& row = m.predecessors_[i];
    TESSERA_DCHECK(row.fallback < count);
    TESSERA_DCHECK(row.first == kNoState || row.first < count);
    TESSERA_DCHECK(row.second == kNoState || row.second < count);
  }
  const StateId e = m.state_of(U'E');
  const StateId s = m.state_of(U'S');
  m.end_e_ = e != kNoState ? e : 0;
  m.end_s_ = s != kNoState ? s : 0;
}

void HmmModelBuilder::lay_out_emission_rows() {
  HmmModel& m = *model_;
  const std::size_t count = m.state_count();
  std::size_t entries = 0;
  for (const CodePointMap<double>& map : m.emit_) entries += map.size();
  if (entries == 0) return;

  // Number the distinct characters from 1; row 0 stays the row of characters
  // that no state emits. There are at most `entries` of them. The likeliest
  // characters are the commonest in text, so they get the first rows: the
  // rows that a run of text reads then crowd into a few cache lines, which
  // stay cached between calls while the interpreter works in between.
  struct Emitted {
    std::uint32_t c;
    double likeliest;  // the greatest em(s, c) over states s; NaNs never count
  };
  std::vector<Emitted> emitted;
  CodePointDirectory row_of_char(0);
  for (const CodePointMap<double>& map : m.emit_) {
    map.for_each([&](std::uint32_t c, double log_prob) {
      std::uint32_t index = row_of_char.get(c);
      if (index == 0) {
        emitted.push_back(Emitted{c, -std::numeric_limits<double>::infinity()});
        index = static_cast<std::uint32_t>(emitted.size());
        row_of_char.set(c, index);
      }
      Emitted& entry = emitted[index - 1];
      if (log_prob > entry.likeliest) entry.likeliest = log_prob;
    });
  }
  std::sort(emitted.begin(), emitted.end(), [](const Emitted& a, const Emitted& b) {
    return a.likeliest != b.likeliest ? a.likeliest > b.likeliest : a.c < b.c;
  });
  const std::uint32_t rows = static_cast<std::uint32_t>(emitted.size());
  for (std::uint32_t r = 0; r < rows; ++r) row_of_char.set(emitted[r].c, r + 1);
  // Rows cost (distinct characters + 1) x S doubles, the maps about two slots
  // per entry. Keep the rows only while they stay within a small multiple of
  // what the model holds anyway (its entries and its S x S block).
  const std::size_t cells_allowed = 4 * entries + count * count + count;
  if (rows + std::size_t{1} > cells_allowed / count) return;

  std::vector<double> table((rows + std::size_t{1}) * count, kMinLogProb);
  for (std::size_t i = 0; i < count; ++i) {
    m.emit_[i].for_each([&](std::uint32_t c, double log_prob) {
      table[static_cast<std::size_t>(row_of_char.get(c)) * count + i] = log_prob;
    });
  }
  m.row_of_char_ = std::move(row_of_char);
  m.emission_rows_ = std::move(table);
}

ModelStatus HmmModelBuilder::finish(std::unique_ptr<const HmmModel>* out) && noexcept {
  HmmModel& m = *model_;
  try {
    resolve_predecessors();
    lay_out_emission_rows();
  } catch (const std::bad_alloc&) {
    model_.reset();
    return ModelStatus::kOutOfMemory;
  }
  // Decoding needs T x S doubles for scores plus a row, and T x S state
  // numbers; a quarter of the addressable doubles bounds both.
  if (m.state_count() != 0) {
    m.max_observation_length_ =
        std::numeric_limits<std::size_t>::max() / sizeof(double) / 4 / m.state_count();
  }
  out->reset(model_.release());
  return ModelStatus::kOk;
}

}  // namespace tessera::hmm
