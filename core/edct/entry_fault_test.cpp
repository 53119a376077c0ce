// Heap exhaustion in the dictionary operations, driven allocation by
// allocation: 0x801E0086, the dictionary as it was, nothing leaked. Every
// test runs twice: failing only the N-th allocation, and failing the N-th and
// every later one (what a heap that has run dry does).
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

class FaultyHeap : public testing::RwDictionary, public ::testing::WithParamInterface<bool> {
 protected:
  // Runs op failing each of its allocations in turn (from then on, too, in
  // the persistent mode); every failure must give 0x801E0086 with
  // unchanged() true and no block leaked. With any_module, the allocation
  // problem of a lower family handed on unchanged is accepted too.
  fault::AllocFailureResult drive(std::function<vx_status()> op, std::function<bool()> unchanged,
                                  bool any_module = false) {
    fault::AllocFailureRun run;
    run.operation = std::move(op);
    run.expected_status = 0x801E0086;
    run.unchanged = std::move(unchanged);
    run.any_module = any_module;
    run.persistent = GetParam();
    return fault::run_alloc_failures(run);
  }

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

TEST_P(FaultyHeap, AddToANewSubDictionaryFailsCleanly) {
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

TEST_P(FaultyHeap, AddThatMustGrowTheByteStoreFailsCleanly) {
  // A large entry grows the byte store to little more than it needs, so
  // that the next entry must grow it again.
  const std::string big(kEdctByteStoreStep - 64, 'b');
  ASSERT_EQ(add(u"K", make_entry(1, "old")), VX_OK);
  ASSERT_EQ(add(u"big", make_entry(1, big)), VX_OK);
  const Shape before = shape();
  const uint32_t sub_entries = rec_->subdcts->entry_count;
  const std::string more(100, 'm');
  const Vec &bytes = rec_->subdcts->store.bytes;
  ASSERT_LT(bytes.capacity - bytes.count, more.size());
  const vx_edct_entry entry = make_entry(1, more);
  auto r = drive([&] { return edct_DctAddEntry(dct_, u"new", &entry, 1); },
                 [&] { return shape() == before && rec_->subdcts->entry_count == sub_entries; });
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.failed_attempts, 1u);
  EXPECT_EQ(rec_->key_count, 3u);
  EXPECT_EQ(calls_.back().reason, EDCT_NOTIFY_NEW_KEY);
}

TEST_P(FaultyHeap, LookupFailsWithNothingHandedOut) {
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

TEST_P(FaultyHeap, RemoveFailsCleanly) {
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

TEST_P(FaultyHeap, InfoCopiesFailCleanly) {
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

TEST_P(FaultyHeap, RemoveOverSeveralSubDictionariesIsAllOrNothing) {
  // K in three sub-dictionaries whose trees differ in height, and a key of
  // its own in each, so that every sub-dictionary's removal has work to do.
  for (uint32_t content = 0; content < 3; ++content) {
    // Appended rather than prepended: g++ 12 at -O3 reports a false overlap
    // (-Wrestrict) for a literal prepended to a temporary string.
    ASSERT_EQ(add(u"K", make_entry(content, std::string("k").append(std::to_string(content)))),
              VX_OK);
    for (uint32_t i = 0; i < 4 * content; ++i) {
      const std::u16string key = u"other" + std::u16string(1, char16_t(u'a' + i));
      ASSERT_EQ(add(key, make_entry(content, "o")), VX_OK);
    }
  }
  ASSERT_EQ(edct_CountSubDcts(rec_), 3u);
  const Shape before = shape();
  std::vector<uint32_t> sub_counts;
  for (const EdctSubDct *sub = rec_->subdcts; sub != nullptr; sub = sub->next) {
    sub_counts.push_back(sub->key_count);
  }
  auto subs_unchanged = [&] {
    size_t i = 0;
    for (const EdctSubDct *sub = rec_->subdcts; sub != nullptr; sub = sub->next, ++i) {
      if (sub->key_count != sub_counts[i]) return false;
    }
    return true;
  };
  calls_.clear();
  auto r = drive([&] { return edct_DctRemoveEntry(dct_, u"K"); },
                 [&] { return shape() == before && subs_unchanged() && calls_.empty(); });
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.failed_attempts, 1u);
  EXPECT_EQ(r.final_status, VX_OK);
  EXPECT_TRUE(lookup(u"K").empty());
  EXPECT_EQ(rec_->key_count, before.keys - 1);
  EXPECT_EQ(rec_->entry_count, before.entries - 3);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].reason, EDCT_NOTIFY_REMOVED);
}

TEST_P(FaultyHeap, ArchiveAndReopenFailCleanly) {
  vx_edct_info info{u"name", u"description", u"charset", 0, 0, 0};
  ASSERT_EQ(edct_DctSetInfo(dct_, &info), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(1, "a", "en", model_, "engine")), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(1, "b", "en", model_, "engine")), VX_OK);
  ASSERT_EQ(add(u"K", make_entry(2, "c")), VX_OK);
  ASSERT_EQ(add(u"\u00e9t\u00e9", make_entry(2, "d")), VX_OK);  // a key kept as UTF-8
  const Shape before = shape();

  uint32_t size = 0;
  auto query = drive([&] { return edct_DctArchive(dct_, nullptr, &size, 0, 0); },
                     [&] { return size == 0 && shape() == before; });
  EXPECT_TRUE(query.ok);
  ASSERT_EQ(query.final_status, VX_OK);
  std::vector<uint32_t> image(size / 4 + 1);  // 4-aligned
  uint32_t written = size;
  auto write = drive([&] { return edct_DctArchive(dct_, image.data(), &written, 0, 0); },
                     [&] { return written == size && shape() == before; });
  EXPECT_TRUE(write.ok);
  ASSERT_EQ(write.final_status, VX_OK);
  ASSERT_EQ(written, size);

  // Opening the image again, read-write (a full copy) and read-only (views
  // over it): a failed open keeps no dictionary and leaves the image as it
  // is. The secure object's own allocation problem (0x80010186) comes back
  // unchanged.
  const std::vector<uint32_t> pristine = image;
  for (uint32_t read_only : {0u, 1u}) {
    vx_handle copy = g_vxNullHandle;
    auto open = drive(
        [&] {
          return edct_DctOpen(g_vxNullHandle, image.data(), read_only, nullptr, nullptr, &copy);
        },
        [&] { return copy.object == nullptr && image == pristine; }, true);
    EXPECT_TRUE(open.ok) << read_only;
    EXPECT_GE(open.failed_attempts, 1u);
    ASSERT_EQ(open.final_status, VX_OK);
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(edct_DctGetEntryData(copy, u"K", nullptr, &entries, &count), VX_OK);
    Strings got;
    for (uint32_t i = 0; i < count; ++i) got.push_back(testing::data_of(entries[i]));
    // A read-write copy adds a key's stored entries newest first, so it
    // returns them oldest first; the views read them as stored.
    EXPECT_EQ(got, read_only ? before.k : (Strings{"a", "b", "c"})) << read_only;
    EXPECT_EQ(edct_DctFreeEntryData(copy, entries, count), VX_OK);
    EXPECT_EQ(edct_DctClose(copy), VX_OK);
  }
}

TEST_P(FaultyHeap, SubDictionariesBeyondTheWalkedOnesFailCleanly) {
  // The walked sub-dictionaries, then one more: the first that the tables
  // find, whose add creates both tables.
  std::vector<std::string> languages;
  for (uint32_t i = 0; i <= kEdctWalkedSubDcts; ++i) languages.push_back("l" + std::to_string(i));
  for (uint32_t i = 0; i < kEdctWalkedSubDcts; ++i) {
    ASSERT_EQ(add(u"K", make_entry(1, "w", languages[i].c_str())), VX_OK);
  }
  const vx_edct_entry indexed = make_entry(1, "i", languages.back().c_str());
  Shape before = shape();
  auto first = drive([&] { return edct_DctAddEntry(dct_, u"K", &indexed, 1); },
                     [&] { return shape() == before; });
  EXPECT_TRUE(first.ok);
  EXPECT_GE(first.failed_attempts, 6u);  // record, Language, two tables, the store
  EXPECT_EQ(calls_.back().reason, EDCT_NOTIFY_ADDED);

  // Twelve keys fill the key table's first 16 slots as far as they go: the
  // next key must grow it.
  for (int i = 0; i < 11; ++i) ASSERT_EQ(add(u"L" + std::u16string(1, u'a' + i), indexed), VX_OK);
  before = shape();
  auto grown = drive([&] { return edct_DctAddEntry(dct_, u"M", &indexed, 1); },
                     [&] { return shape() == before; });
  EXPECT_TRUE(grown.ok);
  EXPECT_GE(grown.failed_attempts, 1u);
  EXPECT_EQ(calls_.back().reason, EDCT_NOTIFY_NEW_KEY);
  ASSERT_EQ(add(u"M", indexed), VX_OK);
  EXPECT_EQ(calls_.back().reason, EDCT_NOTIFY_ADDED);

  // Loading the image read-write enters the loaded sub-dictionaries and
  // their keys into the copy's tables.
  uint32_t size = 0;
  ASSERT_EQ(edct_DctArchive(dct_, nullptr, &size, 0, 0), VX_OK);
  std::vector<uint32_t> image(size / 4 + 1);
  ASSERT_EQ(edct_DctArchive(dct_, image.data(), &size, 0, 0), VX_OK);
  vx_handle copy = g_vxNullHandle;
  auto open =
      drive([&] { return edct_DctOpen(g_vxNullHandle, image.data(), 0, nullptr, nullptr, &copy); },
            [&] { return copy.object == nullptr; }, true);
  EXPECT_TRUE(open.ok);
  ASSERT_EQ(open.final_status, VX_OK);
  auto *loaded = static_cast<EdctDct *>(copy.object);
  EXPECT_EQ(edct_KeyPresent_RWDCT(loaded, u"M"), VX_OK);
  EXPECT_EQ(edct_FindSubDct_RWDCT(loaded, &indexed), loaded->index.last);
  EXPECT_EQ(edct_DctClose(copy), VX_OK);
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultyHeap, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &mode) {
                           return mode.param ? "FromTheNthOn" : "OnlyTheNth";
                         });

}  // namespace
}  // namespace vx
