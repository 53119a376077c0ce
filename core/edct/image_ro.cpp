// The read-only dictionary over an image: opening builds one view per block
// and copies nothing. The image has no length of its own, so opening checks
// every part a view names against the body size the image declares (and the
// block's own size); the per-key offsets are checked when a lookup uses them
// (image_lookup.cpp), which keeps opening independent of the key count.
#include <cstring>

#include "core/edct/image.h"
#include "core/edct/image_bytes.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// Offsets into the body, checked against a limit (the body's or a block's
// end) before anything at them is read.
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

// A wide text of the image: null when empty.
const vx_wchar *image_text(const unsigned char *at) {
  return at[0] == 0 && at[1] == 0 ? nullptr : reinterpret_cast<const vx_wchar *>(at);
}

// Fills a view for the block at offset start of the body.
vx_status build_view(const Span &body, uint64_t start, uint32_t version, EdctView *view) {
  if (start % 4 != 0 || !body.fits(start, kImageBlockHeaderSize)) return kEdctCorrupt;
  const unsigned char *h = body.base + start;
  const uint32_t block_size = load_word(h, kBlockSize);
  if (block_size < kImageBlockHeaderSize || !body.fits(start, block_size)) return kEdctCorrupt;
  const Span block{body.base, start + block_size};

  const uint32_t encoding = load_word(h, kBlockKeyEncoding);
  if (encoding != kKeyUtf8 && encoding != kKeyUtf16Host) return kEdctCorrupt;
  view->header = h;
  view->content = load_word(h, kBlockContent);
  view->representation = load_word(h, kBlockRepresentation);
  view->pos = load_word(h, kBlockPos);
  view->key_count = load_word(h, kBlockKeyCount);
  view->utf16 = encoding == kKeyUtf16Host ? 1 : 0;
  view->data_alignment = image_data_alignment(version);

  uint64_t at = start + kImageBlockHeaderSize;
  const uint32_t flags[3] = {load_word(h, kBlockLanguageFlag), load_word(h, kBlockModelFlag),
                             load_word(h, kBlockEngineFlag)};
  for (uint32_t i = 0; i < 3; ++i) {
    if (flags[i] > 1) return kEdctCorrupt;
    if (flags[i] == 0) continue;
    const unsigned char *field = body.base + at;
    if (i == 1) {
      if (!block.fits(at, EDCT_MODEL_SIZE)) return kEdctCorrupt;
      at += EDCT_MODEL_SIZE;
      view->model = field;
    } else {
      if (!block.text_end(at, 1, &at)) return kEdctCorrupt;
      (i == 0 ? view->language : view->engine) = reinterpret_cast<const char *>(field);
    }
  }

  const uint64_t table_bytes = (uint64_t{view->key_count} + 1) * 4;
  at = align_up(at, 4);
  if (!block.fits(at, table_bytes)) return kEdctCorrupt;
  view->key_offsets = body.base + at;
  view->key_area_size = load_word(view->key_offsets, view->key_count);
  at += table_bytes;
  if (view->key_area_size != load_word(h, kBlockKeyAreaSize) ||
      !block.fits(at, view->key_area_size)) {
    return kEdctCorrupt;
  }
  view->keys = body.base + at;
  // Keys are compared up to their 0; an area that ends with one keeps every
  // comparison inside it.
  if (view->key_count > 0) {
    const uint32_t unit = view->utf16 != 0 ? 2 : 1;
    const uint32_t size = view->key_area_size;
    if (size < unit || size % unit != 0 || view->keys[size - 1] != 0 ||
        view->keys[size - unit] != 0) {
      return kEdctCorrupt;
    }
  }
  at = align_up(at + view->key_area_size, 4);
  if (!block.fits(at, table_bytes)) return kEdctCorrupt;
  view->data_offsets = body.base + at;
  view->data_area_size = load_word(view->data_offsets, view->key_count);
  at += table_bytes;
  if (view->data_area_size != load_word(h, kBlockDataAreaSize) || view->data_area_size == 0 ||
      !block.fits(at, view->data_area_size)) {
    return kEdctCorrupt;
  }
  view->data = body.base + at;
  return VX_OK;
}

}  // namespace

vx_status edct_OpenImage_RODCT(vx_rsrc_record *resource, void *image, EdctDct **record) {
  if (resource == nullptr || image == nullptr || record == nullptr) return kEdctNullPointer;
  const auto *bytes = static_cast<const unsigned char *>(image);
  // Only the version and the body size are read before the body size is
  // known to cover the top record.
  const uint32_t version = load_word(bytes, kTopVersion);
  const Span body{bytes, load_word(bytes, kTopBodySize)};
  if (!image_version_known(version) || !body.fits(0, kImageTopSize) ||
      load_word(bytes, kTopReserved) != 0) {
    return kEdctCorrupt;
  }
  uint64_t texts[3] = {kImageTopSize, 0, 0};
  uint64_t at = kImageTopSize;
  const uint32_t text_count = version == kImageOldestVersion ? 2 : 3;
  for (uint32_t i = 0; i < text_count; ++i) {
    texts[i] = at = align_up(at, 2);
    if (!body.text_end(at, 2, &at)) return kEdctCorrupt;
  }
  const uint32_t blocks = load_word(bytes, kTopBlockCount);
  at = align_up(at, 4);
  if (!body.fits(at, uint64_t{blocks} * 4)) return kEdctCorrupt;
  const unsigned char *table = bytes + at;
  const uint64_t table_end = at + uint64_t{blocks} * 4;

  const vx_heap heap = resource->heap;
  auto *dct = static_cast<EdctDct *>(heap_Calloc(heap, 1, kEdctReadOnlySize));
  if (dct == nullptr) return kEdctNoMemory;
  dct->kind = kEdctKindReadOnly;
  dct->resource = resource;
  dct->key_count = load_word(bytes, kTopKeyCount);
  dct->entry_count = load_word(bytes, kTopEntryCount);
  dct->name = const_cast<vx_wchar *>(image_text(bytes + texts[0]));
  dct->description = const_cast<vx_wchar *>(image_text(bytes + texts[1]));
  if (text_count == 3) dct->charset = const_cast<vx_wchar *>(image_text(bytes + texts[2]));

  EdctView **link = &dct->views;
  for (uint32_t i = 0; i < blocks; ++i) {
    auto *view = static_cast<EdctView *>(heap_Calloc(heap, 1, sizeof(EdctView)));
    vx_status status = view == nullptr ? kEdctNoMemory : VX_OK;
    if (view != nullptr) {
      *link = view;
      link = &view->next;
      status = build_view(body, table_end + load_word(table, i), version, view);
    }
    if (failed(status)) {
      edct_CloseDct_RODCT(dct);  // the views built so far and the record
      return status;
    }
  }
  *record = dct;
  return VX_OK;
}

vx_status edct_KeyCompare(vx_heap heap, const vx_wchar *key, const void *stored,
                          uint32_t stored_utf16, int32_t *result) {
  (void)heap;  // decoding unit by unit needs no buffer
  if (stored_utf16 != 0) {
    *result = wide_compare(key, static_cast<const vx_wchar *>(stored));
    return VX_OK;
  }
  // The stored key is decoded a unit at a time with the dictionary's own
  // decoding, which gives exactly the units a converted copy would hold.
  const auto *p = static_cast<const unsigned char *>(stored);
  for (;; ++key) {
    const vx_wchar unit = utf8_next_unit(&p);
    if (*key != unit) {
      *result = static_cast<int32_t>(*key) - static_cast<int32_t>(unit);
      return VX_OK;
    }
    if (unit == 0) {
      *result = 0;
      return VX_OK;
    }
  }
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

}  // namespace vx
