// Test support: runs a check in a child process whose address space may grow
// by no more than a given number of bytes past what it holds at the start, so
// that a test can show an operation's memory stays within a bound. Header
// only, for tests (never part of the library).
#ifndef VXCOM_TESTS_SUPPORT_ADDRESS_LIMIT_H
#define VXCOM_TESTS_SUPPORT_ADDRESS_LIMIT_H

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace vx::test {

// Address-space limits cannot be combined with the sanitizers' shadow memory:
// a test skips when this is true.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The process's address space in bytes (VmSize), 0 when it cannot be read.
inline uint64_t vm_size_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Runs check in a child whose address space is limited to its size at the
// start plus extra_bytes; check's result is the child's exit code (0 for
// good). Large blocks come from their own mappings and go back when released,
// so the limit measures what is held. Result: the exit code, or -1 when the
// child did not end normally (2 when the limit could not be set).
inline int run_under_address_limit(uint64_t extra_bytes, const std::function<int()> &check) {
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = vm_size_bytes() + extra_bytes;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    _exit(check());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace vx::test

#endif  // VXCOM_TESTS_SUPPORT_ADDRESS_LIMIT_H
