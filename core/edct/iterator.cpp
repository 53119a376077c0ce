// The exported iterator functions: each resolves the iterator, holds its lock
// for its whole work and calls the operation of the dictionary's kind
// (iter_hlp.cpp).
//
// Both kinds count themselves in the dictionary's open-iterator count, from
// a successful open to the close: a read-write dictionary refuses changes
// while it is above 0, and a dictionary of either kind refuses to close
// (0x801E000E), so that no iterator outlives the image or the multimaps it
// walks. The count is changed only under the dictionary's lock, taken while
// the iterator's is held or before the iterator exists (iterator before
// dictionary).
#include "core/edct/collect.h"
#include "core/edct/edct_internal.h"
#include "core/edct/obj_frame.h"
#include "core/services/lifetime/lifetime.h"
#include "core/services/services_internal.h"

namespace vx {

vx_status edct_InitDctItFunction(vx_handle handle, EdctIt **record) {
  return edct_ResolveRecord(handle, VX_TAG_ITERATOR, kEdctItCommonSize, record);
}

namespace {

bool read_only(const EdctIt *it) { return it->dct->kind == kEdctKindReadOnly; }

vx_status free_last_item(EdctIt *it) {
  return read_only(it) ? DctIt_RO_FreeLastItem(it) : DctIt_RW_FreeLastItem(it);
}
vx_status settle(EdctIt *it) {
  return read_only(it) ? DctIt_RO_HasEnded(it) : DctIt_RW_HasEnded(it);
}

// Undoes an open that failed after the record was made: the cursor, the
// record and the count it raised go again, so that the count keeps equal to
// the number of open iterators.
void discard(EdctIt *it, EdctDct *dct) {
  if (!read_only(it)) DctIt_RW_Close(it);
  edct_FreeIt(it, RecordEnd::kNotHandedOut);
  bool changed = false;
  edct_LockedAdd(dct, &dct->open_iterators, -1, &changed);
}

}  // namespace

}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status edct_DctItOpen(vx_handle resource, vx_handle dictionary,
                                           vx_handle *iterator) {
  CallFrame frame(kEdctTrace, u"edct_DctItOpen", kEdctIteratorFile, edct_instance(resource));
  if (iterator != nullptr) *iterator = g_vxNullHandle;
  vx_rsrc_record *rsrc = nullptr;
  vx_status status = InitRsrcFunction(resource, &rsrc);
  if (failed(status)) return frame.fail(status);
  if (iterator == nullptr) return frame.fail(kEdctNullPointer);
  EdctDct *dct = nullptr;
  GateProtect dct_use;  // the dictionary's close waits for this open
  if (failed(status = edct_ResolveProtected(&dct_use, dictionary, &dct))) {
    return frame.fail(status);
  }

  // A dictionary that collects its adds puts them into its multimaps first.
  if (edct_Collecting(dct) && failed(status = edct_SettleHandle(dictionary))) {
    return frame.fail(status);
  }
  bool changed = false;
  status = edct_LockedAdd(dct, &dct->open_iterators, +1, &changed);
  if (failed(status)) {
    // Raised, but the dictionary's lock could not be left: lowered again.
    if (changed) edct_LockedAdd(dct, &dct->open_iterators, -1, &changed);
    return frame.fail(status);
  }
  EdctIt *it = nullptr;
  const bool ro = dct->kind == kEdctKindReadOnly;
  status = ro ? DctIt_RO_Open(rsrc, dct, &it) : DctIt_RW_Open(rsrc, dct, &it);
  if (failed(status)) {
    edct_LockedAdd(dct, &dct->open_iterators, -1, &changed);
    return frame.fail(status);
  }
  it->ended = 0;
  if (failed(status = settle(it))) {
    discard(it, dct);
    return frame.fail(status);
  }
  it->resource = rsrc;
  it->resource_handle = resource;
  it->dct = dct;
  it->key = nullptr;
  it->entries = nullptr;
  it->count = 0;
  it->item_ready = 0;
  it->new_subdct = 1;
  status = srvspi_SecOpen(resource, VX_TAG_ITERATOR, &it->secure);
  if (failed(status)) {
    discard(it, dct);
    return frame.fail(status);
  }
  if (!live_record_add(it, VX_TAG_ITERATOR)) {
    srvspi_SecClose(&it->secure);
    discard(it, dct);
    return frame.fail(kEdctNoMemory);
  }
  *iterator = vx_handle{it, VX_TAG_ITERATOR};
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctItClose(vx_handle iterator) {
  ItCall call(u"edct_DctItClose", iterator);
  vx_status status = call.enter();
  if (failed(status)) return status;
  EdctIt *it = call.record();
  EdctDct *dct = it->dct;
  // The item and the cursor go before the count: the cursor frees through
  // the heap of the dictionary's resource, and once the count is down
  // another thread may close the dictionary and that resource.
  if (read_only(it)) {
    DctIt_RO_FreeLastItem(it);
  } else {
    DctIt_RW_FreeLastItem(it);
    DctIt_RW_Close(it);
  }
  bool changed = false;
  status = edct_LockedAdd(dct, &dct->open_iterators, -1, &changed);
  if (!changed) {
    // The dictionary's lock could not be taken: the iterator stays open,
    // ended (its item and cursor are gone); Reset starts it again.
    it->ended = 1;
    return call.fail(status);
  }
  // Calls that other threads have begun on the iterator finish (or are
  // refused) first; then the record goes (retired) and the lock is closed
  // through the hold's copy.
  call.close_record();
  edct_FreeIt(it, RecordEnd::kClosed);
  srvspi_SecClose(&call.hold().secure());
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctItReset(vx_handle iterator) {
  ItCall call(u"edct_DctItReset", iterator);
  vx_status status = call.enter();
  if (failed(status)) return status;
  EdctIt *it = call.record();
  if (failed(status = free_last_item(it))) return call.fail(status);
  status = read_only(it) ? DctIt_RO_Reset(it) : DctIt_RW_Reset(it);
  if (failed(status)) return call.fail(status);
  it->ended = 0;
  it->item_ready = 0;
  return call.check(settle(it));
}

extern "C" VX_API vx_status edct_DctItHasEnded(vx_handle iterator, uint32_t *ended) {
  ItCall call(u"edct_DctItHasEnded", iterator);
  if (ended != nullptr) *ended = 0;
  vx_status status = call.enter(ended);
  if (failed(status)) return status;
  *ended = call.record()->ended;
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctItCurrent(vx_handle iterator, const vx_wchar **key,
                                              const vx_edct_entry **entries, uint32_t *count,
                                              uint32_t *new_subdct) {
  ItCall call(u"edct_DctItCurrent", iterator);
  set_none(key, entries, count, new_subdct);
  vx_status status = call.enter();
  if (failed(status)) return status;
  EdctIt *it = call.record();
  it->want_key = key != nullptr ? 1 : 0;
  it->want_entries = entries != nullptr ? 1 : 0;
  if (it->ended != 0) return call.fail(kEdctIteratorEnded);
  // Built once per position; a later call that asks for a part no earlier
  // call asked for gets it built then, instead of a success without it.
  const bool missing = (it->want_key != 0 && it->key == nullptr) ||
                       (it->want_entries != 0 && it->entries == nullptr);
  if (it->item_ready == 0 || missing) {
    status = read_only(it) ? DctIt_RO_Current(it) : DctIt_RW_Current(it);
    if (failed(status)) return call.fail(status);
  }
  if (key != nullptr) *key = it->key;
  if (entries != nullptr) *entries = it->entries;
  if (count != nullptr) *count = it->count;
  if (new_subdct != nullptr) *new_subdct = it->new_subdct;
  it->item_ready = 1;
  it->new_subdct = 0;
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctItIncrement(vx_handle iterator) {
  ItCall call(u"edct_DctItIncrement", iterator);
  vx_status status = call.enter();
  if (failed(status)) return status;
  EdctIt *it = call.record();
  if (it->ended != 0) return call.fail(kEdctIteratorEnded);
  if (failed(status = free_last_item(it))) return call.fail(status);
  status = read_only(it) ? DctIt_RO_Increment(it) : DctIt_RW_Increment(it);
  if (failed(status)) return call.fail(status);
  if (failed(status = settle(it))) return call.fail(status);
  it->item_ready = 0;
  return VX_OK;
}
