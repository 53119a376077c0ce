// The exported entry functions: add, remove, look up and release entries,
// with the Notify callback of read-write dictionaries, and the index of a
// read-only dictionary's lookups.
#include "core/edct/collect.h"
#include "core/edct/dct_frame.h"
#include "core/edct/edct_internal.h"
#include "core/edct/entry_spare.h"
#include "core/edct/image.h"
#include "core/edct/image_index.h"

using namespace vx;

namespace {

// Calls the dictionary's Notify, if it has one, and keeps its result.
vx_status notify(EdctDct *dct, vx_handle handle, uint32_t reason, const vx_wchar *key,
                 const vx_edct_entry *entry) {
  if (dct->notify == nullptr) return VX_OK;
  dct->callback_result = dct->notify(handle, reason, key, entry, dct->notify_data);
  return dct->callback_result != 0 ? kEdctNotifyError : VX_OK;
}

}  // namespace

extern "C" VX_API vx_status edct_DctAddEntry(vx_handle dictionary, const vx_wchar *key,
                                             const vx_edct_entry *entries, uint32_t count) {
  DctCall call(u"edct_DctAddEntry", dictionary);
  vx_status status = call.enter(DctAccess::kChange, key, entries);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  if (dct->open_iterators != 0) return call.fail(kEdctIteratorOpen);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t reason = 0;
    status = edct_AddEntry_RWDCT(dct, key, &entries[i], &reason);
    if (failed(status)) return call.fail(status);
    status = notify(dct, dictionary, reason, key, &entries[i]);
    if (failed(status)) return call.fail(status);
    // A Notify that opened an iterator on the dictionary: the entries left
    // are refused as a whole add would be, so that its item stays valid.
    if (i + 1 < count && dct->open_iterators != 0) return call.fail(kEdctIteratorOpen);
  }
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctRemoveEntry(vx_handle dictionary, const vx_wchar *key) {
  DctCall call(u"edct_DctRemoveEntry", dictionary);
  vx_status status = call.enter(DctAccess::kChange, key);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  if (dct->open_iterators != 0) return call.fail(kEdctIteratorOpen);
  if (failed(status = edct_Settle_RWDCT(dct))) return call.fail(status);
  status = edct_RemoveEntry_RWDCT(dct, key);
  if (failed(status)) return call.fail(status);
  return call.check(notify(dct, dictionary, EDCT_NOTIFY_REMOVED, key, nullptr));
}

extern "C" VX_API vx_status edct_DctGetEntryData(vx_handle dictionary, const vx_wchar *key,
                                                 const vx_edct_filter *filter,
                                                 vx_edct_entry **entries, uint32_t *count) {
  DctCall call(u"edct_DctGetEntryData", dictionary);
  vx_status status = call.enter(
      DctAccess::kRead, [&] { set_none(entries, count); }, key, entries, count);
  if (failed(status)) return status;
  EdctDct *dct = call.dct();
  if (dct->kind == kEdctKindReadOnly) {
    status = edct_EntryLookup_In_RODCT(key, filter, dct, entries, count);
  } else {
    status = edct_Settle_RWDCT(dct);
    if (!failed(status)) {
      status = edct_EntryLookup_In_RWDCT(dct->resource, key, filter, dct, entries, count);
    }
  }
  return call.check(status);
}

extern "C" VX_API vx_status edct_DctFreeEntryData(vx_handle dictionary, vx_edct_entry *entries,
                                                  uint32_t count) {
  DctCall call(u"edct_DctFreeEntryData", dictionary);
  // Announced without holding the dictionary yet: a read-only dictionary's
  // array is the caller's block, and giving it back reads nothing of the
  // dictionary that changes while it is open (its kind, its resource's
  // heap), so that release needs the announcement (the dictionary's close
  // waits for it) but no hold, and pays no fence for one. A read-write
  // dictionary's copies are released under the shared hold, as lookups run.
  vx_status status = call.resolve(HoldMode::kShared, Hold::Announce::kUnheld);
  if (failed(status)) return status;
  if (count == 0) return VX_OK;  // before the null test: nothing to release
  EdctDct *dct = call.dct();
  if (dct->kind == kEdctKindReadOnly) {
    if (entries == nullptr) return call.fail(kEdctNullPointer);
    spare_give_back(edct_heap(dct), entries, count);  // the records point into the image
    return VX_OK;
  }
  if (failed(status = call.enter(DctAccess::kRead, entries))) return status;
  return call.check(edct_EntryFree_In_RWDCT(dct->resource, dct, entries, count));
}

extern "C" VX_API vx_status edct_DctBuildIndex(vx_handle dictionary, uint32_t flags) {
  DctCall call(u"edct_DctBuildIndex", dictionary);
  // Alone: the views that lookups read are replaced by their indexed copies.
  vx_status status = call.enter(DctAccess::kAlone);
  if (failed(status)) return status;
  if (flags != 0) return call.fail(kEdctInvalidArgument);
  EdctDct *dct = call.dct();
  if (dct->kind != kEdctKindReadOnly) return call.fail(VX_EDCT_NOT_IMPLEMENTED);
  // An iterator keeps its place in a view between calls.
  if (dct->open_iterators != 0) return call.fail(kEdctIteratorOpen);
  return call.check(image_build_index(dct));
}
