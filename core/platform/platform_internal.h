// Pieces of the platform layer shared between its files and reached by its
// tests; nothing above the platform layer includes this.
#ifndef VXCOM_CORE_PLATFORM_PLATFORM_INTERNAL_H
#define VXCOM_CORE_PLATFORM_PLATFORM_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace vx::plat {

// True when every byte of [address, address + size) lies in mappings of this
// process whose protection includes permission ('r' or 'w'), as the kernel
// lists them in /proc/self/maps. size 0 asks about nothing and is true.
bool mappings_allow(const void *address, size_t size, char permission);

// Decodes one strict UTF-8 sequence from at most available bytes. Returns
// its length in bytes and stores the code point, or returns 0 when the bytes
// there are not a whole, shortest-form sequence of a scalar value.
int utf8_decode(const unsigned char *bytes, size_t available, uint32_t *code_point);

}  // namespace vx::plat

#endif  // VXCOM_CORE_PLATFORM_PLATFORM_INTERNAL_H
