// Read-write sub-dictionaries: the entries that share Content,
// Representation, POS, Language, Model and Engine, kept once per group.
#include <cstring>

#include "core/edct/edct_internal.h"

namespace vx {

namespace {

// A field the filter gives matches a sub-dictionary that lacks the field.
bool text_matches(const char *wanted, const char *have) {
  return wanted == nullptr || have == nullptr || std::strcmp(wanted, have) == 0;
}

// A heap copy of size bytes plus a 0 byte; null when allocation fails.
void *copy_bytes(vx_heap heap, const void *source, size_t size) {
  auto *copy = static_cast<char *>(heap_Alloc(heap, size + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, source, size);
  copy[size] = 0;
  return copy;
}

void free_attributes(vx_heap heap, EdctSubDct *subdct) {
  heap_Free(heap, subdct->language);
  heap_Free(heap, subdct->model);
  heap_Free(heap, subdct->engine);
  subdct->language = nullptr;
  subdct->model = nullptr;
  subdct->engine = nullptr;
}

}  // namespace

vx_status edct_InitSubDct_RWDCT(EdctSubDct *subdct, const vx_edct_entry *entry,
                                vx_rsrc_record *resource) {
  vx_heap heap = resource->heap;
  subdct->key_count = 0;
  subdct->entry_count = 0;
  subdct->content = entry->content;
  subdct->representation = entry->representation;
  subdct->pos = entry->pos;
  bool copied = true;
  if (entry->language != nullptr) {
    subdct->language =
        static_cast<char *>(copy_bytes(heap, entry->language, std::strlen(entry->language)));
    copied = subdct->language != nullptr;
  }
  if (copied && entry->model != nullptr) {
    subdct->model = static_cast<unsigned char *>(copy_bytes(heap, entry->model, EDCT_MODEL_SIZE));
    copied = subdct->model != nullptr;
  }
  if (copied && entry->engine != nullptr) {
    subdct->engine =
        static_cast<char *>(copy_bytes(heap, entry->engine, std::strlen(entry->engine)));
    copied = subdct->engine != nullptr;
  }
  if (!copied) {
    free_attributes(heap, subdct);
    return kEdctNoMemory;
  }
  // The store allocates nothing until its first entry (edct_AddToSubDct_RWDCT).
  KeyMap_Create(&subdct->store, resource, kEdctPoolStep, kEdctByteStoreStep);
  return VX_OK;
}

vx_status edct_AddToSubDct_RWDCT(EdctSubDct *subdct, const vx_wchar *key,
                                 const vx_edct_entry *entry) {
  uint32_t result = KeyMap_Add(&subdct->store, key, entry->data, entry->size);
  // The store reports an allocation failure and is then unchanged, so the
  // counts stay as they were too.
  if (result == kKeyMapNoMemory) return kEdctNoMemory;
  if ((result & 0x7Fu) != kKeyMapDuplicate) ++subdct->key_count;
  ++subdct->entry_count;
  subdct->totals_valid = 0;
  return VX_OK;
}

vx_status edct_FreeSubDct_RWDCT(vx_rsrc_record *resource, EdctSubDct *subdct) {
  KeyMap_Free(&subdct->store);
  free_attributes(resource->heap, subdct);
  return VX_OK;
}

int edct_FilterMatch_RWDCT(const EdctSubDct *subdct, const vx_edct_filter *filter) {
  if (filter == nullptr) return 1;
  if (filter->content != EDCT_ANY && filter->content != subdct->content) return 0;
  if (filter->pos != EDCT_ANY && filter->pos != subdct->pos) return 0;
  if (!text_matches(filter->language, subdct->language)) return 0;
  if (!text_matches(filter->engine, subdct->engine)) return 0;
  if (filter->model != nullptr && subdct->model != nullptr &&
      std::memcmp(filter->model, subdct->model, EDCT_MODEL_SIZE) != 0) {
    return 0;
  }
  return 1;
}

}  // namespace vx
