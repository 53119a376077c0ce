// The frame every exported call on one handle of the dictionary subsystem
// runs: trace, resolve the handle, the call's argument checks, lock, work,
// unlock, trace. The frame is a template over the handle kind (its record
// type and resolve function), so dictionaries, managers and iterators share
// it; DctCall is the dictionaries' own.
//
//   extern "C" VX_API vx_status edct_DctGetInfo(vx_handle dictionary, vx_edct_info *info) {
//     DctCall call(u"edct_DctGetInfo", dictionary);
//     vx_status status = call.enter(DctAccess::kRead, [&] { set_none(info); }, info);
//     if (failed(status)) return status;
//     ... work on call.dct() under its lock ...
//     return call.check(status);
//   }
//
// enter() is the whole prologue: the optional prepare step first (the
// out-parameters that are given set to none, so that no failure after it
// leaves the caller's values there), then resolve (a failure is returned as it
// is), then each required pointer in argument order (a null one gives the
// family's null-pointer word), then the kind's own checks, then the lock.
// Every failure is traced.
#ifndef VXCOM_CORE_EDCT_DCT_FRAME_H
#define VXCOM_CORE_EDCT_DCT_FRAME_H

#include <concepts>

#include "core/edct/call_gate.h"
#include "core/edct/edct_internal.h"
#include "core/services/out_params.h"

namespace vx {

// How a call holds its object: to read it beside other readers, or alone to
// change it (and to close it), or alone on an object no call ever holds
// shared (gate_enter_sole).
enum class CallMode { kShared, kExclusive, kSole };

// The lock half of the frame: it holds the record through the call gate
// (call_gate.h) from before the handle is resolved until the call returns.
// The slot protects the record from a close from the start; the hold (shared
// or exclusive) is taken after the argument checks. It keeps its own copy of
// the secure object so that a close can free the record first and still
// close the lock.
class CallLock {
 public:
  explicit CallLock(CallFrame &frame) : frame_(frame) {}
  ~CallLock() {
    unlock();
    if (slot_ != nullptr) gate_release(slot_);
  }
  CallLock(const CallLock &) = delete;
  CallLock &operator=(const CallLock &) = delete;

  // Announces the call on object before the record is read; false when no
  // slot can be had for a record the library could have made.
  bool protect(const void *object, CallMode mode) {
    slot_ = gate_protect(object, mode == CallMode::kShared);
    return slot_ != nullptr;
  }

  vx_status lock(const vx_secobj &secure, CallGate *gate, CallMode mode) {
    vx_status status;
    switch (mode) {
      case CallMode::kShared:
        status = gate_enter_shared(slot_, gate, secure, kEdctStaleHandle);
        break;
      case CallMode::kExclusive:
        status = gate_enter_exclusive(slot_, gate, secure, kEdctStaleHandle);
        break;
      case CallMode::kSole:
        status = gate_enter_sole(slot_, gate, secure, kEdctStaleHandle);
        break;
    }
    if (!failed(status)) {
      secure_ = secure;
      gate_ = gate;
      mode_ = mode;
      locked_ = true;
    }
    return status;
  }

  // Whether this thread is inside another call on the record as well (a
  // callback of that call re-entering it).
  bool nested() const { return slot_ != nullptr && slot_->calls > 1; }

  // A close, inside an exclusive hold: refuses every later call, leaves the
  // hold, takes the record out of the live records and returns once no other
  // thread is inside a call on it, so that the caller may free it. A failing
  // unlock is traced.
  void close_record(const void *record) {
    locked_ = false;
    vx_status status = gate_close(slot_, gate_, secure_, record);
    if (failed(status)) frame_.fail(status);
  }

  // A failing unlock is traced; the call's own status is what it returns.
  void unlock() {
    if (!locked_) return;
    locked_ = false;
    if (mode_ == CallMode::kShared) {
      gate_leave_shared(slot_);
      return;
    }
    vx_status status = mode_ == CallMode::kSole ? gate_leave_sole(slot_, secure_)
                                                : gate_leave_exclusive(slot_, gate_, secure_);
    if (failed(status)) frame_.fail(status);
  }

  vx_secobj &secure() { return secure_; }

 private:
  CallFrame &frame_;
  GateSlot *slot_ = nullptr;
  CallGate *gate_ = nullptr;
  vx_secobj secure_{};
  CallMode mode_ = CallMode::kShared;
  bool locked_ = false;
};

// The trace instance of a call: the first word of its first handle.
inline uintptr_t edct_instance(vx_handle handle) {
  return reinterpret_cast<uintptr_t>(handle.object);
}

template <typename T>
inline bool is_null(const T *pointer) {
  return pointer == nullptr;
}

// A handle kind for HandleCall: the record has a `secure` object and a call
// `gate`, and Resolve turns a handle into its live record.
template <typename Record, vx_status (*Resolve)(vx_handle, Record **)>
class HandleCall {
 public:
  HandleCall(const TraceFamily &family, const vx_wchar *file, const vx_wchar *function,
             vx_handle handle, vx_status null_pointer, int line)
      : frame_(family, function, file, edct_instance(handle), line),
        object_(handle.object),
        tag_(handle.tag),
        null_pointer_(null_pointer),
        lock_(frame_) {}

  // Resolves the handle (once; a later call returns at once). A failure is
  // traced and returned unchanged. The call is announced to the gate first
  // (with the hold it will take), so that a close cannot free the record once
  // the check has found it live.
  vx_status resolve(CallMode mode = CallMode::kExclusive) {
    if (record_ != nullptr) return VX_OK;
    const bool protected_call = lock_.protect(object_, mode);
    vx_status status = frame_.check(Resolve(handle(), &record_));
    if (failed(status)) return status;
    if (!protected_call) {  // only a record the library made resolves
      record_ = nullptr;
      return frame_.fail(kEdctNoMemory);
    }
    return VX_OK;
  }

  // The prologue: resolve, every required pointer in order, then checks()
  // (which returns a failure through fail() or VX_OK), then the hold.
  template <typename Checks, typename... Pointers>
  vx_status enter_with(CallMode mode, Checks checks, const Pointers *...required) {
    vx_status status = resolve(mode);
    if (failed(status)) return status;
    if ((is_null(required) || ...)) return frame_.fail(null_pointer_);
    if (failed(status = checks())) return status;
    return lock(mode);
  }

  // Takes the record to read or to change; a failure (a close has begun, the
  // lock cannot be taken) is traced.
  vx_status lock(CallMode mode) {
    return frame_.check(lock_.lock(record_->secure, &record_->gate, mode));
  }
  vx_status fail(vx_status status, int line = __builtin_LINE()) {
    return frame_.fail(status, line);
  }
  vx_status check(vx_status status, int line = __builtin_LINE()) {
    return frame_.check(status, line);
  }

  Record *record() const { return record_; }
  vx_handle handle() const { return vx_handle{object_, tag_}; }
  CallLock &guard() { return lock_; }

 private:
  CallFrame frame_;
  // The handle's words kept apart: a copy of the whole struct would be read
  // back in one load wider than the stores that wrote it, which stalls.
  void *object_;
  uint32_t tag_;
  vx_status null_pointer_;
  Record *record_ = nullptr;
  CallLock lock_;  // after frame_: unlocked before the exit is traced
};

// Resolves a dictionary that a call on another object works with, announced
// to the dictionary's gate first (protect lives as long as that work).
inline vx_status edct_ResolveProtected(GateProtect *protect, vx_handle dictionary, EdctDct **dct) {
  const bool protected_use = protect->protect(dictionary.object);
  vx_status status = edct_InitDctFunction(dictionary, dct);
  if (failed(status)) return status;
  return protected_use ? VX_OK : kEdctNoMemory;
}

// What a call does with the dictionary: reads it (beside other readers),
// changes it (refused on a read-only one; alone), or needs it alone without
// changing its entries (archive, close).
enum class DctAccess { kRead, kChange, kAlone };

// The frame of an exported call on one dictionary handle.
class DctCall : public HandleCall<EdctDct, edct_InitDctFunction> {
 public:
  DctCall(const vx_wchar *function, vx_handle handle, int line = __builtin_LINE())
      : HandleCall(kEdctTrace, kEdctspiFile, function, handle, kEdctNullPointer, line) {}

  // The prologue of a dictionary call: prepare() (set_none of the
  // out-parameters; before the handle is resolved, so it passes over null
  // ones), resolve, the required pointers (0x801E0083), for a change a
  // read-only dictionary (0x801E0004), then the lock.
  template <std::invocable Prepare, typename... Pointers>
  vx_status enter(DctAccess access, Prepare prepare, const Pointers *...required) {
    prepare();
    CallMode mode = access == DctAccess::kRead ? CallMode::kShared : CallMode::kExclusive;
    vx_status status = resolve(mode);
    if (failed(status)) return status;
    // A dictionary that still collects its adds is read alone: reading it
    // sorts or replays its log (collect.h).
    if (mode == CallMode::kShared && edct_Collecting(record())) mode = CallMode::kExclusive;
    return enter_with(
        mode,
        [&]() -> vx_status {
          if (access == DctAccess::kChange && record()->kind == kEdctKindReadOnly) {
            return fail(kEdctReadOnly);
          }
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
