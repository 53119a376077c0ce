// Critical sections: re-entrant locks in heap blocks (see critsec_block.h).
#include <vxcom/vxservices.h>

#include "core/platform/platform.h"
#include "core/services/codes.h"
#include "core/services/critsec_block.h"

using namespace vx;

extern "C" VX_API vx_status critsec_ObjOpen(uintptr_t /*instance*/, vx_heap heap,
                                            uint32_t /*flags*/, vx_critsec *out) {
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

extern "C" VX_API vx_status critsec_ObjClose(vx_critsec cs) {
  CritsecBlock *block = critsec_block(cs);
  plat::lock_destroy(&block->lock);
  heap_Free(block->heap, block);
  return VX_OK;
}

extern "C" VX_API vx_status critsec_Enter(vx_critsec cs) { return critsec_enter(cs); }

extern "C" VX_API vx_status critsec_Leave(vx_critsec cs) { return critsec_leave(cs); }

extern "C" VX_API vx_status critsec_GetVersion(uint32_t *version) {
  if (version == nullptr) return kCritsecNullPointer;
  *version = kVersionCritsec;
  return VX_OK;
}
