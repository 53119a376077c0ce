// The in-memory index of read-only dictionaries: every lookup answers as the
// binary search does on the same image (the CMU lexicon, random dictionaries
// of several blocks with UTF-8 and UTF-16 keys, filters, hits and misses,
// read-only and through managers), images the search cannot reach are
// refused, and a failed build leaves the dictionary as it was.
#include "core/edct/image_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/edct/image_testing.h"
#include "core/edct/iter_testing.h"
#include "core/services/services_internal.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

using testing::Bytes;
using testing::Dict;
using testing::Found;
using testing::ImageBuffer;

constexpr vx_status kCorrupt = 0x801E0009;
constexpr vx_status kNotFound = 0x801E0000;

// Two read-only dictionaries over one image: one as opened, whose lookups
// are the binary search, and one with its index.
struct Twins {
  ImageBuffer image;
  vx_status plain_status = 0, indexed_status = 0;
  Dict plain;
  Dict indexed;
  explicit Twins(const Bytes &bytes)
      : image(bytes),
        plain(image.data(), 1, &plain_status),
        indexed(image.data(), 1, &indexed_status) {
    EXPECT_EQ(plain_status, VX_OK);
    EXPECT_EQ(indexed_status, VX_OK);
    EXPECT_EQ(edct_DctBuildIndex(indexed.handle, 0), VX_OK);
    EXPECT_TRUE(image_has_index(indexed.record()));
    EXPECT_FALSE(image_has_index(plain.record()));
  }
};

// Looks every key up in both and compares status and entries.
void expect_same_answers(const Twins &t, const std::vector<std::u16string> &keys,
                         const vx_edct_filter *filter, size_t *found) {
  for (const std::u16string &key : keys) {
    vx_status want = 0, got = 0;
    const std::vector<Found> expected = t.plain.lookup(key, filter, &want);
    const std::vector<Found> answer = t.indexed.lookup(key, filter, &got);
    ASSERT_EQ(got, want) << testing::Item{key, {}, 0};
    ASSERT_EQ(answer, expected) << testing::Item{key, {}, 0};
    if (want == VX_OK) ++*found;
  }
}

// Keys near each of keys that may or may not be held: one unit more, one
// less, the last one changed.
std::vector<std::u16string> neighbours(const std::vector<std::u16string> &keys) {
  std::vector<std::u16string> out;
  for (const std::u16string &k : keys) {
    out.push_back(k + u'a');
    if (k.size() > 1) out.push_back(k.substr(0, k.size() - 1));
    std::u16string changed = k;
    changed.back() = static_cast<char16_t>(changed.back() + 1);
    if (changed.back() != 0) out.push_back(changed);
  }
  return out;
}

// ---- the CMU lexicon -------------------------------------------------------------------

constexpr const char *kCmuDict = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

// Every pronunciation of the CMU dictionary under its word (the alternates'
// "(2)" dropped, so such a word has several entries); empty without the file.
std::vector<std::pair<std::u16string, std::string>> cmu_lexicon() {
  std::vector<std::pair<std::u16string, std::string>> words;
  std::ifstream in(kCmuDict);
  std::string line;
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string word = line.substr(0, blank);
    if (size_t paren = word.find('('); paren != std::string::npos) word.resize(paren);
    words.emplace_back(std::u16string(word.begin(), word.end()), line.substr(blank + 1));
  }
  return words;
}

TEST(IndexedLookup, AnswersAsTheBinarySearchForEveryWordOfTheCmuLexicon) {
  const auto lexicon = cmu_lexicon();
  if (lexicon.empty()) GTEST_SKIP() << kCmuDict << " is missing (scripts/deps.sh test)";
  Dict rw;
  std::vector<std::u16string> words;
  std::unordered_set<std::u16string> held;
  for (const auto &[word, phones] : lexicon) {
    rw.add(word, EDCT_CONTENT_ORTHOGRAPHIC, phones, nullptr, nullptr, nullptr, 0,
           EDCT_REPR_SZ_STRING);
    if (held.insert(word).second) words.push_back(word);
  }
  Twins t(rw.archive());
  size_t found = 0;
  ASSERT_NO_FATAL_FAILURE(expect_same_answers(t, words, nullptr, &found));
  EXPECT_EQ(found, words.size());
  found = 0;
  ASSERT_NO_FATAL_FAILURE(expect_same_answers(t, neighbours(words), nullptr, &found));
  EXPECT_LT(found, words.size());  // mostly misses
}

// ---- random dictionaries ------------------------------------------------------------------

// Units from the ranges a key may hold: ASCII, Latin-1, CJK (three bytes in
// UTF-8, so a block of them is kept as UTF-16), lone surrogates, the top.
char16_t random_unit(std::mt19937 &rng, bool wide) {
  static constexpr char16_t kFrom[] = {u'a', 0x00C0, 0x4E00, 0xD800, 0xFFF0};
  static constexpr char16_t kSpan[] = {26, 64, 512, 2048, 15};
  uint32_t range = wide ? 2 + rng() % 3 : rng() % 2;
  if (rng() % 8 == 0) range = rng() % 5;
  return static_cast<char16_t>(kFrom[range] + rng() % kSpan[range]);
}

std::u16string random_key(std::mt19937 &rng, bool wide) {
  std::u16string key(1 + rng() % 12, u'a');
  for (char16_t &unit : key) unit = random_unit(rng, wide);
  return key;
}

// The blocks' attributes; the last takes its keys from the wide ranges.
struct Block {
  uint32_t content;
  const char *language;
  uint32_t pos;
  bool wide;
};
constexpr Block kBlocks[] = {{EDCT_CONTENT_USERWORDS, nullptr, 0, false},
                             {EDCT_CONTENT_ORTHOGRAPHIC, "de", 0, false},
                             {EDCT_CONTENT_BROAD_NARROWS, nullptr, 3, false},
                             {EDCT_CONTENT_ORTHOGRAPHIC, "de", 3, true}};

struct RandomDictionary {
  Bytes image;
  std::vector<std::u16string> keys;  // every key held, once
};

// keys keys over the blocks; a third of them in a second block as well, some
// with several entries.
RandomDictionary random_dictionary(uint32_t seed, size_t keys) {
  std::mt19937 rng(seed);
  Dict rw;
  RandomDictionary out;
  std::unordered_set<std::u16string> held;
  while (out.keys.size() < keys) {
    const Block &home = kBlocks[rng() % std::size(kBlocks)];
    const std::u16string key = random_key(rng, home.wide);
    if (!held.insert(key).second) continue;
    out.keys.push_back(key);
    const uint32_t blocks = rng() % 3 == 0 ? 2 : 1;
    for (uint32_t b = 0; b < blocks; ++b) {
      const Block &block = b == 0 ? home : kBlocks[rng() % std::size(kBlocks)];
      const uint32_t entries = rng() % 4 == 0 ? 3 : 1;
      for (uint32_t e = 0; e < entries; ++e) {
        rw.add(key, block.content, "d" + std::to_string(rng() % 1000), block.language, nullptr,
               nullptr, block.pos);
      }
    }
  }
  out.image = rw.archive();
  return out;
}

class RandomIndexed : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomIndexed, AnswersAsTheBinarySearchWithEveryFilter) {
  const RandomDictionary d = random_dictionary(GetParam(), 3000);
  Twins t(d.image);
  // Both key encodings are among the blocks.
  bool utf8 = false, utf16 = false;
  for (const EdctView *v = t.indexed.record()->views; v != nullptr; v = v->next) {
    (v->utf16 != 0 ? utf16 : utf8) = true;
  }
  EXPECT_TRUE(utf8 && utf16);

  std::mt19937 rng(GetParam() + 100);
  std::vector<std::u16string> misses = neighbours(d.keys);
  for (int i = 0; i < 2000; ++i) misses.push_back(random_key(rng, i % 2 == 0));
  misses.push_back(u"");
  const vx_edct_filter filters[] = {
      {EDCT_ANY, EDCT_ANY, nullptr, nullptr, nullptr},
      {EDCT_CONTENT_ORTHOGRAPHIC, EDCT_ANY, nullptr, nullptr, nullptr},
      {EDCT_ANY, 3, nullptr, nullptr, nullptr},
      {EDCT_ANY, EDCT_ANY, "de", nullptr, nullptr},
      {EDCT_CONTENT_USERWORDS, 0, "fr", nullptr, nullptr},
  };
  for (const vx_edct_filter *filter : {static_cast<const vx_edct_filter *>(nullptr), &filters[0],
                                       &filters[1], &filters[2], &filters[3], &filters[4]}) {
    size_t found = 0;
    ASSERT_NO_FATAL_FAILURE(expect_same_answers(t, d.keys, filter, &found));
    if (filter == nullptr) {
      EXPECT_EQ(found, d.keys.size());
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_answers(t, misses, filter, &found));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomIndexed, ::testing::Values(1u, 2u, 3u));

// Three managers' lookups over three dictionaries each, plain and indexed:
// the same entries from the same dictionary of the list.
TEST(IndexedLookup, ManagerOverIndexedDictionariesAnswersAsOverPlainOnes) {
  const RandomDictionary d = random_dictionary(7, 3000);
  // Each part holds every third key, and the last part all of them, so that
  // the list order decides who answers.
  std::vector<std::unique_ptr<Twins>> parts;
  for (size_t p = 0; p < 3; ++p) {
    Dict rw;
    for (size_t i = 0; i < d.keys.size(); ++i) {
      if (i % 3 == p || p == 2) rw.add(d.keys[i], EDCT_CONTENT_USERWORDS, "p" + std::to_string(p));
    }
    parts.push_back(std::make_unique<Twins>(rw.archive()));
  }
  vx_handle plain{}, indexed{};
  ASSERT_EQ(edct_DctMgrOpen(g_vxNullHandle, &plain), VX_OK);
  ASSERT_EQ(edct_DctMgrOpen(g_vxNullHandle, &indexed), VX_OK);
  for (const auto &part : parts) {
    ASSERT_EQ(edct_DctMgrRegisterDct(plain, part->plain.handle, 0), VX_OK);
    ASSERT_EQ(edct_DctMgrRegisterDct(indexed, part->indexed.handle, 0), VX_OK);
  }
  // Which part a dictionary handle is, and what the lookup gave.
  auto ask = [&](vx_handle mgr, const std::u16string &key, vx_status *status) {
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_handle holder{};
    *status = edct_DctMgrGetEntryData(mgr, key.c_str(), nullptr, &entries, &count, &holder);
    int part = -1;
    for (size_t p = 0; p < parts.size(); ++p) {
      if (holder.object == parts[p]->plain.handle.object ||
          holder.object == parts[p]->indexed.handle.object) {
        part = static_cast<int>(p);
      }
    }
    std::vector<Found> found = testing::flatten(entries, count);
    if (count != 0) {
      EXPECT_EQ(edct_DctFreeEntryData(holder, entries, count), VX_OK);
    }
    return std::pair{part, found};
  };
  std::vector<std::u16string> keys = d.keys;
  const std::vector<std::u16string> near = neighbours(d.keys);
  keys.insert(keys.end(), near.begin(), near.end());
  size_t answered = 0;
  for (const std::u16string &key : keys) {
    vx_status want = 0, got = 0;
    const auto expected = ask(plain, key, &want);
    const auto answer = ask(indexed, key, &got);
    ASSERT_EQ(got, want);
    ASSERT_EQ(answer, expected);
    if (want == VX_OK) ++answered;
  }
  EXPECT_GE(answered, d.keys.size());
  EXPECT_EQ(edct_DctMgrClose(plain), VX_OK);
  EXPECT_EQ(edct_DctMgrClose(indexed), VX_OK);
}

// ---- the hash ----------------------------------------------------------------------------

// A stored key hashes as the caller's key of its decoded units, whatever
// form the units take in the image: overlong forms, stray continuation
// bytes, an overlong 0 that ends the key, 4-byte sequences, UTF-16.
TEST(IndexHash, StoredKeyHashesAsItsDecodedUnits) {
  const std::vector<std::string> stored = {"a",
                                           "abc",
                                           "\xC3\xA9",
                                           "\xC1\xA1",  // overlong "a"
                                           "\xE0\x81\xA1",
                                           "\xE0\x9F\xBF",
                                           "\x80x",
                                           "\xF0\x9F\x98\x80",
                                           "\xED\xA0\xBD\xED\xB8\x80",
                                           "ab\xC3",
                                           "\xC0\x80z",
                                           "abcdefgh\xC3\xA9",
                                           "a\xE2\x82\xAC"
                                           "b"};
  for (uint64_t seed : {uint64_t{0}, uint64_t{0x1234567890ABCDEF}}) {
    for (const std::string &s : stored) {
      std::vector<vx_wchar> units(utf8_wide_length(s.c_str()));
      utf8_to_wide(s.c_str(), units.data());
      EXPECT_EQ(index_stored_hash(seed, s.c_str(), 0), index_key_hash(seed, units.data())) << s;
      EXPECT_EQ(index_stored_hash(seed, units.data(), 1), index_key_hash(seed, units.data())) << s;
    }
    // Keys of 3, 4 and 5 units end in and after a group of four.
    EXPECT_NE(index_key_hash(seed, u"abc"), index_key_hash(seed, u"abcd"));
    EXPECT_NE(index_key_hash(seed, u"abcd"), index_key_hash(seed, u"abcde"));
    EXPECT_NE(index_key_hash(seed, u"\u0100"), index_key_hash(seed, u"\u0001"));
  }
}

// The image of {"ab": "x", "c": "yz"} with "ab" stored as the overlong form
// of "a" (same two bytes): both find it as "a", and neither as "ab".
TEST(IndexedLookup, FindsAStoredKeyByItsDecodedUnits) {
  Dict rw;
  rw.add(u"ab", EDCT_CONTENT_USERWORDS, "x");
  rw.add(u"c", EDCT_CONTENT_USERWORDS, "yz");
  Bytes image = rw.archive();
  ASSERT_EQ(image[96], 'a');
  image[96] = 0xC1;
  image[97] = 0xA1;
  Twins t(image);
  size_t found = 0;
  ASSERT_NO_FATAL_FAILURE(expect_same_answers(t, {u"a", u"ab", u"c", u"\u00E1"}, nullptr, &found));
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(t.indexed.lookup(u"a").at(0).data, "x");
}

// A slot whose tag matches a key is taken only once the stored key equals
// it: here a bucket is made to hold the tag of "q" with the place of "k".
TEST(IndexedLookup, ConfirmsATagThatMatchesWithTheStoredKey) {
  Dict rw;
  rw.add(u"k", EDCT_CONTENT_USERWORDS, "x");
  Twins t(rw.archive());
  const EdctView *view = t.indexed.record()->views;
  const uint64_t hash = index_key_hash(view->index_seed, u"q");
  auto *bucket = const_cast<ImageIndexBucket *>(&view->index[index_home(hash, view->index_size)]);
  const ImageIndexSlot *k = index_find(view, u"k", index_key_hash(view->index_seed, u"k"));
  ASSERT_NE(k, nullptr);
  uint32_t s = 0;
  while (bucket->tags[s] != 0) ++s;
  ASSERT_LT(s, kIndexBucketSlots);
  bucket->slots[s] = *k;
  bucket->tags[s] = index_tag(hash);
  vx_status status = 0;
  EXPECT_TRUE(t.indexed.lookup(u"q", nullptr, &status).empty());
  EXPECT_EQ(status, kNotFound);
  EXPECT_EQ(t.indexed.lookup(u"k").at(0).data, "x");
}

// ---- building ------------------------------------------------------------------------------

// Defects of the image {"ab": "x", "c": "yz"} (see image_bad_test.cpp) that
// the read-only open lets pass and only a walk of every key meets.
struct Unreachable {
  const char *what;
  size_t offset;
  uint32_t value;
};
const Unreachable kUnreachable[] = {
    {"keys out of order", 88, 2},
    {"key offset outside the key area", 88, 50},
    {"data offset 0", 104, 0},
    {"list size past the next key", 108, 0xFFFFFFFDu},
};

// The build refuses the image as the read-write open does; the dictionary
// keeps answering by its binary search, as a second one over the image does.
TEST(BuildIndex, RefusesAnImageWhoseKeysTheSearchCannotAllReach) {
  for (const Unreachable &u : kUnreachable) {
    Dict rw;
    rw.add(u"ab", EDCT_CONTENT_USERWORDS, "x");
    rw.add(u"c", EDCT_CONTENT_USERWORDS, "yz");
    Bytes image = rw.archive();
    testing::set_word(image, u.offset, u.value);
    ImageBuffer buffer(image);
    vx_status status = 0;
    Dict plain(buffer.data(), 1, &status);
    ASSERT_EQ(status, VX_OK) << u.what;
    Dict refused(buffer.data(), 1, &status);
    ASSERT_EQ(status, VX_OK) << u.what;
    const EdctView *views = refused.record()->views;
    EXPECT_EQ(edct_DctBuildIndex(refused.handle, 0), kCorrupt) << u.what;
    EXPECT_EQ(refused.record()->views, views) << u.what;
    EXPECT_FALSE(image_has_index(refused.record()));
    for (const char16_t *key : {u"ab", u"c", u"b"}) {
      vx_status want = 0, got = 0;
      EXPECT_EQ(refused.lookup(key, nullptr, &got), plain.lookup(key, nullptr, &want)) << u.what;
      EXPECT_EQ(got, want) << u.what;
    }
  }
  // Entry counts that the header states and the keys do not hold: the
  // dictionary's and the block's agree, so only the walk sees it.
  Dict rw;
  rw.add(u"ab", EDCT_CONTENT_USERWORDS, "x");
  rw.add(u"c", EDCT_CONTENT_USERWORDS, "yz");
  Bytes image = rw.archive();
  testing::set_word(image, 16, 3);
  testing::set_word(image, 72, 3);
  ImageBuffer buffer(image);
  vx_status status = 0;
  Dict ro(buffer.data(), 1, &status);
  ASSERT_EQ(status, VX_OK);
  EXPECT_EQ(edct_DctBuildIndex(ro.handle, 0), kCorrupt);
  EXPECT_EQ(ro.lookup(u"c").at(0).data, "yz");
}

TEST(BuildIndex, RefusesWhatItCannotIndex) {
  Dict rw;
  rw.add(u"k", EDCT_CONTENT_USERWORDS, "x");
  EXPECT_EQ(edct_DctBuildIndex(rw.handle, 0), 0x801E0081u);  // read-write
  ImageBuffer buffer(rw.archive());
  vx_status status = 0;
  Dict ro(buffer.data(), 1, &status);
  ASSERT_EQ(status, VX_OK);
  EXPECT_EQ(edct_DctBuildIndex(ro.handle, 1), 0x801E0082u);  // flags
  {
    testing::Iter it(ro.handle);
    EXPECT_EQ(edct_DctBuildIndex(ro.handle, 0), 0x801E000Eu);  // an iterator keeps a view
  }
  EXPECT_FALSE(image_has_index(ro.record()));
  EXPECT_EQ(edct_DctBuildIndex(ro.handle, 0), VX_OK);
  EXPECT_TRUE(image_has_index(ro.record()));
  // Built once: a second call keeps the views.
  const EdctView *views = ro.record()->views;
  EXPECT_EQ(edct_DctBuildIndex(ro.handle, 0), VX_OK);
  EXPECT_EQ(ro.record()->views, views);
  vx_handle closed{};
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, buffer.data(), 1, nullptr, nullptr, &closed), VX_OK);
  ASSERT_EQ(edct_DctClose(closed), VX_OK);
  EXPECT_EQ(edct_DctBuildIndex(closed, 0), 0x80010189u);
}

// Iterators walk an indexed dictionary as they walk it without the index.
TEST(BuildIndex, IteratorsWalkTheIndexedViews) {
  const RandomDictionary d = random_dictionary(11, 500);
  Twins t(d.image);
  const std::vector<testing::Item> items = testing::walk(t.indexed.handle);
  EXPECT_EQ(items, testing::walk(t.plain.handle));
  EXPECT_GE(items.size(), d.keys.size());
}

// Every allocation of the build failing in turn: 0x801E0086, the views as
// they were, nothing kept; the attempt that gets all its memory builds it.
TEST(BuildIndex, OutOfMemoryLeavesTheDictionaryAsItWas) {
  const RandomDictionary d = random_dictionary(5, 200);
  ImageBuffer buffer(d.image);
  vx_status status = 0;
  Dict ro(buffer.data(), 1, &status);
  ASSERT_EQ(status, VX_OK);
  const EdctView *views = ro.record()->views;
  const uint32_t blocks = edct_CountSubDcts(ro.record());
  auto r = fault::run_alloc_failures({
      .operation = [&] { return edct_DctBuildIndex(ro.handle, 0); },
      .expected_status = 0x801E0086,
      .unchanged = [&] { return ro.record()->views == views && !image_has_index(ro.record()); },
  });
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.final_status, VX_OK);
  EXPECT_EQ(r.failed_attempts, blocks);  // one block per view
  EXPECT_TRUE(image_has_index(ro.record()));
  EXPECT_EQ(edct_CountSubDcts(ro.record()), blocks);
  Dict plain(buffer.data(), 1, &status);
  for (const std::u16string &key : d.keys) EXPECT_EQ(ro.lookup(key), plain.lookup(key));
}

}  // namespace
}  // namespace vx
