// Word access for the archive image files: loads and stores through memcpy
// (an image in a caller's buffer promises no alignment to the compiler), the
// host's byte order, and the offset arithmetic the readers share.
#ifndef VXCOM_CORE_EDCT_IMAGE_BYTES_H
#define VXCOM_CORE_EDCT_IMAGE_BYTES_H

#include <vxcom/vxstatus.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/edct/image.h"

namespace vx {

inline constexpr bool kHostLittle = std::endian::native == std::endian::little;

// The key encoding of UTF-16 keys stored in the host's order.
inline constexpr uint32_t kKeyUtf16Host = kHostLittle ? kKeyUtf16Le : kKeyUtf16Be;

inline uint32_t byte_swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline uint16_t byte_swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

inline uint32_t load_u32(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint16_t load_u16(const unsigned char *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Word i of a table of 32-bit words.
inline uint32_t load_word(const unsigned char *table, uint32_t i) {
  return load_u32(table + static_cast<size_t>(i) * 4);
}

inline void store_u32(unsigned char *p, uint32_t v, bool swap) {
  if (swap) v = byte_swap32(v);
  std::memcpy(p, &v, sizeof v);
}
inline void store_u16(unsigned char *p, uint16_t v, bool swap) {
  if (swap) v = byte_swap16(v);
  std::memcpy(p, &v, sizeof v);
}

// Magnitude of a data offset table word (negative: the key has several
// entries); computed unsigned so that the most negative word cannot overflow.
inline uint32_t offset_magnitude(uint32_t word) {
  return (word & 0x80000000u) != 0 ? 0u - word : word;
}
inline bool offset_is_list(uint32_t word) { return (word & 0x80000000u) != 0; }

inline uint64_t align_up(uint64_t offset, uint32_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

// The top record's words.
enum TopWord : uint32_t {
  kTopVersion = 0,
  kTopBodySize = 1,
  kTopReserved = 2,
  kTopKeyCount = 3,
  kTopEntryCount = 4,
  kTopBlockCount = 5,
};

// The block header's words.
enum BlockWord : uint32_t {
  kBlockSize = 0,
  kBlockKeyEncoding = 1,
  kBlockContent = 2,
  kBlockRepresentation = 3,
  kBlockPos = 4,
  kBlockLanguageFlag = 5,
  kBlockModelFlag = 6,
  kBlockEngineFlag = 7,
  kBlockKeyCount = 8,
  kBlockEntryCount = 9,
  kBlockKeyAreaSize = 10,
  kBlockDataAreaSize = 11,
};

inline bool image_version_known(uint32_t version) {
  return version >= kImageOldestVersion && version <= kImageVersion;
}

// Versions 3 and 4 stored a single entry's data right at its offset; version
// 5 pads it to an even offset. Both readers follow this, so they agree.
inline uint32_t image_data_alignment(uint32_t version) {
  return version == kImageVersion ? 2u : 1u;
}

// What the memory block says when a layout passes 32 bits or a buffer's
// size; the writer gives the same word for a key area it cannot describe and
// for a data area past 2^31 bytes.
inline constexpr vx_status kImageTooLarge = VX_SRVSPI_ARRAY_BUFFER_TOO_SMALL;

// The largest entry a key with several entries can hold: its size is a
// 16-bit word.
inline constexpr uint32_t kImageListEntryMax = 0xFFFFu;

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_IMAGE_BYTES_H
