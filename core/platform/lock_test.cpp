// The recursive lock, the process barrier, the tick count and debugger output.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <thread>
#include <vector>

#include "core/platform/platform.h"

namespace vx::plat {
namespace {

int try_from_other_thread(RecursiveLock *lock) {
  int result = 0;
  std::thread other([&] {
    result = pthread_mutex_trylock(&lock->mutex);
    if (result == 0) pthread_mutex_unlock(&lock->mutex);
  });
  other.join();
  return result;
}

TEST(RecursiveLock, OwnerEntersTwiceAndMustLeaveTwice) {
  RecursiveLock lock;
  ASSERT_TRUE(lock_init(&lock));
  lock_enter(&lock);
  lock_enter(&lock);  // would deadlock on a plain mutex
  EXPECT_EQ(try_from_other_thread(&lock), EBUSY);
  lock_leave(&lock);
  EXPECT_EQ(try_from_other_thread(&lock), EBUSY);
  lock_leave(&lock);
  EXPECT_EQ(try_from_other_thread(&lock), 0);

  bool entered = false;
  std::thread other([&] {
    lock_enter(&lock);
    entered = true;
    lock_leave(&lock);
  });
  other.join();
  EXPECT_TRUE(entered);
  lock_destroy(&lock);
}

uint32_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// The kernel refuses the expedited barrier to a process that has not
// registered for it: the barrier works once the registration did.
TEST(ProcessBarrier, WorksOnlyAfterRegistering) {
  if (!process_barrier_register()) GTEST_SKIP() << "the kernel offers no private expedited barrier";
  EXPECT_TRUE(process_barrier());
  std::thread other([] { EXPECT_TRUE(process_barrier()); });  // from any thread
  other.join();
}

// The hook fails the n-th barrier from its arming, once or from then on,
// without asking the kernel (ENOMEM, which the kernel would not give an
// unregistered process); disarmed, the kernel answers again.
TEST(ProcessBarrier, FaultHookFailsTheNthCallOnceOrForGood) {
  const bool offered = process_barrier_register();
  struct Case {
    uint64_t n;
    bool persistent;
    std::vector<bool> fails;  // of the calls after arming
  };
  const Case cases[] = {
      {1, false, {true, false, false}},
      {2, false, {false, true, false}},
      {2, true, {false, true, true, true}},
  };
  for (const Case &c : cases) {
    barrier_fault_set(c.n, c.persistent);
    for (size_t i = 0; i < c.fails.size(); ++i) {
      EXPECT_EQ(barrier_fault_triggered(), i >= c.n) << c.n << " " << i;
      errno = 0;
      const bool worked = process_barrier();
      if (c.fails[i]) {
        EXPECT_FALSE(worked) << c.n << " " << i;
        EXPECT_EQ(errno, ENOMEM) << c.n << " " << i;
      } else if (offered) {
        EXPECT_TRUE(worked) << c.n << " " << i;
      } else {
        EXPECT_NE(errno, ENOMEM) << c.n << " " << i;  // the kernel's own refusal
      }
    }
    EXPECT_TRUE(barrier_fault_triggered());
    barrier_fault_reset();
    errno = 0;
    const bool worked = process_barrier();
    EXPECT_NE(errno, ENOMEM);
    EXPECT_EQ(worked, offered);
  }
}

TEST(TickCount, IsTheMonotonicClockInMilliseconds) {
  uint32_t before = monotonic_ms();
  uint32_t ticks = tick_count();
  uint32_t after = monotonic_ms();
  // Unsigned differences stay right across the 2^32 wrap.
  EXPECT_LE(ticks - before, after - before);
}

TEST(DebugOutput, WritesTextUnchangedToStandardError) {
  const char text[] = "trace line \xC3\xA9 %s\n\tend";
  ::testing::internal::CaptureStderr();
  debug_output(text);
  debug_output(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), text);
}

}  // namespace
}  // namespace vx::plat
