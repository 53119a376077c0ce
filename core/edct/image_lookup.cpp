// The read-only lookup: the filter a view must match, and a binary search
// over a view's key offset table, comparing the caller's UTF-16 key with the
// stored keys in place, or, in a view that has an index, a probe of its table
// (image_index.h). Every key offset and data offset it uses is checked
// against the areas that opening has checked against the body, so a corrupt
// table gives 0x801E0009 and no read leaves the image.
#include <cstring>

#include "core/edct/entry_spare.h"
#include "core/edct/image.h"
#include "core/edct/image_bytes.h"
#include "core/edct/image_index.h"

namespace vx {
namespace {

inline vx_status compare_at(const EdctView *view, const vx_wchar *key, uint32_t i, int32_t *order) {
  const void *stored = image_stored_key(view, i);
  if (stored == nullptr) return kEdctCorrupt;
  *order = image_key_order(key, stored, view->utf16);
  return VX_OK;
}

// Makes room for n more records in the caller's array; false leaves it as it
// was. An array holds at least kSpareEntries records from its first growth
// (a spare of the thread, or a new block), so that it can serve again once
// it is given back (entry_spare.h); it is reallocated only past that.
bool grow(vx_heap heap, vx_edct_entry **entries, uint32_t count, uint32_t n) {
  const size_t wanted = size_t{count} + n;
  if (*entries == nullptr) {
    vx_edct_entry *block = wanted <= kSpareEntries ? spare_take(heap) : nullptr;
    if (block == nullptr) {
      const size_t records = wanted > kSpareEntries ? wanted : kSpareEntries;
      block = static_cast<vx_edct_entry *>(heap_Alloc(heap, records * sizeof(vx_edct_entry)));
      if (block == nullptr) return false;
    }
    *entries = block;
    return true;
  }
  // What an array of count records holds at least (see above).
  if (wanted <= (count > kSpareEntries ? count : kSpareEntries)) return true;
  auto *grown =
      static_cast<vx_edct_entry *>(heap_Realloc(heap, *entries, wanted * sizeof(vx_edct_entry)));
  if (grown == nullptr) return false;
  *entries = grown;
  return true;
}

// Appends the entries of a key located in view; the array grows once, by
// all of them.
vx_status append_key(vx_heap heap, const EdctView *view, ImageKeyData &key, vx_edct_entry **entries,
                     uint32_t *count) {
  if (!grow(heap, entries, *count, key.count)) return kEdctNoMemory;
  const unsigned char *data = nullptr;
  uint32_t size = 0;
  while (image_next_entry(&key, &data, &size))
    image_view_entry(&(*entries)[(*count)++], view, data, size);
  return VX_OK;
}

// Appends the entries of key i.
vx_status append_entries(vx_heap heap, const EdctView *view, uint32_t i, vx_edct_entry **entries,
                         uint32_t *count) {
  ImageKeyData key;
  vx_status status = image_key_data(view, i, &key);
  if (failed(status)) return status;
  return append_key(heap, view, key, entries, count);
}

// The lookup in a view that has an index: as edct_SubDctLookup_RODCT, with
// the key's hash under the view's seed.
vx_status indexed_lookup(vx_heap heap, const vx_wchar *key, uint64_t hash,
                         const vx_edct_filter *filter, const EdctView *view,
                         vx_edct_entry **entries, uint32_t *count) {
  if (edct_FilterMatch_RODCT(filter, view) == 0) return kEdctNotFound;
  const ImageIndexSlot *slot = index_find(view, key, hash);
  if (slot == nullptr) return kEdctNotFound;
  ImageKeyData data;
  vx_status status = image_key_data_at(view, slot->data_word, slot->data_next, &data);
  if (failed(status)) return status;
  return append_key(heap, view, data, entries, count);
}

}  // namespace

vx_status edct_KeyCompare(const vx_wchar *key, const void *stored, uint32_t stored_utf16,
                          int32_t *result) {
  *result = image_key_order(key, stored, stored_utf16);
  return VX_OK;
}

int edct_FilterMatch_RODCT(const vx_edct_filter *filter, const EdctView *view) {
  if (filter == nullptr) return 1;
  if (filter->content != EDCT_ANY && filter->content != view->content) return 0;
  if (filter->pos != EDCT_ANY && filter->pos != view->pos) return 0;
  // A field the filter gives needs the same field in the view: a view
  // without it does not match (unlike a read-write sub-dictionary).
  if (filter->language != nullptr &&
      (view->language == nullptr || std::strcmp(filter->language, view->language) != 0)) {
    return 0;
  }
  if (filter->model != nullptr &&
      (view->model == nullptr || std::memcmp(filter->model, view->model, EDCT_MODEL_SIZE) != 0)) {
    return 0;
  }
  if (filter->engine != nullptr &&
      (view->engine == nullptr || std::strcmp(filter->engine, view->engine) != 0)) {
    return 0;
  }
  return 1;
}

vx_status edct_SubDctLookup_RODCT(vx_heap heap, const vx_wchar *key, const vx_edct_filter *filter,
                                  const EdctView *view, vx_edct_entry **entries, uint32_t *count) {
  if (edct_FilterMatch_RODCT(filter, view) == 0 || view->key_count == 0) return kEdctNotFound;
  // Outside the stored range nothing is searched.
  int32_t order = 0;
  vx_status status = compare_at(view, key, 0, &order);
  if (failed(status)) return status;
  if (order < 0) return kEdctNotFound;
  const uint32_t last = view->key_count - 1;
  if (order > 0) {
    if (failed(status = compare_at(view, key, last, &order))) return status;
    if (order > 0) return kEdctNotFound;
  }
  int64_t low = 0, high = last;
  while (low <= high) {
    const auto middle = static_cast<uint32_t>((low + high) / 2);
    if (failed(status = compare_at(view, key, middle, &order))) return status;
    if (order == 0) return append_entries(heap, view, middle, entries, count);
    if (order < 0) {
      high = int64_t{middle} - 1;
    } else {
      low = int64_t{middle} + 1;
    }
  }
  return kEdctNotFound;
}

vx_status edct_EntryLookup_In_RODCT(const vx_wchar *key, const vx_edct_filter *filter,
                                    EdctDct *record, vx_edct_entry **entries, uint32_t *count) {
  if (key == nullptr || record == nullptr || entries == nullptr || count == nullptr) {
    return kEdctNullPointer;
  }
  *entries = nullptr;
  *count = 0;
  const vx_heap heap = edct_heap(record);
  // The views' records are appended to one array as they are found. A
  // failure in a later view gives up what the earlier ones gathered, so that
  // the caller, as with the read-write lookup, owns nothing after a failure.
  // Views with an index share one seed, so the key is hashed once.
  uint64_t hash = 0;
  bool hashed = false;
  for (const EdctView *view = record->views; view != nullptr; view = view->next) {
    vx_status status;
    if (view->index != nullptr) {
      if (!hashed) {
        hash = index_key_hash(view->index_seed, key);
        hashed = true;
      }
      status = indexed_lookup(heap, key, hash, filter, view, entries, count);
    } else {
      status = edct_SubDctLookup_RODCT(heap, key, filter, view, entries, count);
    }
    if (failed(status) && status != kEdctNotFound) {
      spare_give_back(heap, *entries, *count);
      *entries = nullptr;
      *count = 0;
      return status;
    }
  }
  return *count == 0 ? kEdctNotFound : VX_OK;
}

}  // namespace vx
