// Cross-checks the HMM model builder and the Viterbi decoder against a slow,
// obviously-correct decoder: the model kept as the caller gave it (maps keyed
// by characters, state numbers looked up by scanning the state string for the
// last occurrence), the predecessor table read anew for every cell, full T x S
// tables. Random models over B, M, E, S and other state characters (repeats,
// missing E or S, no states at all), missing, infinite and NaN
// log-probabilities, emissions from small alphabets, observations short and
// long, so that both the row and the map form of the emissions and both the
// inline and the heap tables are used. Paths must be equal and scores equal to
// the bit. With a real word list (word<TAB>weight a line), a BMES model is
// estimated from it and sentences made of its words are decoded as well.
//
// Usage: viterbi_check [CASES [WORDLIST]]   (exit status 0 when all match; a
// WORDLIST that does not exist is reported and skipped)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/hmm/hmm_model.h"
#include "kernel/hmm/viterbi_decode.h"
#include "support/utf8.h"

namespace {

using tessera::hmm::DecodeStatus;
using tessera::hmm::HmmModel;
using tessera::hmm::HmmModelBuilder;
using tessera::hmm::ModelStatus;
using tessera::hmm::kMinLogProb;
using tessera::hmm::StateId;
using tessera::hmm::viterbi_decode;
using tessera::hmm::ViterbiPath;

int failures = 0;

void fail(const char* what, std::size_t case_number) {
  if (++failures <= 20) std::fprintf(stderr, "case %zu: %s\n", case_number, what);
}

// A model as a caller writes it down: absent entries are simply missing.
struct ModelText {
  std::u32string states;
  std::map<char32_t, double> start;
  std::map<char32_t, std::map<char32_t, double>> trans;
  std::map<char32_t, std::map<char32_t, double>> emit;
};

// The number of the last occurrence of `c` in the states, or -1.
long state_number(const std::u32string& states, char32_t c) {
  for (std::size_t i = states.size(); i-- > 0;) {
    if (states[i] == c) return static_cast<long>(i);
  }
  return -1;
}

double lookup(const std::map<char32_t, double>& map, char32_t c) {
  const auto found = map.find(c);
  return found == map.end() ? kMinLogProb : found->second;
}

// The predecessors of a state character: first, second, fallback.
void previous_of(char32_t s, char32_t* first, char32_t* second, char32_t* fallback) {
  switch (s) {
    case U'B': *first = U'E'; *second = U'S'; *fallback = U'S'; return;
    case U'E': *first = U'B'; *second = U'M'; *fallback = U'M'; return;
    case U'M': *first = U'M'; *second = U'B'; *fallback = U'M'; return;
    default: *first = U'S'; *second = U'E'; *fallback = U'S'; return;
  }
}

// The decoding, step by step as it is defined, on the caller's form of the model.
void reference_decode(const ModelText& m, const std::u32string& obs, double* log_prob,
                      std::vector<StateId>* path) {
  const std::size_t t_count = obs.size();
  const std::size_t s_count = m.states.size();
  *log_prob = 0.0;
  path->clear();
  if (t_count == 0 || s_count == 0) return;
  // The maps as stored: a repeated state character reads the tables under
  // that character, whichever occurrence it is.
  auto emission = [&](std::size_t s, char32_t c) {
    const auto row = m.emit.find(m.states[s]);
    return row == m.emit.end() ? kMinLogProb : lookup(row->second, c);
  };
  auto transition = [&](std::size_t from, std::size_t to) {
    const auto row = m.trans.find(m.states[from]);
    return row == m.trans.end() ? kMinLogProb : lookup(row->second, m.states[to]);
  };
  std::vector<std::vector<double>> score(t_count, std::vector<double>(s_count, kMinLogProb));
  std::vector<std::vector<StateId>> back(t_count, std::vector<StateId>(s_count, 0));
  for (std::size_t s = 0; s < s_count; ++s) {
    score[0][s] = emission(s, obs[0]) + lookup(m.start, m.states[s]);
    back[0][s] = static_cast<StateId>(s);
  }
  for (std::size_t t = 1; t < t_count; ++t) {
    for (std::size_t s = 0; s < s_count; ++s) {
      char32_t first = 0, second = 0, fallback = 0;
      previous_of(m.states[s], &first, &second, &fallback);
      const double e = emission(s, obs[t]);
      double best = kMinLogProb;
      long choice = -1;
      for (char32_t p_char : {first, second}) {
        const long p = state_number(m.states, p_char);
        if (p < 0) continue;
        const double candidate =
            (score[t - 1][static_cast<std::size_t>(p)] + transition(static_cast<std::size_t>(p), s)) + e;
        if (candidate > best) {
          best = candidate;
          choice = p;
        }
      }
      if (choice < 0) {
        const long f = state_number(m.states, fallback);
        score[t][s] = kMinLogProb;
        back[t][s] = static_cast<StateId>(f < 0 ? static_cast<long>(s) : f);
      } else {
        score[t][s] = best;
        back[t][s] = static_cast<StateId>(choice);
      }
    }
  }
  const long e_state = state_number(m.states, U'E');
  const long s_state = state_number(m.states, U'S');
  const std::size_t i_e = e_state < 0 ? 0 : static_cast<std::size_t>(e_state);
  const std::size_t i_s = s_state < 0 ? 0 : static_cast<std::size_t>(s_state);
  std::size_t state = score[t_count - 1][i_s] > score[t_count - 1][i_e] ? i_s : i_e;
  *log_prob = score[t_count - 1][state];
  path->assign(t_count, 0);
  for (std::size_t t = t_count; t-- > 0;) {
    (*path)[t] = static_cast<StateId>(state);
    state = back[t][state];
  }
}

// The model the module would build: every state looks its tables up under its
// own character, as the intake does. Null when memory runs out.
std::unique_ptr<const HmmModel> build(const ModelText& m) {
  const std::vector<std::uint32_t> states(m.states.begin(), m.states.end());
  HmmModelBuilder builder;
  if (builder.lay_out(states.data(), states.size()) != ModelStatus::kOk) return nullptr;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const auto s = static_cast<StateId>(i);
    if (auto found = m.start.find(m.states[i]); found != m.start.end()) {
      builder.set_start(s, found->second);
    }
    if (auto row = m.trans.find(m.states[i]); row != m.trans.end()) {
      for (std::size_t j = 0; j < states.size(); ++j) {
        if (auto found = row->second.find(m.states[j]); found != row->second.end()) {
          builder.set_trans(s, static_cast<StateId>(j), found->second);
        }
      }
    }
    if (auto row = m.emit.find(m.states[i]); row != m.emit.end()) {
      for (const auto& [c, value] : row->second) {
        if (builder.set_emission(s, c, value) != ModelStatus::kOk) return nullptr;
      }
    }
  }
  std::unique_ptr<const HmmModel> model;
  if (std::move(builder).finish(&model) != ModelStatus::kOk) return nullptr;
  return model;
}

template <class CodeUnit>
void check_one(const ModelText& text, const HmmModel& model, const std::u32string& obs,
               std::size_t case_number) {
  double want_log_prob = 0.0;
  std::vector<StateId> want_path;
  reference_decode(text, obs, &want_log_prob, &want_path);
  const std::vector<CodeUnit> units(obs.begin(), obs.end());
  ViterbiPath path;
  if (viterbi_decode(model, units.data(), units.size(), &path) != DecodeStatus::kDecoded) {
    return fail("decode", case_number);
  }
  if (path.length != want_path.size() ||
      !std::equal(want_path.begin(), want_path.end(), path.states())) {
    return fail("path", case_number);
  }
  if (std::memcmp(&path.log_prob, &want_log_prob, sizeof(double)) != 0) {
    return fail("log probability", case_number);
  }
}

void check_case(const ModelText& text, const std::vector<std::u32string>& observations,
                std::size_t case_number) {
  const std::unique_ptr<const HmmModel> model = build(text);
  if (!model) return fail("model", case_number);
  for (const std::u32string& obs : observations) {
    char32_t widest = 0;
    for (char32_t c : obs) widest = std::max(widest, c);
    if (widest < 0x100) check_one<std::uint8_t>(text, *model, obs, case_number);
    if (widest < 0x10000) check_one<std::uint16_t>(text, *model, obs, case_number);
    check_one<std::uint32_t>(text, *model, obs, case_number);
  }
}

// The model of the worked examples, with the answers worked out by hand.
void check_worked_examples() {
  ModelText m;
  m.states = U"BMES";
  m.start = {{U'B', -0.5}, {U'S', -1.0}};
  m.trans = {{U'B', {{U'E', -0.5}, {U'M', -1.0}}},
             {U'M', {{U'E', -0.25}, {U'M', -1.5}}},
             {U'E', {{U'B', -0.75}, {U'S', -0.5}}},
             {U'S', {{U'B', -0.5}, {U'S', -1.0}}}};
  m.emit = {{U'B', {{U'x', -1.0}, {U'y', -2.0}}},
            {U'M', {{U'x', -1.5}, {U'y', -1.5}}},
            {U'E', {{U'x', -2.0}, {U'y', -1.0}}},
            {U'S', {{U'x', -1.0}, {U'y', -1.0}}}};
  const std::unique_ptr<const HmmModel> model = build(m);
  if (!model) return fail("model", 0);
  struct Example {
    const char32_t* obs;
    double log_prob;
    const char* path;
  };
  const Example examples[] = {
      {U"", 0.0, ""},          {U"x", -2.0, "S"},        {U"xy", -3.0, "BE"},
      {U"xx", -4.0, "BE"},     {U"xxxx", -7.5, "BESS"},  {U"xz", kMinLogProb, "ME"},
      {U"z", kMinLogProb, "S"},
  };
  std::size_t number = 1000000;
  for (const Example& example : examples) {
    const std::u32string obs(example.obs);
    const std::vector<std::uint8_t> units(obs.begin(), obs.end());
    ViterbiPath path;
    viterbi_decode(*model, units.data(), units.size(), &path);
    std::string states;
    for (std::size_t t = 0; t < path.length; ++t) {
      states += static_cast<char>(model->state_char(path.states()[t]));
    }
    if (path.log_prob != example.log_prob || states != example.path) fail("worked example", number);
    check_case(m, {obs}, number);
    ++number;
  }
}

void check_random(std::size_t cases) {
  std::mt19937_64 rng(20240614);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<char32_t> state_letters = {U'B', U'M', U'E', U'S', U'B', U'M', U'E',
                                               U'S', U'X', 0x4E2D, 0x1F600};
  const std::vector<char32_t> letters = {U'a', U'b', U'c', U'd', 0xE9, 0x4E00, 0x4E01,
                                         0x6587, 0xFFFF, 0x10000, 0x10FFFF};
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto value = [&]() -> double {
    switch (pick(24)) {
      case 0: return kMinLogProb;
      case 1: return -inf;
      case 2: return inf;
      case 3: return nan;
      case 4: return 0.0;
      case 5: return -1e90;
      default: return -static_cast<double>(pick(4000)) / 256.0;
    }
  };
  for (std::size_t number = 0; number < cases; ++number) {
    ModelText m;
    const std::size_t states = pick(8) == 0 ? 0 : 1 + pick(6);
    for (std::size_t i = 0; i < states; ++i) m.states += state_letters[pick(state_letters.size())];
    if (pick(3) == 0 && states > 0) m.states = U"BMES";
    const std::u32string all = m.states + U"BMESX";
    for (char32_t s : all) {
      if (pick(5) != 0) m.start[s] = value();
      if (pick(6) != 0) {
        auto& row = m.trans[s];
        for (char32_t t : all) {
          if (pick(4) != 0) row[t] = value();
        }
      }
      if (pick(6) != 0) {
        auto& row = m.emit[s];
        // Mostly shared characters; sometimes many of a state's own, which
        // makes the model decode from its maps instead of its rows.
        const std::size_t own = pick(5) == 0 ? 40 : 0;
        for (std::size_t k = 0; k < own; ++k) {
          row[static_cast<char32_t>(0x3000 + 64 * (s % 97) + k)] = value();
        }
        for (char32_t c : letters) {
          if (pick(3) != 0) row[c] = value();
        }
      }
    }
    std::vector<std::u32string> observations;
    for (std::size_t k = 0; k < 4; ++k) {
      std::u32string obs;
      const std::size_t length = pick(6) == 0 ? 100 + pick(300) : pick(20);
      for (std::size_t t = 0; t < length; ++t) {
        obs += pick(8) == 0 ? static_cast<char32_t>(0x3000 + pick(64 * 97))
                            : letters[pick(letters.size())];
      }
      observations.push_back(obs);
    }
    check_case(m, observations, number);
  }
}

// A BMES model estimated from a word list: how often each character begins,
// continues, ends a word or stands alone, weighted by the words' counts.
void check_word_list(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::printf("word list %s absent: skipped\n", path);
    return;
  }
  std::vector<std::u32string> words;
  std::map<char32_t, std::map<char32_t, double>> counts;  // state -> character -> weight
  double tags[4] = {0, 0, 0, 0};
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::u32string word = tessera::support::decode_utf8(line.substr(0, tab));
    const double weight = 1.0 + static_cast<double>(std::stoll(line.substr(tab + 1)));
    if (word.empty()) continue;
    words.push_back(word);
    for (std::size_t k = 0; k < word.size(); ++k) {
      const char32_t tag = word.size() == 1 ? U'S' : k == 0 ? U'B' : k + 1 == word.size() ? U'E' : U'M';
      counts[tag][word[k]] += weight;
      tags[tag == U'B' ? 0 : tag == U'M' ? 1 : tag == U'E' ? 2 : 3] += weight;
    }
  }
  ModelText m;
  m.states = U"BMES";
  m.start = {{U'B', std::log(0.6)}, {U'S', std::log(0.4)}};
  m.trans = {{U'B', {{U'E', std::log(0.8)}, {U'M', std::log(0.2)}}},
             {U'M', {{U'E', std::log(0.7)}, {U'M', std::log(0.3)}}},
             {U'E', {{U'B', std::log(0.55)}, {U'S', std::log(0.45)}}},
             {U'S', {{U'B', std::log(0.5)}, {U'S', std::log(0.5)}}}};
  const char32_t order[4] = {U'B', U'M', U'E', U'S'};
  for (int k = 0; k < 4; ++k) {
    for (const auto& [c, weight] : counts[order[k]]) m.emit[order[k]][c] = std::log(weight / tags[k]);
  }
  std::mt19937_64 rng(11);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<std::u32string> observations;
  for (std::size_t t = 0; t < 1000; ++t) {
    std::u32string obs;
    const std::size_t count = 1 + pick(8);
    for (std::size_t w = 0; w < count; ++w) obs += words[pick(words.size())];
    observations.push_back(obs);
  }
  check_case(m, observations, 2000000);
  std::printf("word list %s: BMES model of %zu words, %zu sentences checked\n", path, words.size(),
              observations.size());
}

}  // namespace

// A model whose tables cannot exist is refused as out of memory, before any
// state character is read: S x S doubles past the address space, and a state
// count that state numbers cannot hold.
void check_refused_models() {
  const std::uint32_t one_state[1] = {U'S'};
  for (const std::size_t count : {std::size_t{1} << 31, std::size_t{0xFFFFFFFF}}) {
    HmmModelBuilder builder;
    if (builder.lay_out(one_state, count) != ModelStatus::kOutOfMemory) fail("refused model", count);
  }
}

int main(int argc, char** argv) {
  const std::size_t cases = argc > 1 ? std::stoul(argv[1]) : 2000;
  check_worked_examples();
  check_refused_models();
  check_random(cases);
  if (argc > 2) check_word_list(argv[2]);
  if (failures != 0) {
    std::printf("%d failed\n", failures);
    return 1;
  }
  std::printf("Viterbi decoder matches the reference on %zu random cases\n", cases);
  return 0;
}
