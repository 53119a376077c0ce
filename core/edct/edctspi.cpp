// Dictionary objects: resolving handles, opening, closing and archiving.
#include "core/debug/callframe.h"
#include "core/edct/collect.h"
#include "core/edct/dct_frame.h"
#include "core/edct/edct_internal.h"
#include "core/edct/image.h"
#include "core/services/lifetime/lifetime.h"
#include "core/services/services_internal.h"

namespace vx {

const TraceFamily kEdctTrace{u"EDCTSPI", u"Edctspi", edct_ErrorGetString};
const TraceFamily kDctStrmTrace{u"EDCTSPI", u"DctStrm", edct_ErrorGetString};

vx_status edct_InitDctFunction(vx_handle handle, EdctDct **record) {
  return edct_ResolveRecord(handle, VX_TAG_DICTIONARY, kEdctSharedSize, record);
}

vx_status edct_CreateDct_RWDCT(vx_rsrc_record *resource, const void *image, EdctDct **record) {
  auto *dct = static_cast<EdctDct *>(heap_Calloc(resource->heap, 1, sizeof(EdctDct)));
  if (dct == nullptr) return kEdctNoMemory;
  dct->kind = kEdctKindReadWrite;
  dct->resource = resource;
  if (image != nullptr) {
    vx_status status = edct_LoadImage_RWDCT(dct, image);
    if (failed(status)) {
      edct_CloseDct_RWDCT(dct);
      return status;
    }
  }
  *record = dct;
  return VX_OK;
}

namespace {

vx_status close_rw(EdctDct *record, RecordEnd end) {
  vx_heap heap = edct_heap(record);
  edct_FreeCollect_RWDCT(record);
  heap_Free(heap, record->name);
  heap_Free(heap, record->description);
  heap_Free(heap, record->charset);
  EdctSubDct *subdct = record->subdcts;
  while (subdct != nullptr) {
    EdctSubDct *next = subdct->next;
    edct_FreeSubDct_RWDCT(record->resource, subdct);
    heap_Free(heap, subdct);
    subdct = next;
  }
  edct_FreeIndex_RWDCT(record);
  live_record_free(heap, record, sizeof(EdctDct), end);
  return VX_OK;
}

vx_status close_ro(EdctDct *record, RecordEnd end) {
  // The views are independent blocks, so the order of freeing is free; the
  // caller's image is not touched.
  vx_heap heap = edct_heap(record);
  EdctView *view = record->views;
  while (view != nullptr) {
    EdctView *next = view->next;
    heap_Free(heap, view);
    view = next;
  }
  live_record_free(heap, record, sizeof(EdctDct), end);
  return VX_OK;
}

// Frees the record by kind: at its close the block retires (step 6 of
// lifetime.h), after an open that failed it is freed.
vx_status discard(EdctDct *record, RecordEnd end) {
  return record->kind == kEdctKindReadOnly ? close_ro(record, end) : close_rw(record, end);
}

}  // namespace

vx_status edct_CloseDct_RWDCT(EdctDct *record) {
  return close_rw(record, RecordEnd::kNotHandedOut);
}

vx_status edct_CloseDct_RODCT(EdctDct *record) {
  return close_ro(record, RecordEnd::kNotHandedOut);
}

uint32_t edct_CountSubDcts(const EdctDct *record) {
  uint32_t count = 0;
  if (record->kind == kEdctKindReadOnly) {
    for (const EdctView *view = record->views; view != nullptr; view = view->next) ++count;
  } else {
    for (const EdctSubDct *sub = record->subdcts; sub != nullptr; sub = sub->next) ++count;
  }
  return count;
}

}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status edct_DctOpen(vx_handle resource, void *image, uint32_t read_only,
                                         vx_edct_notify notify, void *notify_data,
                                         vx_handle *dictionary) {
  CallFrame frame(kEdctTrace, u"edct_DctOpen", kEdctspiFile, edct_instance(resource));
  if (dictionary != nullptr) *dictionary = g_vxNullHandle;
  vx_rsrc_record *rsrc = nullptr;
  vx_status status = InitRsrcFunction(resource, &rsrc);
  if (failed(status)) return frame.fail(status);
  if (dictionary == nullptr) return frame.fail(kEdctNullPointer);
  // A read-only dictionary takes no Notify. Refusing that before the image is
  // looked at keeps a scrambled image scrambled, so the caller can open the
  // same buffer again with other arguments.
  const bool ro = read_only == 1;
  if (ro && notify != nullptr) return frame.fail(kEdctReadOnly);

  EdctDct *dct = nullptr;
  uint32_t scrambled = 0;
  // A scrambled image is unscrambled in place before it is read; every
  // failure from there on scrambles it again, so a failed open leaves the
  // caller's buffer as it was and the same buffer can be opened again.
  auto refuse = [&](vx_status failure) {
    if (scrambled != 0) edct_RescrambleImage(image);
    return frame.fail(failure);
  };
  if (image != nullptr) {
    edct_UnscrambleImage(&image, &scrambled);
    status = ro ? edct_OpenImage_RODCT(rsrc, image, &dct) : edct_CreateDct_RWDCT(rsrc, image, &dct);
  } else {
    status = ro ? kEdctReadOnly : edct_CreateDct_RWDCT(rsrc, nullptr, &dct);
  }
  if (failed(status)) return refuse(status);

  if (notify != nullptr) {
    dct->notify = notify;
    dct->notify_data = notify_data;
  }
  status = srvspi_SecOpen(resource, VX_TAG_DICTIONARY, &dct->secure);
  if (failed(status)) {
    discard(dct, RecordEnd::kNotHandedOut);
    return refuse(status);
  }
  dct->open_iterators = 0;
  dct->register_count = 0;
  dct->scrambled = scrambled;
  dct->resource_handle = resource;
  if (!live_record_add(dct, VX_TAG_DICTIONARY)) {
    srvspi_SecClose(&dct->secure);
    discard(dct, RecordEnd::kNotHandedOut);
    return refuse(kEdctNoMemory);
  }
  *dictionary = vx_handle{dct, VX_TAG_DICTIONARY};
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctClose(vx_handle dictionary) {
  DctCall call(u"edct_DctClose", dictionary);
  vx_status status = call.enter(DctAccess::kAlone);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  // An open iterator is named first, also to a callback that closes the
  // dictionary from within a call on it.
  if (dct->open_iterators != 0) return call.fail(kEdctIteratorOpen);
  // Another call on this dictionary is in progress on this thread (a Notify
  // closing its own dictionary, say): it goes on using the record after its
  // callback returns, so the record must stay.
  if (call.hold().nested()) return call.fail(kEdctBusy);
  if (dct->register_count > 0) return call.fail(kEdctStillRegistered);
  if (dct->register_count < 0) return call.fail(kEdctRegisterCount);

  // From here on the handle is refused. Calls that other threads have begun
  // on it finish first (those still waiting for the hold are refused); then
  // the record goes (retired), and the lock is closed through the hold's copy
  // of the secure object.
  call.close_record();
  status = discard(dct, RecordEnd::kClosed);
  vx_status closed = srvspi_SecClose(&call.hold().secure());
  if (failed(closed)) call.fail(closed);
  return call.check(status);
}

extern "C" VX_API vx_status edct_DctArchive(vx_handle dictionary, void *buffer, uint32_t *size,
                                            uint32_t swap, uint32_t header_mode) {
  DctCall call(u"edct_DctArchive", dictionary);
  vx_status status = call.enter(DctAccess::kAlone, size);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  if (dct->kind == kEdctKindReadOnly) return call.fail(kEdctReadOnly);
  return call.check(edct_WriteImage(dct, buffer, size, swap, header_mode));
}

extern "C" VX_API vx_status edct_GetVersion(uint32_t *version) {
  CallFrame frame(kEdctTrace, u"edct_GetVersion", kEdctspiFile, 0);
  if (version == nullptr) return frame.fail(kEdctNullPointer);
  *version = kEdctVersion;
  return VX_OK;
}
