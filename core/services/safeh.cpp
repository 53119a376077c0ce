// Safe handles: the null handle and the check every handle-taking operation
// runs first (with one probe of the live-record registry, lifetime.h).
#include <vxcom/vxservices.h>

#include "core/services/lifetime/lifetime.h"

using namespace vx;

extern "C" VX_API const vx_handle g_vxNullHandle = {nullptr, 0};

extern "C" VX_API vx_status safeh_HandleCheck(vx_handle handle, uint32_t expected_tag,
                                              uint32_t size) {
  RecordState state = RecordState::kUnknown;
  return handle_check(handle, expected_tag, size, &state);
}

extern "C" VX_API int safeh_HandlesEqual(vx_handle a, vx_handle b) {
  return a.object == b.object && a.tag == b.tag ? 1 : 0;
}
