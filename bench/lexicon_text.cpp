// Writes the inputs of the compile pair in scripts/bench.sh: a lexicon as a
// dictionary text (one ORTHOGRAPHIC line per pronunciation, the phones quoted,
// a word's lines together, as examples/cmudict/cmudict_to_text.py writes it)
// and the same keys and values as cdb -c input (+klen,dlen:key->data).
//
//   lexicon_text SET TEXT CDB
//
// SET is cmu (the CMU lexicon), cmuN (its words N times, from the second round
// on with the suffix _1, _2, ...) or synthN (N generated lexicon-shaped words
// with phone strings, each once).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/words.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "lexicon_text: %s\n", what);
  std::exit(2);
}

// The CMU lines with a word's pronunciations together, in the order the
// words first come.
Lines cmu_lines() {
  Lines lines = vx::bench::read_cmu_lexicon();
  if (lines.empty()) fail("the CMU dictionary is missing (scripts/deps.sh bench installs it)");
  std::map<std::string, size_t> first;
  std::vector<Lines> groups;
  for (auto &[word, phones] : lines) {
    auto [at, fresh] = first.emplace(word, groups.size());
    if (fresh) groups.emplace_back();
    groups[at->second].emplace_back(std::move(word), std::move(phones));
  }
  Lines out;
  for (Lines &g : groups) {
    for (auto &line : g) out.push_back(std::move(line));
  }
  return out;
}

Lines repeated(const Lines &words, int rounds) {
  Lines out;
  for (int round = 0; round < rounds; ++round) {
    std::string suffix;
    if (round != 0) suffix.append(1, '_').append(std::to_string(round));
    for (const auto &[word, phones] : words) out.emplace_back(word + suffix, phones);
  }
  return out;
}

Lines synthetic(size_t n) {
  auto make = [](std::mt19937 &rng, size_t) { return vx::bench::lexicon_word(rng); };
  std::vector<std::string> words = vx::bench::distinct_words(n, 1, make);
  std::mt19937 rng(3);
  Lines out;
  out.reserve(n);
  for (std::string &w : words) {
    std::string phones = vx::bench::lexicon_phones(rng, w.size());
    out.emplace_back(std::move(w), std::move(phones));
  }
  return out;
}

std::string escaped(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

void write_file(const char *path, const std::string &bytes) {
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    fail("cannot write the output");
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) fail("usage: lexicon_text cmu|cmuN|synthN TEXT CDB");
  const std::string set = argv[1];
  Lines lines;
  if (set == "cmu") {
    lines = cmu_lines();
  } else if (set.rfind("cmu", 0) == 0) {
    lines = repeated(cmu_lines(), std::atoi(set.c_str() + 3));
  } else if (set.rfind("synth", 0) == 0) {
    lines = synthetic(std::strtoul(set.c_str() + 5, nullptr, 10));
  } else {
    fail("unknown set");
  }
  std::string text =
      "[Header]\nName = Lexicon\n[SubHeader]\nLanguage = en-US\n"
      "Content = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\n";
  std::string cdb;
  for (const auto &[word, phones] : lines) {
    text.append(escaped(word)).append("\t\"").append(escaped(phones)).append("\"\n");
    cdb.append("+")
        .append(std::to_string(word.size()))
        .append(",")
        .append(std::to_string(phones.size()))
        .append(":")
        .append(word)
        .append("->")
        .append(phones)
        .append("\n");
  }
  cdb.append("\n");
  write_file(argv[2], text);
  write_file(argv[3], cdb);
  return 0;
}
