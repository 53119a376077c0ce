// Critical sections: re-entrant for their owner, exclusive between threads.
#include <gtest/gtest.h>
#include <vxcom/vxservices.h>

#include <atomic>
#include <thread>

#include "core/services/services_internal.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

// Checks the critical-section calls between real threads and under a forced allocation failure.
// The first test enters one section twice on its own thread and shows that a second thread gets in
// only after the second leave. The other takes opening through refusal, failure and success, then
// checks that closing gives the heap block back.
TEST(CriticalSection, OwnerReentersAndOthersWaitUntilFullyLeft) {
  vx_critsec cs = nullptr;
  ASSERT_EQ(critsec_ObjOpen(0, 0, 0, &cs), 0u);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(critsec_Enter(cs), 0u);
  EXPECT_EQ(critsec_Enter(cs), 0u);  // the owner enters again at once
  std::atomic<bool> entered{false};
  std::thread other([&] {
    critsec_Enter(cs);
    entered = true;
    critsec_Leave(cs);
  });
  EXPECT_EQ(critsec_Leave(cs), 0u);
  // Still held once: the other thread cannot be inside yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  EXPECT_EQ(critsec_Leave(cs), 0u);
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(critsec_ObjClose(cs), 0u);
}

TEST(CriticalSection, OpenRefusesNullOutAndReportsAllocationFailure) {
  EXPECT_EQ(critsec_ObjOpen(0, 0, 0, nullptr), 0x80140183u);
  vx_critsec cs = nullptr;
  auto r = fault::run_alloc_failures({
      .operation = [&] { return critsec_ObjOpen(0, 0, 1, &cs); },
      .expected_status = 0x80140186u,
      .unchanged = [&] { return cs == nullptr; },
  });
  EXPECT_TRUE(r.ok);
  // Opening makes one heap allocation, so one attempt fails and the next succeeds, leaving cs open
  // for the close below.
  EXPECT_EQ(r.failed_attempts, 1u);
  ASSERT_EQ(r.final_status, 0u);
  int64_t before = heap_outstanding_blocks();
  EXPECT_EQ(critsec_ObjClose(cs), 0u);
  EXPECT_EQ(heap_outstanding_blocks(), before - 1);
}

}  // namespace
}  // namespace vx
