// The frames of exported calls on a manager or an iterator handle: the
// dictionary subsystem's call frame (dct_frame.h) over the record kind's own
// resolve function and lock.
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

class MgrCall : public HandleCall<EdctMgr, edct_InitDctMgrFunction> {
 public:
  MgrCall(const vx_wchar *function, vx_handle handle, int line = __builtin_LINE())
      : HandleCall(kEdctTrace, kEdctspiFile, function, handle, kEdctNullPointer, line) {}

  // Resolve, the required pointers (0x801E0083), then the manager's lock.
  template <typename... Pointers>
  vx_status enter(const Pointers *...required) {
    return enter_with([] { return VX_OK; }, required...);
  }
  // The prologue of a call on one of the manager's dictionaries: resolve the
  // manager, then the dictionary, then take the manager's lock.
  vx_status enter_dct(vx_handle dictionary, EdctDct **dct) {
    return enter_with([&]() -> vx_status {
      vx_status status = edct_InitDctFunction(dictionary, dct);
      return failed(status) ? fail(status) : VX_OK;
    });
  }
};

class ItCall : public HandleCall<EdctIt, edct_InitDctItFunction> {
 public:
  ItCall(const vx_wchar *function, vx_handle handle, int line = __builtin_LINE())
      : HandleCall(kEdctTrace, kEdctIteratorFile, function, handle, kEdctNullPointer, line) {}

  // Resolve, the required pointers (0x801E0083), then the iterator's lock.
  template <typename... Pointers>
  vx_status enter(const Pointers *...required) {
    return enter_with([] { return VX_OK; }, required...);
  }
};

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_OBJ_FRAME_H
