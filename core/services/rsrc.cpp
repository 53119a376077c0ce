// Resource objects: the context record carrying the heap handle and the
// caller's words, resolved from a safe handle by InitRsrcFunction.
#include <vxcom/vxservices.h>

#include <atomic>

#include "core/services/codes.h"
#include "core/services/lifetime/lifetime.h"
#include "core/services/services_internal.h"

using namespace vx;

namespace vx {

vx_rsrc_record g_default_resource = {VX_TAG_RESOURCE, 0, 0, 0, nullptr, 0};

}  // namespace vx

namespace {

// What the null handle stands for; never freed.
vx_rsrc_record &g_default_record = g_default_resource;

// The record is larger than five 32-bit words with 64-bit addresses: the
// check covers the whole of it. Resource records come only from rsrc_Open
// (or are the default record), which registers them until they are closed,
// so an address that is readable and writable but not live is refused as an
// invalid resource handle without being read; a look-alike record the
// caller built is refused the same way.
constexpr RecordKind kResourceKind{VX_TAG_RESOURCE, sizeof(vx_rsrc_record), kRsrcInvalidHandle};

uint16_t load_tag(const vx_rsrc_record *record) { return resource_tag(record); }

// Pairs with resource_tag (lifetime.h).
void store_tag(vx_rsrc_record *record, uint16_t tag) {
  std::atomic_ref<uint16_t>(record->tag).store(tag, std::memory_order_relaxed);
}

}  // namespace

extern "C" VX_API vx_status rsrc_Open(vx_heap heap, uintptr_t word2, void *broker, uintptr_t word4,
                                      vx_handle *out) {
  vx_status status = osspi_IsGoodWritePtr(out, sizeof(vx_handle));
  if (failed(status)) return status;
  *out = g_vxNullHandle;
  auto *record = static_cast<vx_rsrc_record *>(heap_Calloc(heap, sizeof(vx_rsrc_record), 1));
  if (record == nullptr) return kRsrcNoMemory;
  record->heap = heap;
  record->word2 = word2;
  record->broker = broker;
  record->word4 = word4;
  record->tag = VX_TAG_RESOURCE;
  if (!live_record_add(record, VX_TAG_RESOURCE)) {
    heap_Free(heap, record);
    return kRsrcNoMemory;
  }
  *out = vx_handle{record, VX_TAG_RESOURCE};
  return VX_OK;
}

extern "C" VX_API vx_status rsrc_Close(vx_handle resource) {
  vx_rsrc_record *record = nullptr;
  vx_status status = InitRsrcFunction(resource, &record);
  if (failed(status)) return status;
  if (record == &g_default_record) return VX_OK;
  // The objects opened on it notice at their next call (owner_open).
  live_record_close(record, sizeof(vx_rsrc_record));
  owner_closed();
  store_tag(record, 0);
  live_record_retire(record->heap, record, sizeof(vx_rsrc_record));
  return VX_OK;
}

extern "C" VX_API vx_status InitRsrcFunction(vx_handle resource, vx_rsrc_record **out) {
  if (out != nullptr) *out = nullptr;
  if (safeh_HandlesEqual(resource, g_vxNullHandle)) {
    if (out != nullptr) *out = &g_default_record;
    return VX_OK;
  }
  void *found = nullptr;
  vx_status status = record_resolve(resource, kResourceKind, &found);
  if (status == kRsrcInvalidHandle) {
    // Passed the handle check, but not live: closed, or not made here.
    if (out != nullptr) *out = static_cast<vx_rsrc_record *>(resource.object);
    return status;
  }
  if (failed(status)) {
    return is_general(status) && general_index(status) == kGenInvalidHandle ? kRsrcInvalidHandle
                                                                            : status;
  }
  auto *record = static_cast<vx_rsrc_record *>(found);
  if (out != nullptr) *out = record;
  // The closed-record test (in the resolve) does not read the record's tag
  // word. rsrc_Close retires the record right after zeroing its tag, so for
  // a stale handle that word lies in the registry's quarantine, which counts
  // as freed: reading it would be a use-after-free, and once the block is
  // really freed could even find 7777 again. The probes of the handle check
  // still come first for an address the registry does not know, so an
  // unreadable or unwritable one keeps their status (0x80060104,
  // 0x80060105). A live record is read as usual: its tag is 7777 unless the
  // caller has written to it.
  return load_tag(record) == VX_TAG_RESOURCE ? VX_OK : kRsrcInvalidHandle;
}

namespace vx {

bool resource_recheck(vx_handle handle, const vx_rsrc_record *record, OwnerWatch *watch) {
  const bool null_handle = safeh_HandlesEqual(handle, g_vxNullHandle) != 0;
  const void *named = null_handle ? &g_default_record : handle.object;
  if (named != record) return false;
  if (!null_handle && !owner_open(watch, [handle] {
        vx_rsrc_record *resolved = nullptr;
        return !failed(InitRsrcFunction(handle, &resolved));
      })) {
    return false;
  }
  return load_tag(record) == VX_TAG_RESOURCE;
}

}  // namespace vx
