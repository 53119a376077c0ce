// Heap copies of wide text.
#include <cstring>

#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {

// Null comes back for a null source or a failed allocation; the caller releases the copy with
// heap_Free.
vx_wchar *wstr_dup(vx_heap heap, const vx_wchar *source) {
  if (source == nullptr) return nullptr;
  // Counts the terminator: u"abc" takes (3 + 1) * 2 = 8 bytes.
  size_t bytes = (plat::wstr_len(source) + 1) * sizeof(vx_wchar);
  auto *copy = static_cast<vx_wchar *>(heap_Alloc(heap, bytes));
  if (copy != nullptr) std::memcpy(copy, source, bytes);
  return copy;
}

}  // namespace vx
