// The archive image of a dictionary: one contiguous block that a read-only
// dictionary searches in place and a read-write dictionary copies from.
//
// Layout (all words unsigned 32-bit in the writer's byte order, alignment
// reckoned from the start of the buffer, which must be 4-aligned; padding
// bytes hold 0xAA before scrambling):
//   [scramble header: "_QRN", u32 image size]   only in header mode 1
//   top record: version, body size, reserved 0, key count, entry count,
//               sub-dictionary count
//   Name, Description, CharacterSet: UTF-16 with their 0 (one 0 unit when
//               absent), 2-aligned; then padding to 4
//   block offset table: one word per block, counted from the table's end
//   blocks, each 4-aligned:
//     header (12 words: block size, key encoding, Content, Representation,
//             POS, Language flag, Model flag, Engine flag, key count,
//             entry count, key area size, data area size)
//     [Language text][Model, 128 bytes][Engine text], by their flags
//     key offset table (key count + 1 words; the last is the key area size)
//     key area: 0-terminated keys ascending in UTF-16 code-unit order,
//               UTF-8 when that is strictly shorter, else UTF-16
//     data offset table (key count + 1 signed words, negated for a key with
//               several entries; the last is the data area size)
//     data area: a filler byte 0xAA, then each key's data; a single entry is
//               its bytes at an even offset, several are (u16 size, bytes)
//               pairs at even offsets, newest first.
//
// Conventions:
//  - The writer runs over a memory block: with a null buffer it only counts,
//    so a size query returns exactly the size the writing call fills.
//  - Readers take every word in the host's byte order; an image written with
//    byte swapping is for a host of the other order and is refused here as
//    corrupt (0x801E0009).
//  - A read-only dictionary borrows the caller's buffer until it is closed;
//    every address in its views and in the entry records of its lookups
//    points into that buffer.
//  - Images come from outside and arrive without a length: the readers check
//    every offset and size they use against the body size the image declares
//    and never read outside the declared body (the caller guarantees that the
//    declared body is readable).
//  - Callers hold the dictionary's lock where one exists; opening and loading
//    run before any other thread can reach the new dictionary.
#ifndef VXCOM_CORE_EDCT_IMAGE_H
#define VXCOM_CORE_EDCT_IMAGE_H

#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>

#include <cstdint>
#include <cstring>

#include "core/edct/edct_internal.h"
#include "core/services/services_internal.h"

namespace vx {

// ---- constants of the format ---------------------------------------------------

inline constexpr uint32_t kImageVersion = 5;        // written
inline constexpr uint32_t kImageOldestVersion = 3;  // readers accept 3, 4 and 5
inline constexpr uint32_t kImageHeaderSize = 8;     // scramble header
inline constexpr uint32_t kImageTopSize = 24;       // top record
inline constexpr uint32_t kImageBlockHeaderSize = 48;
inline constexpr unsigned char kImagePadByte = 0xAA;
inline constexpr unsigned char kImageMagic[4] = {'_', 'Q', 'R', 'N'};

// Header modes of edct_WriteImage; others are refused.
inline constexpr uint32_t kImagePlain = 0;
inline constexpr uint32_t kImageScrambled = 1;

// Key encodings of a block.
inline constexpr uint32_t kKeyUtf8 = 0;
inline constexpr uint32_t kKeyUtf16Le = 2;
inline constexpr uint32_t kKeyUtf16Be = 3;

// The scrambler adds a running 8-bit key to every byte after the header; the
// key starts at kScrambleStart and grows by kScrambleStep (odd, so it runs
// through all 256 values before it repeats) after each byte.
inline constexpr unsigned char kScrambleStart = 0xA5;
inline constexpr unsigned char kScrambleStep = 0x47;

// ---- read-only sub-dictionary view -------------------------------------------------

// One key of a block in the in-memory index: where its key and its data
// offset table words are, so that a lookup reads neither offset table.
struct ImageIndexSlot {
  uint32_t key_offset;  // in the key area
  uint32_t data_word;   // the key's data offset table word
  uint32_t data_next;   // the next key's word
};

// A cache line of the index: four keys' tags and slots.
inline constexpr uint32_t kIndexBucketSlots = 4;
struct alignas(64) ImageIndexBucket {
  uint32_t tags[kIndexBucketSlots];  // 0: the slot and those after it are free
  ImageIndexSlot slots[kIndexBucketSlots];
};

// The read-only dictionary's record for one block. The first nine fields are
// the block's parts; the rest are header values that opening has checked
// against the body, so that a lookup can trust them.
struct EdctView {
  const unsigned char *header;        // block header (12 words)
  const char *language;               // or null
  const unsigned char *model;         // 128 bytes, or null
  const char *engine;                 // or null
  const unsigned char *key_offsets;   // key count + 1 words
  const unsigned char *keys;          // key area
  const unsigned char *data_offsets;  // key count + 1 signed words
  const unsigned char *data;          // data area (its filler byte first)
  EdctView *next;                     // next view, null at the end
  uint32_t content;
  uint32_t representation;
  uint32_t pos;
  uint32_t key_count;
  uint32_t key_area_size;
  uint32_t data_area_size;
  uint32_t utf16;           // 1: keys are UTF-16 (host order); 0: UTF-8
  uint32_t data_alignment;  // 2 (version 5) or 1 (versions 3 and 4)
  uint32_t entry_count;     // as the header says; only a walk of every key can confirm it
  // The in-memory index (image_index.h), once edct_DctBuildIndex has built
  // it; null without it.
  const ImageIndexBucket *index;
  uint32_t index_size;  // buckets
  uint64_t index_seed;  // of the key hash; the same in every view of a dictionary
};

// ---- decoder of the layout (image_decode.cpp) ------------------------------------------
//
// The read-write loader, the read-only dictionary and whatever walks its
// views take an image apart only through these functions, so they find the
// same parts and refuse a defect with the same word:
//   0x80010285  the image declares a part past its body size (the top record,
//               a text, the block table, a part of a block, a block's data
//               area): the word the memory block gives for a read past it;
//   0x801E0009  anything else that does not fit: unknown version, reserved
//               word set, a block offset that is not where the previous block
//               ends, a header word that disagrees with the parts, a key or
//               data offset outside its area, a list that runs past the next
//               key, dictionary counts the blocks cannot add up to.
// What only a walk over every key can see (keys in strictly ascending order,
// a block's entry count) is checked where the keys are walked: the loader
// refuses it with 0x801E0009; a lookup reads only the keys its search probes.
//
// Offsets are counted from the start of the body (the top record).

// The top record, the texts and the block table, checked against the body.
struct ImageTop {
  const unsigned char *base;  // the top record
  uint32_t body_size;
  uint32_t version;
  uint32_t key_count;
  uint32_t entry_count;
  uint32_t block_count;
  uint32_t text_count;            // 3, or 2 for version 3 (no CharacterSet)
  const unsigned char *texts[3];  // Name, Description, CharacterSet: each 0-terminated
  uint32_t text_bytes[3];         // bytes of each text, its 0 unit included
  const unsigned char *block_table;
  uint32_t table_end;  // offset of the end of the block table
};
vx_status image_decode_top(const void *image, ImageTop *top);

// Decodes block i. *at is the offset where the previous block ended
// (top.table_end before the first block) and receives the offset where this
// one ends; the block must start there (4-aligned), as the writer puts it.
vx_status image_decode_block(const ImageTop &top, uint32_t i, uint32_t *at, EdctView *view);

// Decodes every block in order and checks the dictionary's counts against
// the blocks' headers. Both readers call it before they read a key, so an
// image that either refuses for its layout gets the same word from both.
// slot gives the view each block is decoded into: the read-only open hands
// out the views it keeps (null when one cannot be allocated: 0x801E0086),
// the loader one view again and again.
using ImageViewSlot = EdctView *(*)(void *context);
vx_status image_decode_layout(const ImageTop &top, ImageViewSlot slot, void *context);

// Stored key i of a view (i < key count), or null when its offset lies
// outside the key area or is odd for UTF-16 keys. Decoding the block checked
// that the key area ends with a 0 unit, so the key ends inside the area.
inline const void *image_stored_key(const EdctView *view, uint32_t i) {
  uint32_t offset;
  std::memcpy(&offset, view->key_offsets + size_t{i} * 4, sizeof offset);
  if (offset >= view->key_area_size || (view->utf16 != 0 && offset % 2 != 0)) return nullptr;
  return view->keys + offset;
}

// The entries of one key, delivered in stored order (newest first).
struct ImageKeyData {
  const unsigned char *area;  // the view's data area
  uint64_t at;                // offset in the area of the next entry (its size word for a list)
  uint32_t end;               // offset in the area where the next key's data begins
  uint32_t count;             // entries of the key
  uint32_t left;              // entries not yet delivered
  bool list;
};
// Locates and checks the entries of key i (i < key count): a single entry
// from its offset, rounded up to the data alignment, to the next key's data;
// or a list of (16-bit size, bytes) pairs at even offsets that stays below
// it. 0x801E0009 when the offsets or sizes do not fit the data area.
vx_status image_key_data(const EdctView *view, uint32_t i, ImageKeyData *key);
// The same from the key's data offset table word and the next key's.
vx_status image_key_data_at(const EdctView *view, uint32_t word, uint32_t next_word,
                            ImageKeyData *key);
// The next entry; false after the last.
bool image_next_entry(ImageKeyData *key, const unsigned char **data, uint32_t *size);
// Fills the entry record of one entry of a view: the view's attributes and
// the entry's data, all pointing into the image. Field by field in place: a
// record built aside and copied is read back wider than it was written,
// which stalls.
inline void image_view_entry(vx_edct_entry *e, const EdctView *view, const unsigned char *data,
                             uint32_t size) {
  e->content = view->content;
  e->representation = view->representation;
  e->pos = view->pos;
  e->language = view->language;
  e->model = view->model;
  e->engine = view->engine;
  e->data = data;
  e->size = size;
}

// ---- writer (image_write.cpp) ----------------------------------------------------------

// Writes the read-write dictionary record as an image. buffer null: only
// *size receives the image size. Otherwise *size is the capacity and receives
// the image size; a too small capacity gives 0x80010285 and leaves *size as
// it was. swap (non-zero) writes every word, every UTF-16 key and text and
// the UTF-16 data of EDCT_CONTENT_ORTHOGRAPHIC / EDCT_REPR_WSZ_STRING
// sub-dictionaries byte-reversed. header_mode kImagePlain or kImageScrambled;
// any other value gives 0x801E0082 and writes nothing. An entry of 65536
// bytes or more under a key with several entries gives 0x801E0005. An
// allocation failure gives 0x801E0086.
vx_status edct_WriteImage(EdctDct *record, void *buffer, uint32_t *size, uint32_t swap,
                          uint32_t header_mode);
// Writes one block at the block's current offset (4-aligned first).
vx_status edct_WriteSubDct(vx_rsrc_record *resource, EdctSubDct *subdct, vx_memblock *block,
                           uint32_t swap);

// ---- scrambling (image_scramble.cpp) ---------------------------------------------------

// Adds (undo false) or subtracts (undo true) the running key to count bytes,
// the first of which takes the start value.
void image_scramble(unsigned char *bytes, uint32_t count, bool undo);
// Recognises a scrambled image by its magic. Then, and only when the
// scrambled top record agrees with the header's size word, unscrambles the
// body in place, advances *image by 8 and sets *scrambled to 1; otherwise
// nothing changes and *scrambled is 0 (the open then refuses the image).
// Result 0 always.
vx_status edct_UnscrambleImage(void **image, uint32_t *scrambled);
// Undoes edct_UnscrambleImage on the body it handed out (image is the
// advanced address): the caller's buffer is again what it gave. An open that
// fails after unscrambling calls it, so the same buffer can be opened again.
void edct_RescrambleImage(void *image);

// ---- read-write loader (image_load.cpp) ------------------------------------------------

// Copies every text, sub-dictionary and entry of image into record, a fresh
// read-write record whose resource is set; every read is bounded by the body
// size the image declares. Unknown version, non-zero reserved word, UTF-16
// keys in the other byte order or inconsistent offsets and counts:
// 0x801E0009; a read past the body: 0x80010285; allocation: 0x801E0086. On
// failure the record holds what was loaded so far, for the caller to free.
vx_status edct_LoadImage_RWDCT(EdctDct *record, const void *image);
// Copies one decoded block into a fresh sub-dictionary.
vx_status edct_LoadSubDct_RWDCT(EdctSubDct *subdct, const EdctView *view, vx_rsrc_record *resource);

// ---- read-only dictionary (image_ro.cpp, image_lookup.cpp) -------------------------------

// Builds a read-only record with one view per block over image (nothing is
// copied). An image at an odd address: 0x801E0082; a layout the decoder
// refuses: its word (0x801E0009 or 0x80010285); allocation: 0x801E0086.
// Nothing is kept on failure.
vx_status edct_OpenImage_RODCT(vx_rsrc_record *resource, void *image, EdctDct **record);
// Looks key up in every view that matches filter (null: all), in block
// order. The array (heap of the record's resource; the entries point into
// the image) is released with heap_Free, or given back with
// spare_give_back for the thread's next lookup (entry_spare.h); its first
// block holds at least kSpareEntries records. Nothing found: 0x801E0000 with a
// null array and count 0. A failure (0x801E0086, 0x801E0009 for a corrupt
// key or entry) in any view is returned at once with a null array and count
// 0: what earlier views gathered is freed.
vx_status edct_EntryLookup_In_RODCT(const vx_wchar *key, const vx_edct_filter *filter,
                                    EdctDct *record, vx_edct_entry **entries, uint32_t *count);
// Appends key's entries in one view to *entries (*count of them so far).
// Result 0 when some were appended, 0x801E0000 when the view has none.
vx_status edct_SubDctLookup_RODCT(vx_heap heap, const vx_wchar *key, const vx_edct_filter *filter,
                                  const EdctView *view, vx_edct_entry **entries, uint32_t *count);
// 1 when filter (null matches) accepts the view, else 0. A given text or
// Model matches only a view that has that field with an equal value.
int edct_FilterMatch_RODCT(const vx_edct_filter *filter, const EdctView *view);
// Compares a wide key with a stored key (UTF-16 in host order, or the
// dictionary's UTF-8) in UTF-16 code-unit order: *result < 0, 0 or > 0.
// A UTF-8 key is decoded unit by unit as it is compared, so nothing is
// allocated and the result is 0 always. The stored key must be 0-terminated.
vx_status edct_KeyCompare(const vx_wchar *key, const void *stored, uint32_t stored_utf16,
                          int32_t *result);

// What edct_KeyCompare stores in *result, inline for the lookup's search.
inline int32_t image_key_order(const vx_wchar *key, const void *stored, uint32_t stored_utf16) {
  if (stored_utf16 != 0) return wide_compare(key, static_cast<const vx_wchar *>(stored));
  const auto *p = static_cast<const unsigned char *>(stored);
  for (;;) {
    // While the stored side is ASCII a byte is its own unit, so the key's
    // unit is compared with the byte itself; that covers the stored
    // terminator too (unit 0), and a key unit of 0x80 or above just differs.
    while (*p < 0x80) {
      const vx_wchar unit = *p;
      if (*key != unit) return static_cast<int32_t>(*key) - static_cast<int32_t>(unit);
      if (unit == 0) return 0;
      ++key;
      ++p;
    }
    // A lead byte: the unit is decoded with the dictionary's own decoding,
    // which gives exactly the units a converted copy would hold.
    const vx_wchar unit = utf8_next_unit(&p);
    if (*key != unit) return static_cast<int32_t>(*key) - static_cast<int32_t>(unit);
    // An overlong form of 0 ends the key here, as it ends a converted copy.
    if (unit == 0) return 0;
    ++key;
  }
}

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_IMAGE_H
