// The multimap: record layout byte for byte, duplicates newest first through
// the pending record, removal, the cursor, a seeded random run against
// std::multimap, and allocation failure leaving the multimap unchanged.
#include "core/containers/keymap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/containers/keymap_testing.h"
#include "core/services/services_internal.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

using testing::store_resource;
using testing::tree_shape;

// The fault driver compares vx_status values while the map returns its own small codes; as_status
// turns kKeyMapNoMemory into this value and every other result into 0, so a duplicate counts as
// success.
constexpr vx_status kNoMemoryStatus = 0x801E0086;

std::u16string utf16_digits(uint32_t n) {
  std::u16string digits;
  for (char c : std::to_string(n)) digits += static_cast<char16_t>(c);
  return digits;
}

// Copies by size, not up to a terminator, so the result stays valid when a later add moves the
// byte store.
std::string bytes_of(const KeyMapResult &r) {
  return std::string(reinterpret_cast<const char *>(r.data), r.size);
}

// Every key with its records, newest first, as the cursor delivers them.
using Listing = std::vector<std::pair<std::u16string, std::vector<std::string>>>;

// KeyMapCur_Current steps along a key's chain by itself, so KeyMapCur_NextKey is called only after
// the record whose more is 0. Calling it sooner would skip the older duplicates.
Listing list_by_cursor(KeyMap *map) {
  Listing listing;
  KeyMapCursor cursor;
  EXPECT_EQ(KeyMapCur_Open(&cursor, map), 0u);
  KeyMapResult r;
  while (KeyMapCur_Current(&r, &cursor) == kKeyMapOk) {
    // Keys arrive sorted, so equal ones are adjacent and comparing with the last entry is enough
    // to group them.
    if (listing.empty() || listing.back().first != r.key) listing.push_back({r.key, {}});
    listing.back().second.push_back(bytes_of(r));
    if (r.more == 0) KeyMapCur_NextKey(&cursor);
  }
  KeyMapCur_Release(&cursor);
  return listing;
}

// The same listing from std::multimap, which keeps equal keys oldest first.
Listing list_oracle(const std::multimap<std::u16string, std::string> &oracle) {
  Listing listing;
  for (auto it = oracle.begin(); it != oracle.end();) {
    auto range = oracle.equal_range(it->first);
    std::vector<std::string> records;
    // Inserting at the front reverses the oracle's order: "abc" then "defgh" becomes {"defgh",
    // "abc"}, as the cursor lists them.
    for (auto r = range.first; r != range.second; ++r) records.insert(records.begin(), r->second);
    listing.push_back({it->first, records});
    // Jumps past all records of this key, so each key gets one entry.
    it = range.second;
  }
  return listing;
}

// Every record of key through KeyMap_Get, following the pending record.
std::vector<std::string> get_all(KeyMap *map, const std::u16string &key) {
  std::vector<std::string> records;
  // A chain that an earlier lookup left half read would otherwise answer in place of key.
  map->pending = kKeyMapNoPending;
  KeyMapResult r;
  if (KeyMap_Get(map, key.c_str(), &r) != kKeyMapOk) return records;
  records.push_back(bytes_of(r));
  while (r.more == 1) {
    // While a record is pending the key argument is not looked up, so the empty string serves
    // here; the result still names the real key.
    EXPECT_EQ(KeyMap_Get(map, u"", &r), kKeyMapOk);
    EXPECT_EQ(r.key, key);
    records.push_back(bytes_of(r));
  }
  EXPECT_EQ(map->pending, kKeyMapNoPending);
  return records;
}

class KeyMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the map exists, so TearDown can check that KeyMap_Free gave back every block
    // the test took.
    blocks_ = heap_outstanding_blocks();
    ASSERT_EQ(KeyMap_Create(&map_, store_resource(), pool_step_, store_step_), kKeyMapOk);
  }
  void TearDown() override {
    EXPECT_EQ(KeyMap_Free(&map_), 0u);
    EXPECT_EQ(heap_outstanding_blocks(), blocks_);
  }
  uint32_t add(const std::u16string &key, const std::string &data) {
    return KeyMap_Add(&map_, key.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  }
  // Covers the bytes in use, including the filler and padding, but not the spare capacity.
  std::string store() const {
    return std::string(reinterpret_cast<const char *>(map_.bytes.storage), map_.bytes.count);
  }
  KeyMap map_;
  // SetUp reads both steps after the constructors have run, so a derived fixture can set its own
  // in its constructor.
  uint32_t pool_step_ = 10000;
  uint32_t store_step_ = 50000;
  int64_t blocks_ = 0;
};

TEST_F(KeyMapTest, FreshMapHoldsNothingUntilItsFirstRecord) {
  EXPECT_EQ(heap_outstanding_blocks(), blocks_);
  EXPECT_EQ(map_.pool, nullptr);
  EXPECT_EQ(map_.bytes.storage, nullptr);
  EXPECT_EQ(map_.bytes.count, 0u);
  EXPECT_EQ(map_.bytes.element_size, 1u);
  EXPECT_EQ(map_.pending, kKeyMapNoPending);
  KeyMapResult r;
  EXPECT_EQ(KeyMap_Get(&map_, u"K", &r), kKeyMapNotFound);
  EXPECT_EQ(KeyMap_Get(&map_, u"", &r), kKeyMapNotFound);
  // Starts at a value other than 0 to show that KeyMap_Remove writes the count even when it finds
  // nothing.
  uint32_t count = 7;
  EXPECT_EQ(KeyMap_Remove(&map_, u"K", &count), kKeyMapNotFound);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(keymap_removal_stack(&map_, u"K"), 0u);
  EXPECT_TRUE(list_by_cursor(&map_).empty());
  EXPECT_EQ(heap_outstanding_blocks(), blocks_);
  // The first record brings a small pool and byte store, and the filler byte.
  EXPECT_EQ(add(u"K", "abc"), kKeyMapOk);
  ASSERT_NE(map_.pool, nullptr);
  EXPECT_EQ(map_.pool->capacity, kKeyMapFirstNodes);
  EXPECT_EQ(map_.bytes.capacity, kKeyMapFirstBytes);
  EXPECT_EQ(map_.bytes.count, 15u);  // filler, pad, "K\0" at 2, length at 8, data at 12
  EXPECT_EQ(get_all(&map_, u"K"), std::vector<std::string>{"abc"});
}

// Steps of 10000 nodes and 50000 bytes: both double from their first size
// while that adds less than the step, and then grow by the step.
TEST_F(KeyMapTest, StoresDoubleUntilTheirStepThenGrowByIt) {
  std::vector<uint32_t> nodes, bytes;
  // The number of records equals the last expected pool capacity, 16384 + 10000 + 10000, so the
  // final add fills the pool without another growth.
  for (uint32_t i = 0; i < 36384; ++i) {
    const std::u16string key = u"k" + utf16_digits(i);
    ASSERT_EQ(add(key, "d"), kKeyMapOk);
    if (nodes.empty() || nodes.back() != map_.pool->capacity) nodes.push_back(map_.pool->capacity);
    if (bytes.empty() || bytes.back() != map_.bytes.capacity) bytes.push_back(map_.bytes.capacity);
  }
  // Doubling 8192 adds 8192, less than the step of 10000; doubling 16384 would add more than that,
  // so the next size is 26384.
  EXPECT_EQ(nodes, (std::vector<uint32_t>{16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                          26384, 36384}));
  ASSERT_GE(bytes.size(), 14u);
  // The records go on filling the byte store beyond these sizes. The first fourteen already show
  // the change: 32768 still doubles to 65536, then 50000 is added each time.
  bytes.resize(14);
  EXPECT_EQ(bytes, (std::vector<uint32_t>{64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                                          65536, 115536, 165536, 215536}));
  EXPECT_TRUE(tree_shape(map_.pool).ok);
}

TEST_F(KeyMapTest, RecordsArePackedWithLengthAndChainLink) {
  EXPECT_EQ(add(u"ab", "xyz"), kKeyMapOk);
  EXPECT_EQ(add(u"ab", "12345"), kKeyMapDuplicate);
  // filler | pad | "ab\0" at 2 | length 3 at 8 | data at 12 | pad at 15 |
  // "ab\0" at 16 | pad | length -5 at 24 | data at 28 | pad | link 2 at 36
  std::string expected(40, '\0');
  auto put16 = [&](size_t at, char16_t v) { std::memcpy(&expected[at], &v, 2); };
  auto put32 = [&](size_t at, int32_t v) { std::memcpy(&expected[at], &v, 4); };
  put16(2, u'a'), put16(4, u'b'), put32(8, 3), expected.replace(12, 3, "xyz");
  // The minus sign marks a record that has a link after its data. The link at 36 holds 2, the
  // offset where the older record's key starts.
  put16(16, u'a'), put16(18, u'b'), put32(24, -5), expected.replace(28, 5, "12345");
  put32(36, 2);
  std::string actual = store();
  ASSERT_EQ(actual.size(), expected.size());
  // Vec_AppendAligned skips padding without writing it, so these bytes hold whatever the heap left
  // there and are cleared on both sides before comparing.
  for (size_t at : {1u, 15u, 22u, 23u, 33u, 34u, 35u}) actual[at] = expected[at] = 0;  // padding
  actual[0] = expected[0];                                                             // filler
  EXPECT_EQ(actual, expected);
  // The tree keeps one node per key, and it now names the newest record at 16; the older one is
  // reached only through the link.
  EXPECT_EQ(pool_node(map_.pool, map_.pool->root)->item, 16u);
}

TEST_F(KeyMapTest, DuplicatesComeNewestFirstThenLookupStartsAgain) {
  EXPECT_EQ(add(u"K", "abc"), kKeyMapOk);
  EXPECT_EQ(add(u"K", "defgh"), kKeyMapDuplicate);
  KeyMapResult r;
  ASSERT_EQ(KeyMap_Get(&map_, u"K", &r), kKeyMapOk);
  EXPECT_EQ(bytes_of(r), "defgh");
  EXPECT_EQ(r.more, 1u);
  EXPECT_EQ(std::u16string(r.key), u"K");
  ASSERT_EQ(KeyMap_Get(&map_, u"unrelated", &r), kKeyMapOk);  // the pending record
  EXPECT_EQ(bytes_of(r), "abc");
  EXPECT_EQ(r.more, 0u);
  // Delivering the record with more 0 ended the chain, so this call looks the key up again and
  // begins with the newest.
  ASSERT_EQ(KeyMap_Get(&map_, u"K", &r), kKeyMapOk);
  EXPECT_EQ(bytes_of(r), "defgh");
}

TEST_F(KeyMapTest, RemoveCountsRecordsAndLeavesTheBytes) {
  add(u"K", "abc");
  add(u"K", "defgh");
  add(u"L", "1");
  uint32_t size = map_.bytes.count;
  uint32_t count = 99;
  EXPECT_EQ(KeyMap_Remove(&map_, u"K", &count), kKeyMapOk);
  EXPECT_EQ(count, 2u);
  KeyMapResult r;
  EXPECT_EQ(KeyMap_Get(&map_, u"K", &r), kKeyMapNotFound);
  // Removal takes the key out of the tree but does not shrink the byte store; the dead records
  // keep their space.
  EXPECT_EQ(map_.bytes.count, size);
  EXPECT_EQ(KeyMap_Remove(&map_, u"K", &count), kKeyMapNotFound);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(get_all(&map_, u"L"), std::vector<std::string>{"1"});
  EXPECT_EQ(add(u"K", "new"), kKeyMapOk);  // a fresh key again, no link to the dead records
  EXPECT_EQ(get_all(&map_, u"K"), std::vector<std::string>{"new"});
}

TEST_F(KeyMapTest, KeysSortByCodeUnits) {
  // Added out of order. The set includes the empty string as a real key, and "a" as a prefix of
  // "aa", which must sort before it.
  const std::u16string keys[] = {u"a", u"B", u"\u00E9", u"\U0001F600", u"\uFFFD", u"", u"aa"};
  for (const auto &k : keys) add(k, "v");
  Listing listing = list_by_cursor(&map_);
  std::vector<std::u16string> order;
  for (const auto &entry : listing) order.push_back(entry.first);
  // Code-unit order puts the surrogate pair (D83D) below U+FFFD.
  EXPECT_EQ(order, (std::vector<std::u16string>{u"", u"B", u"a", u"aa", u"\u00E9", u"\U0001F600",
                                                u"\uFFFD"}));
}

TEST_F(KeyMapTest, EmptyDataIsStoredWithSizeZeroAndKeepsItsChain) {
  // A null data pointer is accepted when the size is 0.
  EXPECT_EQ(KeyMap_Add(&map_, u"empty", nullptr, 0), kKeyMapOk);
  // A linked record stores its length negated, but 0 has no negative form, so the chain of empty
  // records needs a check of its own.
  EXPECT_EQ(add(u"empty", ""), kKeyMapDuplicate);
  KeyMapResult r;
  map_.pending = kKeyMapNoPending;
  ASSERT_EQ(KeyMap_Get(&map_, u"empty", &r), kKeyMapOk);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.more, 1u);
  ASSERT_EQ(KeyMap_Get(&map_, u"empty", &r), kKeyMapOk);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.more, 0u);
  // An empty newest record still links to the older ones.
  add(u"empty", "old");
  add(u"empty", "");
  EXPECT_EQ(get_all(&map_, u"empty"), (std::vector<std::string>{"", "old", "", ""}));
  uint32_t count = 0;
  EXPECT_EQ(KeyMap_Remove(&map_, u"empty", &count), kKeyMapOk);
  EXPECT_EQ(count, 4u);
}

TEST_F(KeyMapTest, CursorOverAnEmptyMapHasEnded) { EXPECT_TRUE(list_by_cursor(&map_).empty()); }

// Tiny steps make the pool and the byte store reallocate often, which brings out stale pointers
// and failures in the middle of growth.
class SmallStepKeyMap : public KeyMapTest {
 protected:
  SmallStepKeyMap() {
    pool_step_ = 2;
    store_step_ = 8;
  }
};

// Keys and data handed out by the store may be given back to it even when the
// store has to move to make room.
TEST_F(SmallStepKeyMap, ReaddsAKeyDeliveredFromItsOwnStore) {
  add(u"a-rather-long-key", "first data");
  KeyMapResult r;
  ASSERT_EQ(KeyMap_Get(&map_, u"a-rather-long-key", &r), kKeyMapOk);
  // Both pointers lead into the byte store that this call may reallocate, so the add must not read
  // them through the old address after a move.
  EXPECT_EQ(KeyMap_Add(&map_, r.key, r.data, r.size), kKeyMapDuplicate);
  EXPECT_EQ(get_all(&map_, u"a-rather-long-key"),
            (std::vector<std::string>{"first data", "first data"}));
}

TEST_F(SmallStepKeyMap, RandomRunMatchesStdMultimap) {
  // A fixed seed, used with plain remainders instead of library distributions, repeats the same
  // run everywhere, so a reported step can be reproduced.
  std::mt19937 random(5117);
  std::multimap<std::u16string, std::string> oracle;
  std::vector<std::u16string> keys;
  for (int i = 0; i < 120; ++i) {
    std::u16string key;
    // One to six letters out of four give many shared prefixes and some repeated keys; a repeated
    // key is merely picked more often.
    for (uint32_t n = 1 + random() % 6; n > 0; --n)
      key += static_cast<char16_t>(u'a' + random() % 4);
    if (i % 10 == 0) key += u'\u00FC';
    keys.push_back(key);
  }
  for (int step = 0; step < 3000; ++step) {
    const std::u16string &key = keys[random() % keys.size()];
    // Of ten values, 0 to 4 add, 5 to 7 look up and 8 and 9 remove, so the map grows while keys
    // still come and go.
    uint32_t action = random() % 10;
    if (action < 5) {
      std::string data(random() % 7, static_cast<char>('A' + step % 26));
      // The step number makes each non-empty record unique, so records in the wrong order cannot
      // compare equal. Step 27 with three letters gives "BBB27".
      data += std::to_string(step);
      if (random() % 6 == 0) data.clear();
      // Must be worked out before the oracle receives the record, or every add would look like a
      // duplicate.
      uint32_t expected = oracle.count(key) ? kKeyMapDuplicate : kKeyMapOk;
      ASSERT_EQ(add(key, data), expected);
      oracle.insert({key, data});
    } else if (action < 8) {
      auto range = oracle.equal_range(key);
      std::vector<std::string> expected;
      for (auto it = range.first; it != range.second; ++it)
        expected.insert(expected.begin(), it->second);
      ASSERT_EQ(get_all(&map_, key), expected);
    } else {
      uint32_t count = 0;
      size_t expected = oracle.erase(key);
      ASSERT_EQ(KeyMap_Remove(&map_, key.c_str(), &count), expected ? kKeyMapOk : kKeyMapNotFound);
      ASSERT_EQ(count, expected);
    }
    auto shape = tree_shape(map_.pool);
    ASSERT_TRUE(shape.ok) << "step " << step << ": " << shape.fault;
    // Comparing the whole contents after each step also catches damage to keys the step did not
    // touch.
    ASSERT_EQ(list_by_cursor(&map_), list_oracle(oracle)) << "step " << step;
  }
}

// ---- allocation failure ---------------------------------------------------

vx_status as_status(uint32_t result) { return result == kKeyMapNoMemory ? kNoMemoryStatus : 0; }

// What a caller can observe of a multimap: its records through the cursor
// and the bytes in use.
struct Snapshot {
  Listing listing;
  // Shows an add that advanced the byte count before it failed, which the listing alone would
  // miss.
  std::string bytes;
  bool operator==(const Snapshot &) const = default;
};

TEST_F(SmallStepKeyMap, FailedAddLeavesTheMapUnchanged) {
  // Small steps: both the byte store and the pool keep needing growth.
  for (const char16_t *k : {u"m", u"c", u"x"}) add(k, "seed");
  auto snapshot = [&] { return Snapshot{list_by_cursor(&map_), store()}; };
  for (const char16_t *key : {u"new-key", u"c"}) {  // a new key, then a duplicate
    // Repeated rounds meet the two stores at different fill levels. For "new-key" only the first
    // round inserts a tree node; the later ones add duplicates.
    for (int round = 0; round < 4; ++round) {
      Snapshot before = snapshot();
      auto result = fault::run_alloc_failures({
          .operation = [&] { return as_status(KeyMap_Add(&map_, key, "payload-data", 12)); },
          .expected_status = kNoMemoryStatus,
          .unchanged = [&] { return snapshot() == before; },
      });
      EXPECT_TRUE(result.ok);
      EXPECT_EQ(result.final_status, 0u);
    }
  }
  // One seed and one successful add in each of four rounds make 5; "new-key" had no seed and has
  // 4. A failed attempt that left a record behind would raise these counts.
  EXPECT_EQ(get_all(&map_, u"c").size(), 5u);
  EXPECT_EQ(get_all(&map_, u"new-key").size(), 4u);
  EXPECT_TRUE(tree_shape(map_.pool).ok);
}

TEST_F(SmallStepKeyMap, FailedRemoveLeavesTheMapUnchanged) {
  for (const char16_t *k : {u"m", u"c", u"x", u"a"}) add(k, "seed");
  add(u"c", "again");
  Snapshot before{list_by_cursor(&map_), store()};
  uint32_t count = 0;
  auto result = fault::run_alloc_failures({
      .operation = [&] { return as_status(KeyMap_Remove(&map_, u"c", &count)); },
      .expected_status = kNoMemoryStatus,
      .unchanged =
          [&] {
            // The count has to stay 0 through the failed attempts; only the successful removal
            // sets it to 2, for "seed" and "again".
            return count == 0 && Snapshot{list_by_cursor(&map_), store()} == before;
          },
  });
  EXPECT_TRUE(result.ok);
  // Removal allocates too, so it can run out of memory and its result must be checked.
  EXPECT_GE(result.failed_attempts, 1u);
  EXPECT_EQ(count, 2u);
  KeyMapResult r;
  EXPECT_EQ(KeyMap_Get(&map_, u"c", &r), kKeyMapNotFound);
}

TEST(KeyMapCreate, FirstRecordThatCannotAllocateLeavesTheMapEmpty) {
  // Made outside the fixture, so no TearDown frees it; the KeyMap_Free at the end does.
  KeyMap map;
  ASSERT_EQ(KeyMap_Create(&map, store_resource(), 4, 4), kKeyMapOk);
  auto result = fault::run_alloc_failures({
      .operation = [&] { return as_status(KeyMap_Add(&map, u"k", "v", 1)); },
      .expected_status = kNoMemoryStatus,
      .unchanged =
          [&] {
            // The byte store is allocated first, so when the pool then fails it has to be given
            // back for the map to look untouched.
            return map.pool == nullptr && map.bytes.storage == nullptr && map.bytes.count == 0 &&
                   list_by_cursor(&map).empty();
          },
  });
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.failed_attempts, 3u);  // byte store, pool header, its nodes
  EXPECT_EQ(get_all(&map, u"k"), std::vector<std::string>{"v"});
  KeyMap_Free(&map);
}

TEST_F(KeyMapTest, CursorThatCannotGetItsStackHasEnded) {
  // The cursor needs a non-empty tree here: without a pool it takes no heap, and there would be no
  // allocation to fail.
  add(u"k", "v");
  KeyMapCursor cursor;
  fault_fail_nth(1, false);
  EXPECT_EQ(KeyMapCur_Open(&cursor, &map_), 1u);
  fault_reset();
  KeyMapResult r;
  // TreeCur_First sets current to 0 before it reserves the stack, so a failed open leaves a cursor
  // that has ended, not one at a random node.
  EXPECT_EQ(KeyMapCur_Current(&r, &cursor), kKeyMapNotFound);
  KeyMapCur_Release(&cursor);
}

}  // namespace
}  // namespace vx
