// The re-entrant lock behind critical sections: a recursive pthread mutex
// that lives in the caller's block, with its holder and depth kept beside it.
//
// The holder is compared with the calling thread only: a thread finds its own
// id there exactly while it holds the lock (it alone stores that id, and
// clears it before the mutex is released), so a relaxed atomic is enough.
// The depth is touched only by the holder, under the mutex.
#include <cerrno>

#include "core/platform/platform.h"

namespace vx::plat {

namespace {
constexpr pthread_t kNoOwner{};
}  // namespace

bool lock_init(RecursiveLock *lock) {
  if (lock == nullptr) return false;
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(&lock->mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  lock->owner.store(kNoOwner, std::memory_order_relaxed);
  lock->depth = 0;
  return ok;
}

void lock_destroy(RecursiveLock *lock) { pthread_mutex_destroy(&lock->mutex); }

int lock_close(RecursiveLock *lock) {
  // Another thread's hold shows as a failed try; the caller's own hold as a
  // depth above 0 once the try has succeeded.
  int result = pthread_mutex_trylock(&lock->mutex);
  if (result != 0) return EBUSY;
  const bool held_by_caller = lock->depth > 0;
  pthread_mutex_unlock(&lock->mutex);
  if (held_by_caller) return EBUSY;
  return pthread_mutex_destroy(&lock->mutex);
}

void lock_enter(RecursiveLock *lock) {
  pthread_mutex_lock(&lock->mutex);
  lock->owner.store(pthread_self(), std::memory_order_relaxed);
  ++lock->depth;
}

int lock_leave(RecursiveLock *lock) {
  if (!pthread_equal(lock->owner.load(std::memory_order_relaxed), pthread_self())) return EPERM;
  if (--lock->depth == 0) lock->owner.store(kNoOwner, std::memory_order_relaxed);
  return pthread_mutex_unlock(&lock->mutex);
}

}  // namespace vx::plat
