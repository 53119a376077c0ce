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

// One component of a type as the walk hands it on.
struct Component {
  const vx_wchar *broker_string;
  const vx_wchar *name;
  const vx_wchar *version;   // or null
  const vx_wchar *language;  // or null; always for an engine
  uint32_t priority;         // 0 for an engine
};

// What a visitor tells the walk.
enum class Walk { kNext, kStop };

// The tag whose text a list entry cannot carry as an 8-bit copy (a header
// may hold a lone surrogate), or null when all of them convert.
const vx_wchar *unconvertible_tag(const Component &c) {
  const struct {
    const vx_wchar *tag;
    const vx_wchar *text;
  } texts[] = {
      {u"BROKERSTRING", c.broker_string}, {u"VERSION", c.version}, {u"LANGUAGE", c.language}};
  for (const auto &t : texts) {
    if (t.text != nullptr && plat::wide_to_acp(t.text, -1, nullptr, 0) <= 0) return t.tag;
  }
  return nullptr;
}

// Whether the walk hands a component on: one whose texts have no 8-bit form
// is passed over, so that one such header does not cost the whole answer,
// and traced when the call has a frame (null for a call that writes no
// trace records); header is its file.
bool convertible(const Component &c, const vx_hdr_file *header, CallFrame *frame) {
  const vx_wchar *tag = unconvertible_tag(c);
  if (tag == nullptr) return true;
  if (frame != nullptr && frame->active()) {
    char path[kPathBytes] = "";
    if (header == nullptr || plat::wide_to_path(header->file_name, -1, path, sizeof path) <= 0) {
      path[0] = 0;
    }
    frame->error_line(u"Component skipped, its %s cannot be converted: %s\n", tag,
                      ShownText(path).get());
  }
  return false;
}

// The components of a type, in list order: the engines of that type, or
// when there is none the add-ons of that type of the object's engine and
// then the shared ones (a name may appear in both). An engine of the type
// that is passed over for its texts still keeps the walk to engines. Under the
// class lock, visit(component) runs for each component the walk hands on
// until it answers Walk::kStop. Fails only when the type has no wide form.
template <typename Visit>
vx_status walk_components(vx_brk_object *object, const char *type, CallFrame *frame, Visit visit) {
  vx_brk_class *cls = object->cls;
  vx_wchar *wide_type = brk_ConvertToWideCharA(cls->heap, type);
  if (wide_type == nullptr) return kBrkUnexpected;
  {
    ClassLock lock(cls);
    bool stopped = false;
    auto offer = [&](const Component &c, const vx_hdr_file *header) {
      if (convertible(c, header, frame)) stopped = visit(c) == Walk::kStop;
    };
    bool has_engines = false;
    for (BrkEngine *e = cls->engines; e != nullptr && !stopped; e = e->next) {
      if (plat::wstr_cmp(e->comptype, wide_type) != 0) continue;
      has_engines = true;
      offer({e->broker_string, e->name, brk_tag_value(e->file->tags, u"VERSION"), nullptr, 0},
            e->file);
    }
    if (!has_engines) {
      // Inline add-ons are in the header of the engine whose list holds them.
      const struct {
        const BrkAddOn *first;
        const vx_hdr_file *inline_header;
      } lists[] = {{object->engine != nullptr ? object->engine->addons : nullptr,
                    object->engine != nullptr ? object->engine->file : nullptr},
                   {cls->shared, nullptr}};
      for (const auto &l : lists) {
        for (const BrkAddOn *a = l.first; a != nullptr && !stopped; a = a->next) {
          if (plat::wstr_cmp(a->comptype, wide_type) != 0) continue;
          offer({a->broker_string, a->name, brk_tag_value(a->tags, u"VERSION"), a->language,
                 a->priority},
                a->file != nullptr ? a->file : l.inline_header);
        }
      }
    }
  }
  heap_Free(cls->heap, wide_type);
  return 0;
}

// Appends one component; the array grows by kListStep entries when full.
vx_status add_entry(vx_heap heap, vx_brk_component_list *list, const Component &c) {
  if (list->count % kListStep == 0 && list->count != 0) {
    auto *grown = static_cast<vx_brk_component *>(
        heap_Realloc(heap, list->entries, sizeof(vx_brk_component) * (list->count + kListStep)));
    if (grown == nullptr) return kBrkNoMemory;
    list->entries = grown;
  }
  vx_brk_component entry{};
  entry.broker_string = brk_ConvertToCharA(heap, c.broker_string);
  entry.name = c.name;
  entry.version = c.version != nullptr ? brk_ConvertToCharA(heap, c.version) : nullptr;
  entry.language = c.language != nullptr ? brk_ConvertToCharA(heap, c.language) : nullptr;
  entry.priority = c.priority;
  if (entry.broker_string == nullptr || (c.version != nullptr && entry.version == nullptr) ||
      (c.language != nullptr && entry.language == nullptr)) {
    heap_Free(heap, entry.broker_string);
    heap_Free(heap, entry.version);
    heap_Free(heap, entry.language);
    return kBrkUnexpected;
  }
  list->entries[list->count++] = entry;
  return 0;
}

// The component list of a type: an entry for every component the walk
// hands on.
vx_status build_list(vx_brk_object *object, const char *type, vx_brk_component_list **out) {
  vx_heap heap = object->cls->heap;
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
  vx_status added = 0;
  vx_status s = walk_components(object, type, nullptr, [&](const Component &c) {
    added = add_entry(heap, list, c);
    return added == 0 ? Walk::kNext : Walk::kStop;
  });
  if (s == 0) s = added;
  if (s != 0) {
    release_entries(heap, list);
    return s;
  }
  *out = list;
  return 0;
}

// The broker string of the first component of a type with a name, as a new
// 8-bit copy; the walk stops there.
vx_status find_broker_string(vx_brk_object *object, const char *type, const vx_wchar *name,
                             char **out, CallFrame &frame) {
  vx_status found = kBrkModuleNotFound;
  vx_status s = walk_components(object, type, &frame, [&](const Component &c) {
    if (plat::wstr_cmp(c.name, name) != 0) return Walk::kNext;
    *out = brk_ConvertToCharA(object->cls->heap, c.broker_string);
    found = *out != nullptr ? 0 : kBrkNoMemory;
    return Walk::kStop;
  });
  return s != 0 ? s : found;
}

// Whether a name asks for the best add-on of a prefix: longer than "/def" and
// ending in it.
bool default_form(const vx_wchar *name) {
  size_t length = plat::wstr_len(name);
  return length > 4 && plat::wstr_cmp(name + length - 4, u"/def") == 0;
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
  return build_list(object, type, out);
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
  vx_status s = find_broker_string(object, type, name, out, frame);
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
      s = brk_engine_path(cls, engine, &path, frame);
    } else {
      BrkAddOn *addon = nullptr;
      bool replaced_by_default = false;
      s = brk_resolve_addon(object, wide.get(), &addon, &replaced_by_default, frame);
      if (s == 0 && addon == nullptr) s = kBrkInvalidBrokerString;
      // The form of the name the caller asked about decides the answer, not
      // that of a replacement a callback named for it.
      if (s == 0 && default_form(wide.get())) {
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
      const BrkWatch watch{relay_skip, relay_step, &relay, nullptr};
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
