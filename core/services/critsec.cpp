// Critical sections: a heap block holding the platform's recursive lock,
// followed by the heap handle it was allocated with so that closing frees it
// with the same handle. The caller's handle is the block's address.
#include <vxcom/vxservices.h>

#include "core/platform/platform.h"
#include "core/services/codes.h"

using namespace vx;

namespace {

struct CritsecBlock {
  plat::RecursiveLock lock;
  vx_heap heap;
};

CritsecBlock *block_of(vx_critsec cs) { return static_cast<CritsecBlock *>(cs); }

}  // namespace

extern "C" {

vx_status critsec_ObjOpen(uintptr_t /*instance*/, vx_heap heap, uint32_t /*flags*/,
                          vx_critsec *out) {
  if (out == nullptr) return kCritsecNullPointer;
  *out = nullptr;
  auto *block = static_cast<CritsecBlock *>(heap_Alloc(heap, sizeof(CritsecBlock)));
  if (block == nullptr) return kCritsecNoMemory;
  block->heap = heap;
  // The lock can only fail to initialise for want of system resources, which
  // is reported like a failed allocation.
  if (!plat::lock_init(&block->lock)) {
    heap_Free(heap, block);
    return kCritsecNoMemory;
  }
  *out = block;
  return VX_OK;
}

vx_status critsec_ObjClose(vx_critsec cs) {
  CritsecBlock *block = block_of(cs);
  plat::lock_destroy(&block->lock);
  heap_Free(block->heap, block);
  return VX_OK;
}

vx_status critsec_Enter(vx_critsec cs) {
  plat::lock_enter(&block_of(cs)->lock);
  return VX_OK;
}

vx_status critsec_Leave(vx_critsec cs) {
  plat::lock_leave(&block_of(cs)->lock);
  return VX_OK;
}

vx_status critsec_GetVersion(uint32_t *version) {
  if (version == nullptr) return kCritsecNullPointer;
  *version = kVersionCritsec;
  return VX_OK;
}

}  // extern "C"
