// The process-wide memory barrier, on the kernel's private expedited
// membarrier: one call interrupts every thread of this process that is
// running, so a rare side of a handshake can pay for both.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/platform.h"
#include "core/platform/platform_internal.h"

namespace vx::plat {
namespace {

FaultHook g_hook;

}  // namespace

bool process_barrier_register() {
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

bool process_barrier() {
  if (g_hook.armed() && g_hook.fails()) {
    errno = ENOMEM;  // as the kernel refuses it when it has no memory for it
    return false;
  }
  return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void barrier_fault_set(uint64_t n, bool persistent) { g_hook.arm(n, persistent); }

void barrier_fault_reset() { g_hook.disarm(); }

bool barrier_fault_triggered() { return g_hook.triggered(); }

}  // namespace vx::plat
