// The spare entry arrays of read-only lookups: an array given back serves
// the thread's next lookup without an allocation, and only arrays that can
// hold kSpareEntries records are kept, at most kSparesKept of them.
#include "core/edct/entry_spare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edct/image_testing.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

using testing::Dict;

constexpr vx_status kNoMemory = 0x801E0086;

// A read-only dictionary: "a" with one entry, "b" with three, "many" with
// one more than a spare holds. The thread starts without spares.
Dict &filled(Dict &rw) {
  rw.add(u"a", EDCT_CONTENT_USERWORDS, "a0");
  for (const char *data : {"b0", "b1", "b2"}) rw.add(u"b", EDCT_CONTENT_USERWORDS, data);
  for (uint32_t i = 0; i <= kSpareEntries; ++i)
    rw.add(u"many", EDCT_CONTENT_USERWORDS, "m" + std::to_string(i));
  spare_drop();
  return rw;
}

struct Fixture {
  ~Fixture() {
    fault_reset();
    spare_drop();
  }
  vx_status get(const char16_t *key, vx_edct_entry **entries, uint32_t *count) const {
    return edct_DctGetEntryData(ro.dct.handle, key, nullptr, entries, count);
  }
  vx_status release(vx_edct_entry *entries, uint32_t count) const {
    return edct_DctFreeEntryData(ro.dct.handle, entries, count);
  }
  // Whether key can be looked up while every allocation fails (its array
  // then comes from a spare), released again at once.
  vx_status get_without_allocating(const char16_t *key) const {
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    fault_fail_nth(1, true);
    vx_status status = get(key, &entries, &count);
    fault_reset();
    if (status == VX_OK) {
      EXPECT_EQ(release(entries, count), VX_OK);
    }
    return status;
  }
  Dict rw;
  testing::ReadOnly ro{filled(rw)};
};

TEST(SpareEntryArrays, ReleasedArrayServesTheNextLookupAndCountsAsFreed) {
  Fixture d;
  const int64_t before = heap_outstanding_blocks();
  vx_edct_entry *first = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(d.get(u"a", &first, &count), VX_OK);
  EXPECT_EQ(heap_outstanding_blocks(), before + 1);
  ASSERT_EQ(d.release(first, count), VX_OK);
  EXPECT_EQ(heap_outstanding_blocks(), before);  // kept, but not a leak

  // Every allocation failing: "b" still comes back, in the same block.
  vx_edct_entry *entries = nullptr;
  fault_fail_nth(1, true);
  ASSERT_EQ(d.get(u"b", &entries, &count), VX_OK);
  fault_reset();
  EXPECT_EQ(entries, first);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(testing::flatten(entries, count)[2].data, "b0");  // newest first
  EXPECT_EQ(heap_outstanding_blocks(), before + 1);
  EXPECT_EQ(d.release(entries, count), VX_OK);
}

// Arrays a spare cannot stand for go back to the heap: afterwards a lookup
// with every allocation failing finds no spare.
TEST(SpareEntryArrays, ArraysThatASpareCannotStandForAreFreed) {
  struct Case {
    const char *what;
    bool (*give_back)(const Fixture &);
  };
  const Case cases[] = {
      {"more records than a spare holds",
       [](const Fixture &d) {
         vx_edct_entry *entries = nullptr;
         uint32_t count = 0;
         if (d.get(u"many", &entries, &count) != VX_OK || count != kSpareEntries + 1) return false;
         return d.release(entries, count) == VX_OK;
       }},
      {"a block of one record given back with its count",
       [](const Fixture &d) {
         auto *block = static_cast<vx_edct_entry *>(heap_Alloc(0, sizeof(vx_edct_entry)));
         return block != nullptr && d.release(block, 1) == VX_OK;
       }},
  };
  for (const Case &c : cases) {
    Fixture d;
    const int64_t before = heap_outstanding_blocks();
    ASSERT_TRUE(c.give_back(d)) << c.what;
    EXPECT_EQ(heap_outstanding_blocks(), before) << c.what;
    EXPECT_EQ(d.get_without_allocating(u"b"), kNoMemory) << c.what;
  }
}

// Three arrays held at once and given back: two are kept, the third freed.
TEST(SpareEntryArrays, AThreadKeepsAtMostTwo) {
  Fixture d;
  std::vector<vx_edct_entry *> held(kSparesKept + 1);
  uint32_t count = 0;
  for (vx_edct_entry *&entries : held) ASSERT_EQ(d.get(u"a", &entries, &count), VX_OK);
  for (vx_edct_entry *entries : held) ASSERT_EQ(d.release(entries, count), VX_OK);
  fault_fail_nth(1, true);
  for (uint32_t i = 0; i <= kSparesKept; ++i) {
    vx_edct_entry *entries = nullptr;
    EXPECT_EQ(d.get(u"b", &entries, &count), i < kSparesKept ? VX_OK : kNoMemory) << i;
    held[i] = entries;
  }
  fault_reset();
  for (uint32_t i = 0; i < kSparesKept; ++i) EXPECT_EQ(d.release(held[i], 3), VX_OK);
}

}  // namespace
}  // namespace vx
