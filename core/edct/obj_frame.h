// The frames of exported calls on a manager or an iterator handle: the
// dictionary subsystem's handle frame (dct_frame.h) over the record kind's
// own resolve function and hold.
//
//   extern "C" VX_API vx_status edct_DctItHasEnded(vx_handle iterator, uint32_t *ended) {
//     ItCall call(u"edct_DctItHasEnded", iterator);
//     vx_status status = call.enter(ended);
//     if (failed(status)) return status;
//     ... work on call.record() under its lock ...
//   }
#ifndef VXCOM_CORE_EDCT_OBJ_FRAME_H
#define VXCOM_CORE_EDCT_OBJ_FRAME_H

#include "core/edct/dct_frame.h"
#include "core/edct/edct_internal.h"

namespace vx {

class MgrCall : public HandleFrame<EdctMgr, edct_InitDctMgrFunction> {
 public:
  MgrCall(const vx_wchar *function, vx_handle handle, int line = __builtin_LINE())
      : HandleFrame(kEdctTrace, kEdctspiFile, function, handle, kEdctNullPointer, line) {}

  // Resolve, the required pointers (0x801E0083), then the manager's lock:
  // alone, or shared with other calls that only read the manager's list.
  template <typename... Pointers>
  vx_status enter(HoldMode mode, const Pointers *...required) {
    return enter_with(
        mode, [] { return VX_OK; }, required...);
  }
  // The prologue of a call on one of the manager's dictionaries: resolve the
  // manager, then the dictionary (whose close then waits for this call), then
  // take the manager alone.
  vx_status enter_dct(vx_handle dictionary, EdctDct **dct) {
    return enter_with(HoldMode::kExclusive, [&]() -> vx_status {
      vx_status status = edct_ResolveProtected(&dct_use_, dictionary, dct);
      return failed(status) ? fail(status) : VX_OK;
    });
  }

 private:
  GateProtect dct_use_;
};

class ItCall : public HandleFrame<EdctIt, edct_InitDctItFunction> {
 public:
  ItCall(const vx_wchar *function, vx_handle handle, int line = __builtin_LINE())
      : HandleFrame(kEdctTrace, kEdctIteratorFile, function, handle, kEdctNullPointer, line) {}

  // Resolve, the required pointers (0x801E0083), then the iterator alone
  // (every iterator call moves or fills its position, so none holds it
  // shared: the sole hold).
  template <typename... Pointers>
  vx_status enter(const Pointers *...required) {
    return enter_with(
        HoldMode::kSole, [] { return VX_OK; }, required...);
  }
};

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_OBJ_FRAME_H
