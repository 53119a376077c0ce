// Secure objects: a re-entrant lock with a state word and a holder count in
// a shared block. The extended layer moves an arbitrary state within an
// allowed set; the plain layer builds the one-writer-or-many-readers
// discipline on it, calling the extended operations with the magic swapped.
#include <vxcom/vxservices.h>

#include "core/services/codes.h"
#include "core/services/critsec_block.h"
#include "core/services/services_internal.h"

using namespace vx;

namespace {

struct SharedBlock {
  vx_critsec lock;
  uint32_t state;
  uint32_t holders;
};

SharedBlock *shared_of(const vx_secobj &record) {
  return static_cast<SharedBlock *>(record.shared);
}

bool is_good(const vx_secobj &record, uint32_t magic) {
  return record.magic == magic && record.shared != nullptr;
}

vx_heap heap_of(const vx_secobj &record) {
  return record.resource != nullptr ? record.resource->heap : 0;
}

// The extended view of a plain record: same block, other magic.
vx_secobj as_extended(vx_secobj record) {
  record.magic = kSecMagicExtended;
  return record;
}

void forget(vx_secobj *record) {
  record->magic = 0;
  record->identifier = 0;
  record->shared = nullptr;
}

// The extended operations on a block whose record has been checked. The
// plain layer runs them on its own records as on extended ones (the same
// block under the other magic) without building the swapped copy, which on
// the lock path would cost more than the lock itself.
vx_status lock_checked(const vx_secobj &record, uint32_t magic) {
  if (!is_good(record, magic)) return kSecInvalidHandle;
  return critsec_enter(shared_of(record)->lock);
}

// Leaving a lock the calling thread does not hold (another thread's, or
// nobody's) would release nothing: it is refused as a wrong state of the
// object.
vx_status unlock_checked(const vx_secobj &record, uint32_t magic) {
  if (!is_good(record, magic)) return kSecInvalidHandle;
  return critsec_leave_held(shared_of(record)->lock) ? VX_OK : kSecWrongState;
}

// Holds a secure object's lock for a scope, so every path leaves it.
class LockHold {
 public:
  explicit LockHold(const vx_secobj &record) : lock_(shared_of(record)->lock) {
    critsec_enter(lock_);
  }
  ~LockHold() { critsec_leave(lock_); }
  LockHold(const LockHold &) = delete;
  LockHold &operator=(const LockHold &) = delete;

 private:
  vx_critsec lock_;
};

}  // namespace

// ---- extended layer --------------------------------------------------------

extern "C" VX_API vx_status srvspi_SecExOpen(vx_handle resource, uint32_t identifier,
                                             uint32_t initial_state, vx_secobj *out) {
  if (out != nullptr) *out = vx_secobj{};
  vx_rsrc_record *rsrc = nullptr;
  vx_status status = InitRsrcFunction(resource, &rsrc);
  if (failed(status)) return status;
  if (out == nullptr) return kSecNullPointer;
  auto *block = static_cast<SharedBlock *>(heap_Alloc(rsrc->heap, sizeof(SharedBlock)));
  if (block == nullptr) return kSecNoMemory;
  block->state = initial_state;
  block->holders = 0;
  status = critsec_ObjOpen(rsrc->word2, rsrc->heap, 1, &block->lock);
  if (failed(status)) {
    heap_Free(rsrc->heap, block);
    return status;
  }
  *out = vx_secobj{kSecMagicExtended, identifier, block, rsrc};
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_SecExClose(vx_secobj *record) {
  if (record == nullptr) return kSecNullPointer;
  if (!is_good(*record, kSecMagicExtended)) return kSecInvalidHandle;
  SharedBlock *block = shared_of(*record);
  // A lock that some thread holds -- the caller too -- is not freed under its
  // holder: the close is refused as busy and the object stays usable.
  if (!critsec_close_unheld(block->lock)) return kSecBusy;
  heap_Free(heap_of(*record), block);
  forget(record);
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_SecExValidate(vx_secobj record, uint32_t identifier) {
  return is_good(record, kSecMagicExtended) && record.identifier == identifier ? VX_OK
                                                                               : kSecInvalidHandle;
}

extern "C" VX_API vx_status srvspi_SecExGetState(vx_secobj record, uint32_t *state) {
  if (state == nullptr) return kSecNullPointer;
  *state = 0;
  if (!is_good(record, kSecMagicExtended)) return kSecInvalidHandle;
  *state = shared_of(record)->state;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_SecExLock(vx_secobj record) {
  return lock_checked(record, kSecMagicExtended);
}

extern "C" VX_API vx_status srvspi_SecExUnlock(vx_secobj record) {
  return unlock_checked(record, kSecMagicExtended);
}

extern "C" VX_API vx_status srvspi_SecExToState(vx_secobj record, const uint32_t *allowed,
                                                uint32_t allowed_count, uint32_t new_state,
                                                uint32_t *previous) {
  if (previous != nullptr) *previous = 0;
  if (allowed == nullptr && allowed_count != 0) return kSecInvalidArgument;
  if (!is_good(record, kSecMagicExtended)) return kSecInvalidHandle;
  SharedBlock *block = shared_of(record);
  LockHold hold(record);
  if (previous != nullptr) *previous = block->state;
  // No list at all means "from any state"; an empty list allows none.
  bool permitted = allowed == nullptr;
  for (uint32_t i = 0; i < allowed_count && !permitted; ++i) {
    permitted = allowed[i] == block->state;
  }
  if (!permitted) return kSecWrongState;
  block->state = new_state;
  return VX_OK;
}

// ---- plain layer -----------------------------------------------------------

extern "C" VX_API vx_status srvspi_SecOpen(vx_handle resource, uint32_t identifier,
                                           vx_secobj *out) {
  if (out != nullptr) *out = vx_secobj{};
  vx_rsrc_record *rsrc = nullptr;
  vx_status status = InitRsrcFunction(resource, &rsrc);
  if (failed(status)) return status;
  status = srvspi_SecExOpen(resource, identifier, VX_SEC_STATE_FREE, out);
  if (failed(status)) return status;
  out->magic = kSecMagicPlain;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_SecClose(vx_secobj *record) {
  if (record == nullptr) return kSecNullPointer;
  if (!is_good(*record, kSecMagicPlain)) return kSecInvalidHandle;
  vx_secobj extended = as_extended(*record);
  vx_status status = srvspi_SecExClose(&extended);
  if (failed(status)) return status;
  forget(record);
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_SecValidate(vx_secobj record, uint32_t identifier) {
  return is_good(record, kSecMagicPlain) && record.identifier == identifier ? VX_OK
                                                                            : kSecInvalidHandle;
}

extern "C" VX_API vx_status srvspi_SecLock(vx_secobj record) {
  return lock_checked(record, kSecMagicPlain);
}

extern "C" VX_API vx_status srvspi_SecUnlock(vx_secobj record) {
  return unlock_checked(record, kSecMagicPlain);
}

extern "C" VX_API vx_status srvspi_SecToBusy(vx_secobj record) {
  if (!is_good(record, kSecMagicPlain)) return kSecInvalidHandle;
  SharedBlock *block = shared_of(record);
  LockHold hold(record);
  if (block->holders != 0) return kSecReadOnly;
  static const uint32_t kFromFree[] = {VX_SEC_STATE_FREE};
  vx_status status =
      srvspi_SecExToState(as_extended(record), kFromFree, 1, VX_SEC_STATE_BUSY, nullptr);
  if (failed(status)) return status;
  block->holders = 1;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_SecToReadOnly(vx_secobj record) {
  if (!is_good(record, kSecMagicPlain)) return kSecInvalidHandle;
  SharedBlock *block = shared_of(record);
  LockHold hold(record);
  if (block->state == VX_SEC_STATE_BUSY) return kSecReadOnly;
  ++block->holders;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_SecToFree(vx_secobj record) {
  if (!is_good(record, kSecMagicPlain)) return kSecInvalidHandle;
  SharedBlock *block = shared_of(record);
  LockHold hold(record);
  // A release nobody matched would wrap the count and leave the object
  // refusing every writer for good: it is refused and nothing changes.
  if (block->holders == 0) return kSecWrongState;
  if (block->state == VX_SEC_STATE_BUSY) {
    static const uint32_t kFromBusy[] = {VX_SEC_STATE_BUSY};
    vx_status status =
        srvspi_SecExToState(as_extended(record), kFromBusy, 1, VX_SEC_STATE_FREE, nullptr);
    if (failed(status)) return status;
  }
  --block->holders;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_SpiGetVersion(uint32_t *version) {
  if (version == nullptr) return kArrayBadArgument;
  *version = kVersionSrvspi;
  return VX_OK;
}
