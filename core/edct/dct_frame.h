// The frame every exported call on one handle of the dictionary subsystem
// runs: trace, resolve the handle, the call's argument checks, lock, work,
// unlock, trace. The frame is a template over the handle kind (its record
// type and resolve function), so dictionaries, managers and iterators share
// it; DctCall is the dictionaries' own.
//
//   extern "C" VX_API vx_status edct_DctGetInfo(vx_handle dictionary, vx_edct_info *info) {
//     DctCall call(u"edct_DctGetInfo", dictionary);
//     vx_status status = call.enter(DctAccess::kRead, [&] { *info = vx_edct_info{}; }, info);
//     if (failed(status)) return status;
//     ... work on call.dct() under its lock ...
//     return call.check(status);
//   }
//
// enter() is the whole prologue: resolve (a failure is returned as it is),
// then each required pointer in argument order (a null one gives the family's
// null-pointer word), then the kind's own checks, then the optional prepare
// step (out-parameters set to none), then the lock. Every failure is traced.
#ifndef VXCOM_CORE_EDCT_DCT_FRAME_H
#define VXCOM_CORE_EDCT_DCT_FRAME_H

#include <concepts>

#include "core/edct/edct_internal.h"

namespace vx {

// The lock half of the frame: it holds the record's lock from after the
// argument checks until the call returns, and counts the call as in progress
// on the record meanwhile (only the thread holding the lock can be in a call,
// so a count above one means a call re-entered from a callback). It keeps its
// own copy of the secure object so that a close can free the record first and
// still leave the lock.
class CallLock {
 public:
  explicit CallLock(CallFrame &frame) : frame_(frame) {}
  ~CallLock() { unlock(); }
  CallLock(const CallLock &) = delete;
  CallLock &operator=(const CallLock &) = delete;

  vx_status lock(const vx_secobj &secure, uint32_t *calls_in_progress) {
    vx_status status = srvspi_SecLock(secure);
    if (!failed(status)) {
      secure_ = secure;
      locked_ = true;
      calls_ = calls_in_progress;
      ++*calls_;
    }
    return status;
  }

  // Stops counting the call on its record; a close does it before it frees
  // the record, so that unlocking touches only the copy of the secure object.
  void leave_record() {
    if (calls_ != nullptr) --*calls_;
    calls_ = nullptr;
  }

  // A failing unlock is traced; the call's own status is what it returns.
  void unlock() {
    if (!locked_) return;
    leave_record();
    locked_ = false;
    vx_status status = srvspi_SecUnlock(secure_);
    if (failed(status)) frame_.fail(status);
  }

  vx_secobj &secure() { return secure_; }

 private:
  CallFrame &frame_;
  vx_secobj secure_{};
  bool locked_ = false;
  uint32_t *calls_ = nullptr;
};

// The trace instance of a call: the first word of its first handle.
inline uintptr_t edct_instance(vx_handle handle) {
  return reinterpret_cast<uintptr_t>(handle.object);
}

template <typename T>
inline bool is_null(const T *pointer) {
  return pointer == nullptr;
}

// A handle kind for HandleCall: the record has a `secure` object and a
// `calls_in_progress` count, and Resolve turns a handle into its live record.
template <typename Record, vx_status (*Resolve)(vx_handle, Record **)>
class HandleCall {
 public:
  HandleCall(const TraceFamily &family, const vx_wchar *file, const vx_wchar *function,
             vx_handle handle, vx_status null_pointer, int line)
      : frame_(family, function, file, edct_instance(handle), line),
        handle_(handle),
        null_pointer_(null_pointer),
        lock_(frame_) {}

  // Resolves the handle (once; a later call returns at once). A failure is
  // traced and returned unchanged.
  vx_status resolve() {
    if (record_ != nullptr) return VX_OK;
    return frame_.check(Resolve(handle_, &record_));
  }

  // The prologue: resolve, every required pointer in order, then checks()
  // (which returns a failure through fail() or VX_OK), then the lock.
  template <typename Checks, typename... Pointers>
  vx_status enter_with(Checks checks, const Pointers *...required) {
    vx_status status = resolve();
    if (failed(status)) return status;
    if ((is_null(required) || ...)) return frame_.fail(null_pointer_);
    if (failed(status = checks())) return status;
    return lock();
  }

  // Takes the record's lock; a failure is traced.
  vx_status lock() {
    return frame_.check(lock_.lock(record_->secure, &record_->calls_in_progress));
  }
  vx_status fail(vx_status status, int line = __builtin_LINE()) {
    return frame_.fail(status, line);
  }
  vx_status check(vx_status status, int line = __builtin_LINE()) {
    return frame_.check(status, line);
  }

  Record *record() const { return record_; }
  vx_handle handle() const { return handle_; }
  CallLock &guard() { return lock_; }

 private:
  CallFrame frame_;
  vx_handle handle_;
  vx_status null_pointer_;
  Record *record_ = nullptr;
  CallLock lock_;  // after frame_: unlocked before the exit is traced
};

// Whether a call changes the dictionary (refused on a read-only one).
enum class DctAccess { kRead, kChange };

// The frame of an exported call on one dictionary handle.
class DctCall : public HandleCall<EdctDct, edct_InitDctFunction> {
 public:
  DctCall(const vx_wchar *function, vx_handle handle, int line = __builtin_LINE())
      : HandleCall(kEdctTrace, kEdctspiFile, function, handle, kEdctNullPointer, line) {}

  // The prologue of a dictionary call: resolve, the required pointers
  // (0x801E0083), for a change a read-only dictionary (0x801E0004), then
  // prepare(), then the lock.
  template <std::invocable Prepare, typename... Pointers>
  vx_status enter(DctAccess access, Prepare prepare, const Pointers *...required) {
    return enter_with(
        [&]() -> vx_status {
          if (access == DctAccess::kChange && record()->kind == kEdctKindReadOnly) {
            return fail(kEdctReadOnly);
          }
          prepare();
          return VX_OK;
        },
        required...);
  }
  template <typename... Pointers>
  vx_status enter(DctAccess access, const Pointers *...required) {
    return enter(
        access, [] {}, required...);
  }

  EdctDct *dct() const { return record(); }
};

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_DCT_FRAME_H
