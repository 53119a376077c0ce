// Component modules: the module path of an engine or add-on, loading a
// module and opening its class (one load of a module at a time), and
// unloading it with its last interface.
#include <cerrno>
#include <cstring>

#include "core/broker/broker_internal.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {

bool brk_uses_engine_module(const BrkAddOn *addon) {
  if (addon->file == nullptr) return true;  // inline
  const vx_wchar *dll = brk_tag_value(addon->tags, u"DLL");
  return dll != nullptr && plat::wstr_cmp(dll, u"ENGINE") == 0;
}

namespace {

constexpr size_t kLoaderTextCapacity = 512;

// Removes the empty and "." steps of a path and lets each ".." step take
// back the step before it, in place and without asking the file system, so
// that the path says where it leads by its text alone. A ".." that has
// nothing to take back stays (relative paths) or is dropped (at the root).
// Only "/" separates steps: to the loader a backslash is part of a name.
void normalise_path(char *path) {
  const bool absolute = path[0] == '/';
  char *const first = path + (absolute ? 1 : 0);
  char *write = first;
  const char *read = first;
  while (*read != 0) {
    const char *end = read;
    while (*end != 0 && *end != '/') ++end;
    const size_t length = static_cast<size_t>(end - read);
    const bool up = length == 2 && read[0] == '.' && read[1] == '.';
    char *last = write;  // the start of the last step written
    while (last > first && last[-1] != '/') --last;
    const bool last_is_up = write - last == 2 && last[0] == '.' && last[1] == '.';
    if (length == 0 || (length == 1 && read[0] == '.')) {
      // nothing to keep
    } else if (up && write > first && !last_is_up) {
      write = last > first ? last - 1 : first;
    } else if (!(up && absolute && write == first)) {
      if (write > first) *write++ = '/';
      memmove(write, read, length);
      write += length;
    }
    read = *end != 0 ? end + 1 : end;
  }
  *write = 0;
}

// Whether a normalised path lies below a normalised directory.
bool path_inside(const char *path, const char *directory) {
  if (directory[0] == 0) {
    return path[0] != 0 && path[0] != '/' &&
           !(path[0] == '.' && path[1] == '.' && (path[2] == '/' || path[2] == 0));
  }
  size_t length = strlen(directory);
  if (strncmp(path, directory, length) != 0) return false;
  if (directory[length - 1] != '/') {
    if (path[length] != '/') return false;
    ++length;
  }
  return path[length] != 0;
}

// Whether a DLL value is absolute (or names a drive): it would name a
// library anywhere on the machine, and loading a library runs its code.
bool dll_value_absolute(const char *value) {
  return value[0] == '/' || value[0] == '\\' ||
         (((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z')) &&
          value[1] == ':');
}

// DLL joined to directory, as a new heap string. What does not stay inside
// the class directory, once both are normalised, is refused. Symbolic links
// are not looked at: whoever can put a link into the class directory can put
// a module there as well, so refusing links would protect nothing.
vx_status join_dll(vx_brk_class *cls, const char *directory, const vx_wchar *dll, char **path,
                   CallFrame &frame) {
  vx_heap heap = cls->heap;
  char *value = brk_ConvertToCharA(heap, dll);
  if (value == nullptr) return kBrkUnexpected;
  if (dll_value_absolute(value)) {
    frame.error_line(u"DLL path refused, it is absolute: %s\n", dll);
    brk_watch_load_failed(BrkLoadStep::kDllAbsolute, nullptr, kBrkInvalidComponent, dll);
    heap_Free(heap, value);
    return kBrkInvalidComponent;
  }
  const size_t capacity = strlen(directory) + strlen(value) + 2;
  const size_t base_size = strlen(cls->directory) + 1;
  *path = static_cast<char *>(heap_Alloc(heap, capacity));
  // The normalised copies of the path and of the class directory.
  auto *scratch = static_cast<char *>(heap_Alloc(heap, capacity + base_size));
  vx_status s = 0;
  if (*path == nullptr || scratch == nullptr) {
    s = kBrkNoMemory;
  } else if (!plat::path_join(*path, capacity, directory, value)) {
    s = kBrkUnexpected;
  } else {
    char *normal = scratch;
    char *base = scratch + capacity;
    memcpy(normal, *path, capacity);
    memcpy(base, cls->directory, base_size);
    normalise_path(normal);
    normalise_path(base);
    if (!path_inside(normal, base)) {
      frame.error_line(u"DLL path refused, it leaves the class directory: %s\n", dll);
      brk_watch_load_failed(BrkLoadStep::kDllOutside, nullptr, kBrkInvalidComponent, dll);
      s = kBrkInvalidComponent;
    }
  }
  if (s != 0) {
    heap_Free(heap, *path);
    *path = nullptr;
  }
  heap_Free(heap, scratch);
  heap_Free(heap, value);
  return s;
}

// A shared add-on whose DLL is "ENGINE" has one module record per engine,
// kept with the engine: the library it runs in is the querying object's
// engine's, whichever engine loaded it first.
bool bound_to_engine(const BrkAddOn *addon) {
  return addon->is_shared && brk_uses_engine_module(addon);
}

void attach(vx_brk_object *object, BrkAddOn *addon, BrkModule *module) {
  if (addon == nullptr) {
    object->engine->module = module;
  } else if (module->bound) {
    module->next_bound = object->engine->bound;
    object->engine->bound = module;
  } else {
    addon->module = module;
  }
}

void detach(BrkModule *module) {
  if (module->addon == nullptr) {
    module->engine->module = nullptr;
  } else if (module->bound) {
    BrkModule **link = &module->engine->bound;
    while (*link != module) link = &(*link)->next_bound;
    *link = module->next_bound;
  } else {
    module->addon->module = nullptr;
  }
}

// Marks a load as in progress for as long as it runs. Loads run under the
// class lock, so only the thread that holds it meets the marks, and they
// come off in the order they went on.
class LoadInProgress {
 public:
  LoadInProgress(vx_brk_class *cls, vx_brk_object *object, BrkEngine *engine, BrkAddOn *addon)
      : cls_(cls), load_{object, engine, addon, cls->loading} {
    cls_->loading = &load_;
  }
  ~LoadInProgress() { cls_->loading = load_.outer; }
  LoadInProgress(const LoadInProgress &) = delete;
  LoadInProgress &operator=(const LoadInProgress &) = delete;

 private:
  vx_brk_class *cls_;
  BrkLoading load_;
};

void forget(BrkModule *module, const vx_brk_object *object) {
  if (module != nullptr && module->opener == object) module->opener = nullptr;
}

void unload_engine_if_idle(BrkEngine *engine) {
  if (engine != nullptr && engine->module != nullptr && engine->module->ref_count == 0) {
    brk_unload_module(engine->module);
  }
}

}  // namespace

vx_status brk_engine_path(vx_brk_class *cls, BrkEngine *engine, char **path, CallFrame &frame) {
  *path = nullptr;
  if (engine == nullptr) return kBrkInvalidArgument;
  const vx_wchar *dll = brk_tag_value(engine->file->tags, u"DLL");
  if (dll == nullptr) return kBrkTagNotFound;
  return join_dll(cls, engine->directory, dll, path, frame);
}

bool brk_load_in_progress(const vx_brk_class *cls, const vx_brk_object *object) {
  for (const BrkLoading *l = cls->loading; l != nullptr; l = l->outer) {
    if (l->object == object) return true;
  }
  return false;
}

void brk_forget_opener(vx_brk_class *cls, const vx_brk_object *object) {
  for (BrkEngine *e = cls->engines; e != nullptr; e = e->next) {
    forget(e->module, object);
    for (BrkModule *m = e->bound; m != nullptr; m = m->next_bound) forget(m, object);
    for (BrkAddOn *a = e->addons; a != nullptr; a = a->next) forget(a->module, object);
  }
  for (BrkAddOn *a = cls->shared; a != nullptr; a = a->next) forget(a->module, object);
}

BrkModule *brk_module_of(vx_brk_object *object, BrkAddOn *addon) {
  if (addon == nullptr) return object->engine != nullptr ? object->engine->module : nullptr;
  if (!bound_to_engine(addon)) return addon->module;
  if (object->engine == nullptr) return nullptr;
  for (BrkModule *m = object->engine->bound; m != nullptr; m = m->next_bound) {
    if (m->addon == addon) return m;
  }
  return nullptr;
}

vx_status brk_module_path(vx_brk_object *object, BrkAddOn *addon, char **path, bool *shared,
                          CallFrame &frame) {
  *path = nullptr;
  *shared = addon != nullptr && brk_uses_engine_module(addon);
  if (addon == nullptr || *shared) return brk_engine_path(object->cls, object->engine, path, frame);
  const vx_wchar *dll = brk_tag_value(addon->tags, u"DLL");
  if (dll == nullptr) return kBrkTagNotFound;
  return join_dll(object->cls, addon->directory, dll, path, frame);
}

void brk_unload_module(BrkModule *module) {
  vx_heap heap = module->cls->heap;
  if (module->table != nullptr && module->table->class_close != nullptr) {
    module->table->class_close(module->class_handle.object, module->class_handle.tag);
  }
  if (module->own_load) plat::module_unload(module->library);
  for (BrkInterface *i = module->interfaces; i != nullptr;) {
    BrkInterface *next = i->next;
    heap_Free(heap, i);
    i = next;
  }
  if (module->opener != nullptr) --module->opener->opened_modules;
  detach(module);
  BrkEngine *engine = module->own_load ? nullptr : module->engine;
  heap_Free(heap, module);
  unload_engine_if_idle(engine);
}

vx_status brk_LoadModule(vx_brk_object *object, BrkAddOn *addon) {
  CallFrame frame(kBrkTrace, u"brk_LoadModule", kBrkFile, reinterpret_cast<uintptr_t>(object));
  if (brk_module_of(object, addon) != nullptr) {
    frame.arg(u"Module to be loaded not NULL\n");
    return 0;
  }
  vx_brk_class *cls = object->cls;
  // A class-open that asks for a target whose module is this one would
  // start the same load again, and again, without end.
  BrkEngine *slot_engine = addon == nullptr || bound_to_engine(addon) ? object->engine : nullptr;
  for (const BrkLoading *l = cls->loading; l != nullptr; l = l->outer) {
    if (l->engine == slot_engine && l->addon == addon) {
      frame.error_line(u"Module load already in progress\n");
      return frame.fail(kBrkBusy);
    }
  }
  LoadInProgress in_progress(cls, object, slot_engine, addon);
  char *path = nullptr;
  bool shared = false;
  vx_status s = brk_module_path(object, addon, &path, &shared, frame);
  if (s != 0) {
    frame.error_line(u"GetDllFullPathName returned %d, %s\n", static_cast<int>(s),
                     brk_ErrorGetString(s));
  }
  if (path == nullptr) {
    frame.error_line(u"DLL name not found\n");
    if (s == kBrkTagNotFound) brk_watch_load_failed(BrkLoadStep::kNoDll, nullptr, s, nullptr);
    return frame.fail(s);
  }
  frame.arg(u"Loading %s\n", ShownText(path).get());
  BrkEngine *engine = object->engine;
  if (shared && (s = brk_LoadModule(object, nullptr)) != 0) {
    heap_Free(cls->heap, path);
    return frame.fail(s);
  }
  auto *module = static_cast<BrkModule *>(heap_Calloc(cls->heap, 1, sizeof(BrkModule)));
  if (module == nullptr) {
    heap_Free(cls->heap, path);
    if (shared) unload_engine_if_idle(engine);
    return frame.fail(kBrkNoMemory);
  }
  module->cls = cls;
  module->own_load = !shared;
  module->class_handle = g_vxNullHandle;
  module->addon = addon;
  module->bound = addon != nullptr && bound_to_engine(addon);
  module->engine = (addon == nullptr || shared) ? engine : nullptr;
  if (shared) {
    module->library = engine->module->library;
  } else {
    char text[kLoaderTextCapacity];
    module->library = plat::module_load(path, text, sizeof text);
    if (module->library == nullptr) {
      vx_wchar shown[kLoaderTextCapacity];
      if (plat::acp_to_wide(text, -1, shown, static_cast<int>(kLoaderTextCapacity)) <= 0) {
        shown[0] = 0;
      }
      frame.error_line(u"Could not load DLL, error code %d, %s\n", errno, shown);
      brk_watch_load_failed(BrkLoadStep::kLoader, path, kBrkModuleLoad, shown);
      s = kBrkModuleLoad;
    }
  }
  vx_hdr_tag *tags = addon != nullptr ? addon->tags : engine->file->tags;
  const vx_wchar *entry_name = s == 0 ? brk_tag_value(tags, u"GETINTERFACE") : nullptr;
  if (s == 0 && entry_name == nullptr) {
    s = kBrkTagNotFound;
    brk_watch_load_failed(BrkLoadStep::kNoEntryTag, path, s, nullptr);
  }
  if (s == 0) {
    char *symbol = brk_ConvertToCharA(cls->heap, entry_name);
    if (symbol == nullptr) {
      s = kBrkNoMemory;
    } else {
      module->entry =
          reinterpret_cast<vx_component_entry>(plat::module_symbol(module->library, symbol));
      heap_Free(cls->heap, symbol);
      if (module->entry == nullptr) {
        frame.error_line(u"Interface function pointer = NULL, the module has no function %s\n",
                         entry_name);
        s = kBrkModuleLoad;
        brk_watch_load_failed(BrkLoadStep::kNoEntry, path, s, entry_name);
      }
    }
  }
  if (s == 0) {
    void *table = nullptr;
    vx_status r = module->entry(0, &table);
    if (failed(r)) {
      frame.error_line(u"Interface function returned %d\n", static_cast<int>(r));
      s = kBrkModuleLoad;
      brk_watch_load_failed(BrkLoadStep::kEntry, path, r, entry_name);
    }
    module->table = static_cast<vx_component_table *>(table);
  }
  if (s == 0 && module->table != nullptr && module->table->class_open != nullptr) {
    vx_status r = module->table->class_open(object, cls->heap, &module->class_handle);
    if (failed(r)) {
      frame.error_line(u"Interface classopen function returned %d\n", static_cast<int>(r));
      s = kBrkModuleLoad;
      brk_watch_load_failed(BrkLoadStep::kClassOpen, path, r, nullptr);
    } else {
      module->opener = object;
      ++object->opened_modules;
    }
  }
  heap_Free(cls->heap, path);
  if (s != 0) {
    // Nothing of a module that failed to open stays: its library goes at once.
    if (module->own_load) plat::module_unload(module->library);
    heap_Free(cls->heap, module);
    if (shared) unload_engine_if_idle(engine);
    return frame.fail(s);
  }
  attach(object, addon, module);
  return 0;
}

}  // namespace vx
