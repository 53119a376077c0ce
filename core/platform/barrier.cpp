// The process-wide memory barrier, on the kernel's private expedited
// membarrier: one call interrupts every thread of this process that is
// running, so a rare side of a handshake can pay for both.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/platform/platform.h"

namespace vx::plat {

bool process_barrier_register() {
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

bool process_barrier() {
  return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace vx::plat
