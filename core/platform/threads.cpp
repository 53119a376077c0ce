// Per-thread blocks and the other thread services above the platform layer
// use: yielding, cache-line memory (see platform.h).
//
// A thread's blocks of every list hang together through owned_next, and the
// first of them is the value of one thread key: the key's exit hook gives
// them all back. A block taken from within that hook (a heap call of a later
// thread-exit handler) sets the key again, so the hook runs once more.
#include <pthread.h>
#include <sched.h>

#include <cstdlib>

#include "core/platform/platform.h"

namespace vx::plat {
namespace {

pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
bool g_key_made = false;  // written once, under g_key_once

void give_back(void *first) {
  for (auto *block = static_cast<ThreadBlock *>(first); block != nullptr;) {
    ThreadBlock *next = block->owned_next;
    if (*block->owner == block) *block->owner = nullptr;
    block->owned_next = nullptr;
    block->owner = nullptr;
    block->taken.store(0, std::memory_order_release);
    block = next;
  }
}

void make_key() { g_key_made = pthread_key_create(&g_key, give_back) == 0; }

}  // namespace

void thread_yield() { sched_yield(); }

void *cache_line_block(size_t size) {
  const size_t rounded = (size + kCacheLine - 1) / kCacheLine * kCacheLine;
  return std::aligned_alloc(kCacheLine, rounded);
}

ThreadBlock *thread_block_take(ThreadBlockList *list, ThreadBlock **mine) {
  pthread_once(&g_key_once, make_key);
  if (!g_key_made) return nullptr;
  ThreadBlock *block = nullptr;
  for (ThreadBlock *b = list->head.load(std::memory_order_acquire);
       b != nullptr && block == nullptr; b = b->next.load(std::memory_order_acquire)) {
    uint32_t free = 0;
    if (b->taken.load(std::memory_order_relaxed) == 0 &&
        b->taken.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
      block = b;
    }
  }
  if (block == nullptr) {
    block = list->make();
    if (block == nullptr) return nullptr;
    block->taken.store(1, std::memory_order_relaxed);
    ThreadBlock *head = list->head.load(std::memory_order_relaxed);
    do {
      block->next.store(head, std::memory_order_relaxed);
    } while (!list->head.compare_exchange_weak(head, block, std::memory_order_release,
                                               std::memory_order_relaxed));
  }
  block->owned_next = static_cast<ThreadBlock *>(pthread_getspecific(g_key));
  if (pthread_setspecific(g_key, block) != 0) {
    // Without the exit hook the block would stay taken for good: it goes
    // back at once, for a later thread.
    block->owned_next = nullptr;
    block->taken.store(0, std::memory_order_release);
    return nullptr;
  }
  block->owner = mine;
  *mine = block;
  return block;
}

}  // namespace vx::plat
