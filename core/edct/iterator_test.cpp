// Iterators over both kinds of dictionary: order of items, the new
// sub-dictionary flag, lazy items, Reset, the refusals while one is open,
// and an oracle walk against a std::map model, read-write and then read-only
// after archiving.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"
#include "core/edct/image_testing.h"
#include "core/edct/iter_testing.h"

namespace vx {
namespace {

using testing::Dict;
using testing::Found;
using testing::ImageBuffer;
using testing::Item;
using testing::Iter;
using testing::ReadOnly;
using testing::walk;

constexpr vx_status kEnded = 0x801E000D;
constexpr vx_status kIteratorOpen = 0x801E000E;

Found user(const std::string &data) {
  return {EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY, 0, "", "", "", data};
}
Found ortho(const std::string &data) {
  return {EDCT_CONTENT_ORTHOGRAPHIC, EDCT_REPR_BINARY, 0, "", "", "", data};
}

// The same walk of a read-write dictionary and of its archived read-only twin.
class BothKinds : public ::testing::TestWithParam<bool> {
 protected:
  // The dictionary to iterate: rw_ itself, or its read-only twin.
  vx_handle dct() {
    if (!GetParam()) return rw_.handle;
    if (ro_ == nullptr) ro_ = std::make_unique<ReadOnly>(rw_);
    return ro_->dct.handle;
  }
  Dict rw_;
  std::unique_ptr<ReadOnly> ro_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, BothKinds, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ReadOnly" : "ReadWrite"; });

TEST_P(BothKinds, EmptyDictionaryEndsAtOnceAndStaysEnded) {
  // A key added and removed again leaves an empty sub-dictionary (and an
  // image block without keys): it is skipped like no sub-dictionary at all.
  rw_.add(u"gone", EDCT_CONTENT_USERWORDS, "x");
  ASSERT_EQ(edct_DctRemoveEntry(rw_.handle, u"gone"), VX_OK);
  Iter it(dct());
  EXPECT_EQ(it.ended(), 1u);
  uint32_t count = 7;
  EXPECT_EQ(edct_DctItCurrent(it.handle, nullptr, nullptr, &count, nullptr), kEnded);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(edct_DctItIncrement(it.handle), kEnded);
  EXPECT_EQ(edct_DctItReset(it.handle), VX_OK);
  EXPECT_EQ(it.ended(), 1u);
}

TEST_P(BothKinds, KeysComeAscendingWithTheNewestEntryFirst) {
  rw_.add(u"b", EDCT_CONTENT_USERWORDS, "B");
  rw_.add(u"a", EDCT_CONTENT_USERWORDS, "X");
  rw_.add(u"c", EDCT_CONTENT_USERWORDS, "C");
  rw_.add(u"a", EDCT_CONTENT_USERWORDS, "Y");
  const std::vector<Item> expected = {
      {u"a", {user("Y"), user("X")}, 1}, {u"b", {user("B")}, 0}, {u"c", {user("C")}, 0}};
  EXPECT_EQ(walk(dct()), expected);
}

TEST_P(BothKinds, NewSubDictionaryFlagMarksTheFirstItemOfEach) {
  rw_.add(u"k1", EDCT_CONTENT_USERWORDS, "u1");
  rw_.add(u"k2", EDCT_CONTENT_USERWORDS, "u2");
  rw_.add(u"k1", EDCT_CONTENT_ORTHOGRAPHIC, "o1");
  rw_.add(u"k3", EDCT_CONTENT_ORTHOGRAPHIC, "o3");
  // A key in two sub-dictionaries is met once in each.
  const std::vector<Item> expected = {{u"k1", {user("u1")}, 1},
                                      {u"k2", {user("u2")}, 0},
                                      {u"k1", {ortho("o1")}, 1},
                                      {u"k3", {ortho("o3")}, 0}};
  EXPECT_EQ(walk(dct()), expected);

  // A second Current at a position reports 0, also on a first item.
  Iter it(dct());
  uint32_t fresh = 9;
  ASSERT_EQ(edct_DctItCurrent(it.handle, nullptr, nullptr, nullptr, &fresh), VX_OK);
  EXPECT_EQ(fresh, 1u);
  ASSERT_EQ(edct_DctItCurrent(it.handle, nullptr, nullptr, nullptr, &fresh), VX_OK);
  EXPECT_EQ(fresh, 0u);
}

TEST_P(BothKinds, ResetAfterTheEndBringsBackTheFirstItem) {
  rw_.add(u"a", EDCT_CONTENT_USERWORDS, "A");
  rw_.add(u"b", EDCT_CONTENT_ORTHOGRAPHIC, "B");
  Iter it(dct());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(edct_DctItIncrement(it.handle), VX_OK);
  EXPECT_EQ(it.ended(), 1u);
  ASSERT_EQ(edct_DctItReset(it.handle), VX_OK);
  EXPECT_EQ(it.ended(), 0u);
  Item item;
  ASSERT_TRUE(testing::current_item(it.handle, &item));
  EXPECT_EQ(item, (Item{u"a", {user("A")}, 1}));
}

// A Current that asks only for the count builds no key and no entries; a
// later Current at the same position that asks for them gets them (not a
// success with a null key), while the item is still built once: the same
// key and entries come back, and no new sub-dictionary is reported.
TEST_P(BothKinds, LaterCurrentBuildsWhatTheFirstDidNotAskFor) {
  rw_.add(u"word", EDCT_CONTENT_USERWORDS, "one");
  rw_.add(u"word", EDCT_CONTENT_USERWORDS, "two");
  Iter it(dct());
  uint32_t count = 0, fresh = 0;
  ASSERT_EQ(edct_DctItCurrent(it.handle, nullptr, nullptr, &count, &fresh), VX_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(fresh, 1u);

  const vx_wchar *key = nullptr;
  ASSERT_EQ(edct_DctItCurrent(it.handle, &key, nullptr, &count, &fresh), VX_OK);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(std::u16string(key), u"word");
  EXPECT_EQ(fresh, 0u);

  const vx_edct_entry *entries = nullptr;
  const vx_wchar *again = nullptr;
  ASSERT_EQ(edct_DctItCurrent(it.handle, &again, &entries, &count, nullptr), VX_OK);
  EXPECT_EQ(again, key);
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(testing::flatten(entries, count), (std::vector<Found>{user("two"), user("one")}));
  const vx_edct_entry *same = nullptr;
  ASSERT_EQ(edct_DctItCurrent(it.handle, nullptr, &same, nullptr, nullptr), VX_OK);
  EXPECT_EQ(same, entries);
}

TEST_P(BothKinds, DictionaryRefusesToCloseWhileAnIteratorIsOpen) {
  rw_.add(u"a", EDCT_CONTENT_USERWORDS, "A");
  vx_handle target = dct();
  vx_handle first, second;
  ASSERT_EQ(edct_DctItOpen(g_vxNullHandle, target, &first), VX_OK);
  ASSERT_EQ(edct_DctItOpen(g_vxNullHandle, target, &second), VX_OK);
  EXPECT_EQ(static_cast<EdctDct *>(target.object)->open_iterators, 2u);
  EXPECT_EQ(edct_DctClose(target), kIteratorOpen);
  ASSERT_EQ(edct_DctItClose(first), VX_OK);
  EXPECT_EQ(edct_DctClose(target), kIteratorOpen);
  ASSERT_EQ(edct_DctItClose(second), VX_OK);
  EXPECT_EQ(static_cast<EdctDct *>(target.object)->open_iterators, 0u);
  // A closed iterator's handle is refused, not read.
  EXPECT_EQ(edct_DctItIncrement(first), kEdctStaleHandle);
  EXPECT_EQ(edct_DctItClose(first), kEdctStaleHandle);
}

TEST(ReadWriteIterator, ChangesAreRefusedUntilEveryIteratorIsClosed) {
  Dict d;
  d.add(u"a", EDCT_CONTENT_USERWORDS, "A");
  vx_handle first, second;
  ASSERT_EQ(edct_DctItOpen(g_vxNullHandle, d.handle, &first), VX_OK);
  ASSERT_EQ(edct_DctItOpen(g_vxNullHandle, d.handle, &second), VX_OK);
  const vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, "B");
  for (vx_handle it : {first, second}) {
    EXPECT_EQ(edct_DctAddEntry(d.handle, u"b", &entry, 1), kIteratorOpen);
    EXPECT_EQ(edct_DctRemoveEntry(d.handle, u"a"), kIteratorOpen);
    ASSERT_EQ(edct_DctItClose(it), VX_OK);
  }
  EXPECT_EQ(edct_DctAddEntry(d.handle, u"b", &entry, 1), VX_OK);
  EXPECT_EQ(edct_DctRemoveEntry(d.handle, u"a"), VX_OK);
}

TEST(ReadOnlyIterator, Utf8KeysAreConvertedAndUtf16KeysPointIntoTheImage) {
  Dict rw;
  rw.add(u"plain", EDCT_CONTENT_USERWORDS, "p");            // shorter as UTF-8
  rw.add(u"\u4E2D\u6587", EDCT_CONTENT_ORTHOGRAPHIC, "c");  // shorter as UTF-16
  ReadOnly ro(rw);
  const unsigned char *begin = ro.image.data();
  const unsigned char *end = begin + ro.image.size;
  auto inside = [&](const vx_wchar *key) {
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    return p >= begin && p < end;
  };
  Iter it(ro.dct.handle);
  const vx_wchar *key = nullptr;
  ASSERT_EQ(edct_DctItCurrent(it.handle, &key, nullptr, nullptr, nullptr), VX_OK);
  EXPECT_EQ(std::u16string(key), u"plain");
  EXPECT_FALSE(inside(key));
  ASSERT_EQ(edct_DctItIncrement(it.handle), VX_OK);
  // Handed out in place even to a Current that asks only for the count.
  ASSERT_EQ(edct_DctItCurrent(it.handle, nullptr, nullptr, nullptr, nullptr), VX_OK);
  EXPECT_NE(it.record()->key, nullptr);
  ASSERT_EQ(edct_DctItCurrent(it.handle, &key, nullptr, nullptr, nullptr), VX_OK);
  EXPECT_EQ(std::u16string(key), u"\u4E2D\u6587");
  EXPECT_TRUE(inside(key));
}

// The oldest entry of a key with several entries, of 0 bytes, ends exactly
// at the next key's data: the read-only lookup returns it, and so must the
// walk.
TEST(ReadOnlyIterator, AgreesWithTheLookupOnAnEmptyOldestEntry) {
  Dict rw;
  rw.add(u"k", EDCT_CONTENT_USERWORDS, "");
  rw.add(u"k", EDCT_CONTENT_USERWORDS, "new");
  rw.add(u"l", EDCT_CONTENT_USERWORDS, "x");
  ReadOnly ro(rw);
  const std::vector<Found> entries = {user("new"), user("")};
  ASSERT_EQ(ro.dct.lookup(u"k"), entries);
  const std::vector<Item> expected = {{u"k", entries, 1}, {u"l", {user("x")}, 0}};
  EXPECT_EQ(walk(ro.dct.handle), expected);
  EXPECT_EQ(walk(rw.handle), expected);
}

TEST(Iterator, RefusesBadArguments) {
  Dict d;
  vx_handle it;
  EXPECT_EQ(edct_DctItOpen(g_vxNullHandle, d.handle, nullptr), 0x801E0083u);
  EXPECT_EQ(edct_DctItOpen(g_vxNullHandle, vx_handle{d.handle.object, VX_TAG_ITERATOR}, &it),
            0x80170189u);  // the wrong tag, from the handle check
  ASSERT_EQ(edct_DctItOpen(g_vxNullHandle, d.handle, &it), VX_OK);
  EXPECT_EQ(edct_DctItHasEnded(it, nullptr), 0x801E0083u);
  EXPECT_EQ(edct_DctItCurrent(d.handle, nullptr, nullptr, nullptr, nullptr), 0x80170189u);
  EXPECT_EQ(edct_DctItClose(it), VX_OK);
}

// ---- oracle walk ---------------------------------------------------------------

// Sub-dictionaries told apart by Content and Language; the odd ones hold keys
// of CJK letters, which an image stores as UTF-16, the even ones ASCII keys,
// stored as UTF-8.
struct SubKind {
  uint32_t content;
  const char *language;
};
constexpr SubKind kSubs[] = {{EDCT_CONTENT_USERWORDS, nullptr},
                             {EDCT_CONTENT_USERWORDS, "de"},
                             {EDCT_CONTENT_ORTHOGRAPHIC, nullptr},
                             {EDCT_CONTENT_BROAD_NARROWS, "fr"}};
constexpr int kSubCount = sizeof kSubs / sizeof kSubs[0];

std::u16string random_key(std::mt19937 &rng, int sub) {
  std::u16string key;
  const int length = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < length; ++i) {
    key.push_back(sub % 2 == 0 ? static_cast<char16_t>(u'a' + rng() % 4)
                               : static_cast<char16_t>(0x4E00 + rng() % 4));
  }
  return key;
}

TEST(IteratorOracle, WalkMatchesAMapModelReadWriteAndAfterArchiving) {
  std::mt19937 rng(20261223);
  Dict rw;
  // Per sub-dictionary: key -> data newest first; and the creation order.
  std::map<int, std::map<std::u16string, std::vector<std::string>>> model;
  std::vector<int> created;
  for (int step = 0; step < 3000; ++step) {
    const int sub = static_cast<int>(rng() % kSubCount);
    const std::u16string key = random_key(rng, sub);
    if (rng() % 5 == 0) {
      // Removal takes the key from every sub-dictionary.
      bool held = false;
      for (auto &[s, keys] : model) held |= keys.erase(key) > 0;
      ASSERT_EQ(edct_DctRemoveEntry(rw.handle, key.c_str()), held ? VX_OK : 0x801E0000u);
      continue;
    }
    const std::string data =
        std::string("d").append(std::to_string(step)) + std::string(rng() % 3, 'z');
    rw.add(key, kSubs[sub].content, data, kSubs[sub].language);
    if (model.find(sub) == model.end()) created.push_back(sub);
    auto &entries = model[sub][key];
    entries.insert(entries.begin(), data);
  }
  std::vector<Item> expected;
  for (int sub : created) {
    bool first = true;
    for (const auto &[key, datas] : model[sub]) {
      Item item{key, {}, first ? 1u : 0u};
      for (const std::string &data : datas) {
        item.entries.push_back({kSubs[sub].content, EDCT_REPR_BINARY, 0,
                                kSubs[sub].language ? kSubs[sub].language : "", "", "", data});
      }
      expected.push_back(item);
      first = false;
    }
  }
  ASSERT_GT(expected.size(), 100u);
  EXPECT_EQ(walk(rw.handle), expected);
  ReadOnly ro(rw);
  EXPECT_EQ(walk(ro.dct.handle), expected);
}

}  // namespace
}  // namespace vx
