// Memory the library keeps after its user has let it go (a closed record in
// the quarantine, a spare entry array): in address-sanitizer builds it is
// marked as freed while it is kept, so a read of it is caught as a read of
// freed memory would be; in other builds the marks are nothing.
#ifndef VXCOM_CORE_PLATFORM_KEPT_MEMORY_H
#define VXCOM_CORE_PLATFORM_KEPT_MEMORY_H

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VX_MARK_KEPT_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_MARK_KEPT_MEMORY 1
#endif
#endif
#ifdef VX_MARK_KEPT_MEMORY
#include <sanitizer/asan_interface.h>
#endif

namespace vx::plat {

inline void mark_kept(const void *block, size_t size) {
#ifdef VX_MARK_KEPT_MEMORY
  ASAN_POISON_MEMORY_REGION(block, size);
#else
  static_cast<void>(block);
  static_cast<void>(size);
#endif
}

inline void mark_taken_back(const void *block, size_t size) {
#ifdef VX_MARK_KEPT_MEMORY
  ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
  static_cast<void>(block);
  static_cast<void>(size);
#endif
}

}  // namespace vx::plat

#endif  // VXCOM_CORE_PLATFORM_KEPT_MEMORY_H
