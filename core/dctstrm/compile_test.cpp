// Compiling a text: read into a dictionary that collects its adds, a text
// must archive to the image that the same text read into an ordinary
// read-write dictionary archives to, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/dctstrm/stream_testing.h"
#include "core/edct/collect.h"

namespace vx::testing {
namespace {

std::vector<char> image_of(vx_handle dct, uint32_t swap, uint32_t mode) {
  uint32_t size = 0;
  EXPECT_EQ(edct_DctArchive(dct, nullptr, &size, swap, mode), VX_OK);
  std::vector<char> image(size);
  EXPECT_EQ(edct_DctArchive(dct, image.data(), &size, swap, mode), VX_OK);
  EXPECT_EQ(size, image.size());
  return image;
}

// Reads text into both kinds and compares their images in each byte order
// and header mode.
void expect_same_images(const std::string &text) {
  Dct tree;
  vx_handle log{};
  ASSERT_EQ(edct_DctOpenCollecting(vx_handle{}, &log), VX_OK);
  ASSERT_EQ(read_text(tree, text), VX_OK);
  ASSERT_EQ(read_text(log, text), VX_OK);
  for (uint32_t swap : {0u, 1u}) {
    for (uint32_t mode : {0u, 1u}) EXPECT_EQ(image_of(log, swap, mode), image_of(tree, swap, mode));
  }
  EXPECT_TRUE(edct_Collecting(static_cast<EdctDct *>(log.object)));
  EXPECT_EQ(edct_DctClose(log), VX_OK);
}

// Sub-headers of several attributes, some coming back, narrow and wide
// string data; keys ASCII, accented, CJK (so that both key encodings are
// written) and beyond the BMP (surrogate pairs), a key's lines together and
// apart, identical lines.
std::string random_text(uint32_t seed) {
  std::mt19937 rng(seed);
  static const char *kKeyParts[] = {"a",
                                    "b",
                                    "zz",
                                    "\xC3\xA9",
                                    "\xE4\xB8\x80",
                                    "\xE4\xBA\x8C",
                                    "\xF0\x9F\x98\x80",
                                    "_1",
                                    "prefixsharedbytwelve"};
  static const char *kHeaders[] = {
      "Language = en-US\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = "
      "EDCT_REPR_SZ_STRING\n",
      "Language = de\nEngine = e1\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = "
      "EDCT_REPR_WSZ_STRING\n",
      "Language = ja\nModel = m1\nContent = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = "
      "EDCT_REPR_SZ_STRING\n",
  };
  std::string text = "[Header]\nName = Random " + std::to_string(seed) + "\n";
  std::vector<std::string> keys;
  const int sections = 1 + static_cast<int>(rng() % 5);
  for (int s = 0; s < sections; ++s) {
    const uint32_t header = rng() % std::size(kHeaders);
    text += std::string("[SubHeader]\n") + kHeaders[header] + "[Data]\n";
    const int lines = static_cast<int>(rng() % 40);
    for (int i = 0; i < lines; ++i) {
      std::string key;
      if (!keys.empty() && rng() % 3 == 0) {
        key = keys[rng() % keys.size()];
      } else {
        const int parts = 1 + static_cast<int>(rng() % 4);
        for (int p = 0; p < parts; ++p) {
          // Mostly CJK under the third header: its block is shorter in UTF-16.
          key += header == 2 && rng() % 4 != 0 ? kKeyParts[4 + rng() % 2]
                                               : kKeyParts[rng() % std::size(kKeyParts)];
        }
        keys.push_back(key);
      }
      const int repeat = rng() % 5 == 0 ? 2 : 1;  // an identical line again
      const std::string data = "\"" + std::to_string(rng() % 1000) + " x\"";
      for (int r = 0; r < repeat; ++r) text += key + "\t" + data + "\n";
    }
  }
  return text;
}

TEST(CompileText, RandomTextsGiveTheTreesImage) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    expect_same_images(random_text(seed));
  }
}

// The CMU pronouncing dictionary as examples/cmudict/cmudict_to_text.py
// writes it: a word's pronunciations as lines of one key, in the file's
// order.
std::string cmu_text() {
  std::ifstream cmu("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
  if (!cmu) return "";
  std::map<std::string, size_t> first;
  std::vector<std::pair<std::string, std::vector<std::string>>> words;
  std::string line;
  while (std::getline(cmu, line)) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string word = line.substr(0, blank);
    if (size_t paren = word.find('('); paren != std::string::npos) word.resize(paren);
    auto [at, fresh] = first.emplace(word, words.size());
    if (fresh) words.push_back({word, {}});
    words[at->second].second.push_back(line.substr(blank + 1));
  }
  std::string text =
      "[Header]\nName = CMU pronouncing dictionary\n[SubHeader]\nLanguage = en-US\n"
      "Content = EDCT_CONTENT_ORTHOGRAPHIC\nRepresentation = EDCT_REPR_SZ_STRING\n[Data]\n";
  for (const auto &[word, phones] : words) {
    for (const std::string &p : phones) text += word + "\t\"" + p + "\"\n";
  }
  return text;
}

TEST(CompileText, CmuLexiconGivesTheTreesImage) {
  const std::string text = cmu_text();
  if (text.empty()) GTEST_SKIP() << "the CMU dictionary of pocketsphinx-en-us is not installed";
  expect_same_images(text);
}

}  // namespace
}  // namespace vx::testing
