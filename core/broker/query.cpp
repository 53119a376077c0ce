// Tag, component-list, broker-string and information queries on the
// catalogue.
#include "core/broker/broker_internal.h"
#include "core/platform/file.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

constexpr uint32_t kListStep = 8;
// The longest path the platform opens by name, with its terminator.
constexpr size_t kPathBytes = 4096;

void release_entries(vx_heap heap, vx_brk_component_list *list) {
  for (uint32_t i = 0; i < list->count; ++i) {
    heap_Free(heap, list->entries[i].broker_string);
    heap_Free(heap, list->entries[i].version);
    heap_Free(heap, list->entries[i].language);
  }
  heap_Free(heap, list->entries);
  heap_Free(heap, list);
}

// A component list being built, and the frame of the call that traces what
// it leaves out (null for a call that writes no trace records).
struct ListBuild {
  vx_heap heap;
  vx_brk_component_list *list;
  CallFrame *frame;
};

// The tag whose text a list entry cannot carry as an 8-bit copy (a header
// may hold a lone surrogate), or null when all of them convert.
const vx_wchar *unconvertible_tag(const vx_wchar *broker_string, const vx_wchar *version,
                                  const vx_wchar *language) {
  const struct {
    const vx_wchar *tag;
    const vx_wchar *text;
  } texts[] = {{u"BROKERSTRING", broker_string}, {u"VERSION", version}, {u"LANGUAGE", language}};
  for (const auto &t : texts) {
    if (t.text != nullptr && plat::wide_to_acp(t.text, -1, nullptr, 0) <= 0) return t.tag;
  }
  return nullptr;
}

// Appends one component; the array grows by kListStep entries when full. A
// component whose texts have no 8-bit form is left out (and traced) so that
// one such header does not cost the whole list; header is its file.
vx_status add_entry(ListBuild &build, const vx_wchar *broker_string, const vx_wchar *name,
                    vx_hdr_tag *tags, const vx_wchar *language, uint32_t priority,
                    const vx_hdr_file *header) {
  vx_heap heap = build.heap;
  vx_brk_component_list *list = build.list;
  const vx_wchar *version = brk_tag_value(tags, u"VERSION");
  if (const vx_wchar *tag = unconvertible_tag(broker_string, version, language)) {
    if (build.frame != nullptr && build.frame->active()) {
      char path[kPathBytes] = "";
      if (header == nullptr || plat::wide_to_path(header->file_name, -1, path, sizeof path) <= 0) {
        path[0] = 0;
      }
      build.frame->error_line(u"Component skipped, its %s cannot be converted: %s\n", tag,
                              ShownText(path).get());
    }
    return 0;
  }
  if (list->count % kListStep == 0 && list->count != 0) {
    auto *grown = static_cast<vx_brk_component *>(
        heap_Realloc(heap, list->entries, sizeof(vx_brk_component) * (list->count + kListStep)));
    if (grown == nullptr) return kBrkNoMemory;
    list->entries = grown;
  }
  vx_brk_component entry{};
  entry.broker_string = brk_ConvertToCharA(heap, broker_string);
  entry.name = name;
  entry.version = version != nullptr ? brk_ConvertToCharA(heap, version) : nullptr;
  entry.language = language != nullptr ? brk_ConvertToCharA(heap, language) : nullptr;
  entry.priority = priority;
  if (entry.broker_string == nullptr || (version != nullptr && entry.version == nullptr) ||
      (language != nullptr && entry.language == nullptr)) {
    heap_Free(heap, entry.broker_string);
    heap_Free(heap, entry.version);
    heap_Free(heap, entry.language);
    return kBrkUnexpected;
  }
  list->entries[list->count++] = entry;
  return 0;
}

// The add-ons of a type from one list; inline ones are in the header of
// the engine whose file is given.
vx_status add_addons(ListBuild &build, const BrkAddOn *first, const vx_wchar *type,
                     const vx_hdr_file *engine_header) {
  for (const BrkAddOn *a = first; a != nullptr; a = a->next) {
    if (plat::wstr_cmp(a->comptype, type) != 0) continue;
    vx_status s = add_entry(build, a->broker_string, a->name, a->tags, a->language, a->priority,
                            a->file != nullptr ? a->file : engine_header);
    if (s != 0) return s;
  }
  return 0;
}

// The component list of a type: the engines of that type, or when there is
// none the add-ons of that type of the object's engine and then the shared
// ones (a name may appear in both). An engine of the type that is left out
// for its texts still makes it a list of engines.
vx_status build_list(vx_brk_object *object, const char *type, vx_brk_component_list **out,
                     CallFrame *frame) {
  vx_brk_class *cls = object->cls;
  vx_heap heap = cls->heap;
  auto *list =
      static_cast<vx_brk_component_list *>(heap_Calloc(heap, 1, sizeof(vx_brk_component_list)));
  if (list != nullptr) {
    list->entries =
        static_cast<vx_brk_component *>(heap_Alloc(heap, sizeof(vx_brk_component) * kListStep));
  }
  if (list == nullptr || list->entries == nullptr) {
    heap_Free(heap, list);
    return kBrkNoMemory;
  }
  vx_wchar *wide_type = brk_ConvertToWideCharA(heap, type);
  if (wide_type == nullptr) {
    release_entries(heap, list);
    return kBrkUnexpected;
  }
  vx_status s = 0;
  {
    ClassLock lock(cls);
    ListBuild build{heap, list, frame};
    bool has_engines = false;
    for (BrkEngine *e = cls->engines; e != nullptr && s == 0; e = e->next) {
      if (plat::wstr_cmp(e->comptype, wide_type) != 0) continue;
      has_engines = true;
      s = add_entry(build, e->broker_string, e->name, e->file->tags, nullptr, 0, e->file);
    }
    if (s == 0 && !has_engines) {
      if (object->engine != nullptr) {
        s = add_addons(build, object->engine->addons, wide_type, object->engine->file);
      }
      if (s == 0) s = add_addons(build, cls->shared, wide_type, nullptr);
    }
  }
  heap_Free(heap, wide_type);
  if (s != 0) {
    release_entries(heap, list);
    return s;
  }
  *out = list;
  return 0;
}

vx_status release_string(vx_brk_object *object, void *string) {
  if (object == nullptr || string == nullptr || !brk_object_live(object)) {
    return kBrkInvalidArgument;
  }
  heap_Free(object->cls->heap, string);
  return 0;
}

// The tag answer of an add-on: its own top level, or among the children of
// its DATABLOCK named data.
vx_status addon_tag(BrkAddOn *addon, const vx_wchar *data, const vx_wchar *tag,
                    const vx_wchar **out) {
  vx_hdr_tag *list = addon->tags;
  if (data != nullptr) {
    list = nullptr;
    for (vx_hdr_tag *t = addon->tags; t != nullptr; t = t->next) {
      if (t->name == nullptr || plat::wstr_cmp(t->name, u"DATABLOCK") != 0) continue;
      const vx_wchar *name = brk_tag_value(t->children, u"BROKERSTRING");
      if (name != nullptr && brk_icmp(name, data) == 0) {
        list = t->children;
        break;
      }
    }
    if (list == nullptr) return kBrkInvalidBrokerString;
  }
  *out = brk_tag_value(list, tag);
  return *out != nullptr ? 0 : kBrkTagNotFound;
}

// Hands each step of a "/def" search to the caller of brk_ResolveQuery, and
// everything the catalogue reports to the observer the thread had before.
struct StepRelay {
  vx_brk_step_visitor visitor;
  void *context;
  const BrkWatch *outer;
};

static_assert(static_cast<uint32_t>(BrkDefStep::kOtherLanguage) == BRK_STEP_OTHER_LANGUAGE &&
              static_cast<uint32_t>(BrkDefStep::kTaken) == BRK_STEP_TAKEN &&
              static_cast<uint32_t>(BrkDefStep::kPassedOver) == BRK_STEP_PASSED_OVER);

void relay_skip(void *context, const char *path, BrkSkip why, vx_status status,
                const vx_wchar *detail) {
  const BrkWatch *outer = static_cast<StepRelay *>(context)->outer;
  if (outer != nullptr && outer->skipped != nullptr) {
    outer->skipped(outer->context, path, why, status, detail);
  }
}

void relay_step(void *context, int pass, const BrkAddOn *addon, BrkDefStep step) {
  const auto *relay = static_cast<StepRelay *>(context);
  if (relay->outer != nullptr && relay->outer->def_step != nullptr) {
    relay->outer->def_step(relay->outer->context, pass, addon, step);
  }
  const vx_brk_step shown{static_cast<uint32_t>(pass), static_cast<uint32_t>(step),
                          addon->broker_string, addon->language, addon->priority};
  relay->visitor(relay->context, &shown);
}

}  // namespace

}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status brk_TagQuery(vx_brk_object *object, const char *broker_string,
                                         const vx_wchar *tag, const vx_wchar **out) {
  CallFrame frame(kBrkTrace, u"brk_TagQuery", kBrkFile, reinterpret_cast<uintptr_t>(object));
  if (out != nullptr) *out = nullptr;
  WideName wide;
  vx_status s =
      brk_named_call(frame, object, broker_string, out != nullptr && tag != nullptr, wide);
  if (s != 0) return s;
  frame.arg(u"Tag (input) = %s\n", tag);
  vx_brk_class *cls = object->cls;
  {
    ClassLock lock(cls);
    // Any engine of the class answers, not only the object's own.
    if (BrkEngine *engine = brk_find_engine(cls, wide.get())) {
      *out = brk_tag_value(engine->file->tags, tag);
      if (*out == nullptr) s = kBrkTagNotFound;
    } else {
      SplitName split;
      if (!brk_split(cls->heap, wide.get(), &split)) {
        s = kBrkUnexpected;
      } else {
        BrkAddOn *addon = nullptr;
        bool by_default = false;
        s = brk_resolve_addon(object, split.addon, &addon, &by_default, frame);
        if (s == 0 && addon == nullptr) s = kBrkInvalidBrokerString;
        if (s == 0) s = addon_tag(addon, split.data, tag, out);
        brk_split_free(cls->heap, &split);
      }
    }
  }
  return frame.check(s);
}

// Nothing is released (tag values are borrowed); a closed or foreign object
// is refused like in every other call on an object.
extern "C" VX_API vx_status brk_TagRelease(vx_brk_object *object, const vx_wchar *value) {
  return object != nullptr && value != nullptr && brk_object_live(object) ? 0 : kBrkInvalidArgument;
}

extern "C" VX_API vx_status brk_ComponentListQuery(vx_brk_object *object, const char *type,
                                                   vx_brk_component_list **out) {
  if (out == nullptr) return kBrkInvalidArgument;
  *out = nullptr;
  if (object == nullptr || type == nullptr || !brk_object_live(object)) {
    return kBrkInvalidArgument;
  }
  return build_list(object, type, out, nullptr);
}

extern "C" VX_API vx_status brk_ComponentListRelease(vx_brk_object *object,
                                                     vx_brk_component_list *list) {
  if (object == nullptr || list == nullptr || !brk_object_live(object)) {
    return kBrkInvalidArgument;
  }
  release_entries(object->cls->heap, list);
  return 0;
}

extern "C" VX_API vx_status brk_BrokerStringQuery(vx_brk_object *object, const char *type,
                                                  const vx_wchar *name, char **out) {
  CallFrame frame(kBrkTrace, u"brk_BrokerStringQuery", kBrkFile,
                  reinterpret_cast<uintptr_t>(object));
  if (frame.active()) {
    frame.arg(u"Broker object handle (input) = 0x%zx\n", reinterpret_cast<size_t>(object));
    frame.arg(u"Component type (input) = %s\n", ShownText(type).get());
    frame.arg(u"Component name (input) = %s\n", name != nullptr ? name : u"");
  }
  if (out == nullptr) return frame.fail(kBrkInvalidArgument);
  *out = nullptr;
  if (object == nullptr || type == nullptr || name == nullptr || !brk_object_live(object)) {
    return frame.fail(kBrkInvalidArgument);
  }
  vx_heap heap = object->cls->heap;
  vx_brk_component_list *list = nullptr;
  vx_status s = build_list(object, type, &list, &frame);
  if (s != 0) return frame.fail(s);
  s = kBrkModuleNotFound;
  for (uint32_t i = 0; i < list->count; ++i) {
    if (plat::wstr_cmp(list->entries[i].name, name) != 0) continue;
    *out = brk_strdup(heap, list->entries[i].broker_string);
    s = *out != nullptr ? 0 : kBrkNoMemory;
    break;
  }
  release_entries(heap, list);
  if (s != 0) return frame.fail(s);
  frame.arg(u"Brokerstring (output) = %s\n", ShownText(*out).get());
  return 0;
}

extern "C" VX_API vx_status brk_BrokerStringRelease(vx_brk_object *object, char *string) {
  return release_string(object, string);
}

extern "C" VX_API vx_status brk_InfoQuery(vx_brk_object *object, const char *broker_string,
                                          vx_wchar **out) {
  CallFrame frame(kBrkTrace, u"brk_InfoQuery", kBrkFile, reinterpret_cast<uintptr_t>(object));
  if (out != nullptr) *out = nullptr;
  WideName wide;
  vx_status s = brk_named_call(frame, object, broker_string, out != nullptr, wide);
  if (s != 0) return s;
  vx_brk_class *cls = object->cls;
  char *path = nullptr;
  {
    ClassLock lock(cls);
    if (BrkEngine *engine = brk_find_engine(cls, wide.get())) {
      s = brk_engine_path(cls->heap, engine, &path, frame);
    } else {
      BrkAddOn *addon = nullptr;
      bool by_default = false;
      s = brk_resolve_addon(object, wide.get(), &addon, &by_default, frame);
      if (s == 0 && addon == nullptr) s = kBrkInvalidBrokerString;
      if (s == 0 && by_default) {
        // A "/def" name answers with the broker string of the add-on it chose.
        *out = wstr_dup(cls->heap, addon->broker_string);
        if (*out == nullptr) s = kBrkNoMemory;
      } else if (s == 0) {
        bool shared = false;
        s = brk_module_path(object, addon, &path, &shared, frame);
      }
    }
  }
  if (s == 0 && path != nullptr) {
    *out = brk_ConvertToWideCharA(cls->heap, path);
    if (*out == nullptr) s = kBrkUnexpected;
  }
  heap_Free(cls->heap, path);
  if (s != 0) return frame.fail(s);
  frame.arg(u"InfoString (output) = %s\n", *out);
  return 0;
}

extern "C" VX_API vx_status brk_InfoRelease(vx_brk_object *object, vx_wchar *string) {
  return release_string(object, string);
}

extern "C" VX_API vx_status brk_ResolveQuery(vx_brk_object *object, const char *broker_string,
                                             vx_brk_step_visitor visitor, void *context,
                                             uint32_t *where, vx_wchar **out) {
  CallFrame frame(kBrkTrace, u"brk_ResolveQuery", kBrkFile, reinterpret_cast<uintptr_t>(object));
  if (out != nullptr) *out = nullptr;
  if (where != nullptr) *where = 0;
  WideName wide;
  vx_status s =
      brk_named_call(frame, object, broker_string, out != nullptr && where != nullptr, wide);
  if (s != 0) return s;
  vx_brk_class *cls = object->cls;
  const vx_wchar *found = nullptr;
  {
    ClassLock lock(cls);
    if (object->engine != nullptr && brk_icmp(object->engine->broker_string, wide.get()) == 0) {
      found = object->engine->broker_string;
      *where = BRK_FOUND_ENGINE;
    } else {
      StepRelay relay{visitor, context, nullptr};
      const BrkWatch watch{relay_skip, relay_step, &relay};
      if (visitor != nullptr) relay.outer = brk_set_watch(&watch);
      BrkAddOn *addon = nullptr;
      bool by_default = false;
      s = brk_resolve_addon(object, wide.get(), &addon, &by_default, frame);
      if (visitor != nullptr) brk_set_watch(relay.outer);
      if (s == 0 && addon == nullptr) s = kBrkInvalidBrokerString;
      if (s == 0) {
        found = addon->broker_string;
        *where = addon->is_shared ? BRK_FOUND_SHARED_ADDON : BRK_FOUND_ENGINE_ADDON;
      }
    }
    if (s == 0) {
      *out = wstr_dup(cls->heap, found);
      if (*out == nullptr) s = kBrkNoMemory;
    }
  }
  if (s != 0) {
    *where = 0;
    return frame.fail(s);
  }
  frame.arg(u"Brokerstring (output) = %s\n", *out);
  return 0;
}
