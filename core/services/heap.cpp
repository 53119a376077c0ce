// The process-wide heap behind heap_*: the standard allocator with the heap
// handle ignored, a count of live blocks for leak checks, and the switch that
// lets tests make a chosen allocation fail.
#include <pthread.h>
#include <vxcom/vxservices.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "core/services/codes.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// The switch costs one relaxed load per allocation while it is off.
std::atomic<bool> g_armed{false};
// Allocations still to pass before the one that fails (1 = the next).
std::atomic<uint64_t> g_countdown{0};
std::atomic<bool> g_persistent{false};
// Set once a persistent injection has fired: every allocation fails.
std::atomic<bool> g_failing_all{false};
std::atomic<bool> g_triggered{false};

// The count of live blocks is kept per thread, each on its own cache line,
// and summed only when a leak check asks: threads that allocate at once never
// write a shared line. A block freed on another thread than the one that
// allocated it leaves one count at +1 and the other at -1; only the sum is
// meaningful. A thread's count is folded into g_exited when the thread ends.
struct alignas(64) ThreadCount {
  std::atomic<int64_t> blocks{0};  // written by its thread only
  ThreadCount *next = nullptr;
  ThreadCount *prev = nullptr;
};

std::mutex g_counts_mutex;
ThreadCount *g_counts = nullptr;  // every thread that has allocated or freed
int64_t g_exited = 0;             // the counts of threads that have ended
pthread_key_t g_exit_key;
bool g_exit_key_made = false;  // under g_counts_mutex

thread_local ThreadCount *t_count = nullptr;
// The record this thread removed from the registry last, until its heap_Free.
thread_local const void *t_retiring = nullptr;

void thread_ended(void *entry) {
  auto *count = static_cast<ThreadCount *>(entry);
  {
    std::lock_guard<std::mutex> guard(g_counts_mutex);
    g_exited += count->blocks.load(std::memory_order_relaxed);
    (count->prev != nullptr ? count->prev->next : g_counts) = count->next;
    if (count->next != nullptr) count->next->prev = count->prev;
  }
  // A heap call from a later thread-exit handler registers the thread again.
  if (t_count == count) t_count = nullptr;
  std::free(count);
}

// The registration is the counter's own storage, not a caller's block, so it
// comes from the C allocator. Without memory for it the thread's changes go
// to g_exited under the lock: slower, never wrong.
ThreadCount *register_thread() {
  auto *count =
      static_cast<ThreadCount *>(std::aligned_alloc(alignof(ThreadCount), sizeof(ThreadCount)));
  std::lock_guard<std::mutex> guard(g_counts_mutex);
  if (!g_exit_key_made) g_exit_key_made = pthread_key_create(&g_exit_key, thread_ended) == 0;
  if (count == nullptr || !g_exit_key_made || pthread_setspecific(g_exit_key, count) != 0) {
    std::free(count);
    return nullptr;
  }
  new (count) ThreadCount;
  count->next = g_counts;
  if (g_counts != nullptr) g_counts->prev = count;
  g_counts = count;
  return count;
}

// A thread's first heap call, or every call of a thread that could not be
// registered.
__attribute__((noinline)) void count_blocks_unregistered(int64_t change) {
  ThreadCount *count = t_count = register_thread();
  if (count == nullptr) {
    std::lock_guard<std::mutex> guard(g_counts_mutex);
    g_exited += change;
    return;
  }
  count->blocks.store(change, std::memory_order_relaxed);
}

inline void count_blocks(int64_t change) {
  ThreadCount *count = t_count;
  if (count == nullptr) return count_blocks_unregistered(change);
  // Only this thread writes its count; a plain load and store suffice.
  count->blocks.store(count->blocks.load(std::memory_order_relaxed) + change,
                      std::memory_order_relaxed);
}

bool slow_should_fail() {
  if (g_failing_all.load(std::memory_order_acquire)) return true;
  uint64_t left = g_countdown.load(std::memory_order_acquire);
  // Several threads may allocate at once: exactly one of them takes the
  // count from 1 to 0 and fails.
  while (left > 0 &&
         !g_countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
  }
  if (left != 1) return false;
  g_triggered.store(true, std::memory_order_release);
  if (g_persistent.load(std::memory_order_acquire)) {
    g_failing_all.store(true, std::memory_order_release);
  } else {
    g_armed.store(false, std::memory_order_release);
  }
  return true;
}

inline bool injected_failure() {
  return g_armed.load(std::memory_order_relaxed) && slow_should_fail();
}

}  // namespace

void fault_fail_nth(uint64_t n, bool persistent) {
  g_armed.store(false, std::memory_order_release);
  g_failing_all.store(false, std::memory_order_release);
  g_triggered.store(false, std::memory_order_release);
  g_persistent.store(persistent, std::memory_order_release);
  g_countdown.store(n, std::memory_order_release);
  if (n != 0) g_armed.store(true, std::memory_order_release);
}

void fault_reset() { fault_fail_nth(0, false); }

bool fault_triggered() { return g_triggered.load(std::memory_order_acquire); }

void heap_expect_retiring(const void *record) { t_retiring = record; }

int64_t heap_outstanding_blocks() {
  std::lock_guard<std::mutex> guard(g_counts_mutex);
  int64_t total = g_exited;
  for (const ThreadCount *count = g_counts; count != nullptr; count = count->next)
    total += count->blocks.load(std::memory_order_relaxed);
  return total;
}

}  // namespace vx

using namespace vx;

extern "C" VX_API void *heap_Alloc(vx_heap, size_t size) {
  if (injected_failure()) return nullptr;
  void *block = std::malloc(size);
  if (block != nullptr) count_blocks(1);
  return block;
}

extern "C" VX_API void *heap_Calloc(vx_heap, size_t count, size_t size) {
  if (injected_failure()) return nullptr;
  void *block = std::calloc(count, size);
  if (block != nullptr) count_blocks(1);
  return block;
}

extern "C" VX_API void *heap_Realloc(vx_heap, void *block, size_t size) {
  if (injected_failure()) return nullptr;
  // A request for 0 bytes keeps a minimal block instead of freeing, so a null
  // result always means failure with the old block still valid.
  void *resized = std::realloc(block, size == 0 ? 1 : size);
  if (resized != nullptr && block == nullptr) count_blocks(1);
  return resized;
}

extern "C" VX_API void heap_Free(vx_heap, void *block) {
  if (block == nullptr) return;
  // A closed record's block waits in the registry's quarantine instead.
  if (block != t_retiring) {
    std::free(block);
  } else {
    t_retiring = nullptr;
    if (!live_record_retire(block)) std::free(block);
  }
  count_blocks(-1);
}

extern "C" VX_API vx_status heap_GetVersion(uint32_t *version) {
  if (version == nullptr) return kHeapNullPointer;
  *version = kVersionHeap;
  return VX_OK;
}
