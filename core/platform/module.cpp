// Component modules are shared objects loaded with the dynamic loader.
#include <dlfcn.h>

#include <cstring>

#include "core/platform/platform.h"

namespace vx::plat {

namespace {

void copy_error_text(const char *text, char *error_text, size_t error_capacity) {
  if (error_text == nullptr || error_capacity == 0) return;
  if (text == nullptr) text = "unknown loader error";
  size_t length = strlen(text);
  if (length >= error_capacity) length = error_capacity - 1;
  memcpy(error_text, text, length);
  error_text[length] = '\0';
}

}  // namespace

void *module_load(const char *path, char *error_text, size_t error_capacity) {
  if (error_text != nullptr && error_capacity > 0) error_text[0] = '\0';
  if (path == nullptr || path[0] == '\0') {
    // dlopen(nullptr) would hand back the main program, which is never what a
    // caller naming a component module means.
    copy_error_text("no module path given", error_text, error_capacity);
    return nullptr;
  }
  dlerror();  // drop any stale text so the one we copy belongs to this call
  // RTLD_LOCAL keeps one component's symbols from resolving another's.
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) copy_error_text(dlerror(), error_text, error_capacity);
  return module;
}

void *module_symbol(void *module, const char *name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void module_unload(void *module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace vx::plat
