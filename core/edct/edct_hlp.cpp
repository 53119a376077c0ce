// Read-write entry operations: adding, finding, removing and copying out the
// entries of the sub-dictionaries of a read-write dictionary.
#include <cstring>

#include "core/debug/callframe.h"
#include "core/edct/collect.h"
#include "core/edct/edct_internal.h"

namespace vx {

namespace {

void free_entry_copies(vx_heap heap, vx_edct_entry *entry) {
  // One block holds all three attributes; its address is the first present one.
  const void *attributes = entry->language != nullptr ? static_cast<const void *>(entry->language)
                           : entry->model != nullptr  ? static_cast<const void *>(entry->model)
                                                      : static_cast<const void *>(entry->engine);
  heap_Free(heap, const_cast<void *>(attributes));
  heap_Free(heap, const_cast<void *>(entry->data));
}

}  // namespace

vx_status edct_KeyPresent_RWDCT(EdctDct *record, const vx_wchar *key) {
  return edct_KeyHeldElsewhere_RWDCT(record, nullptr, key) ? VX_OK : kEdctNotFound;
}

vx_status edct_AddEntry_RWDCT(EdctDct *record, const vx_wchar *key, const vx_edct_entry *entry,
                              uint32_t *reason) {
  // Data bytes are copied from entry->data; a null address with a size would
  // be read, so it is refused as a null pointer.
  if (entry->data == nullptr && entry->size != 0) return kEdctNullPointer;
  // The store keeps a size as a signed word (negated to mark a chain link),
  // so a larger entry is data it cannot hold, refused before anything is
  // allocated.
  if (entry->size > static_cast<uint32_t>(INT32_MAX)) return kEdctInvalidData;
  if (edct_Collecting(record)) {
    // No Notify is called on a collecting dictionary, so no reason is needed.
    *reason = EDCT_NOTIFY_ADDED;
    return edct_CollectEntry_RWDCT(record, key, entry);
  }
  EdctSubDct *sub = edct_FindSubDct_RWDCT(record, entry);
  EdctSubDct *const previous_last = record->index.last;
  const bool created = sub == nullptr;
  if (created) {
    vx_status status = edct_NewSubDct_RWDCT(record, entry, &sub);
    if (failed(status)) return status;
  }
  return edct_PutEntry_RWDCT(record, sub, created, previous_last, key, entry, reason);
}

vx_status edct_NewSubDct_RWDCT(EdctDct *record, const vx_edct_entry *entry, EdctSubDct **subdct) {
  EdctSubDct *const previous = record->index.last;
  vx_status status = edct_AppendSubDct_RWDCT(record, subdct);
  if (failed(status)) return status;
  status = edct_InitSubDct_RWDCT(*subdct, entry, record->resource);
  if (failed(status)) edct_DropLastSubDct_RWDCT(record, previous, false);
  return status;
}

vx_status edct_PutEntry_RWDCT(EdctDct *record, EdctSubDct *sub, bool created, EdctSubDct *previous,
                              const vx_wchar *key, const vx_edct_entry *entry, uint32_t *reason) {
  // The key is looked for in the walked sub-dictionaries other than the
  // entry's own and in the key table here, and in the entry's own by the add
  // itself, whose key count moves only for a key it did not hold. The reason
  // is the one a lookup over all of them before the add would give.
  bool present = edct_KeyHeldElsewhere_RWDCT(record, sub, key);
  // The tables' room is taken before the store changes, so that entering
  // the sub-dictionary and the key afterwards cannot fail.
  const uint32_t keys_before = sub->key_count;
  vx_status status = edct_ReserveIndex_RWDCT(record, sub, created);
  if (!failed(status)) status = edct_AddToSubDct_RWDCT(sub, key, entry);
  if (failed(status)) {
    edct_UnreserveIndex_RWDCT(record);
    if (created) edct_DropLastSubDct_RWDCT(record, previous, true);
    return status;
  }
  edct_IndexEntry_RWDCT(record, sub, created, key);
  if (sub->key_count == keys_before) present = true;
  // The dictionary's counts move only once the entry is in, so a failing add
  // leaves them as they were.
  if (!present) ++record->key_count;
  ++record->entry_count;
  *reason = present ? EDCT_NOTIFY_ADDED : EDCT_NOTIFY_NEW_KEY;
  return VX_OK;
}

vx_status edct_RemoveEntry_RWDCT(EdctDct *record, const vx_wchar *key) {
  CallFrame frame(kEdctTrace, u"edct_RemoveEntry_RWDCT", kEdctHlpFile,
                  reinterpret_cast<uintptr_t>(record));
  // All or nothing: the one removal stack every sub-dictionary's removal
  // runs on is taken first, large enough for the tallest tree that holds the
  // key. Once it is there no removal can fail, so an allocation failure
  // removes nothing and a removal that starts removes the key everywhere.
  uint32_t stack_size = 0;
  for (EdctSubDct *sub = record->subdcts; sub != nullptr; sub = sub->next) {
    const uint32_t need = keymap_removal_stack(&sub->store, key);
    if (need > stack_size) stack_size = need;
  }
  if (stack_size == 0) return frame.fail(kEdctNotFound);
  Vec stack;
  Vec_Init(&stack, record->resource, 4, 0);
  if (!vec_reserve(&stack, stack_size)) return frame.fail(kEdctNoMemory);
  uint32_t removed = 0;
  bool found = false;
  for (EdctSubDct *sub = record->subdcts; sub != nullptr; sub = sub->next) {
    uint32_t count = 0;
    if (KeyMap_RemoveReserved(&sub->store, key, &count, &stack) != kKeyMapOk) continue;
    sub->entry_count -= count;
    sub->key_count -= 1;
    sub->totals_valid = 0;
    removed += count;
    found = true;
  }
  Vec_Free(&stack);
  if (!found) return frame.fail(kEdctNotFound);  // cannot happen: some tree held the key
  edct_UnindexKey_RWDCT(record, key);
  record->entry_count -= removed;
  record->key_count -= 1;
  return VX_OK;
}

vx_status edct_CopyEntry_RWDCT(vx_rsrc_record *resource, vx_edct_entry *out,
                               const EdctSubDct *subdct, const KeyMapResult *result) {
  vx_heap heap = resource->heap;
  *out = vx_edct_entry{};
  const size_t language = subdct->language ? std::strlen(subdct->language) + 1 : 0;
  const size_t model = subdct->model ? EDCT_MODEL_SIZE : 0;
  const size_t engine = subdct->engine ? std::strlen(subdct->engine) + 1 : 0;
  char *block = nullptr;
  if (language != 0 || model != 0 || engine != 0) {
    block = static_cast<char *>(heap_Alloc(heap, language + model + engine));
    if (block == nullptr) return kEdctNoMemory;
  }
  // One byte at least, so that an entry of size 0 still owns a block of its
  // own and every record is released the same way.
  void *data = heap_Alloc(heap, result->size != 0 ? result->size : 1);
  if (data == nullptr) {
    heap_Free(heap, block);
    return kEdctNoMemory;
  }
  std::memcpy(data, result->data, result->size);
  out->content = subdct->content;
  out->representation = subdct->representation;
  out->pos = subdct->pos;
  if (language != 0) {
    std::memcpy(block, subdct->language, language);
    out->language = block;
  }
  if (model != 0) {
    std::memcpy(block + language, subdct->model, model);
    out->model = reinterpret_cast<unsigned char *>(block + language);
  }
  if (engine != 0) {
    std::memcpy(block + language + model, subdct->engine, engine);
    out->engine = block + language + model;
  }
  out->data = data;
  out->size = result->size;
  return VX_OK;
}

vx_status edct_EntryLookup_In_RWDCT(vx_rsrc_record *resource, const vx_wchar *key,
                                    const vx_edct_filter *filter, EdctDct *record,
                                    vx_edct_entry **entries, uint32_t *count) {
  CallFrame frame(kEdctTrace, u"edct_EntryLookup_In_RWDCT", kEdctHlpFile,
                  reinterpret_cast<uintptr_t>(record));
  vx_heap heap = resource->heap;
  vx_edct_entry *array = nullptr;
  uint32_t n = 0;
  vx_status status = VX_OK;
  // Each sub-dictionary's records of the key are walked with a pending word
  // of this call's own: a lookup writes nothing in the dictionary, so lookups
  // on several threads can run at once.
  for (EdctSubDct *sub = record->subdcts; sub != nullptr && !failed(status); sub = sub->next) {
    if (!edct_FilterMatch_RWDCT(sub, filter)) continue;
    uint32_t pending = kKeyMapNoPending;
    KeyMapResult result;
    while (keymap_get(&sub->store, key, &pending, &result) == kKeyMapOk) {
      auto *grown = static_cast<vx_edct_entry *>(
          heap_Realloc(heap, array, (static_cast<size_t>(n) + 1) * sizeof(vx_edct_entry)));
      if (grown == nullptr) {
        status = kEdctNoMemory;
        break;
      }
      array = grown;
      status = edct_CopyEntry_RWDCT(resource, &array[n], sub, &result);
      if (failed(status)) break;
      ++n;
      if (!result.more) break;
    }
  }
  if (failed(status)) {
    // All or nothing: what was gathered goes, the outputs stay none.
    edct_EntryFree_In_RWDCT(resource, record, array, n);
    return frame.fail(status);
  }
  if (n == 0) return frame.fail(kEdctNotFound);
  *entries = array;
  *count = n;
  return VX_OK;
}

vx_status edct_EntryFree_In_RWDCT(vx_rsrc_record *resource, EdctDct *record, vx_edct_entry *entries,
                                  uint32_t count) {
  CallFrame frame(kEdctTrace, u"edct_EntryFree_In_RWDCT", kEdctHlpFile,
                  reinterpret_cast<uintptr_t>(record));
  edct_FreeEntryCopies_RWDCT(resource, entries, count);
  heap_Free(resource->heap, entries);
  return VX_OK;
}

void edct_FreeEntryCopies_RWDCT(vx_rsrc_record *resource, vx_edct_entry *entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) free_entry_copies(resource->heap, &entries[i]);
}

}  // namespace vx
