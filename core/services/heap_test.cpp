// The heap, its fault-injection switch and the allocation-failure driver;
// the version queries of the foundation families.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <vxcom/vxservices.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/services/services_internal.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

// Checks the heap through its count of live blocks and through forced failures, then turns to the
// allocation driver itself and to the version queries. The failure tests arm a process-wide
// switch, either directly or through the driver, which reruns an operation under failing
// allocations. That switch outlives a test, so the fixture turns it off after each one; otherwise
// a persistent failure would reach the next test's allocations. Two tests hand the driver faulty
// operations on purpose and capture the test failures it raises.
class HeapFaults : public ::testing::Test {
 protected:
  void TearDown() override { fault_reset(); }
};

TEST(Heap, AllocatesResizesAndCountsLiveBlocks) {
  int64_t start = heap_outstanding_blocks();
  auto *a = static_cast<unsigned char *>(heap_Alloc(0, 16));
  auto *z = static_cast<unsigned char *>(heap_Calloc(7, 4, 8));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(heap_outstanding_blocks(), start + 2);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(z[i], 0) << i;
  std::memset(a, 0x5A, 16);
  a = static_cast<unsigned char *>(heap_Realloc(0, a, 4096));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], 0x5A) << i;
  void *fresh = heap_Realloc(0, nullptr, 8);  // reallocating null allocates
  ASSERT_NE(fresh, nullptr);
  // Three blocks are live: a, z and fresh. Resizing a did not count, because only a reallocation
  // from null adds a block.
  EXPECT_EQ(heap_outstanding_blocks(), start + 3);
  heap_Free(0, fresh);
  heap_Free(0, a);
  heap_Free(0, z);
  heap_Free(0, nullptr);  // does nothing
  EXPECT_EQ(heap_outstanding_blocks(), start);
}

// The count is kept per thread: blocks allocated on threads that have ended,
// or freed on another thread than their own, still add up.
TEST(Heap, CountAddsUpAcrossThreadsThatAllocateFreeAndEnd) {
  int64_t start = heap_outstanding_blocks();
  constexpr int kThreads = 6, kBlocks = 100;
  std::vector<std::vector<void *>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &kept] {
      for (int i = 0; i < 2 * kBlocks; ++i) kept[t].push_back(heap_Alloc(0, 16));
      // Frees half of them here, leaves the rest to another thread.
      for (int i = 0; i < kBlocks; ++i) {
        heap_Free(0, kept[t].back());
        kept[t].pop_back();
      }
    });
  }
  for (auto &t : threads) t.join();
  // Each of the 6 threads allocates 200 blocks and frees 100, so 600 remain. The counts of the
  // ended threads must still be in the sum.
  EXPECT_EQ(heap_outstanding_blocks(), start + kThreads * kBlocks);
  std::thread freer([&kept] {
    for (auto &blocks : kept) {
      for (void *b : blocks) heap_Free(0, b);
    }
  });
  freer.join();
  EXPECT_EQ(heap_outstanding_blocks(), start);
}

TEST(Heap, ReallocToZeroKeepsABlock) {
  int64_t start = heap_outstanding_blocks();
  void *a = heap_Alloc(0, 8);
  // The heap turns the request for 0 bytes into one for 1 byte, so the block lives on and still
  // has to be freed.
  void *b = heap_Realloc(0, a, 0);
  ASSERT_NE(b, nullptr);  // null would mean failure, with a still valid
  EXPECT_EQ(heap_outstanding_blocks(), start + 1);
  heap_Free(0, b);
  EXPECT_EQ(heap_outstanding_blocks(), start);
}

TEST_F(HeapFaults, FailsTheNthAllocationOnce) {
  // The countdown goes from 3 to 2 at the Alloc and to 1 at the Calloc; the Realloc takes it to 0
  // and fails. That also disarms the switch, so d is allocated normally.
  fault_fail_nth(3, false);
  void *a = heap_Alloc(0, 1);
  void *b = heap_Calloc(0, 1, 1);
  EXPECT_FALSE(fault_triggered());
  void *c = heap_Realloc(0, nullptr, 1);
  EXPECT_TRUE(fault_triggered());
  void *d = heap_Alloc(0, 1);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  for (void *p : {a, b, d}) heap_Free(0, p);
}

TEST_F(HeapFaults, PersistentFailureLastsUntilReset) {
  fault_fail_nth(2, true);
  void *a = heap_Alloc(0, 1);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(heap_Alloc(0, 1), nullptr);
  EXPECT_EQ(heap_Calloc(0, 1, 1), nullptr);
  // An injected failure returns before the real reallocation is reached, so a is neither moved nor
  // freed and can be resized after the reset.
  EXPECT_EQ(heap_Realloc(0, a, 64), nullptr);  // a stays valid
  fault_reset();
  EXPECT_FALSE(fault_triggered());
  void *b = heap_Realloc(0, a, 64);
  EXPECT_NE(b, nullptr);
  heap_Free(0, b);
}

TEST_F(HeapFaults, ExactlyOneOfManyThreadsMeetsTheFailure) {
  // The threads make 8 * 200 = 1600 allocations, so the 500th falls while they compete for the
  // countdown. Only the thread that takes it from 1 to 0 may see null; a second null would mean
  // that two threads took the same step.
  fault_fail_nth(500, false);
  std::vector<std::thread> threads;
  // One slot per thread, so the threads count their nulls without sharing a variable; the sum is
  // taken after the joins.
  std::vector<int> nulls(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &nulls] {
      for (int i = 0; i < 200; ++i) {
        void *p = heap_Alloc(0, 8);
        if (p == nullptr) ++nulls[t];
        heap_Free(0, p);
      }
    });
  }
  for (auto &t : threads) t.join();
  int total = 0;
  for (int n : nulls) total += n;
  EXPECT_EQ(total, 1);
  EXPECT_TRUE(fault_triggered());
}

// An operation that, unlike the library's, leaks its first block when the
// second allocation fails: the driver must notice.
TEST_F(HeapFaults, DriverReportsALeak) {
  void *last_first = nullptr;
  auto leaky = [&]() -> vx_status {
    void *a = heap_Alloc(0, 4);
    if (a == nullptr) return 0x80010286u;
    last_first = a;
    void *b = heap_Alloc(0, 4);
    if (b == nullptr) return 0x80010286u;  // leaks a
    heap_Free(0, b);
    heap_Free(0, a);
    return 0;
  };
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    auto r = fault::run_alloc_failures({.operation = leaky, .expected_status = 0x80010286u});
    EXPECT_FALSE(r.ok);
    // The first attempt fails at a and leaks nothing; the second fails at b with a still
    // allocated, which is the leak to be reported.
    EXPECT_EQ(r.failed_attempts, 2u);
  }
  // The reporter captures every failure raised on this thread in the block above, including those
  // of its own EXPECT lines, so an extra entry here can also come from them.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::strstr(failures.GetTestPartResult(0).message(), "leaked 1"), nullptr);
  heap_Free(0, last_first);
}

TEST_F(HeapFaults, DriverReportsAWrongStatusAndAChangedObject) {
  int state = 0;
  auto sloppy = [&]() -> vx_status {
    void *a = heap_Alloc(0, 4);
    if (a == nullptr) {
      state = 1;           // changes the object on failure
      return 0x80010186u;  // and reports another family's word
    }
    heap_Free(0, a);
    return 0;
  };
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    auto r = fault::run_alloc_failures({.operation = sloppy,
                                        .expected_status = 0x80010286u,
                                        .unchanged = [&] { return state == 0; }});
    EXPECT_FALSE(r.ok);
  }
  // One failed attempt breaks two rules, and the driver reports both: the status first, then the
  // changed object.
  ASSERT_EQ(failures.size(), 2);
  EXPECT_NE(std::strstr(failures.GetTestPartResult(0).message(), "instead of 0x80010286"), nullptr);
  EXPECT_NE(std::strstr(failures.GetTestPartResult(1).message(), "changed the object"), nullptr);
}

TEST_F(HeapFaults, DriverRunsUntilTheOperationSucceeds) {
  std::vector<void *> owned;
  int calls = 0;
  auto three_blocks = [&]() -> vx_status {
    ++calls;
    void *p[3] = {};
    // The array starts out null, so the cleanup can free all three entries wherever the failure
    // fell. If the second allocation fails, p[0] is freed and the two nulls are ignored.
    for (auto &slot : p) {
      slot = heap_Alloc(0, 8);
      if (slot == nullptr) {
        for (void *q : p) heap_Free(0, q);
        return 0x80010286u;
      }
    }
    // Ownership passes to the outer vector only on success, which is why an empty vector shows
    // that a failed attempt changed nothing.
    owned.assign(p, p + 3);
    return 0;
  };
  auto r = fault::run_alloc_failures({.operation = three_blocks,
                                      .expected_status = 0x80010286u,
                                      .unchanged = [&] { return owned.empty(); }});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.failed_attempts, 3u);
  EXPECT_EQ(r.final_status, 0u);
  // Attempts 1 to 3 fail at the first, second and third block; the fourth gets all three.
  EXPECT_EQ(calls, 4);
  for (void *q : owned) heap_Free(0, q);
}

struct VersionCase {
  const char *name;
  vx_status (*query)(uint32_t *);
  uint32_t version;
  // Differs by family, so a query that returned another family's null-pointer word would be
  // caught.
  vx_status null_result;
};

TEST(Versions, WriteTheirWordOrRefuseANullOut) {
  const VersionCase cases[] = {
      {"critsec", critsec_GetVersion, 0x01000003u, 0x80140183u},
      {"heap", heap_GetVersion, 0x01000002u, 0x800B0183u},
      {"osspi", osspi_SpiGetVersion, 0x01010002u, 0x80060183u},
      {"srvspi", srvspi_SpiGetVersion, 0x01010000u, 0x80010204u},
  };
  for (const auto &c : cases) {
    // Starts at 0, which is no family's version, so a query that reports success without writing
    // fails the comparison. A version such as 1.1 build 2 reads 0x01010002: major in the top byte,
    // minor in the next, build in the low half.
    uint32_t v = 0;
    EXPECT_EQ(c.query(&v), 0u) << c.name;
    EXPECT_EQ(v, c.version) << c.name;
    EXPECT_EQ(c.query(nullptr), c.null_result) << c.name;
  }
}

}  // namespace
}  // namespace vx
