// Step 3 of lifetime.h: a handle resolved with one registry probe, and the
// count of owner closes behind the owner check.
#include <vxcom/vxservices.h>

#include <atomic>

#include "core/services/codes.h"
#include "core/services/lifetime/lifetime.h"

namespace vx {
namespace {

// Moved after the owner's removal from the registry (release), read before
// the registry is asked about an owner (acquire): a check that sees the new
// count finds the owner gone.
std::atomic<uint64_t> g_owner_closes{0};

}  // namespace

vx_status probe_access(void *object, uint32_t size) {
  vx_status status = osspi_IsGoodReadPtr(object, size);
  if (failed(status)) return status;
  return osspi_IsGoodWritePtr(object, size);
}

void owner_closed() { g_owner_closes.fetch_add(1, std::memory_order_release); }

uint64_t owner_closes() { return g_owner_closes.load(std::memory_order_acquire); }

vx_status handle_check(vx_handle handle, uint32_t tag, uint32_t size, RecordState *state) {
  *state = RecordState::kUnknown;
  if (handle.tag != tag) return kSafehInvalidHandle;
  if (handle.object == nullptr) return kSafehInvalidHandle;
  // A record the library registered under this very tag is known to be its
  // own live allocation, and a retired one its own memory still: no probe
  // needed. Anything else pays for the probes.
  *state = live_record_state(handle.object, tag, size);
  if (*state != RecordState::kUnknown) return VX_OK;
  return probe_access(handle.object, size);
}

}  // namespace vx
