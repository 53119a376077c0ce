// The file seam over POSIX: reading regular files by offset, and replacing a
// file by writing a new one beside it and renaming it over the old one, with
// the in-place fallbacks for targets a rename would mistreat.
#include "core/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/platform/platform_internal.h"

namespace vx::plat {
namespace {

// ---- the test hook ----------------------------------------------------------

FaultHook g_hook;
std::atomic<bool> g_short_write{false};

enum class Injected { kNone, kFail, kShort };

// Counts one call of the seam and says what the hook makes of it. Disarmed,
// it costs one relaxed load.
Injected injected(bool is_write) {
  if (!g_hook.armed()) return Injected::kNone;
  const bool short_write = g_short_write.load(std::memory_order_relaxed);
  if (short_write && !is_write) return Injected::kNone;
  if (!g_hook.fails()) return Injected::kNone;
  return short_write ? Injected::kShort : Injected::kFail;
}

// ---- names ----------------------------------------------------------------------

bool copy_name(char *out, size_t capacity, const char *text, size_t n) {
  if (n >= capacity) return false;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

// Follows symbolic links from path to the name that is not a link (it may
// not exist yet: a dangling link is written through to its target, not
// replaced by a regular file). Links in directory components are left to
// the kernel: a rename inside that directory is still a rename of the file.
int follow_links(const char *path, char *out, size_t capacity) {
  if (!copy_name(out, capacity, path, std::strlen(path))) return ENAMETOOLONG;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    if (hops == 40) return ELOOP;  // the kernel's own bound on a chain
    char link[PATH_MAX];
    ssize_t n = readlink(out, link, sizeof link);
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= sizeof link) return ENAMETOOLONG;
    if (link[0] == '/') {
      if (!copy_name(out, capacity, link, static_cast<size_t>(n))) return ENAMETOOLONG;
      continue;
    }
    // A relative link is relative to the directory that holds it.
    const char *slash = std::strrchr(out, '/');
    size_t keep = slash == nullptr ? 0 : static_cast<size_t>(slash - out) + 1;
    if (keep + static_cast<size_t>(n) >= capacity) return ENAMETOOLONG;
    std::memcpy(out + keep, link, static_cast<size_t>(n));
    out[keep + static_cast<size_t>(n)] = '\0';
  }
}

// The name the new file gets beside the target before the rename.
bool temporary_name(const char *target, char *out, size_t capacity) {
  static std::atomic<unsigned> counter{0};
  int n = snprintf(out, capacity, "%s.~%ld-%u", target, static_cast<long>(getpid()),
                   counter.fetch_add(1));
  return n > 0 && static_cast<size_t>(n) < capacity;
}

FileId id_of(const struct stat &st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// In place the target is opened without truncating it: nothing changes
// until the first write (or the commit), so a caller that gives up right
// after beginning leaves the file as it was.
int open_in_place(FileReplace *r) {
  r->fd = open(r->target, O_WRONLY | O_CLOEXEC);
  if (r->fd < 0) return errno;
  r->in_place = true;
  r->temp[0] = '\0';
  return 0;
}

int truncate_once(FileReplace *r) {
  if (!r->in_place || r->truncated) return 0;
  if (ftruncate(r->fd, 0) != 0) return errno;
  r->truncated = true;
  return 0;
}

}  // namespace

// ---- reading ---------------------------------------------------------------------

int file_open_read(const char *path, ReadFile *out) {
  *out = ReadFile{};
  if (injected(false) != Injected::kNone) return EIO;
  // O_NONBLOCK only keeps a FIFO from blocking the open; only regular files
  // are read.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  int error = fstat(fd, &st) != 0   ? errno
              : S_ISREG(st.st_mode) ? 0
              : S_ISDIR(st.st_mode) ? EISDIR
                                    : EINVAL;
  if (error != 0) {
    close(fd);
    return error;
  }
  out->fd = fd;
  out->id = id_of(st);
  return 0;
}

int file_read_at(const ReadFile &file, uint64_t offset, void *buffer, size_t capacity,
                 size_t *got) {
  *got = 0;
  if (injected(false) != Injected::kNone) return EIO;
  auto *bytes = static_cast<uint8_t *>(buffer);
  size_t total = 0;
  while (total < capacity) {
    ssize_t n = pread(file.fd, bytes + total, capacity - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  *got = total;
  return 0;
}

int file_size(const ReadFile &file, uint64_t *size) {
  *size = 0;
  if (injected(false) != Injected::kNone) return EIO;
  struct stat st;
  if (fstat(file.fd, &st) != 0) return errno;
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

void file_close(ReadFile *file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
}

// ---- replacing -------------------------------------------------------------------------

int file_replace_begin(const char *path, FileReplace *r) {
  r->fd = -1;
  r->in_place = r->had_target = r->truncated = false;
  r->target_id = {};
  r->target[0] = r->temp[0] = '\0';
  if (injected(false) != Injected::kNone) return EIO;
  if (int e = follow_links(path, r->target, sizeof r->target); e != 0) return e;

  struct stat st;
  r->had_target = stat(r->target, &st) == 0;
  if (r->had_target) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // A device, FIFO or socket is not a file the writer may replace: the
    // rename would put a regular file where the node was (root writing to
    // /dev/null would lose the device), and writing into it in place cannot
    // truncate or promise a whole header. Refuse it, as reading does.
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // Opening the target for writing would fail on a file we may not write;
    // the rename would replace it all the same, so refuse it here.
    if (faccessat(AT_FDCWD, r->target, W_OK, AT_EACCESS) != 0) return EACCES;
    r->target_id = id_of(st);
    if (st.st_nlink > 1) return open_in_place(r);
  }

  int error = 0;
  for (int attempt = 0; attempt < 8 && r->fd < 0; ++attempt) {
    if (!temporary_name(r->target, r->temp, sizeof r->temp)) return ENAMETOOLONG;
    r->fd = open(r->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = r->fd < 0 ? errno : 0;
    if (error != EEXIST) break;
  }
  if (r->fd < 0) {
    r->temp[0] = '\0';
    // A directory we may not write, around a file we may.
    if (r->had_target && (error == EACCES || error == EPERM)) return open_in_place(r);
    return error;
  }
  // The new file keeps the permissions of the one it replaces.
  if (r->had_target) fchmod(r->fd, st.st_mode & 07777);
  return 0;
}

int file_replace_write(FileReplace *r, const void *data, size_t n) {
  Injected fault = injected(true);
  if (fault == Injected::kFail) return EIO;
  if (int e = truncate_once(r); e != 0) return e;
  const auto *bytes = static_cast<const uint8_t *>(data);
  const size_t wanted = fault == Injected::kShort ? n / 2 : n;
  for (size_t done = 0; done < wanted;) {
    ssize_t w = write(r->fd, bytes + done, wanted - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return ENOSPC;
    done += static_cast<size_t>(w);
  }
  return fault == Injected::kShort ? ENOSPC : 0;
}

int file_replace_commit(FileReplace *r) {
  int error = injected(false) != Injected::kNone ? EIO : truncate_once(r);
  if (close(r->fd) != 0 && error == 0) error = errno;
  r->fd = -1;
  if (!r->in_place) {
    if (error == 0 && rename(r->temp, r->target) != 0) error = errno;
    if (error != 0) unlink(r->temp);
    r->temp[0] = '\0';
  }
  return error;
}

void file_replace_abort(FileReplace *r) {
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  if (!r->in_place && r->temp[0] != '\0') unlink(r->temp);
  r->temp[0] = '\0';
}

// ---- test hook ------------------------------------------------------------------------

void file_fault_set(uint64_t n, FileFault kind, bool persistent) {
  g_hook.disarm();
  g_short_write.store(kind == FileFault::kShortWrite);
  g_hook.arm(n, persistent);
}

void file_fault_reset() { g_hook.disarm(); }

bool file_fault_triggered() { return g_hook.triggered(); }

}  // namespace vx::plat
