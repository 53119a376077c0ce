// The re-entrant lock behind critical sections: a plain pthread mutex with
// the holder and its depth kept beside it. Re-entry is counted here rather
// than by a recursive mutex, which would track its owner a second time; it
// also costs the holder no mutex call at all when it enters again.
//
// The holder is compared with the calling thread only: a thread finds its own
// id there exactly while it holds the lock (it alone stores that id, and
// clears it before the mutex is released), so a relaxed atomic is enough.
// The depth is touched only by the holder, under the mutex.
#include <cerrno>

#include "core/platform/platform.h"

namespace vx::plat {

namespace {

constexpr uintptr_t kNoOwner = 0;

// The calling thread's identity, non-zero and distinct among live threads:
// its thread pointer (one register read) where the compiler offers it, else
// the address of a thread-local byte. pthread_self would do as well but is a
// call, made twice per lock and unlock.
uintptr_t current_thread() {
#if defined(__has_builtin) && __has_builtin(__builtin_thread_pointer)
  return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
  static thread_local char marker;
  return reinterpret_cast<uintptr_t>(&marker);
#endif
}

bool held_by(const RecursiveLock *lock, uintptr_t self) {
  return lock->owner.load(std::memory_order_relaxed) == self;
}

}  // namespace

bool lock_init(RecursiveLock *lock) {
  if (lock == nullptr) return false;
  lock->owner.store(kNoOwner, std::memory_order_relaxed);
  lock->depth = 0;
  return pthread_mutex_init(&lock->mutex, nullptr) == 0;
}

void lock_destroy(RecursiveLock *lock) { pthread_mutex_destroy(&lock->mutex); }

int lock_close(RecursiveLock *lock) {
  // The caller's own hold shows in the holder; another thread's as a failed
  // try.
  if (held_by(lock, current_thread())) return EBUSY;
  if (pthread_mutex_trylock(&lock->mutex) != 0) return EBUSY;
  pthread_mutex_unlock(&lock->mutex);
  return pthread_mutex_destroy(&lock->mutex);
}

void lock_enter(RecursiveLock *lock) {
  const uintptr_t self = current_thread();
  if (held_by(lock, self)) {
    ++lock->depth;
    return;
  }
  pthread_mutex_lock(&lock->mutex);
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = 1;
}

int lock_leave(RecursiveLock *lock) {
  if (!held_by(lock, current_thread())) return EPERM;
  if (--lock->depth == 0) {
    lock->owner.store(kNoOwner, std::memory_order_relaxed);
    pthread_mutex_unlock(&lock->mutex);
  }
  return 0;
}

}  // namespace vx::plat
