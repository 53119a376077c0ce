// The process-wide heap behind heap_*: the standard allocator with the heap
// handle ignored, a count of live blocks for leak checks, and the switch that
// lets tests make a chosen allocation fail.
#include <vxcom/vxservices.h>

#include <atomic>
#include <cstdlib>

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

std::atomic<int64_t> g_outstanding{0};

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

int64_t heap_outstanding_blocks() { return g_outstanding.load(std::memory_order_acquire); }

}  // namespace vx

using namespace vx;

extern "C" VX_API void *heap_Alloc(vx_heap, size_t size) {
  if (injected_failure()) return nullptr;
  void *block = std::malloc(size);
  if (block != nullptr) g_outstanding.fetch_add(1, std::memory_order_relaxed);
  return block;
}

extern "C" VX_API void *heap_Calloc(vx_heap, size_t count, size_t size) {
  if (injected_failure()) return nullptr;
  void *block = std::calloc(count, size);
  if (block != nullptr) g_outstanding.fetch_add(1, std::memory_order_relaxed);
  return block;
}

extern "C" VX_API void *heap_Realloc(vx_heap, void *block, size_t size) {
  if (injected_failure()) return nullptr;
  // A request for 0 bytes keeps a minimal block instead of freeing, so a null
  // result always means failure with the old block still valid.
  void *resized = std::realloc(block, size == 0 ? 1 : size);
  if (resized != nullptr && block == nullptr) g_outstanding.fetch_add(1, std::memory_order_relaxed);
  return resized;
}

extern "C" VX_API void heap_Free(vx_heap, void *block) {
  if (block == nullptr) return;
  std::free(block);
  g_outstanding.fetch_sub(1, std::memory_order_relaxed);
}

extern "C" VX_API vx_status heap_GetVersion(uint32_t *version) {
  if (version == nullptr) return kHeapNullPointer;
  *version = kVersionHeap;
  return VX_OK;
}
