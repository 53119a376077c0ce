// The one decoder of the image's layout, shared by the read-write loader and
// the read-only dictionary (see image.h for the words it gives). The image
// arrives without a length, so every part is checked against the body size
// the image declares before a byte of it is read; the caller guarantees only
// that the declared body is readable.
#include "core/edct/image.h"
#include "core/edct/image_bytes.h"

namespace vx {
namespace {

// Offsets into the body, checked against its size before anything at them
// is read.
struct Span {
  const unsigned char *base;
  uint64_t limit;

  bool fits(uint64_t offset, uint64_t count) const {
    return offset <= limit && count <= limit - offset;
  }
  // Offset just past the 0 unit of a text of unit_size-byte units at offset.
  bool text_end(uint64_t offset, uint32_t unit_size, uint64_t *end) const {
    for (uint64_t at = offset; fits(at, unit_size); at += unit_size) {
      if (base[at] == 0 && (unit_size == 1 || base[at + 1] == 0)) {
        *end = at + unit_size;
        return true;
      }
    }
    return false;
  }
};

}  // namespace

vx_status image_decode_top(const void *image, ImageTop *top) {
  const auto *bytes = static_cast<const unsigned char *>(image);
  // Fields are set one by one: clearing the whole record first costs more
  // than the rest of a read-only open's decoding.
  top->base = bytes;
  top->texts[2] = nullptr;
  top->text_bytes[2] = 0;
  // The version and the body size are the first two words; nothing further
  // is read before the body is known to cover the top record.
  top->body_size = load_word(bytes, kTopBodySize);
  const Span body{bytes, top->body_size};
  if (!body.fits(0, kImageTopSize)) return kImageTooLarge;
  top->version = load_word(bytes, kTopVersion);
  if (!image_version_known(top->version) || load_word(bytes, kTopReserved) != 0) {
    return kEdctCorrupt;
  }
  top->key_count = load_word(bytes, kTopKeyCount);
  top->entry_count = load_word(bytes, kTopEntryCount);
  top->block_count = load_word(bytes, kTopBlockCount);
  top->text_count = top->version == kImageOldestVersion ? 2 : 3;
  uint64_t at = kImageTopSize;
  for (uint32_t i = 0; i < top->text_count; ++i) {
    const uint64_t start = align_up(at, 2);
    if (!body.text_end(start, 2, &at)) return kImageTooLarge;
    top->texts[i] = bytes + start;
    top->text_bytes[i] = static_cast<uint32_t>(at - start);
  }
  at = align_up(at, 4);
  const uint64_t table_bytes = uint64_t{top->block_count} * 4;
  if (!body.fits(at, table_bytes)) return kImageTooLarge;
  top->block_table = bytes + at;
  top->table_end = static_cast<uint32_t>(at + table_bytes);
  return VX_OK;
}

vx_status image_decode_block(const ImageTop &top, uint32_t i, uint32_t *at, EdctView *view) {
  const Span body{top.base, top.body_size};
  const uint64_t start = align_up(*at, 4);
  if (load_word(top.block_table, i) != start - top.table_end) return kEdctCorrupt;
  if (!body.fits(start, kImageBlockHeaderSize)) return kImageTooLarge;
  const unsigned char *h = top.base + start;
  const uint32_t encoding = load_word(h, kBlockKeyEncoding);
  // UTF-16 keys of the other byte order would compare and copy as other keys.
  if (encoding != kKeyUtf8 && encoding != kKeyUtf16Host) return kEdctCorrupt;
  // Every field but next is set here (next belongs to whoever chains the
  // views); the optional attributes stay null unless their flag is set.
  view->header = h;
  view->language = nullptr;
  view->model = nullptr;
  view->engine = nullptr;
  view->content = load_word(h, kBlockContent);
  view->representation = load_word(h, kBlockRepresentation);
  view->pos = load_word(h, kBlockPos);
  view->key_count = load_word(h, kBlockKeyCount);
  view->entry_count = load_word(h, kBlockEntryCount);
  view->utf16 = encoding == kKeyUtf16Host ? 1 : 0;
  view->data_alignment = image_data_alignment(top.version);

  uint64_t p = start + kImageBlockHeaderSize;
  const uint32_t flags[3] = {load_word(h, kBlockLanguageFlag), load_word(h, kBlockModelFlag),
                             load_word(h, kBlockEngineFlag)};
  for (uint32_t flag : flags) {
    if (flag > 1) return kEdctCorrupt;
  }
  for (uint32_t f = 0; f < 3; ++f) {
    if (flags[f] == 0) continue;
    const unsigned char *field = top.base + p;
    if (f == 1) {
      if (!body.fits(p, EDCT_MODEL_SIZE)) return kImageTooLarge;
      p += EDCT_MODEL_SIZE;
      view->model = field;
    } else {
      if (!body.text_end(p, 1, &p)) return kImageTooLarge;
      (f == 0 ? view->language : view->engine) = reinterpret_cast<const char *>(field);
    }
  }

  // The tables and the key area in their order, each where the previous one
  // ends, then the filler byte that starts the data area.
  const uint64_t table_bytes = (uint64_t{view->key_count} + 1) * 4;
  const uint32_t key_area_size = load_word(h, kBlockKeyAreaSize);
  const uint32_t data_area_size = load_word(h, kBlockDataAreaSize);
  p = align_up(p, 4);
  if (!body.fits(p, table_bytes)) return kImageTooLarge;
  view->key_offsets = top.base + p;
  p = align_up(p + table_bytes, view->utf16 != 0 ? 2 : 1);
  if (!body.fits(p, key_area_size)) return kImageTooLarge;
  view->keys = top.base + p;
  p = align_up(p + key_area_size, 4);
  if (!body.fits(p, table_bytes)) return kImageTooLarge;
  view->data_offsets = top.base + p;
  p += table_bytes;
  if (!body.fits(p, 1)) return kImageTooLarge;
  view->data = top.base + p;
  // The header's words against the parts: both tables end with their area's
  // size, and the data area holds at least its filler byte; then the data
  // area must lie in the body and the block end right after it.
  view->key_area_size = key_area_size;
  view->data_area_size = data_area_size;
  if (load_word(view->key_offsets, view->key_count) != key_area_size ||
      load_word(view->data_offsets, view->key_count) != data_area_size || data_area_size == 0) {
    return kEdctCorrupt;
  }
  if (!body.fits(p, data_area_size)) return kImageTooLarge;
  p += data_area_size;
  if (load_word(h, kBlockSize) != p - start) return kEdctCorrupt;
  // Keys are read up to their 0; an area that ends with one keeps every
  // comparison and copy inside it.
  if (view->key_count > 0) {
    const uint32_t unit = view->utf16 != 0 ? 2 : 1;
    const unsigned char *keys = view->keys;
    if (key_area_size < unit || key_area_size % unit != 0 || keys[key_area_size - 1] != 0 ||
        keys[key_area_size - unit] != 0) {
      return kEdctCorrupt;
    }
  }
  *at = static_cast<uint32_t>(p);
  return VX_OK;
}

vx_status image_decode_layout(const ImageTop &top, ImageViewSlot slot, void *context) {
  uint32_t at = top.table_end;
  uint64_t entries = 0, keys = 0;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < top.block_count; ++i) {
    EdctView *view = slot(context);
    if (view == nullptr) return kEdctNoMemory;
    vx_status status = image_decode_block(top, i, &at, view);
    if (failed(status)) return status;
    entries += view->entry_count;
    keys += view->key_count;
    if (view->key_count > largest) largest = view->key_count;
  }
  // Every entry is in some block; the distinct keys are at least those of
  // the largest block and at most all blocks' keys.
  if (entries != top.entry_count || top.key_count < largest || top.key_count > keys) {
    return kEdctCorrupt;
  }
  return VX_OK;
}

vx_status image_key_data(const EdctView *view, uint32_t i, ImageKeyData *key) {
  return image_key_data_at(view, load_word(view->data_offsets, i),
                           load_word(view->data_offsets, i + 1), key);
}

vx_status image_key_data_at(const EdctView *view, uint32_t word, uint32_t next_word,
                            ImageKeyData *key) {
  const uint32_t offset = offset_magnitude(word);
  const uint32_t next = offset_magnitude(next_word);
  // Offset 0 is the filler byte: no key's data starts there.
  if (offset == 0 || offset > next || next > view->data_area_size) return kEdctCorrupt;
  key->area = view->data;
  key->end = next;
  key->list = offset_is_list(word);
  if (!key->list) {
    key->at = align_up(offset, view->data_alignment);
    if (key->at > next) return kEdctCorrupt;
    key->count = key->left = 1;
    return VX_OK;
  }
  // A list: every (16-bit size, data) pair must lie below the next key's
  // data; walking it once here counts the entries for the caller.
  key->at = align_up(offset, 2);
  uint32_t n = 0;
  for (uint64_t at = key->at; at < next; ++n) {
    if (at + 2 > next) return kEdctCorrupt;
    const uint64_t end = at + 2 + load_u16(view->data + at);
    if (end > next) return kEdctCorrupt;
    at = align_up(end, 2);
  }
  if (n == 0) return kEdctCorrupt;
  key->count = key->left = n;
  return VX_OK;
}

bool image_next_entry(ImageKeyData *key, const unsigned char **data, uint32_t *size) {
  if (key->left == 0) return false;
  --key->left;
  if (!key->list) {
    *data = key->area + key->at;
    *size = static_cast<uint32_t>(key->end - key->at);
    key->at = key->end;
    return true;
  }
  *size = load_u16(key->area + key->at);
  *data = key->area + key->at + 2;
  key->at = align_up(key->at + 2 + *size, 2);
  return true;
}

}  // namespace vx
