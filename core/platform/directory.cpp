// Directory listing with name patterns, sorted so that everything built from
// a listing (the component catalogue above all) comes out the same on every
// file system.
//
// This sits below the heap, so it allocates with malloc/free directly.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/platform/platform.h"

namespace vx::plat {

namespace {

struct Entry {
  char *name;
  bool is_directory;
};

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Wildcard match with '*' (any run, also empty) and '?' (one byte), letters
// compared without regard to ASCII case as the original file system does.
// So "*.hdr" matches "a.HDR" and also ".hdr" (the '*' matches the empty
// run), but not "x.hdr.bak": the name must end in the extension. Bytes of
// multi-byte characters compare exactly.
bool wildcard_match(const char *pattern, const char *name) {
  const char *star = nullptr;
  const char *resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' &&
               (*pattern == '?' || lower_ascii(*pattern) == lower_ascii(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool matches(const char *pattern, const char *name) {
  // "*.*" traditionally means every name, with or without a dot.
  if (pattern == nullptr || strcmp(pattern, "*") == 0 || strcmp(pattern, "*.*") == 0) return true;
  return wildcard_match(pattern, name);
}

// Symbolic links count as what they point at (a linked component directory
// is listed as a directory); a dangling link is a plain entry.
bool entry_is_directory(int directory_fd, const dirent *entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat info;
  if (fstatat(directory_fd, entry->d_name, &info, 0) != 0) return false;
  return S_ISDIR(info.st_mode);
}

int compare_entries(const void *a, const void *b) {
  // strcmp compares as unsigned char: plain byte order.
  return strcmp(static_cast<const Entry *>(a)->name, static_cast<const Entry *>(b)->name);
}

void free_entries(Entry *entries, size_t count) {
  for (size_t i = 0; i < count; ++i) free(entries[i].name);
  free(entries);
}

}  // namespace

bool list_directory(const char *directory, const char *pattern, ListFn fn, void *context) {
  const ListPass pass{pattern, fn};
  return list_directory_passes(directory, &pass, 1, context);
}

bool list_directory_passes(const char *directory, const ListPass *passes, size_t pass_count,
                           void *context) {
  if (directory == nullptr || passes == nullptr) return false;
  for (size_t p = 0; p < pass_count; ++p) {
    if (passes[p].fn == nullptr) return false;
  }
  DIR *stream = opendir(directory);
  if (stream == nullptr) return false;

  Entry *entries = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  bool ok = true;
  for (;;) {
    errno = 0;  // readdir signals a read error, unlike the end, through errno
    dirent *entry = readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) ok = false;
      break;
    }
    const char *name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    bool wanted = false;
    for (size_t p = 0; p < pass_count && !wanted; ++p) wanted = matches(passes[p].pattern, name);
    if (!wanted) continue;
    if (count == capacity) {
      size_t grown = capacity == 0 ? 16 : capacity * 2;
      auto *bigger = static_cast<Entry *>(realloc(entries, grown * sizeof(Entry)));
      if (bigger == nullptr) {
        ok = false;
        break;
      }
      entries = bigger;
      capacity = grown;
    }
    char *copy = strdup(name);
    if (copy == nullptr) {
      ok = false;
      break;
    }
    entries[count].name = copy;
    entries[count].is_directory = entry_is_directory(dirfd(stream), entry);
    ++count;
  }
  closedir(stream);
  // Out of memory or a read error part way: report the directory as
  // unreadable instead of handing out a partial listing that looks complete.
  if (!ok) {
    free_entries(entries, count);
    return false;
  }

  if (count > 1) qsort(entries, count, sizeof(Entry), compare_entries);
  for (size_t p = 0; p < pass_count; ++p) {
    for (size_t i = 0; i < count; ++i) {
      if (!matches(passes[p].pattern, entries[i].name)) continue;
      if (!passes[p].fn(entries[i].name, entries[i].is_directory, context)) break;
    }
  }
  free_entries(entries, count);
  return true;
}

bool file_identity(const char *path, FileIdentity *out) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return false;
  out->device = static_cast<uint64_t>(info.st_dev);
  out->number = static_cast<uint64_t>(info.st_ino);
  return true;
}

}  // namespace vx::plat
