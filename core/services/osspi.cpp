// Pointer checks over the platform's probes: they answer without faulting.
#include <vxcom/vxservices.h>

#include "core/platform/platform.h"
#include "core/services/codes.h"

using namespace vx;

// Null is refused before the size is looked at, so null with size 0 still fails. Otherwise the
// probe's yes or no becomes VX_OK or a code of its own for reading, writing or strings.
extern "C" VX_API vx_status osspi_IsGoodReadPtr(const void *address, uint32_t size) {
  if (address == nullptr) return kOsspiNullPointer;
  if (size == 0) return VX_OK;  // an empty range is always readable
  return plat::probe_readable(address, size) ? VX_OK : kOsspiBadReadPtr;
}

extern "C" VX_API vx_status osspi_IsGoodWritePtr(void *address, uint32_t size) {
  if (address == nullptr) return kOsspiNullPointer;
  if (size == 0) return VX_OK;
  return plat::probe_writable(address, size) ? VX_OK : kOsspiBadWritePtr;
}

// There is no shortcut for a zero maximum here: max_length goes to the probe as given.
extern "C" VX_API vx_status osspi_IsGoodStringPtr(const vx_wchar *string, uint32_t max_length) {
  if (string == nullptr) return kOsspiNullPointer;
  return plat::probe_wide_string(string, max_length) ? VX_OK : kOsspiBadStringPtr;
}

extern "C" VX_API vx_status osspi_SpiGetVersion(uint32_t *version) {
  if (version == nullptr) return kOsspiNullPointer;
  *version = kVersionOsspi;
  return VX_OK;
}
