// The recursive lock, the tick count and debugger output.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <thread>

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
