// Pointer probes that never fault.
//
// Readability: process_vm_readv on our own pid. The kernel copies through the
// page tables and reports EFAULT for an unreadable page instead of raising a
// signal, so no handler has to be installed (a process-wide SIGSEGV handler
// would fight the host program's own and is not thread safe). One byte per
// page is enough, since protection is per page.
//
// Writability: the protection of the mappings covering the range, taken from
// /proc/self/maps. A probing write (even writing back the byte just read)
// would race with other threads writing the same memory, and
// process_vm_writev would need exactly such a write.
//
// Where process_vm_readv is not allowed (some sandboxes filter it) the
// readable probes fall back to the mapping list as well.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/platform/platform.h"
#include "core/platform/platform_internal.h"

namespace vx::plat {

namespace {

constexpr size_t kPagesPerCall = 64;

// Counts the probes for tests; a probe costs system calls, the count next
// to nothing.
std::atomic<uint64_t> g_probe_calls{0};

void count_probe() { g_probe_calls.fetch_add(1, std::memory_order_relaxed); }

uintptr_t page_size() {
  static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool range_overflows(const void *address, size_t size) {
  return reinterpret_cast<uintptr_t>(address) > UINTPTR_MAX - size;
}

enum class ReadResult { kOk, kFault, kUnsupported };

ReadResult classify_failure() {
  return (errno == ENOSYS || errno == EPERM) ? ReadResult::kUnsupported : ReadResult::kFault;
}

// Copies [address, address + size) of our own memory into out.
ReadResult read_own(const void *address, void *out, size_t size) {
  iovec local = {out, size};
  iovec remote = {const_cast<void *>(address), size};
  ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (got < 0) return classify_failure();
  return static_cast<size_t>(got) == size ? ReadResult::kOk : ReadResult::kFault;
}

// Reads the whole of /proc/self/maps into a malloc'd, terminated buffer.
char *read_mappings() {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  size_t capacity = 16384;
  size_t length = 0;
  char *text = static_cast<char *>(malloc(capacity));
  while (text != nullptr) {
    if (capacity - length < 4096) {
      char *bigger = static_cast<char *>(realloc(text, capacity * 2));
      if (bigger == nullptr) {
        free(text);
        text = nullptr;
        break;
      }
      text = bigger;
      capacity *= 2;
    }
    ssize_t got = read(fd, text + length, capacity - length - 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      free(text);
      text = nullptr;
      break;
    }
    if (got == 0) {
      text[length] = '\0';
      break;
    }
    length += static_cast<size_t>(got);
  }
  close(fd);
  return text;
}

uintptr_t parse_hex(const char *&p) {
  uintptr_t value = 0;
  for (;; ++p) {
    const int digit = hex_digit(static_cast<unsigned char>(*p));
    if (digit < 0) return value;
    value = value * 16 + static_cast<uintptr_t>(digit);
  }
}

}  // namespace

bool mappings_allow(const void *address, size_t size, char permission) {
  if (size == 0) return true;
  if (range_overflows(address, size)) return false;
  char *text = read_mappings();
  if (text == nullptr) return false;
  // Lines are "start-end perms offset dev inode path", ascending and
  // non-overlapping; walk them while they keep covering the range.
  uintptr_t next = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = next + size;
  const int column = permission == 'w' ? 1 : 0;
  bool covered = false;
  for (const char *line = text; *line != '\0' && !covered;) {
    const char *p = line;
    uintptr_t start = parse_hex(p);
    uintptr_t stop = (*p == '-') ? parse_hex(++p) : 0;
    bool allowed = *p == ' ' && p[1] != '\0' && p[1 + column] == permission;
    const char *newline = strchr(line, '\n');
    line = newline != nullptr ? newline + 1 : line + strlen(line);
    if (stop <= next) continue;           // wholly below what is still to cover
    if (start > next || !allowed) break;  // a gap or a mapping without the right
    next = stop;
    covered = next >= end;
  }
  free(text);
  return covered;
}

uint64_t probe_calls() { return g_probe_calls.load(std::memory_order_relaxed); }

bool probe_readable(const void *address, size_t size) {
  count_probe();
  if (address == nullptr) return false;
  if (size == 0) return true;
  if (range_overflows(address, size)) return false;
  const uintptr_t page = page_size();
  const uintptr_t first = reinterpret_cast<uintptr_t>(address);
  const uintptr_t last = first + size - 1;
  // One byte from every page touched, in batches of iovecs.
  iovec remote[kPagesPerCall];
  unsigned char sink[kPagesPerCall];
  uintptr_t at = first;
  bool done = false;
  while (!done) {
    size_t n = 0;
    while (n < kPagesPerCall && !done) {
      remote[n].iov_base = reinterpret_cast<void *>(at);
      remote[n].iov_len = 1;
      ++n;
      uintptr_t page_last = at | (page - 1);
      done = page_last >= last;
      if (!done) at = page_last + 1;
    }
    iovec local = {sink, n};
    ssize_t got = process_vm_readv(getpid(), &local, 1, remote, n, 0);
    if (got < 0 && classify_failure() == ReadResult::kUnsupported) {
      return mappings_allow(address, size, 'r');
    }
    if (got < 0 || static_cast<size_t>(got) != n) return false;
  }
  return true;
}

bool probe_writable(void *address, size_t size) {
  count_probe();
  if (address == nullptr) return false;
  return mappings_allow(address, size, 'w');
}

bool probe_wide_string(const vx_wchar *string, size_t max_length) {
  count_probe();
  if (string == nullptr) return false;
  const uintptr_t page = page_size();
  uintptr_t at = reinterpret_cast<uintptr_t>(string);
  // Bytes still allowed; max_length units (as many as fit the address space).
  size_t remaining = max_length > SIZE_MAX / 2 ? SIZE_MAX : max_length * 2;
  if (remaining > UINTPTR_MAX - at) remaining = UINTPTR_MAX - at;
  // Reads never cross a page, so a readable page is never blamed for its
  // unreadable neighbour; a unit split over two pages (odd address) is put
  // together from a held-back byte.
  unsigned char chunk[4096];
  int held = -1;
  const size_t chunk_capacity = page < sizeof(chunk) ? page : sizeof(chunk);
  while (remaining > 0) {
    size_t to_page_end = static_cast<size_t>(page - (at & (page - 1)));
    size_t n = to_page_end < chunk_capacity ? to_page_end : chunk_capacity;
    if (n > remaining) n = remaining;
    ReadResult result = read_own(reinterpret_cast<const void *>(at), chunk, n);
    if (result == ReadResult::kUnsupported) {
      if (!mappings_allow(reinterpret_cast<const void *>(at), n, 'r')) return false;
      memcpy(chunk, reinterpret_cast<const void *>(at), n);
    } else if (result == ReadResult::kFault) {
      return false;
    }
    size_t i = 0;
    if (held >= 0) {
      unsigned char pair[2] = {static_cast<unsigned char>(held), chunk[0]};
      vx_wchar unit;
      memcpy(&unit, pair, 2);
      if (unit == 0) return true;
      held = -1;
      i = 1;
    }
    for (; i + 1 < n; i += 2) {
      vx_wchar unit;
      memcpy(&unit, chunk + i, 2);
      if (unit == 0) return true;
    }
    if (i < n) held = chunk[i];
    at += n;
    remaining -= n;
  }
  return true;  // max_length units read without a terminator
}

}  // namespace vx::plat
