// The lock half of the frame every exported dictionary call runs: the call
// frame traces, this guard holds the dictionary's lock from after the argument
// checks until the call returns. It keeps its own copy of the secure object so
// that a close can free the record first and still leave the lock.
#ifndef VXCOM_CORE_EDCT_DCT_FRAME_H
#define VXCOM_CORE_EDCT_DCT_FRAME_H

#include "core/edct/edct_internal.h"

namespace vx {

class DctLock {
 public:
  explicit DctLock(CallFrame &frame) : frame_(frame) {}
  ~DctLock() { unlock(); }
  DctLock(const DctLock &) = delete;
  DctLock &operator=(const DctLock &) = delete;

  vx_status lock(const EdctDct *record) {
    vx_status status = srvspi_SecLock(record->secure);
    if (!failed(status)) {
      secure_ = record->secure;
      locked_ = true;
    }
    return status;
  }

  // A failing unlock is traced; the call's own status is what it returns.
  void unlock() {
    if (!locked_) return;
    locked_ = false;
    vx_status status = srvspi_SecUnlock(secure_);
    if (failed(status)) frame_.fail(status);
  }

  vx_secobj &secure() { return secure_; }

 private:
  CallFrame &frame_;
  vx_secobj secure_{};
  bool locked_ = false;
};

// The trace instance of a call: the first word of its first handle.
inline uintptr_t edct_instance(vx_handle handle) {
  return reinterpret_cast<uintptr_t>(handle.object);
}

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_DCT_FRAME_H
