// The two kinds of iterator: the read-only one walks the views of an archive
// image in place, the read-write one the multimaps of the sub-dictionaries
// through a cursor. Neither takes the dictionary's lock: the dictionary
// cannot change while an iterator is open on it.
//
// An item is built lazily: Increment and Reset build nothing, and Current
// builds only what its caller asks for and the item does not hold yet. The
// entry array and a converted key live in storage the iterator keeps from
// position to position (freed with the iterator), so a walk allocates only
// when an item needs more room than any before it; releasing an item only
// forgets it.
//
// Neither kind copies an entry's data or attributes: the records point into
// the image, or into the multimap's byte store and the sub-dictionary's
// attribute texts; a read-write key stands in the byte store too. Both stay as they are while the
// iterator is open (a read-write dictionary refuses changes and neither kind closes meanwhile), so
// the records are good for as long as the contract promises them, up to the next Increment, Reset
// or Close.
#include <cstring>

#include "core/debug/callframe.h"
#include "core/edct/edct_internal.h"
#include "core/edct/image.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

CallFrame hlp_frame(const vx_wchar *function, const EdctIt *it, int line = __builtin_LINE()) {
  return {kEdctTrace, function, kEdctIterHlpFile, reinterpret_cast<uintptr_t>(it), line};
}

// Room for n entry records in the kept storage.
vx_status entry_room(EdctIt *it, uint32_t n) {
  if (n <= it->entry_capacity) return VX_OK;
  auto *grown = static_cast<vx_edct_entry *>(
      heap_Realloc(it->resource->heap, it->entry_room, size_t{n} * sizeof(vx_edct_entry)));
  if (grown == nullptr) return kEdctNoMemory;
  it->entry_room = grown;
  it->entry_capacity = n;
  return VX_OK;
}

// Room for a key of n units (its 0 included) in the kept storage. The old
// key is not kept, so the block is replaced rather than moved.
vx_status key_room(EdctIt *it, uint32_t n) {
  if (n <= it->key_capacity) return VX_OK;
  auto *room = static_cast<vx_wchar *>(heap_Alloc(it->resource->heap, size_t{n} * 2));
  if (room == nullptr) return kEdctNoMemory;
  heap_Free(it->resource->heap, it->key_room);
  it->key_room = room;
  it->key_capacity = n;
  return VX_OK;
}

vx_status open_record(vx_rsrc_record *resource, EdctDct *dct, EdctIt **record) {
  auto *it = static_cast<EdctIt *>(heap_Calloc(resource->heap, 1, sizeof(EdctIt)));
  if (it == nullptr) return kEdctNoMemory;
  it->resource = resource;
  it->dct = dct;
  it->new_subdct = 1;
  *record = it;
  return VX_OK;
}

// The first view at or after view that holds keys, or null.
const EdctView *view_with_keys(const EdctView *view) {
  while (view != nullptr && view->key_count == 0) view = view->next;
  return view;
}

// Opens the cursor on the current sub-dictionary's multimap.
vx_status open_cursor(EdctIt *it) {
  return KeyMapCur_Open(&it->rw.cursor, &it->rw.subdct->store) == 0 ? VX_OK : kEdctNoMemory;
}

// Records lie in the byte store in the order they were added, not in key
// order, so a walk waits on two dependent cache misses per key: the tree
// node, then its record. Both loads start here, one step early: the record
// of the new position (read by the coming Current) and the node that is
// next on the cursor's stack.
void prefetch_ahead(const KeyMapCursor &cursor) {
  const PoolNode *node = TreeCur_Node(&cursor.tree);
  if (node == nullptr) return;
  __builtin_prefetch(cursor.map->bytes.storage + node->item);
  const Vec &stack = cursor.tree.stack;
  if (stack.count != 0) {
    uint32_t next;
    std::memcpy(&next, stack.storage + (size_t{stack.count} - 1) * 4, 4);
    __builtin_prefetch(pool_node(cursor.tree.pool, next));
  }
}

// Fills *out with the entry of a multimap record of sub-dictionary subdct,
// pointing into the byte store and at the sub-dictionary's own attributes.
void store_entry(vx_edct_entry *out, const EdctSubDct *subdct, const KeyMapResult &record) {
  out->content = subdct->content;
  out->representation = subdct->representation;
  out->pos = subdct->pos;
  out->language = subdct->language;
  out->model = subdct->model;
  out->engine = subdct->engine;
  out->data = record.data;
  out->size = record.size;
}

bool cursor_at_end(const KeyMapCursor &cursor) {
  return TreeCur_Node(&cursor.tree) == nullptr && cursor.pending == kKeyMapNoPending;
}

// Past the end of the current sub-dictionary: on to the next one that holds
// keys (new sub-dictionary 1 when mark is set), or to the end (null).
vx_status skip_empty_subdcts(EdctIt *it, bool mark) {
  while (it->rw.subdct != nullptr && cursor_at_end(it->rw.cursor)) {
    KeyMapCur_Release(&it->rw.cursor);
    it->rw.subdct = it->rw.subdct->next;
    if (it->rw.subdct == nullptr) break;
    vx_status status = open_cursor(it);
    if (failed(status)) return status;
    if (mark) it->new_subdct = 1;
  }
  return VX_OK;
}

// What a Current found on entry, so that a failure can leave the iterator as
// it was: the parts of the item it built go again, and so does kept storage
// it made from nothing (storage that only grew stays: it was there before).
struct CurrentStart {
  explicit CurrentStart(const EdctIt *it)
      : had_entries(it->entries != nullptr),
        had_key(it->key != nullptr),
        had_entry_room(it->entry_room != nullptr),
        had_key_room(it->key_room != nullptr),
        count(it->count) {}

  vx_status fail(EdctIt *it, CallFrame &frame, vx_status status,
                 int line = __builtin_LINE()) const {
    if (!had_entries) it->entries = nullptr;
    if (!had_key) it->key = nullptr;
    it->count = count;
    const vx_heap heap = it->resource->heap;
    if (!had_entry_room) {
      heap_Free(heap, it->entry_room);
      it->entry_room = nullptr;
      it->entry_capacity = 0;
    }
    if (!had_key_room) {
      heap_Free(heap, it->key_room);
      it->key_room = nullptr;
      it->key_capacity = 0;
    }
    return frame.fail(status, line);
  }

  bool had_entries, had_key, had_entry_room, had_key_room;
  uint32_t count;
};

}  // namespace

void edct_FreeIt(EdctIt *it, RecordEnd end) {
  const vx_heap heap = it->resource->heap;
  heap_Free(heap, it->entry_room);
  heap_Free(heap, it->key_room);
  live_record_free(heap, it, sizeof(EdctIt), end);
}

// ---- read-only ----------------------------------------------------------------

vx_status DctIt_RO_Open(vx_rsrc_record *resource, EdctDct *dct, EdctIt **record) {
  CallFrame frame = hlp_frame(u"DctIt_RO_Open", nullptr);
  vx_status status = open_record(resource, dct, record);
  if (failed(status)) return frame.fail(status);
  (*record)->ro.view = dct->views;
  (*record)->ro.index = 0;
  return VX_OK;
}

vx_status DctIt_RO_HasEnded(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RO_HasEnded", it);
  if (it->ro.view != nullptr && it->ro.index == it->ro.view->key_count) {
    it->ro.view = view_with_keys(it->ro.view->next);
    it->ro.index = 0;
  }
  if (it->ro.view == nullptr) it->ended = 1;
  return VX_OK;
}

vx_status DctIt_RO_Increment(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RO_Increment", it);
  if (it->ro.view == nullptr) return VX_OK;
  if (++it->ro.index == it->ro.view->key_count) {
    it->ro.view = view_with_keys(it->ro.view->next);
    it->ro.index = 0;
    it->new_subdct = 1;
  }
  return VX_OK;
}

vx_status DctIt_RO_Current(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RO_Current", it);
  const CurrentStart start(it);
  const EdctView *view = it->ro.view;
  const uint32_t i = it->ro.index;
  // A key's entries are read through the image decoder, as the read-only
  // lookup reads them, so an iterator and a lookup agree on every key (a
  // last entry of 0 bytes included).
  const bool need_entries = it->want_entries != 0 && it->entries == nullptr;
  if (it->item_ready == 0 || need_entries) {
    ImageKeyData data;
    vx_status status = image_key_data(view, i, &data);
    if (failed(status)) return start.fail(it, frame, status);
    if (need_entries) {
      if (failed(status = entry_room(it, data.count))) return start.fail(it, frame, status);
      const unsigned char *bytes = nullptr;
      uint32_t size = 0;
      for (uint32_t n = 0; image_next_entry(&data, &bytes, &size); ++n) {
        image_view_entry(&it->entry_room[n], view, bytes, size);
      }
      it->entries = it->entry_room;
    }
    it->count = data.count;
  }
  // A UTF-16 key is handed out in place, asked for or not; a UTF-8 one is
  // converted only when it is asked for.
  if (it->key == nullptr && (view->utf16 != 0 || it->want_key != 0)) {
    const void *stored = image_stored_key(view, i);
    if (stored == nullptr) return start.fail(it, frame, kEdctCorrupt);
    if (view->utf16 != 0) {
      it->key = static_cast<vx_wchar *>(const_cast<void *>(stored));
    } else {
      const char *text = static_cast<const char *>(stored);
      vx_status status = key_room(it, utf8_wide_length(text));
      if (failed(status)) return start.fail(it, frame, status);
      utf8_to_wide(text, it->key_room);
      it->key = it->key_room;
    }
  }
  return VX_OK;
}

vx_status DctIt_RO_FreeLastItem(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RO_FreeLastItem", it);
  // The records and a UTF-16 key point into the image, the array and a
  // converted key into the kept storage: nothing is freed.
  it->key = nullptr;
  it->entries = nullptr;
  it->count = 0;
  return VX_OK;
}

vx_status DctIt_RO_Reset(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RO_Reset", it);
  it->ro.view = it->dct->views;
  it->ro.index = 0;
  it->new_subdct = 1;
  return VX_OK;
}

// ---- read-write ------------------------------------------------------------------

vx_status DctIt_RW_Open(vx_rsrc_record *resource, EdctDct *dct, EdctIt **record) {
  CallFrame frame = hlp_frame(u"DctIt_RW_Open", nullptr);
  vx_status status = open_record(resource, dct, record);
  if (failed(status)) return frame.fail(status);
  EdctIt *it = *record;
  it->rw.subdct = dct->subdcts;
  it->rw.cursor.pending = kKeyMapNoPending;
  if (it->rw.subdct != nullptr && failed(status = open_cursor(it))) {
    KeyMapCur_Release(&it->rw.cursor);
    edct_FreeIt(it, RecordEnd::kNotHandedOut);
    *record = nullptr;
    return frame.fail(status);
  }
  return VX_OK;
}

vx_status DctIt_RW_HasEnded(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RW_HasEnded", it);
  vx_status status = skip_empty_subdcts(it, false);
  if (failed(status)) return frame.fail(status);
  if (it->rw.subdct == nullptr) it->ended = 1;
  return VX_OK;
}

vx_status DctIt_RW_Increment(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RW_Increment", it);
  if (it->rw.subdct == nullptr) return VX_OK;
  if (it->rw.cursor.pending == kKeyMapNoPending) KeyMapCur_NextKey(&it->rw.cursor);
  vx_status status = skip_empty_subdcts(it, true);
  if (failed(status)) return frame.fail(status);
  prefetch_ahead(it->rw.cursor);
  return VX_OK;
}

vx_status DctIt_RW_Current(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RW_Current", it);
  const CurrentStart start(it);
  KeyMapCursor *cursor = &it->rw.cursor;
  KeyMapResult record;
  // Every walk over the key's records starts at its newest and leaves
  // nothing pending, whatever becomes of it, so that a later Current at this
  // position can walk them again and Increment moves on to the next key.
  cursor->pending = kKeyMapNoPending;
  const bool need_entries = it->want_entries != 0 && it->entries == nullptr;
  const bool need_key = it->want_key != 0 && it->key == nullptr;
  const vx_wchar *key = nullptr;
  if (it->item_ready == 0 || need_entries) {
    uint32_t n = 0;
    vx_status status = VX_OK;
    while (KeyMapCur_Current(&record, cursor) == kKeyMapOk) {
      key = record.key;
      if (need_entries) {
        if (failed(status = entry_room(it, n + 1))) break;
        store_entry(&it->entry_room[n], it->rw.subdct, record);
      }
      ++n;
      if (record.more == 0) break;
    }
    cursor->pending = kKeyMapNoPending;
    if (failed(status)) return start.fail(it, frame, status);
    if (need_entries) it->entries = it->entry_room;
    it->count = n;
  } else if (need_key) {
    KeyMapCur_Current(&record, cursor);
    cursor->pending = kKeyMapNoPending;
    key = record.key;
  }
  // The key stands in the byte store with its 0, at an even offset: it is
  // handed out there, as the entries are.
  if (need_key) it->key = const_cast<vx_wchar *>(key);
  return VX_OK;
}

vx_status DctIt_RW_FreeLastItem(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RW_FreeLastItem", it);
  it->key = nullptr;
  it->entries = nullptr;
  it->count = 0;
  return VX_OK;
}

vx_status DctIt_RW_Reset(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RW_Reset", it);
  if (it->rw.subdct != nullptr) KeyMapCur_Release(&it->rw.cursor);
  it->rw.subdct = it->dct->subdcts;
  it->rw.cursor.pending = kKeyMapNoPending;
  it->new_subdct = 1;
  if (it->rw.subdct == nullptr) return VX_OK;
  vx_status status = open_cursor(it);
  if (failed(status)) {
    // Left at the end, so that Close has no cursor to release.
    KeyMapCur_Release(&it->rw.cursor);
    it->rw.subdct = nullptr;
    return frame.fail(status);
  }
  return VX_OK;
}

vx_status DctIt_RW_Close(EdctIt *it) {
  CallFrame frame = hlp_frame(u"DctIt_RW_Close", it);
  if (it->rw.subdct != nullptr) KeyMapCur_Release(&it->rw.cursor);
  it->rw.subdct = nullptr;
  return VX_OK;
}

// ---- a walk by the iterator's opener -----------------------------------------------

namespace {

bool read_only(const EdctIt *it) { return it->dct->kind == kEdctKindReadOnly; }

}  // namespace

vx_status iter_walk_current(EdctIt *it, const vx_wchar **key, const vx_edct_entry **entries,
                            uint32_t *count, uint32_t *new_subdct) {
  it->want_key = 1;
  it->want_entries = 1;
  if (it->ended != 0) return kEdctIteratorEnded;
  if (it->item_ready == 0 || it->key == nullptr || it->entries == nullptr) {
    vx_status status = read_only(it) ? DctIt_RO_Current(it) : DctIt_RW_Current(it);
    if (failed(status)) return status;
  }
  *key = it->key;
  *entries = it->entries;
  *count = it->count;
  *new_subdct = it->new_subdct;
  it->item_ready = 1;
  it->new_subdct = 0;
  return VX_OK;
}

vx_status iter_walk_next(EdctIt *it) {
  if (!resource_still_open(it->resource_handle, it->resource, &it->gate.owner)) {
    return kEdctInvalidResource;
  }
  if (it->ended != 0) return kEdctIteratorEnded;
  const bool ro = read_only(it);
  vx_status status = ro ? DctIt_RO_FreeLastItem(it) : DctIt_RW_FreeLastItem(it);
  if (!failed(status)) status = ro ? DctIt_RO_Increment(it) : DctIt_RW_Increment(it);
  if (!failed(status)) status = ro ? DctIt_RO_HasEnded(it) : DctIt_RW_HasEnded(it);
  if (failed(status)) return status;
  it->item_ready = 0;
  return VX_OK;
}

}  // namespace vx
