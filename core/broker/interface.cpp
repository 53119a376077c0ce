// Handing out interfaces: brk_InterfaceQuery resolves the target, loads its
// module and asks it for the id; brk_InterfaceRelease gives an interface back
// to the module record that handed it out, through any object that reaches
// that record.
#include "core/broker/broker_internal.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// brk_LoadInterface: asks the entry point for an id and appends it to the
// module's interface list.
vx_status load_interface(vx_heap heap, BrkModule *module, uint32_t id, void **out) {
  void *pointer = nullptr;
  // A module that reports success without an interface is refused too: a
  // null pointer could never be given back, so its count would never drop.
  if (failed(module->entry(id, &pointer)) || pointer == nullptr) return kBrkInterfaceNotFound;
  auto *element = static_cast<BrkInterface *>(heap_Alloc(heap, sizeof(BrkInterface)));
  if (element == nullptr) return kBrkNoMemory;
  element->id = id & 0xFFu;
  element->pointer = pointer;
  element->next = nullptr;
  BrkInterface **tail = &module->interfaces;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = element;
  *out = pointer;
  return 0;
}

void *cached_interface(const BrkModule *module, uint32_t id) {
  uint32_t low = id & 0xFFu;
  if (low == 0) return nullptr;  // id 0 is asked of the entry point every time
  for (const BrkInterface *i = module->interfaces; i != nullptr; i = i->next) {
    if (i->id == low) return i->pointer;
  }
  return nullptr;
}

// Whose objects may give back what a module hands out: every object's (null)
// for the own module of a shared add-on, the querying object's engine's for
// the rest.
BrkEngine *reach_of(const vx_brk_object *object, const BrkModule *module) {
  const bool shared_own = module->addon != nullptr && module->addon->is_shared && !module->bound;
  return shared_own ? nullptr : object->engine;
}

// Notes that the object holds pointer once more from module.
bool add_grant(vx_brk_object *object, BrkModule *module, void *pointer) {
  vx_brk_class *cls = object->cls;
  for (BrkGrant *g = cls->grants; g != nullptr; g = g->next) {
    if (g->pointer == pointer && g->module == module && g->holder == object) {
      ++g->count;
      return true;
    }
  }
  auto *grant = static_cast<BrkGrant *>(heap_Alloc(cls->heap, sizeof(BrkGrant)));
  if (grant == nullptr) return false;
  *grant = BrkGrant{pointer, module, object, reach_of(object, module), 1, cls->grants};
  cls->grants = grant;
  return true;
}

// The grant a release of pointer through object gives back: one the object
// holds itself, else one it can reach, held by another object of its engine
// (or of the class, for a shared add-on's own module) or left by one that
// has closed. Null when there is none.
BrkGrant **find_grant(vx_brk_object *object, void *pointer) {
  BrkGrant **reachable = nullptr;
  for (BrkGrant **link = &object->cls->grants; *link != nullptr; link = &(*link)->next) {
    const BrkGrant *g = *link;
    if (g->pointer != pointer) continue;
    if (g->holder == object) return link;
    if (reachable == nullptr && (g->engine == nullptr || g->engine == object->engine)) {
      reachable = link;
    }
  }
  return reachable;
}

}  // namespace

}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status brk_InterfaceQuery(vx_brk_object *object, const char *broker_string,
                                               uint32_t id, vx_handle *out_class,
                                               void **out_interface) {
  CallFrame frame(kBrkTrace, u"brk_InterfaceQuery", kBrkFile, reinterpret_cast<uintptr_t>(object));
  if (out_interface != nullptr) *out_interface = nullptr;
  if (out_class != nullptr) *out_class = g_vxNullHandle;
  WideName wide;
  vx_status s = brk_named_call(frame, object, broker_string, out_interface != nullptr, wide);
  if (s == kBrkInvalidArgument) frame.error_line(u"Invalid Argument\n");
  if (s != 0) return s;
  vx_brk_class *cls = object->cls;
  ClassLock lock(cls);
  BrkAddOn *addon = nullptr;
  const vx_wchar *name = wide.get();
  if (object->engine == nullptr || brk_icmp(object->engine->broker_string, name) != 0) {
    bool by_default = false;
    s = brk_resolve_addon(object, name, &addon, &by_default, frame);
    if (s == 0 && addon == nullptr) {
      frame.error_line(u"Invalid broker string\n");
      s = kBrkInvalidBrokerString;
    }
  }
  if (s != 0) return frame.fail(s);

  if ((s = brk_LoadModule(object, addon)) != 0) {
    frame.error_line(u"brk_LoadModule returned %d\n", static_cast<int>(s));
    return frame.fail(s);
  }
  BrkModule *module = brk_module_of(object, addon);
  void *pointer = cached_interface(module, id);
  if (pointer == nullptr) s = load_interface(cls->heap, module, id, &pointer);
  if (s == 0 && !add_grant(object, module, pointer)) s = kBrkNoMemory;
  if (s != 0) {
    frame.error_line(u"brk_LoadInterface returned %d, %s\n", static_cast<int>(s),
                     brk_ErrorGetString(s));
    if (module->ref_count == 0) brk_unload_module(module);
    return frame.fail(s);
  }
  ++module->ref_count;
  if (!module->own_load) ++module->engine->module->ref_count;
  *out_interface = pointer;
  if (out_class != nullptr) *out_class = module->class_handle;
  frame.arg(u"Interface structure (pointer) = 0x%zx, error code %d\n",
            reinterpret_cast<size_t>(pointer), 0);
  return 0;
}

extern "C" VX_API vx_status brk_InterfaceRelease(vx_brk_object *object, void *interface_pointer) {
  CallFrame frame(kBrkTrace, u"brk_InterfaceRelease", kBrkFile,
                  reinterpret_cast<uintptr_t>(object));
  frame.arg(u"Broker object handle (input) = 0x%zx\n", reinterpret_cast<size_t>(object));
  frame.arg(u"Interface structure (pointer) = 0x%zx\n",
            reinterpret_cast<size_t>(interface_pointer));
  if (object == nullptr || interface_pointer == nullptr) return frame.fail(kBrkInterfaceNotFound);
  if (!brk_object_live(object)) return frame.fail(kBrkInvalidArgument);
  ClassLock lock(object->cls);
  // The grant says which module record counted the pointer: two records that
  // share one library (an inline add-on and an "ENGINE" add-on with the same
  // entry point) hand out equal pointers, and searching the modules by
  // pointer could lower the wrong one.
  BrkGrant **link = find_grant(object, interface_pointer);
  if (link == nullptr) return frame.fail(kBrkInterfaceNotFound);
  BrkGrant *grant = *link;
  BrkModule *module = grant->module;
  // A shared record counts on its engine's module too; a missing one is
  // found before anything is lowered, so a refused release changes nothing.
  BrkModule *engine_module = module->own_load ? nullptr : module->engine->module;
  if (!module->own_load && engine_module == nullptr) return frame.fail(kBrkUnexpected);
  if (--grant->count == 0) {
    *link = grant->next;
    heap_Free(object->cls->heap, grant);
  }
  if (module->ref_count > 0) --module->ref_count;
  if (engine_module != nullptr && engine_module->ref_count > 0) --engine_module->ref_count;
  // A shared record takes the engine's module along when that is idle too.
  if (module->ref_count == 0) brk_unload_module(module);
  return 0;
}
