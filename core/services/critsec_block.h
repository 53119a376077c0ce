// The block behind a critical-section handle, shared by critsec.cpp and the
// secure objects, whose lock and unlock enter the lock directly: with the
// record passed by value and two exported calls per lock, the extra call
// level would cost as much as the lock itself.
#ifndef VXCOM_CORE_SERVICES_CRITSEC_BLOCK_H
#define VXCOM_CORE_SERVICES_CRITSEC_BLOCK_H

#include <vxcom/vxservices.h>

#include "core/platform/platform.h"

namespace vx {

// The platform's recursive lock, followed by the heap handle the block was
// allocated with so that closing frees it with the same handle. The caller's
// handle is the block's address.
struct CritsecBlock {
  plat::RecursiveLock lock;
  vx_heap heap;
};

inline CritsecBlock *critsec_block(vx_critsec cs) { return static_cast<CritsecBlock *>(cs); }

// What critsec_Enter and critsec_Leave do, without the call.
inline vx_status critsec_enter(vx_critsec cs) {
  plat::lock_enter(&critsec_block(cs)->lock);
  return VX_OK;
}

inline vx_status critsec_leave(vx_critsec cs) {
  plat::lock_leave(&critsec_block(cs)->lock);
  return VX_OK;
}

// For owners that report misuse of their lock (the secure objects): leaving
// is refused when the calling thread does not hold the section, closing when
// any thread holds it; the section is then left as it was.
inline bool critsec_leave_held(vx_critsec cs) {
  return plat::lock_leave(&critsec_block(cs)->lock) == 0;
}

inline bool critsec_close_unheld(vx_critsec cs) {
  CritsecBlock *block = critsec_block(cs);
  if (plat::lock_close(&block->lock) != 0) return false;
  heap_Free(block->heap, block);
  return true;
}

}  // namespace vx

#endif  // VXCOM_CORE_SERVICES_CRITSEC_BLOCK_H
