// The archive writer. One layout routine runs over a memory block; with a
// null buffer the block only counts, so the size query and the writing call
// take the same steps and agree on the size to the byte.
#include <cstring>

#include "core/edct/image.h"
#include "core/edct/image_bytes.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// Aligns and takes count bytes; *address is null when only counting.
vx_status reserve(vx_memblock *block, uint32_t alignment, uint32_t count, unsigned char **address) {
  vx_status status = srvspi_MemblockAlign(block, alignment);
  if (failed(status)) return status;
  void *at = nullptr;
  status = srvspi_MemblockAlloc(block, count, &at);
  *address = static_cast<unsigned char *>(at);
  return status;
}

// Copies count 16-bit units, byte-reversing each one when swapping (an odd
// trailing byte of UTF-16 data is copied as it is).
void copy_units(unsigned char *to, const void *from, uint32_t bytes, bool swap) {
  std::memcpy(to, from, bytes);
  if (!swap) return;
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    const unsigned char low = to[i];
    to[i] = to[i + 1];
    to[i + 1] = low;
  }
}

// Units of a wide text, its 0 included.
uint32_t wide_units(const vx_wchar *text) {
  uint32_t units = 1;
  while (text[units - 1] != 0) ++units;
  return units;
}

// A UTF-16 text with its 0; a null text is one 0 unit.
vx_status write_wide(vx_memblock *block, const vx_wchar *text, bool swap) {
  static const vx_wchar kEmpty[1] = {0};
  if (text == nullptr) text = kEmpty;
  const uint32_t units = wide_units(text);
  unsigned char *at = nullptr;
  vx_status status = reserve(block, 2, units * 2, &at);
  if (failed(status)) return status;
  if (at != nullptr) copy_units(at, text, units * 2, swap);
  return VX_OK;
}

// Language or Engine with its 0, or the 128 Model bytes: never reversed.
vx_status write_bytes(vx_memblock *block, const void *bytes, uint32_t count) {
  unsigned char *at = nullptr;
  vx_status status = reserve(block, 1, count, &at);
  if (failed(status)) return status;
  if (at != nullptr) std::memcpy(at, bytes, count);
  return VX_OK;
}

// The size of a block's data area, laid out as the second pass lays it out.
// The area starts right after the 4-aligned data offset table, so an even
// offset in it is an even offset in the buffer.
class DataAreaSize {
 public:
  // A key's entry of size bytes; list says the key has several.
  void add(uint32_t size, bool list) {
    size_ += size_ & 1;    // to an even offset
    if (list) size_ += 2;  // the 16-bit size word (then even again)
    size_ += size;
    if (list) size_ += size_ & 1;
  }
  uint64_t bytes() const { return size_; }

 private:
  uint64_t size_ = 1;  // the filler byte
};

// What the first pass over a sub-dictionary's multimap learns.
struct KeyTotals {
  uint32_t keys = 0;
  uint32_t entries = 0;
  uint64_t utf16 = 0;  // bytes of all keys as UTF-16, terminators included
  uint64_t utf8 = 0;   // bytes of all keys as UTF-8, terminators included
  DataAreaSize data;
};

// Walks a multimap record by record (keys ascending, a key's records newest
// first), calling visit(result, first, list) until it fails: first says the
// record is its key's first, list that the key has several.
template <typename Visit>
vx_status walk_records(KeyMap *map, Visit visit) {
  KeyMapCursor cursor;
  if (KeyMapCur_Open(&cursor, map) != 0) {
    KeyMapCur_Release(&cursor);
    return kEdctNoMemory;
  }
  vx_status status = VX_OK;
  KeyMapResult result;
  bool first = true;
  bool list = false;
  while (status == VX_OK && KeyMapCur_Current(&result, &cursor) == kKeyMapOk) {
    if (first) list = result.more != 0;
    status = visit(result, first, list);
    first = result.more == 0;
    if (first) KeyMapCur_NextKey(&cursor);
  }
  KeyMapCur_Release(&cursor);
  return status;
}

vx_status count_keys(KeyMap *map, KeyTotals *totals) {
  return walk_records(map, [totals](const KeyMapResult &result, bool first, bool list) {
    if (first) {
      ++totals->keys;
      totals->utf16 += uint64_t{wide_units(result.key)} * 2;
      totals->utf8 += utf8_size(result.key);
    }
    ++totals->entries;
    totals->data.add(result.size, list);
    // A key with several entries stores each size as a 16-bit word, which
    // cannot hold 65536 or more: the archive is refused rather than written
    // with a truncated size that would misplace every later entry.
    return list && result.size > kImageListEntryMax ? kEdctInvalidData : VX_OK;
  });
}

// The layout of one block's tables, fixed before the second pass.
struct BlockTables {
  unsigned char *key_offsets;   // null when counting
  unsigned char *keys;          // key area
  unsigned char *data_offsets;  // null when counting
  uint32_t key_area_size;
  uint32_t data_start;  // offset of the data area (its filler byte)
  bool utf8;
  bool swap;
  bool swap_data;  // UTF-16 entry data is reversed too
};

// The second pass: keys into the key area, data into the data area.
vx_status write_keys_and_data(KeyMap *map, vx_memblock *block, const BlockTables &t,
                              uint32_t key_count) {
  uint32_t key = 0;      // index of the current key
  uint32_t key_pos = 0;  // next free byte of the key area
  return walk_records(map, [&](const KeyMapResult &result, bool first, bool list) {
    if (first) {
      // The first pass saw fewer keys: never overrun the tables.
      if (key >= key_count) return kEdctInvalidData;
      uint32_t bytes;
      if (t.utf8) {
        bytes = utf8_size(result.key);
        if (t.keys != nullptr) wide_to_utf8(result.key, reinterpret_cast<char *>(t.keys + key_pos));
      } else {
        bytes = wide_units(result.key) * 2;
        if (t.keys != nullptr) copy_units(t.keys + key_pos, result.key, bytes, t.swap);
      }
      const uint32_t data_offset = block->used - t.data_start;
      if (t.key_offsets != nullptr) {
        store_u32(t.key_offsets + key * 4, key_pos, t.swap);
        store_u32(t.data_offsets + key * 4, list ? 0u - data_offset : data_offset, t.swap);
      }
      key_pos += bytes;
      ++key;
    }
    unsigned char *at = nullptr;
    vx_status status = VX_OK;
    if (list) {
      if (failed(status = reserve(block, 2, 2, &at))) return status;
      if (at != nullptr) store_u16(at, static_cast<uint16_t>(result.size), t.swap);
    }
    if (failed(status = reserve(block, 2, result.size, &at))) return status;
    if (at != nullptr) {
      if (t.swap_data) {
        copy_units(at, result.data, result.size, true);
      } else {
        std::memcpy(at, result.data, result.size);
      }
    }
    return list ? srvspi_MemblockAlign(block, 2) : VX_OK;
  });
}

}  // namespace

vx_status edct_WriteSubDct(vx_rsrc_record *resource, EdctSubDct *subdct, vx_memblock *block,
                           uint32_t swap) {
  (void)resource;  // keys are encoded straight into the reserved key area
  const bool swapping = swap != 0;
  unsigned char *header = nullptr;
  vx_status status = srvspi_MemblockAlign(block, 4);
  if (failed(status)) return status;
  const uint32_t start = block->used;
  if (failed(status = reserve(block, 4, kImageBlockHeaderSize, &header))) return status;

  if (subdct->language != nullptr) {
    status = write_bytes(block, subdct->language,
                         static_cast<uint32_t>(std::strlen(subdct->language)) + 1);
    if (failed(status)) return status;
  }
  if (subdct->model != nullptr) {
    if (failed(status = write_bytes(block, subdct->model, EDCT_MODEL_SIZE))) return status;
  }
  if (subdct->engine != nullptr) {
    status =
        write_bytes(block, subdct->engine, static_cast<uint32_t>(std::strlen(subdct->engine)) + 1);
    if (failed(status)) return status;
  }

  KeyTotals totals;
  if (failed(status = count_keys(&subdct->store, &totals))) return status;
  // UTF-8 only when it is strictly shorter; a tie keeps UTF-16, which the
  // readers compare without decoding.
  BlockTables t{};
  t.utf8 = totals.utf8 < totals.utf16;
  uint64_t key_area = t.utf8 ? totals.utf8 : totals.utf16;
  if (key_area > UINT32_MAX || totals.keys >= UINT32_MAX / 4) return kImageTooLarge;
  t.key_area_size = static_cast<uint32_t>(key_area);
  t.swap = swapping;
  t.swap_data = swapping && subdct->content == EDCT_CONTENT_ORTHOGRAPHIC &&
                subdct->representation == EDCT_REPR_WSZ_STRING;
  const uint32_t table_bytes = (totals.keys + 1) * 4;

  if (failed(status = reserve(block, 4, table_bytes, &t.key_offsets))) return status;
  if (failed(status = reserve(block, t.utf8 ? 1 : 2, t.key_area_size, &t.keys))) return status;
  if (failed(status = reserve(block, 4, table_bytes, &t.data_offsets))) return status;
  t.data_start = block->used;
  // The data offsets are signed words (negative marks a key with several
  // entries) and the last one is the area's size, so an area past 2^31 bytes
  // cannot be described: refused, like a layout past 32 bits, before any
  // data is written.
  if (totals.data.bytes() > static_cast<uint64_t>(INT32_MAX)) return kImageTooLarge;
  unsigned char *filler = nullptr;
  if (failed(status = reserve(block, 1, 1, &filler))) return status;
  if (filler != nullptr) *filler = kImagePadByte;

  status = write_keys_and_data(&subdct->store, block, t, totals.keys);
  if (failed(status)) return status;
  const uint32_t data_area_size = block->used - t.data_start;
  if (header == nullptr) return VX_OK;  // counting only

  store_u32(t.key_offsets + totals.keys * 4, t.key_area_size, swapping);
  store_u32(t.data_offsets + totals.keys * 4, data_area_size, swapping);
  // The key encoding names the order the UTF-16 units really have in the
  // image: the host's, or the other one when swapping.
  const bool little = kHostLittle != swapping;
  const uint32_t words[12] = {
      block->used - start,
      t.utf8 ? kKeyUtf8 : (little ? kKeyUtf16Le : kKeyUtf16Be),
      subdct->content,
      subdct->representation,
      subdct->pos,
      subdct->language != nullptr ? 1u : 0u,
      subdct->model != nullptr ? 1u : 0u,
      subdct->engine != nullptr ? 1u : 0u,
      totals.keys,
      totals.entries,
      t.key_area_size,
      data_area_size,
  };
  for (uint32_t i = 0; i < 12; ++i) store_u32(header + i * 4, words[i], swapping);
  return VX_OK;
}

vx_status edct_WriteImage(EdctDct *record, void *buffer, uint32_t *size, uint32_t swap,
                          uint32_t header_mode) {
  if (record == nullptr || size == nullptr) return kEdctNullPointer;
  // Another header mode would write the magic without the size word or the
  // scrambling, an image no reader can open again: refused before anything
  // is touched.
  if (header_mode != kImagePlain && header_mode != kImageScrambled) return kEdctInvalidArgument;
  const bool swapping = swap != 0;
  const uint32_t capacity = buffer != nullptr ? *size : 0;
  if (buffer != nullptr) std::memset(buffer, kImagePadByte, capacity);
  vx_memblock block;
  srvspi_MemblockInit(&block, capacity, buffer);

  unsigned char *header = nullptr;
  vx_status status;
  if (header_mode == kImageScrambled) {
    if (failed(status = reserve(&block, 4, kImageHeaderSize, &header))) return status;
    if (header != nullptr) std::memcpy(header, kImageMagic, sizeof kImageMagic);
  }
  unsigned char *top = nullptr;
  if (failed(status = reserve(&block, 4, kImageTopSize, &top))) return status;
  if (failed(status = write_wide(&block, record->name, swapping))) return status;
  if (failed(status = write_wide(&block, record->description, swapping))) return status;
  if (failed(status = write_wide(&block, record->charset, swapping))) return status;

  const uint32_t blocks = edct_CountSubDcts(record);
  unsigned char *table = nullptr;
  if (failed(status = reserve(&block, 4, blocks * 4, &table))) return status;
  const uint32_t table_end = block.used;
  uint32_t index = 0;
  for (EdctSubDct *sub = record->subdcts; sub != nullptr; sub = sub->next, ++index) {
    if (failed(status = srvspi_MemblockAlign(&block, 4))) return status;
    if (table != nullptr) store_u32(table + index * 4, block.used - table_end, swapping);
    if (failed(status = edct_WriteSubDct(record->resource, sub, &block, swap))) return status;
  }

  const uint32_t total = block.used;
  const uint32_t body = header_mode == kImageScrambled ? total - kImageHeaderSize : total;
  if (top != nullptr) {
    const uint32_t words[6] = {kImageVersion,       body,  0, record->key_count,
                               record->entry_count, blocks};
    for (uint32_t i = 0; i < 6; ++i) store_u32(top + i * 4, words[i], swapping);
  }
  if (header != nullptr) {
    // The size word is in the image's byte order like every other word, so
    // the host the swapped image is meant for reads it in its own order.
    store_u32(header + 4, total, swapping);
    image_scramble(header + kImageHeaderSize, total - kImageHeaderSize, false);
  }
  *size = total;
  return VX_OK;
}

}  // namespace vx
