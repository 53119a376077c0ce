// The read-only dictionary over an image: opening builds one view per block
// and copies nothing. The block layout is taken apart by the decoder the
// read-write loader uses (image_decode.cpp), so both refuse the same images
// with the same words; the per-key offsets are checked when a lookup uses
// them (image_lookup.cpp), which keeps opening independent of the key count.
#include "core/edct/image.h"
#include "core/edct/image_bytes.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// A wide text of the image: null when empty.
const vx_wchar *image_text(const unsigned char *at) {
  return at[0] == 0 && at[1] == 0 ? nullptr : reinterpret_cast<const vx_wchar *>(at);
}

}  // namespace

vx_status edct_OpenImage_RODCT(vx_rsrc_record *resource, void *image, EdctDct **record) {
  if (resource == nullptr || image == nullptr || record == nullptr) return kEdctNullPointer;
  // The dictionary hands out UTF-16 texts, keys and data in place: an image
  // at an odd address would give misaligned vx_wchar pointers.
  if (reinterpret_cast<uintptr_t>(image) % alignof(vx_wchar) != 0) return kEdctInvalidArgument;
  ImageTop top;
  vx_status status = image_decode_top(image, &top);
  if (failed(status)) return status;

  const vx_heap heap = resource->heap;
  auto *dct = static_cast<EdctDct *>(heap_Calloc(heap, 1, sizeof(EdctDct)));
  if (dct == nullptr) return kEdctNoMemory;
  dct->kind = kEdctKindReadOnly;
  // Only its close, an archive and the building of its index hold a
  // read-only dictionary alone: those pass the process barrier, so that its
  // lookups need no fence of their own (lifetime.h, F2).
  dct->gate.rare_writers = 1;
  dct->resource = resource;
  dct->key_count = top.key_count;
  dct->entry_count = top.entry_count;
  vx_wchar **texts[3] = {&dct->name, &dct->description, &dct->charset};
  for (uint32_t i = 0; i < top.text_count; ++i) {
    *texts[i] = const_cast<vx_wchar *>(image_text(top.texts[i]));
  }

  // Each block is decoded into the view that keeps it, chained in block
  // order as it is allocated.
  struct Chain {
    vx_heap heap;
    EdctView **link;
  } chain{heap, &dct->views};
  auto next_view = [](void *context) {
    auto *c = static_cast<Chain *>(context);
    auto *view = static_cast<EdctView *>(heap_Calloc(c->heap, 1, sizeof(EdctView)));
    if (view != nullptr) {
      *c->link = view;
      c->link = &view->next;
    }
    return view;
  };
  if (failed(status = image_decode_layout(top, next_view, &chain))) {
    edct_CloseDct_RODCT(dct);  // the views built so far and the record
    return status;
  }
  *record = dct;
  return VX_OK;
}

}  // namespace vx
