// A dictionary that collects its adds against one that takes each add at
// once: the same adds must give the same image byte for byte, and every call
// made on it afterwards the same answer.
#include "core/edct/collect.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/edct/image_testing.h"
#include "core/edct/iter_testing.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

using testing::Bytes;
using testing::Found;

// One add: the key, the index of its attributes in kAttributes, the data.
struct Add {
  std::u16string key;
  int attributes;
  std::string data;
};

const unsigned char kModel[EDCT_MODEL_SIZE] = {7, 1, 2, 3};

struct Attributes {
  uint32_t content, representation, pos;
  const char *language;
  const unsigned char *model;
  const char *engine;
};
// Orthographic wide strings are byte-swapped with the image; the rest not.
const Attributes kAttributes[] = {
    {EDCT_CONTENT_ORTHOGRAPHIC, EDCT_REPR_SZ_STRING, EDCT_ANY, "en-US", nullptr, nullptr},
    {EDCT_CONTENT_ORTHOGRAPHIC, EDCT_REPR_WSZ_STRING, EDCT_ANY, "de", nullptr, "e"},
    {EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY, 3, nullptr, kModel, nullptr},
    {EDCT_CONTENT_BROAD_NARROWS, EDCT_REPR_SZZ_STRING, 0, "fr", kModel, "x"},
};

vx_edct_entry entry_of(const Add &a) {
  const Attributes &t = kAttributes[a.attributes];
  return vx_edct_entry{
      t.content, t.representation, t.pos,         t.language,
      t.model,   t.engine,         a.data.data(), static_cast<uint32_t>(a.data.size())};
}

// Keys of every shape the log and the writer tell apart: ASCII and not,
// units at the UTF-8 length limits, surrogate pairs and lone surrogates,
// keys that share more than the 12 bytes a ref holds and keys that end
// inside them.
std::u16string random_key(std::mt19937 &rng, bool wide) {
  static const char16_t kUnits[] = {u'a',   u'b',   u'z',   u'A',   0x7F,   0x80,
                                    0xE9,   0x7FF,  0x800,  0x4E00, 0x4E8C, 0xFFFF,
                                    0xD83D, 0xDE00, 0xDC00, u'_',   u'1'};
  static const std::u16string kLong = u"sharedprefixbeyondtwelve";
  std::u16string key;
  if (rng() % 4 == 0) key = kLong.substr(0, 8 + rng() % 16);
  const size_t length = 1 + rng() % 6;
  for (size_t i = 0; i < length; ++i) {
    if (wide) {
      key += static_cast<char16_t>(0x4E00 + rng() % 64);
    } else if (rng() % 5 == 0 && i + 1 < length) {
      key += u"\U0001F600";  // a pair
      ++i;
    } else {
      key += kUnits[rng() % std::size(kUnits)];
    }
  }
  return key;
}

// Adds with repeated keys (in one sub-dictionary and across several),
// identical entries, empty data and sub-dictionaries whose keys are mostly
// CJK, so that both key encodings are written.
std::vector<Add> random_adds(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<Add> adds;
  std::vector<std::u16string> keys;
  for (size_t i = 0; i < count; ++i) {
    Add a;
    a.attributes = static_cast<int>(rng() % std::size(kAttributes));
    if (!adds.empty() && rng() % 6 == 0) {
      a = adds[rng() % adds.size()];  // an identical entry again
    } else {
      if (!keys.empty() && rng() % 3 == 0) {
        a.key = keys[rng() % keys.size()];
      } else {
        a.key = random_key(rng, a.attributes == 1);
        keys.push_back(a.key);
      }
      const size_t size = rng() % 5 == 0 ? 0 : 1 + rng() % 40;
      for (size_t j = 0; j < size; ++j) a.data += static_cast<char>('a' + rng() % 26);
    }
    adds.push_back(a);
  }
  return adds;
}

// A dictionary that collects its adds, closed at the end of the test.
struct Collecting : testing::Dict {
  Collecting() : Dict(Dict::Collecting{}) {}
};

void add_all(vx_handle dct, const std::vector<Add> &adds, size_t from = 0, size_t to = SIZE_MAX) {
  for (size_t i = from; i < adds.size() && i < to; ++i) {
    vx_edct_entry e = entry_of(adds[i]);
    ASSERT_EQ(edct_DctAddEntry(dct, adds[i].key.c_str(), &e, 1), VX_OK);
  }
}

void set_texts(vx_handle dct) {
  vx_edct_info info{u"Name", u"Description \u00E9", nullptr, 0, 0, 0};
  ASSERT_EQ(edct_DctSetInfo(dct, &info), VX_OK);
}

std::pair<uint32_t, uint32_t> counts(vx_handle dct) {
  vx_edct_info info{};
  EXPECT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  std::pair<uint32_t, uint32_t> out{info.key_count, info.entry_count};
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);
  return out;
}

std::vector<Found> lookup(vx_handle dct, const std::u16string &key) {
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  vx_status s = edct_DctGetEntryData(dct, key.c_str(), nullptr, &entries, &count);
  EXPECT_TRUE(s == VX_OK || s == kEdctNotFound) << std::hex << s;
  std::vector<Found> out = testing::flatten(entries, count);
  EXPECT_EQ(edct_DctFreeEntryData(dct, entries, count), VX_OK);
  return out;
}

// Everything a caller can see of a dictionary: counts, every key's lookup,
// a walk, and the image in each byte order and header mode.
void expect_same(const testing::Dict &expected, const testing::Dict &actual,
                 const std::vector<Add> &adds) {
  EXPECT_EQ(counts(actual.handle), counts(expected.handle));
  for (const Add &a : adds) EXPECT_EQ(lookup(actual.handle, a.key), lookup(expected.handle, a.key));
  EXPECT_EQ(testing::walk(actual.handle), testing::walk(expected.handle));
  for (uint32_t swap : {0u, 1u}) {
    for (uint32_t mode : {0u, 1u})
      EXPECT_EQ(actual.archive(swap, mode), expected.archive(swap, mode));
  }
}

TEST(CollectingDictionary, ArchivesTheImageOfTheSameAdds) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<Add> adds = random_adds(seed, 1 + seed * 7);
    testing::Dict tree;
    Collecting log;
    add_all(tree.handle, adds);
    add_all(log.handle, adds);
    set_texts(tree.handle);
    set_texts(log.handle);
    for (uint32_t swap : {0u, 1u}) {
      for (uint32_t mode : {0u, 1u}) {
        EXPECT_EQ(log.archive(swap, mode), tree.archive(swap, mode));
      }
    }
    EXPECT_TRUE(edct_Collecting(log.record()));  // archived from the log
    EXPECT_EQ(counts(log.handle), counts(tree.handle));
  }
}

TEST(CollectingDictionary, WritesBothKeyEncodings) {
  // ASCII keys are shorter in UTF-8, CJK keys in UTF-16.
  testing::Dict tree;
  Collecting log;
  const std::vector<Add> adds = {{u"ab", 0, "x"}, {u"c", 0, "y"}, {u"\u4E00\u4E8C", 1, "z"}};
  add_all(tree.handle, adds);
  add_all(log.handle, adds);
  const Bytes image = log.archive(0, 0);
  EXPECT_EQ(image, tree.archive(0, 0));
  // Top record, three empty texts and padding (32 bytes), the block table;
  // then each block's key encoding is its second word.
  const uint32_t first = 32 + 8 + testing::word_at(image, 32);
  const uint32_t second = 32 + 8 + testing::word_at(image, 36);
  EXPECT_EQ(testing::word_at(image, first + 4), kKeyUtf8);
  EXPECT_EQ(testing::word_at(image, second + 4), kKeyUtf16Le);
}

// The first call after the adds that is not an archive, and what it does
// to a dictionary.
struct FirstCall {
  const char *name;
  void (*call)(vx_handle dct, const std::vector<Add> &adds);
};
const FirstCall kFirstCalls[] = {
    {"lookup", [](vx_handle d, const std::vector<Add> &a) { lookup(d, a[0].key); }},
    {"remove",
     [](vx_handle d, const std::vector<Add> &a) {
       EXPECT_EQ(edct_DctRemoveEntry(d, a[0].key.c_str()), VX_OK);
     }},
    {"walk", [](vx_handle d, const std::vector<Add> &) { testing::walk(d); }},
    {"info", [](vx_handle d, const std::vector<Add> &) { counts(d); }},
    {"manager lookup",
     [](vx_handle d, const std::vector<Add> &a) {
       vx_handle mgr{};
       ASSERT_EQ(edct_DctMgrOpen(g_vxNullHandle, &mgr), VX_OK);
       ASSERT_EQ(edct_DctMgrRegisterDct(mgr, d, 1), VX_OK);
       vx_edct_entry *entries = nullptr;
       uint32_t count = 0;
       vx_handle who{};
       EXPECT_EQ(edct_DctMgrGetEntryData(mgr, a[0].key.c_str(), nullptr, &entries, &count, &who),
                 VX_OK);
       EXPECT_EQ(edct_DctFreeEntryData(who, entries, count), VX_OK);
       EXPECT_EQ(edct_DctMgrClose(mgr), VX_OK);
     }},
};

TEST(CollectingDictionary, AnswersEveryCallAsTheTreeDoes) {
  const std::vector<Add> adds = random_adds(99, 300);
  for (const FirstCall &first : kFirstCalls) {
    SCOPED_TRACE(first.name);
    testing::Dict tree;
    Collecting log;
    // Half the adds, the call, the other half: adds after a replay go
    // straight into the multimaps.
    add_all(tree.handle, adds, 0, 150);
    add_all(log.handle, adds, 0, 150);
    first.call(tree.handle, adds);
    first.call(log.handle, adds);
    add_all(tree.handle, adds, 150);
    add_all(log.handle, adds, 150);
    expect_same(tree, log, adds);
  }
}

TEST(CollectingDictionary, CountsWhileAddingAndArchivesAfterwards) {
  // Counts asked between adds sort the log so far; the next sort merges.
  const std::vector<Add> adds = random_adds(5, 400);
  testing::Dict tree;
  Collecting log;
  for (size_t at = 0; at < adds.size(); at += 97) {
    add_all(tree.handle, adds, at, at + 97);
    add_all(log.handle, adds, at, at + 97);
    EXPECT_EQ(counts(log.handle), counts(tree.handle));
  }
  EXPECT_TRUE(edct_Collecting(log.record()));
  EXPECT_EQ(log.archive(0, 0), tree.archive(0, 0));
}

TEST(CollectingDictionary, FailedAddLeavesTheLogAsItWas) {
  const std::vector<Add> adds = random_adds(8, 60);
  Collecting log;
  add_all(log.handle, adds, 0, 59);
  const uint32_t entries = log.record()->entry_count;
  const uint32_t subdcts = edct_CountSubDcts(log.record());
  // A key in a new sub-dictionary, so that its creation fails too.
  const std::string data(70000, 'd');
  vx_edct_entry e{
      EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY, 9, nullptr, nullptr, "new", data.data(), 70000};
  auto r = fault::run_alloc_failures({
      .operation = [&] { return edct_DctAddEntry(log.handle, u"fresh key", &e, 1); },
      .expected_status = kEdctNoMemory,
      .unchanged =
          [&] {
            return log.record()->entry_count == entries &&
                   edct_CountSubDcts(log.record()) == subdcts;
          },
  });
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.failed_attempts, 1u);
  // What went in is what a tree takes from the same adds.
  testing::Dict tree;
  add_all(tree.handle, adds, 0, 59);
  ASSERT_EQ(edct_DctAddEntry(tree.handle, u"fresh key", &e, 1), VX_OK);
  EXPECT_EQ(log.archive(1, 1), tree.archive(1, 1));
}

TEST(CollectingDictionary, ReplayThatFailsGoesOnWithTheNextCall) {
  const std::vector<Add> adds = random_adds(13, 120);
  testing::Dict tree;
  add_all(tree.handle, adds);
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    Collecting log;
    add_all(log.handle, adds);
    fault_fail_nth(n, false);
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_status s = edct_DctGetEntryData(log.handle, adds[0].key.c_str(), nullptr, &entries, &count);
    const bool hit = fault_triggered();
    fault_reset();
    if (s == VX_OK) {
      EXPECT_EQ(edct_DctFreeEntryData(log.handle, entries, count), VX_OK);
      if (!hit) break;
    } else {
      EXPECT_EQ(s, kEdctNoMemory);
      EXPECT_EQ(entries, nullptr);
    }
    expect_same(tree, log, adds);
    ASSERT_LT(n, 10000u);
  }
}

TEST(CollectingDictionary, ReadersOnSeveralThreadsSeeEveryEntry) {
  const std::vector<Add> adds = random_adds(21, 500);
  testing::Dict tree;
  Collecting log;
  add_all(tree.handle, adds);
  add_all(log.handle, adds);
  std::vector<std::vector<std::vector<Found>>> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (const Add &a : adds) seen[t].push_back(lookup(log.handle, a.key));
    });
  }
  for (std::thread &t : threads) t.join();
  for (const auto &answers : seen) {
    ASSERT_EQ(answers.size(), adds.size());
    for (size_t i = 0; i < adds.size(); ++i)
      EXPECT_EQ(answers[i], lookup(tree.handle, adds[i].key));
  }
}

// Heap allocations of one call from the state prepare() sets up: the n-th
// fails for n = 1, 2, ... until the call gets by without reaching it.
uint64_t allocations(const std::function<void()> &prepare, const std::function<vx_status()> &call) {
  for (uint64_t n = 1; n < 1000; ++n) {
    prepare();
    fault_fail_nth(n, false);
    vx_status status = call();
    const bool hit = fault_triggered();
    fault_reset();
    if (!hit) {
      EXPECT_EQ(status, VX_OK);
      return n - 1;
    }
    EXPECT_EQ(status, kEdctNoMemory);
  }
  ADD_FAILURE() << "the call allocates without end";
  return 0;
}

TEST(ArchiveWalk, EachCallWalksTheKeysOnce) {
  // Every walk over a multimap opens a cursor, which allocates its stack
  // once for trees this small.
  testing::Dict d;
  const std::vector<Add> adds = random_adds(3, 50);
  add_all(d.handle, adds);
  const uint32_t blocks = edct_CountSubDcts(d.record());
  ASSERT_GE(blocks, 3u);
  auto forget = [&] {
    for (EdctSubDct *sub = d.record()->subdcts; sub != nullptr; sub = sub->next) {
      sub->totals_valid = 0;
    }
  };
  uint32_t size = 0;
  auto query = [&] { return edct_DctArchive(d.handle, nullptr, &size, 0, 0); };
  EXPECT_EQ(allocations(forget, query), blocks);
  Bytes image(size);
  uint32_t written = 0;
  auto write = [&] {
    written = size;
    return edct_DctArchive(d.handle, image.data(), &written, 0, 0);
  };
  EXPECT_EQ(allocations([&] { forget(), query(); }, write), blocks);
  // Without a size query before it the writing call counts first.
  EXPECT_EQ(allocations(forget, write), 2 * blocks);
  // A change of one sub-dictionary's entries makes its totals unknown only.
  vx_edct_entry e = entry_of(adds[0]);
  ASSERT_EQ(edct_DctAddEntry(d.handle, u"another", &e, 1), VX_OK);
  EXPECT_EQ(allocations([] {}, query), 1u);
  testing::Dict fresh;
  add_all(fresh.handle, adds);
  ASSERT_EQ(edct_DctAddEntry(fresh.handle, u"another", &e, 1), VX_OK);
  EXPECT_EQ(d.archive(0, 0), fresh.archive(0, 0));
}

}  // namespace
}  // namespace vx
