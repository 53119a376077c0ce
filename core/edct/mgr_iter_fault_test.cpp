// Heap exhaustion in managers and iterators, driven allocation by
// allocation: the allocation status, counts and lists as they were, nothing
// leaked.
#include <gtest/gtest.h>

#include <string>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"
#include "core/edct/image_testing.h"
#include "core/edct/iter_testing.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

using testing::Dict;
using testing::Found;

fault::AllocFailureResult drive(std::function<vx_status()> op, std::function<bool()> unchanged) {
  fault::AllocFailureRun run;
  run.operation = std::move(op);
  run.expected_status = 0x801E0086;
  run.unchanged = std::move(unchanged);
  // The secure object's critical section fails with the services' word,
  // handed on unchanged.
  run.any_module = true;
  return fault::run_alloc_failures(run);
}

TEST(ManagerFaults, OpenAndRegisterFailCleanly) {
  vx_handle mgr = g_vxNullHandle;
  auto opened = drive([&] { return edct_DctMgrOpen(g_vxNullHandle, &mgr); },
                      [&] { return mgr.object == nullptr; });
  EXPECT_TRUE(opened.ok);
  EXPECT_GE(opened.failed_attempts, 2u);  // the record, the secure object's lock
  ASSERT_EQ(opened.final_status, VX_OK);

  Dict first, second;
  ASSERT_EQ(edct_DctMgrRegisterDct(mgr, first.handle, 0), VX_OK);
  auto listed = [&] {
    uint32_t n = 0;
    edct_DctMgrGetRegisteredDcts(mgr, nullptr, &n);
    return n;
  };
  auto registered = drive([&] { return edct_DctMgrRegisterDct(mgr, second.handle, 1); },
                          [&] { return listed() == 1 && second.record()->register_count == 0; });
  EXPECT_TRUE(registered.ok);
  EXPECT_EQ(registered.failed_attempts, 1u);  // the node
  EXPECT_EQ(second.record()->register_count, 1);
  EXPECT_EQ(edct_DctMgrClose(mgr), VX_OK);
}

class IteratorFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    static const unsigned char model[EDCT_MODEL_SIZE] = {9};
    // Attributes, several entries and a UTF-8 key: every part of an item
    // that Current can allocate.
    rw_.add(u"key", EDCT_CONTENT_USERWORDS, "older", "en", model, "engine");
    rw_.add(u"key", EDCT_CONTENT_USERWORDS, "newer", "en", model, "engine");
    rw_.add(u"other", EDCT_CONTENT_ORTHOGRAPHIC, "x");
    if (GetParam()) {
      image_ = std::make_unique<testing::ImageBuffer>(rw_.archive());
      vx_status status = 0;
      ro_ = std::make_unique<Dict>(image_->data(), 1, &status);
      ASSERT_EQ(status, VX_OK);
    }
  }
  Dict &dct() { return GetParam() ? *ro_ : rw_; }

  Dict rw_;
  std::unique_ptr<testing::ImageBuffer> image_;
  std::unique_ptr<Dict> ro_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, IteratorFaults, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ReadOnly" : "ReadWrite"; });

// The open-iterator count equals the number of open iterators whatever part
// of an open fails.
TEST_P(IteratorFaults, OpenFailsWithTheCountUnchanged) {
  vx_handle it = g_vxNullHandle;
  EdctDct *rec = dct().record();
  auto r = drive([&] { return edct_DctItOpen(g_vxNullHandle, dct().handle, &it); },
                 [&] { return it.object == nullptr && rec->open_iterators == 0; });
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.failed_attempts, 2u);
  ASSERT_EQ(r.final_status, VX_OK);
  EXPECT_EQ(rec->open_iterators, 1u);
  EXPECT_EQ(edct_DctItClose(it), VX_OK);
  EXPECT_EQ(rec->open_iterators, 0u);
}

TEST_P(IteratorFaults, CurrentFailsWithNothingHandedOutAndWorksAfterwards) {
  testing::Iter it(dct().handle);
  const vx_wchar *key = nullptr;
  const vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  EdctIt *rec = it.record();
  auto r = drive([&] { return edct_DctItCurrent(it.handle, &key, &entries, &count, nullptr); },
                 [&] {
                   return key == nullptr && entries == nullptr && count == 0 &&
                          rec->item_ready == 0 && rec->key == nullptr && rec->entries == nullptr;
                 });
  EXPECT_TRUE(r.ok);
  // The array, and read-only: the converted key. Neither the entries nor a
  // read-write key are copied.
  EXPECT_GE(r.failed_attempts, GetParam() ? 2u : 1u);
  ASSERT_EQ(r.final_status, VX_OK);
  EXPECT_EQ(std::u16string(key), u"key");
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(testing::data_of(entries[0]), "newer");
  EXPECT_EQ(testing::data_of(entries[1]), "older");
  EXPECT_EQ(std::string(entries[0].engine), "engine");
}

}  // namespace
}  // namespace vx
