// Safe handles: the null handle and the check every handle-taking operation
// runs first.
#include <vxcom/vxservices.h>

#include "core/services/codes.h"
#include "core/services/services_internal.h"

using namespace vx;

extern "C" VX_API const vx_handle g_vxNullHandle = {nullptr, 0};

extern "C" VX_API vx_status safeh_HandleCheck(vx_handle handle, uint32_t expected_tag,
                                              uint32_t size) {
  if (handle.tag != expected_tag) return kSafehInvalidHandle;
  if (handle.object == nullptr) return kSafehInvalidHandle;
  // A record the library registered under this very tag is known to be its
  // own live allocation: no probe needed. Anything else pays for the probes.
  if (live_record_is(handle.object, expected_tag)) return VX_OK;
  vx_status status = osspi_IsGoodReadPtr(handle.object, size);
  if (failed(status)) return status;
  return osspi_IsGoodWritePtr(handle.object, size);
}

extern "C" VX_API int safeh_HandlesEqual(vx_handle a, vx_handle b) {
  return a.object == b.object && a.tag == b.tag ? 1 : 0;
}
