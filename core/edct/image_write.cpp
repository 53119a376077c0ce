// The archive writer. One layout routine runs over a memory block; with a
// null buffer the block only counts, so the size query and the writing call
// take the same steps and agree on the size to the byte.
#include <cstring>

#include "core/edct/collect.h"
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

// Byte-reverses every 16-bit unit of bytes in place (an odd trailing byte
// stays as it is).
void swap_units(unsigned char *at, uint32_t bytes) {
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    const unsigned char low = at[i];
    at[i] = at[i + 1];
    at[i + 1] = low;
  }
}

// Copies count 16-bit units, byte-reversing each one when swapping (an odd
// trailing byte of UTF-16 data is copied as it is).
void copy_units(unsigned char *to, const void *from, uint32_t bytes, bool swap) {
  std::memcpy(to, from, bytes);
  if (swap) swap_units(to, bytes);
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

// A block's entries come from one of two sources, each walked in the image's
// order (keys ascending, a key's entries newest first) with
// walk(visit(entry, first, list)) until visit fails: first says the entry is
// its key's first, list that the key has several. An entry gives its data
// and puts its key into the key area in either encoding.

// The entries of a sub-dictionary's multimap, by a multimap cursor.
struct TreeEntry {
  const KeyMapResult &r;
  const unsigned char *data() const { return r.data; }
  uint32_t size() const { return r.size; }
  uint32_t utf16_bytes() const { return wide_units(r.key) * 2; }
  uint32_t utf8_bytes() const { return utf8_size(r.key); }
  void put_utf8(unsigned char *to) const { wide_to_utf8(r.key, reinterpret_cast<char *>(to)); }
  void put_utf16(unsigned char *to, bool swap) const { copy_units(to, r.key, utf16_bytes(), swap); }
};

struct TreeSource {
  KeyMap *map;
  template <typename Visit>
  vx_status walk(Visit visit) const {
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
      status = visit(TreeEntry{result}, first, list);
      first = result.more == 0;
      if (first) KeyMapCur_NextKey(&cursor);
    }
    KeyMapCur_Release(&cursor);
    return status;
  }
};

// The entries of a collecting dictionary's sub-dictionary: a run of its
// sorted log (collect.h). The keys are in the dictionary's UTF-8 already.
struct LogEntry {
  const EdctCollect *log;
  const EdctLogRef &ref;
  const char *key() const { return log_key(log_entry(log, ref)); }
  const unsigned char *data() const {
    return reinterpret_cast<const unsigned char *>(key()) + log_key_bytes(ref);
  }
  uint32_t size() const { return ref.size; }
  uint32_t utf16_bytes() const {
    // An ASCII key has a unit per byte; another one is counted.
    if ((ref.key_bytes & kLogWideKey) == 0) return ref.key_bytes * 2;
    return utf8_wide_length(key()) * 2;
  }
  uint32_t utf8_bytes() const { return log_key_bytes(ref); }
  void put_utf8(unsigned char *to) const { std::memcpy(to, key(), log_key_bytes(ref)); }
  void put_utf16(unsigned char *to, bool swap) const {
    // The key area of UTF-16 keys is 2-aligned and every key in it starts
    // at an even offset.
    const uint32_t units = utf8_to_wide(key(), reinterpret_cast<vx_wchar *>(to));
    if (swap) swap_units(to, units * 2);
  }
};

struct LogSource {
  static constexpr uint32_t kAhead = 16;
  const EdctCollect *log;
  const EdctLogRef *refs;
  uint32_t count;
  template <typename Visit>
  vx_status walk(Visit visit) const {
    bool list = false;
    for (uint32_t i = 0; i < count; ++i) {
      // The entries lie in the log in the order of the adds: the next ones
      // are asked for ahead of their turn.
      if (i + kAhead < count) __builtin_prefetch(log->bytes + refs[i + kAhead].offset);
      const bool first = i == 0 || !log_same_key(log, refs[i - 1], refs[i]);
      if (first) list = i + 1 < count && log_same_key(log, refs[i], refs[i + 1]);
      vx_status status = visit(LogEntry{log, refs[i]}, first, list);
      if (status != VX_OK) return status;
    }
    return VX_OK;
  }
};

// The first pass: the totals that fix the block's layout.
template <typename Source>
vx_status count_keys(const Source &source, EdctBlockTotals *totals) {
  *totals = EdctBlockTotals{};
  DataAreaSize data;
  vx_status status = source.walk([&](const auto &entry, bool first, bool list) {
    if (first) {
      ++totals->keys;
      totals->utf16 += entry.utf16_bytes();
      totals->utf8 += entry.utf8_bytes();
    }
    ++totals->entries;
    data.add(entry.size(), list);
    // A key with several entries stores each size as a 16-bit word, which
    // cannot hold 65536 or more: the archive is refused rather than written
    // with a truncated size that would misplace every later entry.
    return list && entry.size() > kImageListEntryMax ? kEdctInvalidData : VX_OK;
  });
  totals->data_area = data.bytes();
  return status;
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
template <typename Source>
vx_status write_keys_and_data(const Source &source, vx_memblock *block, const BlockTables &t,
                              uint32_t key_count) {
  uint32_t key = 0;      // index of the current key
  uint32_t key_pos = 0;  // next free byte of the key area
  return source.walk([&](const auto &entry, bool first, bool list) {
    if (first) {
      // The first pass saw fewer keys: never overrun the tables.
      if (key >= key_count) return kEdctInvalidData;
      const uint32_t bytes = t.utf8 ? entry.utf8_bytes() : entry.utf16_bytes();
      if (t.keys != nullptr) {
        if (t.utf8) {
          entry.put_utf8(t.keys + key_pos);
        } else {
          entry.put_utf16(t.keys + key_pos, t.swap);
        }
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
    const uint32_t size = entry.size();
    if (list) {
      if (failed(status = reserve(block, 2, 2, &at))) return status;
      if (at != nullptr) store_u16(at, static_cast<uint16_t>(size), t.swap);
    }
    if (failed(status = reserve(block, 2, size, &at))) return status;
    if (at != nullptr) {
      if (t.swap_data) {
        copy_units(at, entry.data(), size, true);
      } else {
        std::memcpy(at, entry.data(), size);
      }
    }
    return list ? srvspi_MemblockAlign(block, 2) : VX_OK;
  });
}

// One block at the block's current offset (4-aligned first), its entries
// from source. The totals of the first pass are kept in the sub-dictionary
// until its entries change; with them, a size query walks the entries once
// (a count needs no second pass: the data area's size is known) and the
// writing call after it walks them once (the first pass is known).
template <typename Source>
vx_status write_block(EdctSubDct *subdct, const Source &source, vx_memblock *block, uint32_t swap) {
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

  if (subdct->totals_valid == 0) {
    if (failed(status = count_keys(source, &subdct->totals))) return status;
    subdct->totals_valid = 1;
  }
  const EdctBlockTotals &totals = subdct->totals;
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
  if (totals.data_area > static_cast<uint64_t>(INT32_MAX)) return kImageTooLarge;
  unsigned char *filler = nullptr;
  if (header == nullptr) {
    // Counting only: the first pass has measured the data area as the second
    // would lay it out.
    return reserve(block, 1, static_cast<uint32_t>(totals.data_area), &filler);
  }
  if (failed(status = reserve(block, 1, 1, &filler))) return status;
  *filler = kImagePadByte;

  status = write_keys_and_data(source, block, t, totals.keys);
  if (failed(status)) return status;
  const uint32_t data_area_size = block->used - t.data_start;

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

// A collecting dictionary's sorted log split by sub-dictionary: the runs of
// each in list order, each run still in the image's order. One sub-dictionary
// takes the log as it is.
class LogRuns {
 public:
  explicit LogRuns(EdctDct *record) : record_(record), log_(record->collect) {}
  ~LogRuns() {
    heap_Free(edct_heap(record_), split_);
    heap_Free(edct_heap(record_), starts_);
  }
  LogRuns(const LogRuns &) = delete;
  LogRuns &operator=(const LogRuns &) = delete;

  vx_status split() {
    const uint32_t blocks = record_->index.count;
    if (blocks <= 1) return VX_OK;
    vx_heap heap = edct_heap(record_);
    starts_ = static_cast<uint32_t *>(heap_Calloc(heap, size_t{blocks} + 1, sizeof(uint32_t)));
    split_ = static_cast<EdctLogRef *>(heap_Alloc(heap, size_t{log_->count} * sizeof(EdctLogRef)));
    if (starts_ == nullptr || split_ == nullptr) return kEdctNoMemory;
    for (uint32_t i = 0; i < log_->count; ++i) ++starts_[position(log_->refs[i]) + 1];
    for (uint32_t b = 0; b < blocks; ++b) starts_[b + 1] += starts_[b];
    // Placed in sorted order, so each run keeps it; starts_[b] moves to the
    // end of run b, which is where run b + 1 begins.
    for (uint32_t i = 0; i < log_->count; ++i) {
      split_[starts_[position(log_->refs[i])]++] = log_->refs[i];
    }
    for (uint32_t b = blocks; b > 0; --b) starts_[b] = starts_[b - 1];
    starts_[0] = 0;
    return VX_OK;
  }

  uint32_t position(const EdctLogRef &ref) const { return log_entry(log_, ref)->position; }

  LogSource run(uint32_t block) const {
    if (split_ == nullptr) return LogSource{log_, log_->refs, log_->count};
    return LogSource{log_, split_ + starts_[block], starts_[block + 1] - starts_[block]};
  }

 private:
  EdctDct *record_;
  const EdctCollect *log_;
  EdctLogRef *split_ = nullptr;
  uint32_t *starts_ = nullptr;
};

}  // namespace

vx_status edct_WriteSubDct(vx_rsrc_record *resource, EdctSubDct *subdct, vx_memblock *block,
                           uint32_t swap) {
  (void)resource;  // keys are encoded straight into the reserved key area
  return write_block(subdct, TreeSource{&subdct->store}, block, swap);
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

  // A dictionary that collects its adds is laid out from its sorted log,
  // unless a replay into the multimaps has begun: it is finished first.
  bool from_log = edct_Collecting(record);
  if (from_log && record->collect->replayed != 0) {
    if (failed(status = edct_Settle_RWDCT(record))) return status;
    from_log = false;
  }
  if (from_log && failed(status = edct_SortCollected_RWDCT(record))) return status;
  LogRuns runs(record);
  if (from_log && failed(status = runs.split())) return status;

  const uint32_t blocks = edct_CountSubDcts(record);
  unsigned char *table = nullptr;
  if (failed(status = reserve(&block, 4, blocks * 4, &table))) return status;
  const uint32_t table_end = block.used;
  uint32_t index = 0;
  for (EdctSubDct *sub = record->subdcts; sub != nullptr; sub = sub->next, ++index) {
    if (failed(status = srvspi_MemblockAlign(&block, 4))) return status;
    if (table != nullptr) store_u32(table + index * 4, block.used - table_end, swapping);
    status = from_log ? write_block(sub, runs.run(index), &block, swap)
                      : edct_WriteSubDct(record->resource, sub, &block, swap);
    if (failed(status)) return status;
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
