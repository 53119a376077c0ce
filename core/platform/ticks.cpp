// Tick count and debugger output.
#include <cstdio>
#include <ctime>

#include "core/platform/platform.h"

namespace vx::plat {

uint32_t tick_count() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t milliseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(milliseconds);  // wraps at 2^32 like the tick count it replaces
}

void debug_output(const char *text) {
  if (text == nullptr) return;
  fputs(text, stderr);
}

}  // namespace vx::plat
