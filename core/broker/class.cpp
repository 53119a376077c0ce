// Broker classes and objects: opening a class on a directory (the catalogue
// is built here), opening objects on an engine or on none, and the counts
// that keep every close safe.
#include "core/broker/broker_internal.h"
#include "core/services/lifetime/lifetime.h"
#include "core/services/services_internal.h"

namespace vx {

bool brk_class_live(const vx_brk_class *cls) { return live_record_is(cls, kBrkTagClass); }
bool brk_object_live(const vx_brk_object *object) { return live_record_is(object, kBrkTagObject); }
bool brk_data_live(const vx_brk_data *data) { return live_record_is(data, kBrkTagData); }

namespace {

// The common part of both class opens once the record and its lock exist:
// copy the directory, register the record, build the catalogue.
vx_status finish_class_open(vx_brk_class *cls, const vx_wchar *directory, vx_brk_class **out) {
  cls->directory = brk_path_bytes(cls->heap, directory);
  if (cls->directory == nullptr) return kBrkUnexpected;
  if (!live_record_add(cls, kBrkTagClass)) return kBrkNoMemory;
  brk_scan_engines(cls);
  brk_UpdateAddOnList(cls, nullptr);
  *out = cls;
  return 0;
}

// Frees the class and what it owns; at its close the record's block retires
// (lifetime.h), after an open that failed it is freed.
void free_class(vx_brk_class *cls, RecordEnd end) {
  vx_heap heap = cls->heap;
  for (BrkEngine *e = cls->engines; e != nullptr;) {
    BrkEngine *next = e->next;
    brk_free_engine(heap, e);
    e = next;
  }
  brk_free_addon_list(heap, cls->shared);
  if (cls->owns_lock && cls->lock != nullptr) critsec_ObjClose(cls->lock);
  heap_Free(heap, cls->directory);
  live_record_free(heap, cls, sizeof(vx_brk_class), end);
}

bool class_in_use(const vx_brk_class *cls) {
  if (cls->object_count != 0) return true;
  for (const BrkAddOn *a = cls->shared; a != nullptr; a = a->next) {
    if (brk_addon_busy(a)) return true;
  }
  for (const BrkEngine *e = cls->engines; e != nullptr; e = e->next) {
    if (e->addons != nullptr || e->module != nullptr || e->bound != nullptr) return true;
  }
  return false;
}

bool engine_in_use(const BrkEngine *engine) {
  if (engine->module != nullptr || engine->bound != nullptr) return true;
  for (const BrkAddOn *a = engine->addons; a != nullptr; a = a->next) {
    if (brk_addon_busy(a)) return true;
  }
  return false;
}

bool holds_interfaces(const vx_brk_class *cls, const vx_brk_object *object) {
  for (const BrkGrant *g = cls->grants; g != nullptr; g = g->next) {
    if (g->holder == object) return true;
  }
  return false;
}

void disown(vx_brk_class *cls, const vx_brk_object *object) {
  for (BrkGrant *g = cls->grants; g != nullptr; g = g->next) {
    if (g->holder == object) g->holder = nullptr;
  }
  if (object->opened_modules != 0) brk_forget_opener(cls, object);
}

void free_object(vx_brk_object *object) {
  vx_heap heap = object->cls->heap;
  live_record_close(object, sizeof(vx_brk_object));
  heap_Free(heap, object->language);
  live_record_retire(heap, object, sizeof(vx_brk_object));
}

}  // namespace

}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status brk_ClassOpen(vx_brk_class **out, const vx_wchar *directory,
                                          vx_heap heap, vx_critsec lock, vx_brk_callback callback) {
  CallFrame frame(kBrkTrace, u"brk_ClassOpen", kBrkFile, 0);
  if (out == nullptr || directory == nullptr || lock == nullptr) {
    return frame.fail(kBrkInvalidArgument);
  }
  auto *cls = static_cast<vx_brk_class *>(heap_Calloc(heap, 1, sizeof(vx_brk_class)));
  if (cls == nullptr) return frame.fail(kBrkNoMemory);
  cls->heap = heap;
  cls->lock = lock;
  cls->callback = callback;
  vx_status s = finish_class_open(cls, directory, out);
  if (s != 0) {
    free_class(cls, RecordEnd::kNotHandedOut);
    return frame.fail(s);
  }
  frame.set_instance(reinterpret_cast<uintptr_t>(cls));
  return 0;
}

extern "C" VX_API vx_status brk_ClassOpenEx(vx_brk_class **out, const vx_wchar *directory,
                                            uint32_t /*reserved1*/, uint32_t /*reserved2*/,
                                            vx_handle resource, vx_brk_callback callback) {
  CallFrame frame(kBrkTrace, u"brk_ClassOpenEx", kBrkFile, 0);
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || directory == nullptr) return frame.fail(kBrkInvalidArgument);
  vx_rsrc_record *record = nullptr;
  if (failed(InitRsrcFunction(resource, &record))) {
    frame.error_line(u"Resource SPI could not be initialized\n");
    return frame.fail(kBrkUnexpected);
  }
  auto *cls = static_cast<vx_brk_class *>(heap_Calloc(record->heap, 1, sizeof(vx_brk_class)));
  if (cls == nullptr) {
    frame.error_line(u"Memory could not be allocated\n");
    return frame.fail(kBrkNoMemory);
  }
  cls->heap = record->heap;
  cls->callback = callback;
  if (failed(critsec_ObjOpen(record->word2, record->heap, 0, &cls->lock))) {
    frame.error_line(u"Critical section could not be created\n");
    free_class(cls, RecordEnd::kNotHandedOut);
    return frame.fail(kBrkUnexpected);
  }
  cls->owns_lock = true;
  vx_status s = finish_class_open(cls, directory, out);
  if (s != 0) {
    if (s == kBrkUnexpected) frame.error_line(u"brk_ConvertToWideChar failed\n");
    free_class(cls, RecordEnd::kNotHandedOut);
    return frame.fail(s);
  }
  frame.set_instance(reinterpret_cast<uintptr_t>(cls));
  return 0;
}

extern "C" VX_API vx_status brk_ClassClose(vx_brk_class *cls) {
  if (cls == nullptr) return 0;
  if (!brk_class_live(cls)) return kBrkInvalidArgument;
  if (class_in_use(cls)) return kBrkNotReleased;
  live_record_close(cls, sizeof(vx_brk_class));
  free_class(cls, RecordEnd::kClosed);
  return 0;
}

extern "C" VX_API vx_status brk_ObjOpenEx(vx_brk_object **out, const char *engine_name,
                                          const char *language, vx_brk_class *cls,
                                          vx_brk_callback callback, uint32_t /*reserved*/) {
  CallFrame frame(kBrkTrace, u"brk_ObjOpen", kBrkFile, reinterpret_cast<uintptr_t>(cls));
  if (frame.active()) {
    if (engine_name != nullptr) {
      frame.arg(u"Brokerstring (input) = %s\n", ShownText(engine_name).get());
    } else {
      frame.arg(u"Brokerstring (input) = <NULL>\n");
    }
    if (language != nullptr) {
      frame.arg(u"Default language (input) = %s\n", ShownText(language).get());
    } else {
      frame.arg(u"Default language (input) = <NULL>\n");
    }
  }
  if (out == nullptr) return frame.fail(kBrkInvalidArgument);
  *out = nullptr;
  if (cls == nullptr || !brk_class_live(cls)) return frame.fail(kBrkInvalidArgument);
  auto *object = static_cast<vx_brk_object *>(heap_Calloc(cls->heap, 1, sizeof(vx_brk_object)));
  if (object == nullptr) return frame.fail(kBrkNoMemory);
  object->cls = cls;
  object->callback = callback;
  // Everything that can fail comes before the counts change, so a failed open
  // leaves the class as it was.
  vx_status s = 0;
  BrkEngine *engine = nullptr;
  if (language != nullptr &&
      (object->language = brk_ConvertToWideCharA(cls->heap, language)) == nullptr) {
    s = kBrkUnexpected;
  }
  if (s == 0 && engine_name != nullptr && engine_name[0] != 0) {
    vx_wchar *wide = brk_ConvertToWideCharA(cls->heap, engine_name);
    if (wide == nullptr) {
      frame.error_line(u"brk_ConvertToWideCharA failed\n");
      s = kBrkUnexpected;
    } else {
      // The engine list does not change while the class is open.
      engine = brk_find_engine(cls, wide);
      heap_Free(cls->heap, wide);
      if (engine == nullptr) {
        frame.error_line(u"Engine not found\n");
        s = kBrkNoEngine;
      }
    }
  }
  if (s == 0 && !live_record_add(object, kBrkTagObject)) s = kBrkNoMemory;
  if (s != 0) {
    heap_Free(cls->heap, object->language);
    heap_Free(cls->heap, object);
    return frame.fail(s);
  }
  {
    ClassLock lock(cls);
    if (engine != nullptr) {
      brk_UpdateAddOnList(cls, engine);  // fails only for the shared scan
      object->engine = engine;
      ++engine->object_count;
    }
    ++cls->object_count;
  }
  *out = object;
  frame.arg(u"Broker object handle (output) = 0x%zx\n", reinterpret_cast<size_t>(object));
  return 0;
}

extern "C" VX_API vx_status brk_ObjOpen(vx_brk_object **out, const char *engine_name,
                                        const char *language, vx_brk_class *cls,
                                        vx_brk_callback callback) {
  return brk_ObjOpenEx(out, engine_name, language, cls, callback, 0);
}

extern "C" VX_API vx_status brk_ObjCloseEx(vx_brk_object *object, uint32_t /*reserved*/) {
  CallFrame frame(kBrkTrace, u"brk_ObjCloseEx", kBrkFile, reinterpret_cast<uintptr_t>(object));
  frame.arg(u"Broker object handle (input) = 0x%zx\n", reinterpret_cast<size_t>(object));
  if (object == nullptr) return 0;
  if (!brk_object_live(object)) return frame.fail(kBrkInvalidArgument);
  vx_brk_class *cls = object->cls;
  ClassLock lock(cls);
  // A load for the object is still running (its class-open may be the
  // caller) and goes on using the object.
  if (brk_load_in_progress(cls, object)) return frame.fail(kBrkNotReleased);
  BrkEngine *engine = object->engine;
  if (engine != nullptr && engine->object_count == 0) return frame.fail(kBrkUnexpected);
  if (engine != nullptr && engine->object_count == 1) {
    // The engine's add-on list goes with its last object: nothing of the
    // engine may be in use, and nothing may be left with the object.
    if (holds_interfaces(cls, object) || object->opened_modules != 0 || engine_in_use(engine)) {
      return frame.fail(kBrkNotReleased);
    }
    brk_free_addon_list(cls->heap, engine->addons);
    engine->addons = nullptr;
  } else {
    // What the object still holds stays counted and is given back through
    // another object; a module whose class-open it received keeps an address
    // the broker refuses from now on.
    disown(cls, object);
  }
  if (engine != nullptr) --engine->object_count;
  --cls->object_count;
  free_object(object);
  return 0;
}

extern "C" VX_API vx_status brk_ObjClose(vx_brk_object *object) {
  return brk_ObjCloseEx(object, 0);
}
