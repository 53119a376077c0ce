// Status words and version words of the foundation families: pointer checks
// (osspi), heap, critical sections (critsec), safe handles (safeh), resource
// objects (rsrc) and the service SPI (srvspi: secure objects in submodule 1,
// arrays and memory blocks in submodule 2). The status words are the public
// names of vxstatus.h under the short names the services use.
#ifndef VXCOM_CORE_SERVICES_CODES_H
#define VXCOM_CORE_SERVICES_CODES_H

#include <vxcom/vxstatus.h>

#include <cstdint>

#include "core/services/status.h"

namespace vx {

// ---- version words: major in the top byte, minor below it, build low ------

constexpr uint32_t version_word(uint32_t major, uint32_t minor, uint32_t build) {
  return ((major & 0xFFu) << 24) | ((minor & 0xFFu) << 16) | (build & 0xFFFFu);
}

inline constexpr uint32_t kVersionCritsec = version_word(1, 0, 3);
inline constexpr uint32_t kVersionHeap = version_word(1, 0, 2);
inline constexpr uint32_t kVersionOsspi = version_word(1, 1, 2);
inline constexpr uint32_t kVersionSrvspi = version_word(1, 1, 0);

// ---- pointer checks ----------------------------------------------------------

inline constexpr vx_status kOsspiNullPointer = VX_OSSPI_NULL_POINTER;
inline constexpr vx_status kOsspiBadReadPtr = VX_OSSPI_INVALID_READ_PTR;
inline constexpr vx_status kOsspiBadWritePtr = VX_OSSPI_INVALID_WRITE_PTR;
inline constexpr vx_status kOsspiBadStringPtr = VX_OSSPI_INVALID_STRING_PTR;

// ---- heap ----------------------------------------------------------------------

inline constexpr vx_status kHeapNullPointer = VX_HEAP_NULL_POINTER;

// ---- critical sections -------------------------------------------------------

inline constexpr vx_status kCritsecNullPointer = VX_CRITSEC_NULL_POINTER;
inline constexpr vx_status kCritsecNoMemory = VX_CRITSEC_NO_MEMORY;

// ---- safe handles ----------------------------------------------------------------

inline constexpr vx_status kSafehInvalidHandle = VX_SAFEH_INVALID_HANDLE;

// ---- resource objects --------------------------------------------------------

inline constexpr vx_status kRsrcInvalidHandle = VX_RSRC_INVALID_HANDLE;
inline constexpr vx_status kRsrcNoMemory = VX_RSRC_NO_MEMORY;

// ---- secure objects (service SPI, submodule 1) -----------------------------------

inline constexpr vx_status kSecInvalidArgument = VX_SRVSPI_SECURE_INVALID_ARGUMENT;
inline constexpr vx_status kSecNullPointer = VX_SRVSPI_SECURE_NULL_POINTER;
inline constexpr vx_status kSecNoMemory = VX_SRVSPI_SECURE_NO_MEMORY;
inline constexpr vx_status kSecInvalidHandle = VX_SRVSPI_SECURE_INVALID_HANDLE;
inline constexpr vx_status kSecReadOnly = VX_SRVSPI_SECURE_READ_ONLY;
inline constexpr vx_status kSecBusy = VX_SRVSPI_SECURE_BUSY;
inline constexpr vx_status kSecWrongState = VX_SRVSPI_SECURE_WRONG_STATE;

// Magic words in the first word of a secure-object record.
inline constexpr uint32_t kSecMagicPlain = 0x0E0E0000u;
inline constexpr uint32_t kSecMagicExtended = 0x0F0F0000u;

// ---- arrays and memory blocks (service SPI, submodule 2) ---------------------------

inline constexpr vx_status kArrayNotFound = VX_SRVSPI_ARRAY_NOT_FOUND;
// The end of a walk or a search without a match: a success word.
inline constexpr vx_status kArrayEndOfWalk = VX_SRVSPI_ARRAY_END_OF_WALK;
inline constexpr vx_status kArrayBadArgument = VX_SRVSPI_ARRAY_WRONG_ARGUMENT;
inline constexpr vx_status kArrayOutOfRange = VX_SRVSPI_ARRAY_OUT_OF_RANGE;
inline constexpr vx_status kArrayBufferTooSmall = VX_SRVSPI_ARRAY_BUFFER_TOO_SMALL;
inline constexpr vx_status kArrayNoMemory = VX_SRVSPI_ARRAY_NO_MEMORY;
// What At, Pop and Top return when there is no such element: the bare number
// 6, with neither the error bit nor a module, so callers compare with 0.
inline constexpr vx_status kArrayNoElement = VX_SRVSPI_ARRAY_NO_ELEMENT;

}  // namespace vx

#endif  // VXCOM_CORE_SERVICES_CODES_H
