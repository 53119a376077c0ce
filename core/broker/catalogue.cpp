// The catalogue of a class directory: the engine scan, the add-on scans
// below an engine and below "shared", the duplicate rule of the add-on lists,
// engine lookup and the resolution of add-on names with the callbacks.
#include <cstring>

#include "core/broker/broker_internal.h"
#include "core/platform/file.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {

const TraceFamily kBrkTrace{u"BROKER", u"BROKER", brk_ErrorGetString};

namespace {

// The longest path the platform opens by name, with its terminator.
constexpr size_t kPathCapacity = 4096;
// Directories are followed through symbolic links, so a link back up the
// tree would make the depth-first add-on scan run until the stack gives out.
// The scan does not enter a directory that is already one of the directories
// it is in (by device and file number), and stops descending this many
// levels below the directory it starts in; real component trees are a few
// levels deep.
constexpr uint32_t kMaxScanDepth = 32;
// Slots of a scan's first table (of visited directories, of the broker
// strings of a list); a table doubles when half full.
constexpr size_t kFirstTableSlots = 64;

const vx_wchar *const kEngineTypes[] = {u"ASRENGINE", u"TTSENGINE", u"FXENGINE"};

bool is_engine_type(const vx_wchar *type) {
  for (const vx_wchar *t : kEngineTypes) {
    if (plat::wstr_cmp(type, t) == 0) return true;
  }
  return false;
}

// Reads a header named by the platform's bytes of its path. A directory
// name that is not UTF-8 travels as the file-name conversion carries it, and
// the reader and the data blocks turn it back into the same bytes.
vx_status read_header(const char *path, vx_hdr_file **file) {
  vx_wchar wide[kPathCapacity];
  if (plat::path_to_wide(path, -1, wide, static_cast<int>(kPathCapacity)) <= 0)
    return kBrkUnexpected;
  return hdrpars_ReadFileHeader(wide, file);
}

// PRIORITY: leading white space, an optional "-", then decimal digits up to
// the first non-digit, as a 32-bit signed number (clamped, as a 32-bit
// strtol would) that the "/def" choice compares unsigned. Reading the sign
// is what keeps both halves of the rule true: the digits still stop at the
// first non-digit, and "-1" becomes 0xFFFFFFFF, above every positive value.
uint32_t parse_priority(const vx_wchar *text) {
  if (text == nullptr) return 0;
  while (*text == u' ' || *text == u'\t' || *text == u'\r' || *text == u'\n' || *text == u'\v' ||
         *text == u'\f') {
    ++text;
  }
  bool negative = *text == u'-';
  if (negative) ++text;
  uint64_t value = 0;
  const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - u'0');
    if (value > limit) value = limit;
  }
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value))
                  : static_cast<uint32_t>(value);
}

const vx_wchar *or_empty(const vx_wchar *s) { return s != nullptr ? s : u""; }

thread_local const BrkWatch *t_watch = nullptr;

void report_skip(const char *path, BrkSkip why, vx_status status, const vx_wchar *detail) {
  const BrkWatch *watch = t_watch;
  if (watch != nullptr && watch->skipped != nullptr) {
    watch->skipped(watch->context, path, why, status, detail);
  }
}

// Joins a directory and the name of one of its entries for the scans. A
// path that does not fit is one the platform cannot open: it is reported as
// skipped (the whole of it, on the heap, and only to a watch) rather than
// passed over unseen.
bool join_entry(vx_heap heap, char (&path)[kPathCapacity], const char *directory,
                const char *name) {
  if (plat::path_join(path, kPathCapacity, directory, name)) return true;
  if (t_watch == nullptr || t_watch->skipped == nullptr) return false;
  size_t capacity = strlen(directory) + strlen(name) + 2;
  auto *whole = static_cast<char *>(heap_Alloc(heap, capacity));
  if (whole != nullptr && plat::path_join(whole, capacity, directory, name)) {
    report_skip(whole, BrkSkip::kTooLong, 0, nullptr);
  }
  heap_Free(heap, whole);
  return false;
}

// A table of slots on the class heap for the length of one scan: linear
// probing over a power-of-two capacity, never more than half full. A zeroed
// slot is free; a slot type tells whether it is used() and its hash().
template <typename Slot>
struct ProbeTable {
  vx_heap heap;
  Slot *slots = nullptr;
  size_t capacity = 0;  // 0 or a power of two
  size_t count = 0;

  // The slot that holds what same() accepts, or the free one where it would
  // go. Only for a table with slots.
  template <typename Same>
  Slot &find(uint64_t hash, Same same) const {
    size_t mask = capacity - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots[i].used() && !same(slots[i])) i = (i + 1) & mask;
    return slots[i];
  }
  // Room for one more slot (growing moves the slots); false when memory
  // runs out, and the table is as it was.
  bool make_room() {
    if (count * 2 < capacity) return true;
    size_t grown_capacity = capacity == 0 ? kFirstTableSlots : capacity * 2;
    auto *grown = static_cast<Slot *>(heap_Calloc(heap, grown_capacity, sizeof(Slot)));
    if (grown == nullptr) return false;
    ProbeTable bigger{heap, grown, grown_capacity, 0};
    for (size_t i = 0; i < capacity; ++i) {
      if (slots[i].used()) bigger.put(slots[i]);
    }
    heap_Free(heap, slots);
    *this = bigger;
    return true;
  }
  // Puts a slot whose key the table does not hold, after make_room().
  void put(const Slot &slot) {
    find(slot.hash(), [](const Slot &) { return false; }) = slot;
    ++count;
  }
  void release() {
    heap_Free(heap, slots);
    *this = ProbeTable{heap};
  }
};

// ---- the add-on lists ---------------------------------------------------------------

// FNV-1a over the UTF-16 units, kept in the record; spread() mixes it into
// the bits a table of the list's broker strings probes with.
uint32_t name_hash(const vx_wchar *text) {
  uint32_t h = 2166136261u;
  for (; *text != 0; ++text) h = (h ^ *text) * 16777619u;
  return h;
}

uint64_t spread(uint32_t hash) { return (hash * 0x9E3779B97F4A7C15ull) >> 32; }

struct NameSlot {
  BrkAddOn *addon;
  bool used() const { return addon != nullptr; }
  uint64_t hash() const { return spread(addon->name_hash); }
};

}  // namespace

// One add-on list while a scan adds to it: where the next record is linked,
// and a table of the list's broker strings, so that the duplicate check of
// an insert looks at a record or two rather than the whole list, and a class
// of many add-ons opens in time linear in their number. The table is built
// from the list when the scan starts and ends with it. When memory for it
// runs out, duplicates are found by walking the list, as before there was
// a table.
struct BrkListIndex {
  BrkAddOn **list;
  BrkAddOn **tail;  // the next field of the last record, or the list itself
  ProbeTable<NameSlot> names;
  bool walk;  // the table was given up: walk the list instead
};

namespace {

// Enters a record of the list into its table; a table that cannot grow is
// given up, as one that misses a record would let a duplicate in.
void index_note(BrkListIndex *index, BrkAddOn *addon) {
  if (index->walk) return;
  if (!index->names.make_room()) {
    index->names.release();
    index->walk = true;
    return;
  }
  index->names.put({addon});
}

BrkListIndex open_index(vx_heap heap, BrkAddOn **list) {
  BrkListIndex index{list, list, {heap}, false};
  for (; *index.tail != nullptr; index.tail = &(*index.tail)->next) index_note(&index, *index.tail);
  return index;
}

// Whether a record of the list has the broker string of an add-on (the same
// units; the hash compares first).
bool is_listed(const BrkListIndex &index, const BrkAddOn *addon) {
  auto same = [addon](const BrkAddOn *a) {
    return a->name_hash == addon->name_hash &&
           plat::wstr_cmp(a->broker_string, addon->broker_string) == 0;
  };
  if (!index.walk) {
    if (index.names.capacity == 0) return false;  // an empty list
    auto in_slot = [&](const NameSlot &slot) { return same(slot.addon); };
    return index.names.find(spread(addon->name_hash), in_slot).used();
  }
  for (const BrkAddOn *a = *index.list; a != nullptr; a = a->next) {
    if (same(a)) return true;
  }
  return false;
}

// Appends an add-on to a list unless one with its broker string is there.
bool insert_addon(BrkListIndex *index, BrkAddOn *addon, BrkEngine *engine, CallFrame &frame) {
  const vx_wchar *module = engine != nullptr ? engine->broker_string : u"";
  addon->name_hash = name_hash(addon->broker_string);
  const bool first = *index->list == nullptr;
  if (!first && is_listed(*index, addon)) {
    frame.error_line(u"Addon already there\n");
    return false;
  }
  *index->tail = addon;
  index->tail = &addon->next;
  index_note(index, addon);
  const vx_wchar *format =
      first ? u"First AddOn: Module %s - %s - %s - %s\n" : u"New AddOn: Module %s - %s - %s - %s\n";
  frame.arg(format, module, or_empty(addon->language), addon->broker_string, addon->comptype);
  return true;
}

// ---- directory walks -----------------------------------------------------------

struct EngineWalk {
  vx_brk_class *cls;
  const char *directory;
};

bool engine_file(const char *name, bool is_directory, void *context) {
  auto *walk = static_cast<EngineWalk *>(context);
  char path[kPathCapacity];
  if (!is_directory && join_entry(walk->cls->heap, path, walk->directory, name)) {
    brk_AddEngineToClass(walk->directory, path, walk->cls);
  }
  return true;
}

bool engine_directory(const char *name, bool is_directory, void *context) {
  auto *cls = static_cast<vx_brk_class *>(context);
  char sub[kPathCapacity];
  if (is_directory && join_entry(cls->heap, sub, cls->directory, name)) {
    EngineWalk walk{cls, sub};
    plat::list_directory(sub, "*.hdr", engine_file, &walk);
  }
  return true;
}

bool same_directory(const plat::FileIdentity &a, const plat::FileIdentity &b) {
  return a.device == b.device && a.number == b.number;
}

uint64_t identity_hash(const plat::FileIdentity &id) {
  return ((id.number ^ (id.device * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull) >> 32;
}

// The directories one add-on scan has entered, by device and file number,
// each with the shallowest level it was entered at. A directory that two
// links lead to is read once, not once per path to it: a chain of
// directories that each hold two links to the next costs one listing per
// directory instead of two to the power of its length. Reached again from a
// shallower level, a directory is entered again, as the depth bound may
// have cut its subtree short the first time; so the scan finds what reading
// every path would, at most kMaxScanDepth readings of each directory.
struct VisitedSlot {
  plat::FileIdentity id;
  uint32_t depth;
  bool in_use;
  bool used() const { return in_use; }
  uint64_t hash() const { return identity_hash(id); }
};
using VisitedDirectories = ProbeTable<VisitedSlot>;

// Whether a scan enters a directory at a depth, recording it when it does.
// When memory for the table runs out the directory is entered unrecorded,
// as it was before there was a table; the ancestor check still ends loops.
bool should_enter(VisitedDirectories *v, const plat::FileIdentity &id, uint32_t depth) {
  if (v->capacity > 0) {
    auto same = [&id](const VisitedSlot &slot) { return same_directory(slot.id, id); };
    VisitedSlot &slot = v->find(identity_hash(id), same);
    if (slot.used()) {
      if (slot.depth <= depth) return false;
      slot.depth = depth;
      return true;
    }
  }
  if (v->make_room()) v->put({id, depth, true});
  return true;
}

struct AddOnWalk {
  vx_brk_class *cls;
  BrkEngine *engine;
  BrkListIndex *list;  // the list the scan adds to
  const char *directory;
  uint32_t depth;
  plat::FileIdentity identity;
  const AddOnWalk *parent;  // the directory this one was entered from
  VisitedDirectories *visited;
};

void scan_addon_directory(const AddOnWalk &walk);

// Whether a directory is the one a walk is in or one of its ancestors.
bool on_walk(const AddOnWalk *walk, const plat::FileIdentity &id) {
  for (; walk != nullptr; walk = walk->parent) {
    if (same_directory(walk->identity, id)) return true;
  }
  return false;
}

bool addon_file(const char *name, bool is_directory, void *context) {
  auto *walk = static_cast<AddOnWalk *>(context);
  char path[kPathCapacity];
  if (!is_directory && join_entry(walk->cls->heap, path, walk->directory, name)) {
    brk_AddAddOn(path, walk->directory, walk->engine, walk->cls, walk->list);
  }
  return true;
}

bool addon_subdirectory(const char *name, bool is_directory, void *context) {
  auto *walk = static_cast<AddOnWalk *>(context);
  char sub[kPathCapacity];
  plat::FileIdentity id{};
  const uint32_t depth = walk->depth + 1;
  if (is_directory && walk->depth < kMaxScanDepth &&
      join_entry(walk->cls->heap, sub, walk->directory, name) && plat::file_identity(sub, &id) &&
      !on_walk(walk, id) && should_enter(walk->visited, id, depth)) {
    scan_addon_directory(
        AddOnWalk{walk->cls, walk->engine, walk->list, sub, depth, id, walk, walk->visited});
  }
  return true;
}

// One directory below the scanned one: its "*.hdr" files, its "*.dat" files,
// then its subdirectories, depth first, all from one reading of it.
void scan_addon_directory(const AddOnWalk &walk) {
  static constexpr plat::ListPass kPasses[] = {
      {"*.hdr", addon_file}, {"*.dat", addon_file}, {"*", addon_subdirectory}};
  plat::list_directory_passes(walk.directory, kPasses, 3, const_cast<AddOnWalk *>(&walk));
}

// The subdirectories of the directory an add-on scan starts in (files
// directly in it are not add-ons).
void scan_addons(vx_brk_class *cls, BrkEngine *engine, const char *directory, BrkListIndex *list) {
  VisitedDirectories visited{cls->heap};
  AddOnWalk walk{cls, engine, list, directory, 0, {}, nullptr, &visited};
  if (!plat::file_identity(directory, &walk.identity)) return;
  should_enter(&visited, walk.identity, 0);
  plat::list_directory(directory, "*", addon_subdirectory, &walk);
  visited.release();
}

// An add-on record of an ADDON element of an engine header, or null when the
// element lacks a required tag or memory runs out.
BrkAddOn *inline_addon(vx_heap heap, vx_hdr_tag *element) {
  const vx_wchar *comptype = brk_tag_value(element->children, u"COMPTYPE");
  const vx_wchar *broker_string = brk_tag_value(element->children, u"BROKERSTRING");
  const vx_wchar *name = brk_tag_value(element->children, u"NAME");
  if (comptype == nullptr || broker_string == nullptr || name == nullptr) return nullptr;
  auto *addon = static_cast<BrkAddOn *>(heap_Calloc(heap, 1, sizeof(BrkAddOn)));
  if (addon == nullptr) return nullptr;
  addon->tags = element->children;
  addon->comptype = comptype;
  addon->broker_string = broker_string;
  addon->name = name;
  return addon;
}

}  // namespace

void brk_free_addon(vx_heap heap, BrkAddOn *addon) {
  if (addon == nullptr) return;
  hdrpars_DeleteFileStructure(addon->file);
  heap_Free(heap, addon->directory);
  heap_Free(heap, addon);
}

void brk_free_addon_list(vx_heap heap, BrkAddOn *first) {
  while (first != nullptr) {
    BrkAddOn *next = first->next;
    brk_free_addon(heap, first);
    first = next;
  }
}

void brk_free_engine(vx_heap heap, BrkEngine *engine) {
  if (engine == nullptr) return;
  hdrpars_DeleteFileStructure(engine->file);
  heap_Free(heap, engine->directory);
  heap_Free(heap, engine);
}

void brk_scan_engines(vx_brk_class *cls) {
  plat::list_directory(cls->directory, "*", engine_directory, cls);
}

vx_status brk_AddEngineToClass(const char *directory, const char *path, vx_brk_class *cls) {
  CallFrame frame(kBrkTrace, u"brk_AddEngineToClass", kBrkFile, reinterpret_cast<uintptr_t>(cls));
  frame.arg(u"Adding Engine : %s\n", ShownText(path).get());
  vx_status s = 0;
  auto *engine = static_cast<BrkEngine *>(heap_Calloc(cls->heap, 1, sizeof(BrkEngine)));
  if (engine == nullptr) {
    s = kBrkNoMemory;
  } else {
    s = read_header(path, &engine->file);
  }
  if (s == 0) {
    vx_hdr_tag *tags = engine->file->tags;
    engine->comptype = brk_tag_value(tags, u"COMPTYPE");
    engine->broker_string = brk_tag_value(tags, u"BROKERSTRING");
    engine->name = brk_tag_value(tags, u"NAME");
    if (engine->comptype == nullptr) {
      s = kBrkTagNotFound;
    } else if (!is_engine_type(engine->comptype)) {
      frame.error_line(u"Wrong component\n");
      s = kBrkInvalidComponent;
    } else if (engine->broker_string == nullptr) {
      s = kBrkNoBrokerString;
    } else if (engine->name == nullptr) {
      s = kBrkTagNotFound;
    } else if ((engine->directory = brk_strdup(cls->heap, directory)) == nullptr) {
      s = kBrkUnexpected;
    }
  }
  if (s != 0) {
    report_skip(path, BrkSkip::kRefused, s, nullptr);
    brk_free_engine(cls->heap, engine);
    frame.error_line(u"Error code %d\n", static_cast<int>(s));
    return frame.fail(s);
  }
  BrkEngine **tail = &cls->engines;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = engine;
  frame.error_line(u"Successfull\n");
  return 0;
}

vx_status brk_UpdateAddOnList(vx_brk_class *cls, BrkEngine *engine) {
  CallFrame frame(kBrkTrace, u"brk_UpdateAddOnList", kBrkFile, reinterpret_cast<uintptr_t>(cls));
  char shared[kPathCapacity];
  if (engine == nullptr && !plat::path_join(shared, sizeof shared, cls->directory, "shared")) {
    return frame.fail(kBrkNoMemory);
  }
  BrkListIndex list = open_index(cls->heap, engine != nullptr ? &engine->addons : &cls->shared);
  if (engine != nullptr) {
    for (vx_hdr_tag *t = engine->file->tags; t != nullptr; t = t->next) {
      if (t->name == nullptr || plat::wstr_cmp(t->name, u"ADDON") != 0) continue;
      BrkAddOn *addon = inline_addon(cls->heap, t);
      if (addon != nullptr && !insert_addon(&list, addon, engine, frame)) {
        brk_free_addon(cls->heap, addon);
      }
    }
  }
  scan_addons(cls, engine, engine != nullptr ? engine->directory : shared, &list);
  list.names.release();
  return 0;
}

vx_status brk_AddAddOn(const char *path, const char *directory, BrkEngine *engine,
                       vx_brk_class *cls, BrkListIndex *list) {
  CallFrame frame(kBrkTrace, u"brk_AddAddOn", kBrkFile, reinterpret_cast<uintptr_t>(cls));
  frame.arg(engine != nullptr ? u"Adding Addon : %s\n" : u"Adding Shared Addon : %s\n",
            ShownText(path).get());
  auto *addon = static_cast<BrkAddOn *>(heap_Calloc(cls->heap, 1, sizeof(BrkAddOn)));
  if (addon == nullptr) return frame.fail(kBrkNoMemory);
  vx_status s = read_header(path, &addon->file);
  if (s != 0) {
    report_skip(path, BrkSkip::kRefused, s, nullptr);
    brk_free_addon(cls->heap, addon);
    return frame.fail(s);
  }
  vx_hdr_tag *tags = addon->file->tags;
  addon->tags = tags;
  addon->is_shared = engine == nullptr;
  if (engine != nullptr) {
    const vx_wchar *wanted = brk_tag_value(tags, u"ENGINE");
    if (wanted != nullptr && plat::wstr_str(wanted, engine->broker_string) == nullptr) {
      frame.error_line(u"Wrong component\n");
      report_skip(path, BrkSkip::kOtherEngine, 0, wanted);
      brk_free_addon(cls->heap, addon);
      return 0;
    }
  }
  addon->comptype = brk_tag_value(tags, u"COMPTYPE");
  addon->broker_string = brk_tag_value(tags, u"BROKERSTRING");
  addon->name = brk_tag_value(tags, u"NAME");
  addon->language = brk_tag_value(tags, u"LANGUAGE");
  addon->priority = parse_priority(brk_tag_value(tags, u"PRIORITY"));
  if (addon->comptype == nullptr) {
    s = kBrkTagNotFound;
  } else if (addon->broker_string == nullptr) {
    s = kBrkNoBrokerString;
  } else if (addon->name == nullptr) {
    s = kBrkTagNotFound;
  } else if ((addon->directory = brk_strdup(cls->heap, directory)) == nullptr) {
    s = kBrkUnexpected;
  }
  if (s != 0) {
    report_skip(path, BrkSkip::kRefused, s, nullptr);
    brk_free_addon(cls->heap, addon);
    frame.error_line(u"Error code %d\n", static_cast<int>(s));
    return frame.fail(s);
  }
  if (!insert_addon(list, addon, engine, frame)) {
    report_skip(path, BrkSkip::kDuplicate, 0, addon->broker_string);
    brk_free_addon(cls->heap, addon);
  }
  return 0;
}

const BrkWatch *brk_set_watch(const BrkWatch *watch) {
  const BrkWatch *previous = t_watch;
  t_watch = watch;
  return previous;
}

void brk_watch_load_failed(BrkLoadStep step, const char *path, vx_status status,
                           const vx_wchar *detail) {
  const BrkWatch *watch = t_watch;
  if (watch != nullptr && watch->load_failed != nullptr) {
    watch->load_failed(watch->context, step, path, status, detail);
  }
}

BrkEngine *brk_find_engine(vx_brk_class *cls, const vx_wchar *broker_string) {
  for (BrkEngine *e = cls->engines; e != nullptr; e = e->next) {
    if (brk_icmp(e->broker_string, broker_string) == 0) return e;
  }
  return nullptr;
}

namespace {

// One search of the two passes (the object's engine's add-ons, then the
// shared ones) without the callbacks.
BrkAddOn *search(vx_brk_object *object, const vx_wchar *name, bool *by_default) {
  BrkAddOn *passes[2] = {object->engine != nullptr ? object->engine->addons : nullptr,
                         object->cls->shared};
  size_t length = plat::wstr_len(name);
  *by_default = length > 4 && plat::wstr_cmp(name + length - 4, u"/def") == 0;
  const BrkWatch *watch =
      *by_default && t_watch != nullptr && t_watch->def_step != nullptr ? t_watch : nullptr;
  int pass = 0;
  for (BrkAddOn *list : passes) {
    ++pass;
    if (!*by_default) {
      for (BrkAddOn *a = list; a != nullptr; a = a->next) {
        if (brk_icmp(a->broker_string, name) == 0) return a;
      }
      continue;
    }
    BrkAddOn *best = nullptr;
    uint32_t best_priority = 0;
    for (BrkAddOn *a = list; a != nullptr; a = a->next) {
      if (!brk_iprefix(a->broker_string, name, length - 4)) continue;
      if (object->language != nullptr && a->language != nullptr &&
          plat::wstr_cmp(object->language, a->language) != 0) {
        if (watch != nullptr) watch->def_step(watch->context, pass, a, BrkDefStep::kOtherLanguage);
        continue;
      }
      // >=: the last of equal priorities wins.
      const bool taken = a->priority >= best_priority;
      if (taken) {
        best = a;
        best_priority = a->priority;
      }
      if (watch != nullptr) {
        watch->def_step(watch->context, pass, a,
                        taken ? BrkDefStep::kTaken : BrkDefStep::kPassedOver);
      }
    }
    if (best != nullptr) return best;
  }
  return nullptr;
}

}  // namespace

vx_status brk_resolve_addon(vx_brk_object *object, const vx_wchar *name, BrkAddOn **found,
                            bool *by_default, CallFrame &frame) {
  vx_brk_class *cls = object->cls;
  *found = nullptr;
  *by_default = false;
  const vx_wchar *current = name;
  vx_wchar *replacement_copy = nullptr;
  vx_status s = 0;
  for (uint32_t round = 0;; ++round) {
    BrkAddOn *addon = search(object, current, by_default);
    if (addon != nullptr) {
      *found = addon;
      break;
    }
    // A callback that keeps answering 1 (with nothing resolvable, or with
    // replacements that lead round in a circle) would otherwise hold the
    // class lock for ever.
    if (round == kBrkCallbackRounds) {
      frame.error_line(u"Callback rounds exhausted after %u rounds\n", kBrkCallbackRounds);
      s = kBrkInvalidBrokerString;
      break;
    }
    if (object->callback == nullptr && cls->callback == nullptr) break;
    char *asked = brk_ConvertToCharA(cls->heap, current);
    if (asked == nullptr) {
      s = kBrkUnexpected;
      break;
    }
    char *replacement = nullptr;
    int32_t answer = 0;
    if (object->callback != nullptr) answer = object->callback(asked, 0, &replacement);
    if (answer != 1 && cls->callback != nullptr) {
      replacement = nullptr;
      answer = cls->callback(asked, 0, &replacement);
    }
    heap_Free(cls->heap, asked);
    if (answer != 1) break;
    if (replacement != nullptr) {
      vx_wchar *copy = brk_ConvertToWideCharA(cls->heap, replacement);
      if (copy == nullptr) {
        s = kBrkUnexpected;
        break;
      }
      heap_Free(cls->heap, replacement_copy);
      replacement_copy = copy;
      current = copy;
    } else {
      if (object->engine != nullptr) brk_UpdateAddOnList(cls, object->engine);
      brk_UpdateAddOnList(cls, nullptr);
    }
  }
  heap_Free(cls->heap, replacement_copy);
  return s;
}

}  // namespace vx
