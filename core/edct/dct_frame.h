// The frame every exported call on one handle of the dictionary subsystem
// runs: trace, announce and resolve the handle, the call's argument checks,
// hold, work, leave, trace (the lifetime unit's sequence, lifetime.h, with
// the trace around it). The frame is a template over the handle kind (its
// record type and resolve function), so dictionaries, managers and iterators
// share it; DctCall is the dictionaries' own.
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

#include <cassert>
#include <concepts>

#include "core/edct/edct_internal.h"
#include "core/services/lifetime/lifetime.h"
#include "core/services/out_params.h"

namespace vx {

// The trace instance of a call: the first word of its first handle.
inline uintptr_t edct_instance(vx_handle handle) {
  return reinterpret_cast<uintptr_t>(handle.object);
}

template <typename T>
inline bool is_null(const T *pointer) {
  return pointer == nullptr;
}

// The frame of a call on one handle of a kind: the record has a `secure`
// object and a `gate`, and Resolve turns a handle into its live record. The
// record is held through the lifetime unit (Hold, lifetime.h) from before
// the handle is resolved until the call returns: announced in the mode the
// call will hold it in, resolved once, held after the argument checks.
template <typename Record, vx_status (*Resolve)(vx_handle, Record **)>
class HandleFrame {
 public:
  HandleFrame(const TraceFamily &family, const vx_wchar *file, const vx_wchar *function,
              vx_handle handle, vx_status null_pointer, int line)
      : frame_(family, function, file, edct_instance(handle), line),
        object_(handle.object),
        tag_(handle.tag),
        null_pointer_(null_pointer) {}
  // A failing unlock is traced; the call's own status is what it returns.
  // The hold is left before the exit is traced (hold_ is destroyed first).
  ~HandleFrame() {
    vx_status status = hold_.release();
    if (failed(status)) frame_.fail(status);
  }
  HandleFrame(const HandleFrame &) = delete;
  HandleFrame &operator=(const HandleFrame &) = delete;

  // Announces the call in the mode it will hold the record in, then resolves
  // the handle (once: a later call, which must name the same mode, returns
  // at once). A failure is traced and returned unchanged. The announcement
  // comes first so that a close cannot free the record once the resolve has
  // found it live. A call that may end without holding the record (it then
  // reads only what stays as it is while the record is open) announces
  // itself unheld: no fence while the close's barrier is there, and a
  // shared hold taken after it fences then (Hold::Announce).
  vx_status resolve(HoldMode mode, Hold::Announce announce = Hold::Announce::kAsHeld) {
    if (record_ != nullptr) {
      assert(mode == hold_.mode());
      return VX_OK;
    }
    const bool announced = hold_.announce(object_, mode, announce);
    vx_status status = frame_.check(Resolve(handle(), &record_));
    if (failed(status)) return status;
    if (!announced) {  // only a record the library made resolves
      record_ = nullptr;
      return frame_.fail(kEdctNoMemory);
    }
    return VX_OK;
  }

  // The prologue: resolve, every required pointer in order, then checks()
  // (which returns a failure through fail() or VX_OK), then the hold.
  template <typename Checks, typename... Pointers>
  vx_status enter_with(HoldMode mode, Checks checks, const Pointers *...required) {
    vx_status status = resolve(mode);
    if (failed(status)) return status;
    if ((is_null(required) || ...)) return frame_.fail(null_pointer_);
    if (failed(status = checks())) return status;
    return lock();
  }

  // Takes the record in the mode it was resolved with; a failure (a close
  // has begun, the lock cannot be taken) is traced.
  vx_status lock() {
    return frame_.check(hold_.take(&record_->gate, record_->secure, kEdctStaleHandle));
  }

  // A close, inside the hold alone: refuses every later call, leaves the
  // hold, takes the record out of the live records and returns once no other
  // thread is inside a call on it, so that the caller may free it (retire).
  // A failing unlock is traced.
  void close_record() {
    vx_status status = hold_.close(record_, sizeof(Record));
    if (failed(status)) frame_.fail(status);
  }

  vx_status fail(vx_status status, int line = __builtin_LINE()) {
    return frame_.fail(status, line);
  }
  vx_status check(vx_status status, int line = __builtin_LINE()) {
    return frame_.check(status, line);
  }

  Record *record() const { return record_; }
  vx_handle handle() const { return vx_handle{object_, tag_}; }
  Hold &hold() { return hold_; }

 private:
  CallFrame frame_;
  // The handle's words kept apart: a copy of the whole struct would be read
  // back in one load wider than the stores that wrote it, which stalls.
  void *object_;
  uint32_t tag_;
  vx_status null_pointer_;
  Record *record_ = nullptr;
  Hold hold_;  // after frame_: left before the exit is traced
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
class DctCall : public HandleFrame<EdctDct, edct_InitDctFunction> {
 public:
  DctCall(const vx_wchar *function, vx_handle handle, int line = __builtin_LINE())
      : HandleFrame(kEdctTrace, kEdctspiFile, function, handle, kEdctNullPointer, line) {}

  // The prologue of a dictionary call: prepare() (set_none of the
  // out-parameters; before the handle is resolved, so it passes over null
  // ones), resolve, the required pointers (0x801E0083), for a change a
  // read-only dictionary (0x801E0004), then the lock.
  template <std::invocable Prepare, typename... Pointers>
  vx_status enter(DctAccess access, Prepare prepare, const Pointers *...required) {
    prepare();
    HoldMode mode = mode_of(access);
    vx_status status = resolve(mode);
    if (failed(status)) return status;
    // A dictionary that still collects its adds is read alone: reading it
    // sorts or replays its log (collect.h).
    if (mode == HoldMode::kShared && edct_Collecting(record())) {
      mode = HoldMode::kExclusive;
      hold().take_alone_instead();
    }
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

  // The hold a dictionary call of that access takes.
  static HoldMode mode_of(DctAccess access) {
    return access == DctAccess::kRead ? HoldMode::kShared : HoldMode::kExclusive;
  }
};

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_DCT_FRAME_H
