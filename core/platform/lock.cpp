// The re-entrant lock behind critical sections: a recursive pthread mutex
// that lives in the caller's block.
#include "core/platform/platform.h"

namespace vx::plat {

bool lock_init(RecursiveLock *lock) {
  if (lock == nullptr) return false;
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(&lock->mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

void lock_destroy(RecursiveLock *lock) { pthread_mutex_destroy(&lock->mutex); }

void lock_enter(RecursiveLock *lock) { pthread_mutex_lock(&lock->mutex); }

void lock_leave(RecursiveLock *lock) { pthread_mutex_unlock(&lock->mutex); }

}  // namespace vx::plat
