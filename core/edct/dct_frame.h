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

// Whether a call changes the dictionary (refused on a read-only one).
enum class DctAccess { kRead, kChange };

// The whole frame of an exported call on one dictionary handle: trace, resolve
// the handle, (the caller's argument checks), lock, work, unlock, trace.
//
//   DctCall call(u"edct_DctGetInfo", dictionary);
//   vx_status status = call.begin(info != nullptr);
//   if (failed(status)) return status;
//   if (failed(status = call.lock())) return status;
//   ... work on call.dct() ...
//   return call.check(status);
class DctCall {
 public:
  DctCall(const vx_wchar *function, vx_handle handle, int line = __builtin_LINE())
      : frame_(kEdctTrace, function, kEdctspiFile, edct_instance(handle), line),
        handle_(handle),
        lock_(frame_) {}

  // Resolves the handle with edct_InitDctFunction; a failure is traced.
  vx_status resolve() { return frame_.check(edct_InitDctFunction(handle_, &dct_)); }
  // Resolves, then the argument checks every call makes in this order: a
  // missing pointer (0x801E0083), then for a change a read-only dictionary
  // (0x801E0004). A failure is traced.
  vx_status begin(bool pointers_given, DctAccess access = DctAccess::kRead) {
    vx_status status = resolve();
    if (failed(status)) return status;
    if (!pointers_given) return frame_.fail(kEdctNullPointer);
    if (access == DctAccess::kChange && dct_->kind == kEdctKindReadOnly)
      return frame_.fail(kEdctReadOnly);
    return VX_OK;
  }
  // Takes the dictionary's lock; a failure is traced.
  vx_status lock() { return frame_.check(lock_.lock(dct_)); }
  vx_status fail(vx_status status, int line = __builtin_LINE()) {
    return frame_.fail(status, line);
  }
  vx_status check(vx_status status, int line = __builtin_LINE()) {
    return frame_.check(status, line);
  }

  EdctDct *dct() const { return dct_; }
  vx_handle handle() const { return handle_; }
  DctLock &guard() { return lock_; }

 private:
  CallFrame frame_;
  vx_handle handle_;
  EdctDct *dct_ = nullptr;
  DctLock lock_;  // after frame_: unlocked before the exit is traced
};

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_DCT_FRAME_H
