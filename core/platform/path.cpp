// Joining a directory and a name into one path.
#include <cstring>

#include "core/platform/platform.h"

namespace vx::plat {

bool path_join(char *out, size_t capacity, const char *directory, const char *name) {
  if (out == nullptr || capacity == 0) return false;
  out[0] = '\0';
  if (directory == nullptr) directory = "";
  if (name == nullptr) name = "";
  size_t dir_length = strlen(directory);
  size_t name_length = strlen(name);
  // An empty directory yields the name alone (relative to the current
  // directory) rather than "/name", which would silently turn it into a path
  // below the root. Only "/" separates: a directory named "z\" is joined as
  // "z\/name", since "z\name" would be another file beside it.
  bool separator = dir_length > 0 && directory[dir_length - 1] != '/';
  size_t total = dir_length + (separator ? 1 : 0) + name_length;
  if (total >= capacity) return false;
  memcpy(out, directory, dir_length);
  if (separator) out[dir_length] = '/';
  memcpy(out + dir_length + (separator ? 1 : 0), name, name_length);
  out[total] = '\0';
  return true;
}

}  // namespace vx::plat
