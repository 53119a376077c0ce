// The read-write loader: copies every text, sub-dictionary and entry of an
// image into a read-write dictionary. It walks the image with a memory block
// over the body size the image declares, so no read passes that size; the
// tables are checked against what the walk finds, so that a corrupt image is
// refused (0x801E0009) instead of loaded as something the read-only reader
// would see differently.
#include <cstring>

#include "core/edct/image.h"
#include "core/edct/image_bytes.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// Aligns, then reads count bytes; *address points into the image.
vx_status take(vx_memblock *block, uint32_t alignment, uint64_t count,
               const unsigned char **address) {
  vx_status status = srvspi_MemblockAlign(block, alignment);
  if (failed(status)) return status;
  if (count > block->size - block->used) return kImageTooLarge;  // past the body
  void *at = nullptr;
  status = srvspi_MemblockRead(block, static_cast<uint32_t>(count), &at);
  *address = static_cast<const unsigned char *>(at);
  return status;
}

// Bytes of a text of unit_size-byte units up to and including its 0 unit,
// which must lie within the body.
vx_status text_bytes(const vx_memblock *block, uint32_t unit_size, uint32_t *bytes) {
  const auto *p = static_cast<const unsigned char *>(block->begin) + block->used;
  const uint32_t left = block->size - block->used;
  for (uint32_t at = 0; at + unit_size <= left; at += unit_size) {
    bool zero = p[at] == 0 && (unit_size == 1 || p[at + 1] == 0);
    if (zero) {
      *bytes = at + unit_size;
      return VX_OK;
    }
  }
  return kImageTooLarge;
}

// Reads a UTF-16 text; a non-empty one is copied to the heap, an empty one
// leaves *copy null.
vx_status read_wide(vx_memblock *block, vx_heap heap, vx_wchar **copy) {
  vx_status status = srvspi_MemblockAlign(block, 2);
  uint32_t bytes = 0;
  if (failed(status) || failed(status = text_bytes(block, 2, &bytes))) return status;
  const unsigned char *at = nullptr;
  if (failed(status = take(block, 2, bytes, &at))) return status;
  if (bytes == 2) return VX_OK;
  auto *text = static_cast<vx_wchar *>(heap_Alloc(heap, bytes));
  if (text == nullptr) return kEdctNoMemory;
  std::memcpy(text, at, bytes);
  *copy = text;
  return VX_OK;
}

// Reads a narrow text, or the 128 Model bytes (model true), into a heap
// block ending in a 0 byte.
vx_status read_attribute(vx_memblock *block, vx_heap heap, bool model, void **copy) {
  uint32_t bytes = EDCT_MODEL_SIZE;
  vx_status status;
  if (!model && failed(status = text_bytes(block, 1, &bytes))) return status;
  const unsigned char *at = nullptr;
  if (failed(status = take(block, 1, bytes, &at))) return status;
  auto *out = static_cast<unsigned char *>(heap_Alloc(heap, bytes + (model ? 1 : 0)));
  if (out == nullptr) return kEdctNoMemory;
  std::memcpy(out, at, bytes);
  if (model) out[bytes] = 0;
  *copy = out;
  return VX_OK;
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

bool flag_valid(uint32_t flag) { return flag == 0 || flag == 1; }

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

vx_status edct_LoadSubDct_RWDCT(EdctSubDct *subdct, vx_memblock *block, vx_rsrc_record *resource,
                                uint32_t data_alignment) {
  const vx_heap heap = resource->heap;
  const unsigned char *h = nullptr;
  vx_status status = take(block, 4, kImageBlockHeaderSize, &h);
  if (failed(status)) return status;
  const uint32_t start = block->used - kImageBlockHeaderSize;
  const uint32_t encoding = load_word(h, kBlockKeyEncoding);
  // UTF-16 keys in the other byte order would be copied as wrong keys.
  if (encoding != kKeyUtf8 && encoding != kKeyUtf16Host) return kEdctCorrupt;
  const bool utf16 = encoding == kKeyUtf16Host;
  subdct->content = load_word(h, kBlockContent);
  subdct->representation = load_word(h, kBlockRepresentation);
  subdct->pos = load_word(h, kBlockPos);
  const uint32_t key_count = load_word(h, kBlockKeyCount);
  const uint32_t entry_count = load_word(h, kBlockEntryCount);
  const uint32_t key_area_size = load_word(h, kBlockKeyAreaSize);
  const uint32_t data_area_size = load_word(h, kBlockDataAreaSize);
  const uint32_t flags[3] = {load_word(h, kBlockLanguageFlag), load_word(h, kBlockModelFlag),
                             load_word(h, kBlockEngineFlag)};
  for (uint32_t flag : flags) {
    if (!flag_valid(flag)) return kEdctCorrupt;
  }
  // The multimap first: a sub-dictionary in the list is always freeable.
  if (KeyMap_Create(&subdct->store, resource, kEdctPoolStep, kEdctByteStoreStep) != kKeyMapOk) {
    return kEdctNoMemory;
  }
  void *copy = nullptr;
  if (flags[0] == 1) {
    if (failed(status = read_attribute(block, heap, false, &copy))) return status;
    subdct->language = static_cast<char *>(copy);
  }
  if (flags[1] == 1) {
    if (failed(status = read_attribute(block, heap, true, &copy))) return status;
    subdct->model = static_cast<unsigned char *>(copy);
  }
  if (flags[2] == 1) {
    if (failed(status = read_attribute(block, heap, false, &copy))) return status;
    subdct->engine = static_cast<char *>(copy);
  }

  const uint64_t table_bytes = (uint64_t{key_count} + 1) * 4;
  const unsigned char *key_offsets = nullptr, *keys = nullptr, *data_offsets = nullptr;
  const unsigned char *filler = nullptr;
  if (failed(status = take(block, 4, table_bytes, &key_offsets))) return status;
  if (failed(status = take(block, utf16 ? 2 : 1, key_area_size, &keys))) return status;
  if (failed(status = take(block, 4, table_bytes, &data_offsets))) return status;
  const uint32_t data_start = block->used;
  if (failed(status = take(block, 1, 1, &filler))) return status;
  if (load_word(key_offsets, key_count) != key_area_size ||
      load_word(data_offsets, key_count) != data_area_size || data_area_size == 0) {
    return kEdctCorrupt;
  }
  // Every key is read up to its 0, so the key area must end with one; then
  // no key can run past the area.
  if (key_count > 0) {
    const uint32_t unit = utf16 ? 2 : 1;
    if (key_area_size < unit || key_area_size % unit != 0 || keys[key_area_size - 1] != 0 ||
        keys[key_area_size - unit] != 0) {
      return kEdctCorrupt;
    }
  }

  KeyBuffer buffer{heap};
  uint32_t loaded = 0;
  for (uint32_t i = 0; i < key_count; ++i) {
    const uint32_t key_offset = load_word(key_offsets, i);
    if (key_offset >= key_area_size || (utf16 && key_offset % 2 != 0)) return kEdctCorrupt;
    const vx_wchar *key;
    if (utf16) {
      key = reinterpret_cast<const vx_wchar *>(keys + key_offset);
    } else {
      const char *text = reinterpret_cast<const char *>(keys + key_offset);
      if (!buffer.reserve(utf8_wide_length(text))) return kEdctNoMemory;
      utf8_to_wide(text, buffer.units);
      key = buffer.units;
    }
    // Keys must ascend strictly, as the read-only binary search relies on:
    // an image it could not search is refused here too.
    if (i > 0) {
      int32_t order = 0;
      const uint32_t previous = load_word(key_offsets, i - 1);
      if (previous >= key_area_size) return kEdctCorrupt;
      edct_KeyCompare(heap, key, keys + previous, utf16 ? 1 : 0, &order);
      if (order <= 0) return kEdctCorrupt;
    }
    const uint32_t word = load_word(data_offsets, i);
    const uint32_t next = offset_magnitude(load_word(data_offsets, i + 1));
    // The table must say where the walk is, or the two readers would see
    // different entries.
    if (offset_magnitude(word) != block->used - data_start || next > data_area_size) {
      return kEdctCorrupt;
    }
    const unsigned char *data = nullptr;
    if (!offset_is_list(word)) {
      if (failed(status = srvspi_MemblockAlign(block, data_alignment))) return status;
      const uint32_t at = block->used - data_start;
      if (at > next) return kEdctCorrupt;
      if (failed(status = take(block, 1, next - at, &data))) return status;
      if (failed(status = add_entry(subdct, key, data, next - at, true))) return status;
      ++loaded;
      continue;
    }
    if (failed(status = srvspi_MemblockAlign(block, 2))) return status;
    bool first = true;
    while (block->used - data_start < next) {
      const unsigned char *size_word = nullptr;
      if (failed(status = take(block, 1, 2, &size_word))) return status;
      const uint32_t size = load_u16(size_word);
      if (failed(status = take(block, data_alignment, size, &data))) return status;
      if (block->used - data_start > next) return kEdctCorrupt;
      if (failed(status = add_entry(subdct, key, data, size, first))) return status;
      first = false;
      ++loaded;
      if (failed(status = srvspi_MemblockAlign(block, 2))) return status;
    }
    if (first) return kEdctCorrupt;  // a list without entries
  }
  if (loaded != entry_count || block->used - start != load_word(h, kBlockSize)) {
    return kEdctCorrupt;
  }
  subdct->key_count = key_count;
  subdct->entry_count = entry_count;
  return VX_OK;
}

vx_status edct_LoadImage_RWDCT(EdctDct *record, const void *image) {
  if (record == nullptr || image == nullptr) return kEdctNullPointer;
  auto *bytes = static_cast<unsigned char *>(const_cast<void *>(image));
  vx_memblock block;
  srvspi_MemblockInit(&block, load_u32(bytes + kTopBodySize * 4), bytes);
  const unsigned char *top = nullptr;
  vx_status status = take(&block, 4, kImageTopSize, &top);
  if (failed(status)) return status;
  const uint32_t version = load_word(top, kTopVersion);
  if (!image_version_known(version) || load_word(top, kTopReserved) != 0) return kEdctCorrupt;

  const vx_heap heap = edct_heap(record);
  if (failed(status = read_wide(&block, heap, &record->name))) return status;
  if (failed(status = read_wide(&block, heap, &record->description))) return status;
  if (version != kImageOldestVersion) {
    if (failed(status = read_wide(&block, heap, &record->charset))) return status;
  }
  const uint32_t blocks = load_word(top, kTopBlockCount);
  const unsigned char *table = nullptr;
  if (failed(status = take(&block, 4, uint64_t{blocks} * 4, &table))) return status;
  const uint32_t table_end = block.used;

  uint64_t entries = 0, key_sum = 0;
  uint32_t key_max = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    if (failed(status = srvspi_MemblockAlign(&block, 4))) return status;
    if (load_word(table, i) != block.used - table_end) return kEdctCorrupt;
    EdctSubDct *subdct = nullptr;
    if (failed(status = edct_AppendSubDct_RWDCT(record, &subdct))) return status;
    status = edct_LoadSubDct_RWDCT(subdct, &block, record->resource, image_data_alignment(version));
    if (failed(status)) return status;
    entries += subdct->entry_count;
    key_sum += subdct->key_count;
    if (subdct->key_count > key_max) key_max = subdct->key_count;
  }
  // The dictionary's counts must fit what was loaded: all entries, and at
  // least the keys of the largest block but no more than all blocks' keys.
  const uint32_t key_count = load_word(top, kTopKeyCount);
  if (entries != load_word(top, kTopEntryCount) || key_count < key_max || key_count > key_sum) {
    return kEdctCorrupt;
  }
  record->key_count = key_count;
  record->entry_count = load_word(top, kTopEntryCount);
  return VX_OK;
}

}  // namespace vx
