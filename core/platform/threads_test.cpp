// Per-thread blocks: one per live thread, given back when the thread ends and
// taken again, with what it holds, by a later thread; every block ever made
// stays on its list.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/platform/platform.h"

namespace vx::plat {
namespace {

struct alignas(kCacheLine) Counter : ThreadBlock {
  std::atomic<int64_t> value{0};
};

size_t blocks_on(const ThreadBlocks<Counter> &list) {
  size_t n = 0;
  for (const Counter *b = list.first(); b != nullptr; b = ThreadBlocks<Counter>::next(b)) ++n;
  return n;
}

TEST(ThreadBlocks, OnePerLiveThreadAndReusedAfterTheThreadEnds) {
  static ThreadBlocks<Counter> list;
  Counter *main_block = list.mine();
  ASSERT_NE(main_block, nullptr);
  EXPECT_EQ(list.mine(), main_block);  // the same block on every call
  EXPECT_EQ(reinterpret_cast<uintptr_t>(main_block) % kCacheLine, 0u);

  // Live at once: each thread its own block.
  constexpr int kThreads = 4;
  std::vector<Counter *> taken(kThreads);
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      taken[t] = list.mine();
      taken[t]->value.store(t + 1);
      ++arrived;
      while (arrived.load() < kThreads) std::this_thread::yield();
    });
  }
  for (auto &t : threads) t.join();
  std::set<Counter *> distinct(taken.begin(), taken.end());
  distinct.insert(main_block);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
  EXPECT_EQ(blocks_on(list), static_cast<size_t>(kThreads + 1));

  // Threads that come later take the blocks given back, values and all.
  int64_t sum = 0;
  for (int t = 0; t < kThreads; ++t) {
    std::thread later([&] {
      Counter *block = list.mine();
      EXPECT_TRUE(std::set<Counter *>(taken.begin(), taken.end()).count(block) == 1);
      sum += block->value.load();
    });
    later.join();
  }
  EXPECT_GE(sum, 1);
  EXPECT_EQ(blocks_on(list), static_cast<size_t>(kThreads + 1));
}

}  // namespace
}  // namespace vx::plat
