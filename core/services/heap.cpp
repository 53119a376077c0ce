// The process-wide heap behind heap_*: the standard allocator with the heap
// handle ignored, a count of live blocks for leak checks, and the switch that
// lets tests make a chosen allocation fail.
#include <malloc.h>
#include <vxcom/vxservices.h>

#include <atomic>
#include <cstdlib>

#include "core/platform/platform.h"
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

// The count of live blocks is kept per thread, each in a per-thread block
// of the platform on its own cache line, and summed only when a leak check
// asks: threads that allocate at once never write a shared line. A block
// freed on another thread than the one that allocated it leaves one count at
// +1 and the other at -1; only the sum is meaningful. A thread's count stays
// in its block when the thread ends and goes on with the block's next owner,
// so the sum over every block is the whole count.
struct alignas(plat::kCacheLine) ThreadCount : plat::ThreadBlock {
  std::atomic<int64_t> blocks{0};  // written by its owner only
};

constinit plat::ThreadBlocks<ThreadCount> g_counts;
// The changes of a thread that could get no block (out of memory): slower,
// never wrong.
std::atomic<int64_t> g_uncounted{0};

inline void count_blocks(int64_t change) {
  ThreadCount *count = g_counts.mine();
  if (count == nullptr) {
    g_uncounted.fetch_add(change, std::memory_order_relaxed);
    return;
  }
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

int64_t heap_outstanding_blocks() {
  int64_t total = g_uncounted.load(std::memory_order_relaxed);
  for (const ThreadCount *count = g_counts.first(); count != nullptr;
       count = plat::ThreadBlocks<ThreadCount>::next(count)) {
    total += count->blocks.load(std::memory_order_relaxed);
  }
  return total;
}

void heap_count_retired() { count_blocks(-1); }
void heap_count_reused() { count_blocks(1); }

size_t heap_block_capacity(vx_heap, void *block) { return malloc_usable_size(block); }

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
  std::free(block);
  count_blocks(-1);
}

extern "C" VX_API vx_status heap_GetVersion(uint32_t *version) {
  if (version == nullptr) return kHeapNullPointer;
  *version = kVersionHeap;
  return VX_OK;
}
