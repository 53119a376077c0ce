// Benchmark support: the words the benchmarks load. The CMU pronouncing
// dictionary of pocketsphinx-en-us as (word, phones) lines, sets of distinct
// generated words of any shape, and lexicon-shaped ones: letters and lengths
// drawn as often as they come in the CMU words, and phone strings drawn as
// often as its phones, about 0.85 phones a letter. Header only, for the
// programs of bench/.
#ifndef VXCOM_BENCH_WORDS_H
#define VXCOM_BENCH_WORDS_H

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vx::bench {

inline constexpr const char *kCmuDictPath =
    "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

// Every pronunciation line of the CMU dictionary as (word, phones), the
// alternates' words without their "(2)"; empty when the file is not there.
inline std::vector<std::pair<std::string, std::string>> read_cmu_lexicon() {
  std::vector<std::pair<std::string, std::string>> words;
  std::ifstream cmu(kCmuDictPath);
  std::string line;
  while (std::getline(cmu, line)) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string word = line.substr(0, blank);
    if (size_t paren = word.find('('); paren != std::string::npos) word.resize(paren);
    words.emplace_back(word, line.substr(blank + 1));
  }
  return words;
}

// n distinct words, in the order they were drawn: make(rng, taken) draws one,
// taken being the number of words kept so far; a word already kept, or one of
// avoid, is dropped and another drawn.
template <class Make, class Word = std::invoke_result_t<Make &, std::mt19937 &, size_t>>
std::vector<Word> distinct_words(size_t n, uint32_t seed, Make make,
                                 std::unordered_set<Word> avoid = {}) {
  std::mt19937 rng(seed);
  std::vector<Word> words;
  words.reserve(n);
  while (words.size() < n) {
    auto word = make(rng, words.size());
    if (avoid.insert(word).second) words.push_back(std::move(word));
  }
  return words;
}

// One of the weighted choices: index i comes weights[i] times in the sum.
template <size_t N>
size_t weighted_pick(std::mt19937 &rng, const uint32_t (&weights)[N]) {
  uint32_t total = 0;
  for (uint32_t w : weights) total += w;
  uint32_t at = rng() % total;
  size_t i = 0;
  while (at >= weights[i]) at -= weights[i++];
  return i;
}

// How many CMU words have 1, 2, ... 20 letters, and how often a to z come in
// them.
inline constexpr uint32_t kCmuLengths[] = {26,    255,   1637, 6664, 14910, 22387, 23592,
                                           19468, 14511, 9898, 5839, 3324,  1845,  832,
                                           429,   188,   87,   32,   11,    8};
inline constexpr uint32_t kCmuLetters[] = {
    82001, 20894, 36318, 32520, 105959, 12980, 25420, 26889, 70649, 2497,  16591, 53867, 28877,
    67970, 60117, 21191, 1315,  72163,  70392, 54368, 28277, 9772,  10368, 2162,  14944, 5903};
inline constexpr const char *kCmuPhones[] = {
    "AH", "N",  "S",  "L", "IH", "T",  "R",  "K",  "IY", "D",  "M",  "ER", "Z",
    "EH", "AA", "AE", "B", "P",  "OW", "F",  "G",  "EY", "AO", "AY", "V",  "NG",
    "UW", "HH", "SH", "W", "JH", "Y",  "CH", "AW", "TH", "UH", "OY", "DH", "ZH"};
inline constexpr uint32_t kCmuPhoneCounts[] = {
    66468, 56718, 46634, 46625, 45684, 45353, 42887, 40452, 32121, 30137, 27815, 27301, 25849,
    25548, 23830, 20503, 20201, 18609, 18300, 12993, 12870, 12618, 10801, 10485, 9927,  9195,
    9188,  8548,  8166,  8158,  5789,  4655,  4600,  3174,  2781,  2201,  1200,  540,   520};

// A word of lower-case letters with a CMU word's length and letters.
inline std::string lexicon_word(std::mt19937 &rng) {
  const size_t length = 1 + weighted_pick(rng, kCmuLengths);
  std::string word(length, 'a');
  for (char &c : word) c = static_cast<char>('a' + weighted_pick(rng, kCmuLetters));
  return word;
}

// A pronunciation for a word of so many letters: CMU phones parted by blanks.
inline std::string lexicon_phones(std::mt19937 &rng, size_t letters) {
  size_t count = (letters * 17 + rng() % 20) / 20;
  if (count == 0) count = 1;
  std::string phones;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) phones += ' ';
    phones += kCmuPhones[weighted_pick(rng, kCmuPhoneCounts)];
  }
  return phones;
}

}  // namespace vx::bench

#endif  // VXCOM_BENCH_WORDS_H
