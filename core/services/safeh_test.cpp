// Pointer checks, safe-handle checks and the registry of live records.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vxcom/vxservices.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/services/lifetime/lifetime.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// One page of each protection, mapped away from the heap.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    none_ = map(PROT_NONE);
    read_only_ = map(PROT_READ);
    // A writable page followed by an unreadable one; edge_ is the boundary.
    pair_ = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pair_, MAP_FAILED);
    edge_ = static_cast<char *>(pair_) + page_;
    ASSERT_EQ(mprotect(edge_, page_, PROT_NONE), 0);
  }
  void TearDown() override {
    for (void *p : {none_, read_only_}) munmap(p, page_);
    munmap(pair_, 2 * page_);
  }
  void *map(int protection) {
    void *p = mmap(nullptr, page_, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    return p;
  }
  size_t page_ = 0;
  void *none_ = nullptr;
  void *read_only_ = nullptr;
  void *pair_ = nullptr;
  char *edge_ = nullptr;
};

TEST_F(Pages, PointerChecksGiveTheirCodes) {
  char buffer[16] = {};
  EXPECT_EQ(osspi_IsGoodReadPtr(nullptr, 0), 0x80060183u);
  EXPECT_EQ(osspi_IsGoodReadPtr(nullptr, 100), 0x80060183u);
  EXPECT_EQ(osspi_IsGoodWritePtr(nullptr, 4), 0x80060183u);
  EXPECT_EQ(osspi_IsGoodReadPtr(buffer, 0), 0u);
  EXPECT_EQ(osspi_IsGoodReadPtr(buffer, sizeof buffer), 0u);
  EXPECT_EQ(osspi_IsGoodWritePtr(buffer, sizeof buffer), 0u);
  EXPECT_EQ(osspi_IsGoodReadPtr(none_, 4), 0x80060104u);
  EXPECT_EQ(osspi_IsGoodWritePtr(none_, 4), 0x80060105u);
  EXPECT_EQ(osspi_IsGoodReadPtr(read_only_, 4), 0u);
  EXPECT_EQ(osspi_IsGoodWritePtr(read_only_, 4), 0x80060105u);
  // A range is good only as a whole.
  EXPECT_EQ(osspi_IsGoodReadPtr(edge_ - 2, 2), 0u);
  EXPECT_EQ(osspi_IsGoodWritePtr(edge_ - 2, 2), 0u);
  EXPECT_EQ(osspi_IsGoodReadPtr(edge_ - 2, 8), 0x80060104u);
  EXPECT_EQ(osspi_IsGoodWritePtr(edge_ - 2, 8), 0x80060105u);
}

TEST_F(Pages, StringCheckStopsAtTerminatorOrMaximum) {
  const vx_wchar text[] = u"abc";
  EXPECT_EQ(osspi_IsGoodStringPtr(nullptr, 10), 0x80060183u);
  EXPECT_EQ(osspi_IsGoodStringPtr(text, 100), 0u);
  EXPECT_EQ(osspi_IsGoodStringPtr(static_cast<vx_wchar *>(none_), 10), 0x80060106u);
  // Unterminated units up to an unreadable page: fine within the maximum,
  // refused beyond it; a terminator before the edge ends the check there.
  auto *units = reinterpret_cast<vx_wchar *>(edge_) - 4;
  for (int i = 0; i < 4; ++i) units[i] = u'x';
  EXPECT_EQ(osspi_IsGoodStringPtr(units, 4), 0u);
  EXPECT_EQ(osspi_IsGoodStringPtr(units, 5), 0x80060106u);
  units[3] = 0;
  EXPECT_EQ(osspi_IsGoodStringPtr(units, 100), 0u);
}

TEST_F(Pages, HandleCheckTestsTagThenAddressThenAccess) {
  char record[32] = {};
  struct Case {
    const char *what;
    vx_handle handle;
    uint32_t expected_tag;
    vx_status result;
  } cases[] = {
      {"good", {record, 7777}, 7777, 0},
      {"null handle", g_vxNullHandle, 7777, 0x80170189u},
      {"null address", {nullptr, 7777}, 7777, 0x80170189u},
      {"wrong tag", {record, 7778}, 7777, 0x80170189u},
      {"wrong tag on bad memory", {none_, 44892}, 7777, 0x80170189u},
      {"unreadable", {none_, 7777}, 7777, 0x80060104u},
      {"read-only", {read_only_, 7777}, 7777, 0x80060105u},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(safeh_HandleCheck(c.handle, c.expected_tag, sizeof record), c.result) << c.what;
  }
}

TEST_F(Pages, RegisteredRecordIsTrustedOnlyUnderItsTag) {
  // The registry is what lets the library's own records skip the probes; an
  // unreadable page registered as a record shows that no probe ran.
  live_record_add(none_, 44892);
  EXPECT_EQ(safeh_HandleCheck({none_, 44892}, 44892, 64), 0u);
  EXPECT_TRUE(live_record_is(none_, 44892));
  EXPECT_FALSE(live_record_is(none_, 44893));
  // Under another tag the same address pays for the probes.
  EXPECT_EQ(safeh_HandleCheck({none_, 44893}, 44893, 64), 0x80060104u);
  live_record_remove(none_);
  EXPECT_FALSE(live_record_is(none_, 44892));
  EXPECT_EQ(safeh_HandleCheck({none_, 44892}, 44892, 64), 0x80060104u);
}

TEST(SafeHandles, EqualOnlyWithSameAddressAndTag) {
  int a = 0, b = 0;
  EXPECT_EQ(safeh_HandlesEqual(g_vxNullHandle, g_vxNullHandle), 1);
  EXPECT_EQ(safeh_HandlesEqual({&a, 7777}, {&a, 7777}), 1);
  EXPECT_EQ(safeh_HandlesEqual({&a, 7777}, {&a, 44892}), 0);
  EXPECT_EQ(safeh_HandlesEqual({&a, 7777}, {&b, 7777}), 0);
  EXPECT_EQ(g_vxNullHandle.object, nullptr);
  EXPECT_EQ(g_vxNullHandle.tag, 0u);
}

// Many registrations and removals, against a plain set as oracle; enough to
// make the table grow several times and reuse removed slots.
TEST(LiveRecords, AgreeWithASetThroughGrowthAndRemoval) {
  std::vector<int> storage(5000);
  for (size_t i = 0; i < storage.size(); ++i) live_record_add(&storage[i], 1000 + i % 3);
  for (size_t i = 0; i < storage.size(); i += 2) live_record_remove(&storage[i]);
  for (size_t i = 0; i < storage.size(); i += 4) live_record_add(&storage[i], 7);
  for (size_t i = 0; i < storage.size(); ++i) {
    bool re_added = i % 4 == 0, removed = i % 2 == 0;
    uint32_t tag = re_added ? 7 : static_cast<uint32_t>(1000 + i % 3);
    bool live = re_added || !removed;
    ASSERT_EQ(live_record_is(&storage[i], tag), live) << i;
    ASSERT_FALSE(live_record_is(&storage[i], 999)) << i;
  }
  for (auto &x : storage) live_record_remove(&x);
  for (auto &x : storage) ASSERT_FALSE(live_record_is(&x, 7));
  EXPECT_FALSE(live_record_is(nullptr, 0));
}

// The guarantee behind refused stale handles: a record's block, removed and
// then retired, is not handed out again for the next kQuarantineOpens
// registrations, whatever is freed and allocated in between.
TEST(LiveRecords, ClosedRecordAddressIsNotReusedForTheQuarantinedOpens) {
  constexpr size_t kSize = 48;
  void *stale = heap_Alloc(0, kSize);
  ASSERT_TRUE(live_record_add(stale, 7777));
  int64_t blocks = heap_outstanding_blocks();
  live_record_remove(stale);
  live_record_retire(0, stale, kSize);
  EXPECT_EQ(heap_outstanding_blocks(), blocks - 1);  // counts as freed
  for (uint64_t n = 0; n < kQuarantineOpens; ++n) {
    void *record = heap_Alloc(0, kSize);
    void *other = heap_Alloc(0, kSize);  // not a record: freed at once
    ASSERT_NE(record, stale) << "open " << n;
    ASSERT_NE(other, stale) << "open " << n;
    ASSERT_TRUE(live_record_add(record, 7777));
    ASSERT_FALSE(live_record_is(stale, 7777));
    heap_Free(0, other);
    live_record_remove(record);
    heap_Free(0, record);
  }
  EXPECT_EQ(heap_outstanding_blocks(), blocks - 1);
}

TEST(LiveRecords, SurviveConcurrentUse) {
  constexpr int kThreads = 6, kRecords = 2000;
  std::vector<std::vector<int>> storage(kThreads, std::vector<int>(kRecords));
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &storage, &mismatches] {
      auto &mine = storage[t];
      for (int round = 0; round < 3; ++round) {
        for (auto &x : mine) live_record_add(&x, 100 + t);
        for (auto &x : mine) mismatches[t] += !live_record_is(&x, 100 + t);
        for (auto &x : mine) live_record_remove(&x);
        for (auto &x : mine) mismatches[t] += live_record_is(&x, 100 + t);
      }
    });
  }
  for (auto &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

// Checks run without the registry's lock: while one thread registers and
// removes thousands of records (the table grows and is rebuilt many times),
// checks on other threads must still find every record that stays live and
// none that was removed before they started.
TEST(LiveRecords, ChecksWithoutTheLockSeeStableRecordsThroughRebuilds) {
  constexpr int kCheckers = 4, kStable = 64, kChurn = 20000;
  std::vector<int> stable(kStable), gone(kStable), churn(kChurn);
  for (auto &x : stable) ASSERT_TRUE(live_record_add(&x, 56613));
  for (auto &x : gone) ASSERT_TRUE(live_record_add(&x, 56613));
  for (auto &x : gone) live_record_remove(&x);
  std::atomic<bool> done{false};
  std::vector<long> wrong(kCheckers, 0);
  std::vector<std::thread> checkers;
  for (int t = 0; t < kCheckers; ++t) {
    checkers.emplace_back([&, t] {
      do {
        for (int i = 0; i < kStable; ++i) {
          wrong[t] += !live_record_is(&stable[i], 56613);
          wrong[t] += live_record_is(&stable[i], 44892);
          wrong[t] += live_record_is(&gone[i], 56613);
        }
      } while (!done.load());
    });
  }
  for (int round = 0; round < 3; ++round) {
    for (auto &x : churn) live_record_add(&x, 44893);
    for (auto &x : churn) live_record_remove(&x);
  }
  done.store(true);
  for (auto &t : checkers) t.join();
  for (int t = 0; t < kCheckers; ++t) EXPECT_EQ(wrong[t], 0) << t;
  for (auto &x : stable) live_record_remove(&x);
}

}  // namespace
}  // namespace vx
