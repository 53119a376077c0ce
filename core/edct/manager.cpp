// Dictionary managers: an ordered list of registered dictionaries, searched
// head first. The manager only holds the dictionaries' handles; each
// dictionary counts the managers holding it, and cannot be closed while that
// count is above 0. Lock order is manager before dictionary.
#include "core/edct/edct_internal.h"
#include "core/edct/obj_frame.h"
#include "core/services/lifetime/lifetime.h"
#include "core/services/services_internal.h"

namespace vx {

vx_status edct_InitDctMgrFunction(vx_handle handle, EdctMgr **record) {
  return edct_ResolveRecord(handle, VX_TAG_MANAGER, sizeof(EdctMgr), record);
}

namespace {

// Lowers the register count of a dictionary that a closing manager lets go,
// under the dictionary's lock (count_lower): another manager may be
// registering or unregistering it on another thread. A count of 0 or below
// stays as it is (0x801E000A). *lowered tells whether the count moved; the
// status of the unlock is then the result.
vx_status lower_register_count(EdctDct *dct, bool *lowered) {
  vx_status status = count_lower(dct->secure, &dct->register_count, lowered);
  if (failed(status)) return status;
  return *lowered ? status : kEdctRegisterCount;
}

}  // namespace

vx_status edct_FreeDctList(vx_heap heap, EdctMgrNode **list) {
  // The list goes from its tail towards its head. Turning it round first
  // walks it in that order without recursion (a manager may hold many
  // dictionaries) and without allocating; what a failure leaves is turned
  // back, so the nodes nearer the head stay in their order.
  EdctMgrNode *reversed = nullptr;
  for (EdctMgrNode *node = *list; node != nullptr;) {
    EdctMgrNode *next = node->next;
    node->next = reversed;
    reversed = node;
    node = next;
  }
  vx_status status = VX_OK;
  while (reversed != nullptr) {
    EdctDct *dct = nullptr;
    bool lowered = false;
    status = edct_InitDctFunction(reversed->dct, &dct);
    if (!failed(status)) status = lower_register_count(dct, &lowered);
    if (!lowered) break;
    // The count moved: the node goes, even when the unlock then failed.
    EdctMgrNode *next = reversed->next;
    heap_Free(heap, reversed);
    reversed = next;
    if (failed(status)) break;
  }
  EdctMgrNode *kept = nullptr;
  while (reversed != nullptr) {
    EdctMgrNode *next = reversed->next;
    reversed->next = kept;
    kept = reversed;
    reversed = next;
  }
  *list = kept;
  return status;
}

namespace {

// The node holding handle, and the link that points at it.
EdctMgrNode **find_link(EdctMgr *mgr, vx_handle handle) {
  EdctMgrNode **link = &mgr->list;
  while (*link != nullptr && !safeh_HandlesEqual((*link)->dct, handle)) link = &(*link)->next;
  return link;
}

}  // namespace

}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status edct_DctMgrOpen(vx_handle resource, vx_handle *manager) {
  CallFrame frame(kEdctTrace, u"edct_DctMgrOpen", kEdctspiFile, edct_instance(resource));
  if (manager != nullptr) *manager = g_vxNullHandle;
  vx_rsrc_record *rsrc = nullptr;
  vx_status status = InitRsrcFunction(resource, &rsrc);
  if (failed(status)) return frame.fail(status);
  if (manager == nullptr) return frame.fail(kEdctNullPointer);
  auto *mgr = static_cast<EdctMgr *>(heap_Calloc(rsrc->heap, 1, sizeof(EdctMgr)));
  if (mgr == nullptr) return frame.fail(kEdctNoMemory);
  mgr->resource = rsrc;
  mgr->resource_handle = resource;
  // A record whose secure object cannot be made is freed again: the caller
  // gets no handle to close it with.
  status = srvspi_SecOpen(resource, VX_TAG_MANAGER, &mgr->secure);
  if (failed(status)) {
    heap_Free(rsrc->heap, mgr);
    return frame.fail(status);
  }
  if (!live_record_add(mgr, VX_TAG_MANAGER)) {
    srvspi_SecClose(&mgr->secure);
    heap_Free(rsrc->heap, mgr);
    return frame.fail(kEdctNoMemory);
  }
  *manager = vx_handle{mgr, VX_TAG_MANAGER};
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctMgrClose(vx_handle manager) {
  MgrCall call(u"edct_DctMgrClose", manager);
  vx_status status = call.enter(HoldMode::kExclusive);
  if (failed(status)) return status;
  EdctMgr *mgr = call.record();
  // Closing while another thread works on the manager is the caller's fault,
  // but the calls already in progress finish first and later ones are
  // refused. From here on the handle is refused; the lock is closed through
  // the hold's copy of the secure object.
  call.close_record();
  status = srvspi_SecClose(&call.hold().secure());
  if (failed(status)) return call.fail(status);
  const vx_heap heap = mgr->resource->heap;
  status = edct_FreeDctList(heap, &mgr->list);
  // A list that could not be released keeps the record (and what is left of
  // the list) allocated: the dictionaries still counted there are not freed
  // behind their managers' backs.
  if (failed(status)) return call.fail(status);
  live_record_retire(heap, mgr, sizeof(EdctMgr));
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctMgrRegisterDct(vx_handle manager, vx_handle dictionary,
                                                   uint32_t at_front) {
  MgrCall call(u"edct_DctMgrRegisterDct", manager);
  EdctDct *dct = nullptr;
  vx_status status = call.enter_dct(dictionary, &dct);
  if (failed(status)) return status;
  EdctMgr *mgr = call.record();
  EdctMgrNode **tail = find_link(mgr, dictionary);
  if (*tail != nullptr) return call.fail(kEdctAlreadyRegistered);
  auto *node = static_cast<EdctMgrNode *>(heap_Calloc(mgr->resource->heap, 1, sizeof(EdctMgrNode)));
  if (node == nullptr) return call.fail(kEdctNoMemory);
  node->dct = dictionary;
  EdctMgrNode **link = at_front != 0 ? &mgr->list : tail;
  node->next = *link;
  *link = node;
  bool changed = false;
  status = edct_LockedAdd(dct, &dct->register_count, +1, &changed);
  if (!changed) {
    // The dictionary's lock could not be taken, so its count did not move:
    // the node goes again, and the count keeps matching the lists holding it.
    *link = node->next;
    heap_Free(mgr->resource->heap, node);
  }
  return call.check(status);
}

extern "C" VX_API vx_status edct_DctMgrUnregisterDct(vx_handle manager, vx_handle dictionary) {
  MgrCall call(u"edct_DctMgrUnregisterDct", manager);
  EdctDct *dct = nullptr;
  vx_status status = call.enter_dct(dictionary, &dct);
  if (failed(status)) return status;
  EdctMgr *mgr = call.record();
  EdctMgrNode **link = find_link(mgr, dictionary);
  EdctMgrNode *node = *link;
  if (node == nullptr) return call.fail(kEdctNotRegistered);
  // The count moves first: when the dictionary's lock cannot be taken, the
  // node stays and the count still matches the lists holding it.
  bool changed = false;
  status = edct_LockedAdd(dct, &dct->register_count, -1, &changed);
  if (!changed) return call.fail(status);
  *link = node->next;
  heap_Free(mgr->resource->heap, node);
  return call.check(status);
}

extern "C" VX_API vx_status edct_DctMgrPromoteDct(vx_handle manager, vx_handle dictionary) {
  MgrCall call(u"edct_DctMgrPromoteDct", manager);
  // The dictionary is only validated: its count and lock are not touched.
  EdctDct *dct = nullptr;
  vx_status status = call.enter_dct(dictionary, &dct);
  if (failed(status)) return status;
  EdctMgr *mgr = call.record();
  EdctMgrNode **link = find_link(mgr, dictionary);
  EdctMgrNode *node = *link;
  if (node == nullptr) return call.fail(kEdctNotRegistered);
  if (node == mgr->list) return VX_OK;
  *link = node->next;
  node->next = mgr->list;
  mgr->list = node;
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctMgrGetRegisteredDcts(vx_handle manager, vx_handle *dictionaries,
                                                         uint32_t *count) {
  MgrCall call(u"edct_DctMgrGetRegisteredDcts", manager);
  // Without an array the count is the answer only; with one it is the
  // capacity, an input.
  if (dictionaries == nullptr && count != nullptr) *count = 0;
  vx_status status = call.enter(HoldMode::kShared, count);
  if (failed(status)) return status;
  uint32_t n = 0;
  for (const EdctMgrNode *node = call.record()->list; node != nullptr; node = node->next) ++n;
  if (dictionaries == nullptr) {
    *count = n;
    return VX_OK;
  }
  if (n > *count) return call.fail(kEdctBufferTooSmall);
  uint32_t i = 0;
  for (const EdctMgrNode *node = call.record()->list; node != nullptr; node = node->next) {
    dictionaries[i++] = node->dct;
  }
  *count = n;
  return VX_OK;
}

extern "C" VX_API vx_status edct_DctMgrGetEntryData(vx_handle manager, const vx_wchar *key,
                                                    const vx_edct_filter *filter,
                                                    vx_edct_entry **entries, uint32_t *count,
                                                    vx_handle *dictionary) {
  MgrCall call(u"edct_DctMgrGetEntryData", manager);
  set_none(entries, count, dictionary);
  vx_status status = call.enter(HoldMode::kShared, key, entries, count, dictionary);
  if (failed(status)) return status;
  for (const EdctMgrNode *node = call.record()->list; node != nullptr; node = node->next) {
    vx_edct_entry *found = nullptr;
    uint32_t n = 0;
    status = edct_DctGetEntryData(node->dct, key, filter, &found, &n);
    if (status == kEdctNotFound) continue;
    if (failed(status)) return call.fail(status);
    if (n == 0) continue;
    *entries = found;
    *count = n;
    *dictionary = node->dct;
    return VX_OK;
  }
  // Not found is an answer, not a failure of the manager: it is not traced.
  *entries = nullptr;
  *count = 0;
  *dictionary = g_vxNullHandle;
  return kEdctNotFound;
}
