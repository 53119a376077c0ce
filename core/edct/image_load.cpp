// The read-write loader: copies every text, sub-dictionary and entry of an
// image into a read-write dictionary. The layout is taken apart by the
// decoder the read-only dictionary uses (image_decode.cpp), so no read passes
// the body the image declares and both refuse a defect with the same word.
// Loading walks every key, so it also checks what a lookup cannot see: the
// keys ascend strictly and each block holds the entries its header counts.
#include <cstring>

#include "core/edct/image.h"
#include "core/edct/image_bytes.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// A heap copy of bytes bytes of the image, with extra zero bytes after them.
void *copy_out(vx_heap heap, const void *at, size_t bytes, size_t extra) {
  auto *out = static_cast<unsigned char *>(heap_Alloc(heap, bytes + extra));
  if (out == nullptr) return nullptr;
  std::memcpy(out, at, bytes);
  std::memset(out + bytes, 0, extra);
  return out;
}

// A narrow text of the image (0-terminated inside the body) on the heap; an
// absent one stays null.
vx_status copy_text(vx_heap heap, const char *text, char **copy) {
  if (text == nullptr) return VX_OK;
  *copy = static_cast<char *>(copy_out(heap, text, std::strlen(text) + 1, 0));
  return *copy == nullptr ? kEdctNoMemory : VX_OK;
}

// A reusable heap buffer for UTF-8 keys converted to UTF-16.
struct KeyBuffer {
  vx_heap heap;
  vx_wchar *units = nullptr;
  uint32_t capacity = 0;
  ~KeyBuffer() { heap_Free(heap, units); }
  bool reserve(uint32_t needed) {
    if (needed <= capacity) return true;
    auto *grown = static_cast<vx_wchar *>(heap_Realloc(heap, units, size_t{needed} * 2));
    if (grown == nullptr) return false;
    units = grown;
    capacity = needed;
    return true;
  }
};

// Adds one entry; the first entry of a key must find it new (keys are
// distinct in a block), every later one present.
vx_status add_entry(EdctSubDct *subdct, const vx_wchar *key, const unsigned char *data,
                    uint32_t size, bool first) {
  uint32_t result = KeyMap_Add(&subdct->store, key, data, size);
  if (result == kKeyMapNoMemory) return kEdctNoMemory;
  if ((result == kKeyMapDuplicate) == first) return kEdctCorrupt;
  return VX_OK;
}

}  // namespace

vx_status edct_LoadSubDct_RWDCT(EdctSubDct *subdct, const EdctView *view,
                                vx_rsrc_record *resource) {
  const vx_heap heap = resource->heap;
  subdct->content = view->content;
  subdct->representation = view->representation;
  subdct->pos = view->pos;
  // The multimap first: a sub-dictionary in the list is always freeable. It
  // allocates nothing until its first entry, so a block without keys costs
  // no store.
  KeyMap_Create(&subdct->store, resource, kEdctPoolStep, kEdctByteStoreStep);
  vx_status status = copy_text(heap, view->language, &subdct->language);
  if (failed(status)) return status;
  if (view->model != nullptr) {
    subdct->model = static_cast<unsigned char *>(copy_out(heap, view->model, EDCT_MODEL_SIZE, 1));
    if (subdct->model == nullptr) return kEdctNoMemory;
  }
  if (failed(status = copy_text(heap, view->engine, &subdct->engine))) return status;

  // Each key as an aligned UTF-16 text: in place when the image holds it so,
  // else converted from UTF-8 or copied (UTF-16 at an odd address) into one
  // of two buffers, the other keeping the previous key for the order check.
  KeyBuffer buffers[2] = {{heap}, {heap}};
  uint32_t loaded = 0;
  const vx_wchar *previous = nullptr;
  for (uint32_t i = 0; i < view->key_count; ++i) {
    const void *stored = image_stored_key(view, i);
    if (stored == nullptr) return kEdctCorrupt;
    KeyBuffer &buffer = buffers[i % 2];
    const vx_wchar *key;
    if (view->utf16 != 0 && reinterpret_cast<uintptr_t>(stored) % alignof(vx_wchar) == 0) {
      key = static_cast<const vx_wchar *>(stored);
    } else if (view->utf16 != 0) {
      // The key area ends with a 0 unit, so the key's 0 unit lies inside it.
      const auto *bytes = static_cast<const unsigned char *>(stored);
      uint32_t units = 1;
      while (bytes[2 * (units - 1)] != 0 || bytes[2 * (units - 1) + 1] != 0) ++units;
      if (!buffer.reserve(units)) return kEdctNoMemory;
      std::memcpy(buffer.units, bytes, size_t{units} * 2);
      key = buffer.units;
    } else {
      const char *text = static_cast<const char *>(stored);
      if (!buffer.reserve(utf8_wide_length(text))) return kEdctNoMemory;
      utf8_to_wide(text, buffer.units);
      key = buffer.units;
    }
    // Keys must ascend strictly, as the read-only binary search relies on:
    // an image it could not search is refused here too. (Comparing the
    // converted keys gives the order edct_KeyCompare gives on the stored
    // ones: its decoding is the conversion's.)
    if (previous != nullptr && wide_compare(key, previous) <= 0) return kEdctCorrupt;
    previous = key;
    ImageKeyData entries;
    if (failed(status = image_key_data(view, i, &entries))) return status;
    const unsigned char *data = nullptr;
    uint32_t size = 0;
    for (bool first = true; image_next_entry(&entries, &data, &size); first = false) {
      if (failed(status = add_entry(subdct, key, data, size, first))) return status;
      ++loaded;
    }
  }
  if (loaded != view->entry_count) return kEdctCorrupt;
  subdct->key_count = view->key_count;
  subdct->entry_count = view->entry_count;
  return VX_OK;
}

vx_status edct_LoadImage_RWDCT(EdctDct *record, const void *image) {
  if (record == nullptr || image == nullptr) return kEdctNullPointer;
  ImageTop top;
  vx_status status = image_decode_top(image, &top);
  if (failed(status)) return status;

  EdctView scratch{};
  auto reuse = [](void *view) { return static_cast<EdctView *>(view); };
  if (failed(status = image_decode_layout(top, reuse, &scratch))) return status;

  // A non-empty text is copied; an empty one leaves its field null.
  const vx_heap heap = edct_heap(record);
  vx_wchar **texts[3] = {&record->name, &record->description, &record->charset};
  for (uint32_t i = 0; i < top.text_count; ++i) {
    if (top.text_bytes[i] == sizeof(vx_wchar)) continue;
    *texts[i] = static_cast<vx_wchar *>(copy_out(heap, top.texts[i], top.text_bytes[i], 0));
    if (*texts[i] == nullptr) return kEdctNoMemory;
  }
  // Then the keys of each block, which only the loader walks.
  uint32_t at = top.table_end;
  for (uint32_t i = 0; i < top.block_count; ++i) {
    EdctView view{};
    if (failed(status = image_decode_block(top, i, &at, &view))) return status;
    EdctSubDct *subdct = nullptr;
    if (failed(status = edct_AppendSubDct_RWDCT(record, &subdct))) return status;
    if (failed(status = edct_LoadSubDct_RWDCT(subdct, &view, record->resource))) return status;
    if (failed(status = edct_IndexLoadedSubDct_RWDCT(record, subdct))) return status;
  }
  record->key_count = top.key_count;
  record->entry_count = top.entry_count;
  return VX_OK;
}

}  // namespace vx
