// Heap exhaustion in the dictionary operations, driven allocation by
// allocation: 0x801E0086, the dictionary as it was, nothing leaked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

using testing::make_entry;
using Strings = std::vector<std::string>;

// Runs op failing each of its allocations in turn; every failure must give
// 0x801E0086 with unchanged() true and no block leaked.
fault::AllocFailureResult drive(std::function<vx_status()> op, std::function<bool()> unchanged) {
  fault::AllocFailureRun run;
  run.operation = std::move(op);
  run.expected_status = 0x801E0086;
  run.unchanged = std::move(unchanged);
  return fault::run_alloc_failures(run);
}

class FaultyHeap : public testing::RwDictionary {
 protected:
  // What a test compares before and after a failed attempt.
  struct Shape {
    uint32_t keys, entries, subdcts;
    Strings k;
    bool operator==(const Shape &) const = default;
  };
  Shape shape() {
    return {rec_->key_count, rec_->entry_count, edct_CountSubDcts(rec_), lookup(u"K")};
  }
  unsigned char model_[EDCT_MODEL_SIZE] = {1, 2, 3};
};

TEST_F(FaultyHeap, AddToANewSubDictionaryFailsCleanly) {
  ASSERT_EQ(add(u"K", make_entry(1, "old")), VX_OK);
  const Shape before = shape();
  const vx_edct_entry entry = make_entry(2, "new", "en", model_, "engine");
  auto r = drive([&] { return edct_DctAddEntry(dct_, u"K", &entry, 1); },
                 [&] { return shape() == before; });
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.failed_attempts, 5u);  // record, three attributes, the store
  EXPECT_EQ(r.final_status, VX_OK);
  EXPECT_EQ(lookup(u"K"), (Strings{"old", "new"}));
  EXPECT_EQ(rec_->key_count, 1u);
  EXPECT_EQ(rec_->entry_count, 2u);
}

TEST_F(FaultyHeap, AddThatMustGrowTheByteStoreFailsCleanly) {
  // Nearly fill the first byte-store step so that the next entry must grow it.
  const std::string big(kEdctByteStoreStep - 64, 'b');
  ASSERT_EQ(add(u"big", make_entry(1, big)), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(1, "old")), VX_OK);
  const Shape before = shape();
  const uint32_t sub_entries = rec_->subdcts->entry_count;
  const std::string more(100, 'm');
  const vx_edct_entry entry = make_entry(1, more);
  auto r = drive([&] { return edct_DctAddEntry(dct_, u"new", &entry, 1); },
                 [&] { return shape() == before && rec_->subdcts->entry_count == sub_entries; });
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.failed_attempts, 1u);
  EXPECT_EQ(rec_->key_count, 3u);
  EXPECT_EQ(calls_.back().reason, EDCT_NOTIFY_NEW_KEY);
}

TEST_F(FaultyHeap, LookupFailsWithNothingHandedOut) {
  ASSERT_EQ(add(u"K", make_entry(1, "a", "en", model_, "engine")), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(1, "b", "en", model_, "engine")), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(2, "c")), VX_OK);
  const Shape before = shape();
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  auto r = drive([&] { return edct_DctGetEntryData(dct_, u"K", nullptr, &entries, &count); },
                 [&] { return entries == nullptr && count == 0 && shape() == before; });
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.failed_attempts, 6u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(testing::data_of(entries[0]), "b");
  EXPECT_EQ(edct_DctFreeEntryData(dct_, entries, count), VX_OK);
}

TEST_F(FaultyHeap, RemoveFailsCleanly) {
  ASSERT_EQ(add(u"K", make_entry(1, "a")), VX_OK);
  ASSERT_EQ(add(u"L", make_entry(1, "b")), VX_OK);
  const Shape before = shape();
  calls_.clear();
  auto r = drive([&] { return edct_DctRemoveEntry(dct_, u"K"); },
                 [&] { return shape() == before && calls_.empty(); });
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.failed_attempts, 1u);  // the removal stack
  EXPECT_EQ(r.final_status, VX_OK);
  EXPECT_EQ(rec_->key_count, 1u);
}

TEST_F(FaultyHeap, InfoCopiesFailCleanly) {
  vx_edct_info in{u"name", u"description", u"charset", 0, 0, 0};
  ASSERT_EQ(edct_DctSetInfo(dct_, &in), VX_OK);
  vx_edct_info out{};
  auto texts_are = [&](const char16_t *name, const char16_t *description) {
    return std::u16string(rec_->name) == name && std::u16string(rec_->description) == description;
  };
  auto got = drive([&] { return edct_DctGetInfo(dct_, &out); },
                   [&] {
                     return out.name == nullptr && out.description == nullptr &&
                            out.character_set == nullptr;
                   });
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.failed_attempts, 3u);
  EXPECT_EQ(edct_DctFreeInfo(dct_, &out), VX_OK);

  // A failing set keeps the old texts rather than losing them.
  vx_edct_info next{u"other", u"text", nullptr, 0, 0, 0};
  auto set = drive([&] { return edct_DctSetInfo(dct_, &next); },
                   [&] { return texts_are(u"name", u"description"); });
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.failed_attempts, 2u);
  EXPECT_TRUE(texts_are(u"other", u"text"));
  EXPECT_EQ(rec_->charset, nullptr);
}

}  // namespace
}  // namespace vx
