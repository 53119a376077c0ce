// Status words and version words of the foundation families: pointer checks
// (osspi), heap, critical sections (critsec), safe handles (safeh), resource
// objects (rsrc) and the service SPI (srvspi: secure objects in submodule 1,
// arrays and memory blocks in submodule 2).
#ifndef VXCOM_CORE_SERVICES_CODES_H
#define VXCOM_CORE_SERVICES_CODES_H

#include <cstdint>

#include "core/services/status.h"
#include "core/services/status_table.h"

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

inline constexpr uint32_t kSubOsspi = 1;
inline constexpr vx_status kOsspiNullPointer = error_general(kModOsspi, kSubOsspi, kGenNullPointer);
inline constexpr vx_status kOsspiBadReadPtr =
    error_own(kModOsspi, kSubOsspi, own::osspi::kInvalidReadPtr);
inline constexpr vx_status kOsspiBadWritePtr =
    error_own(kModOsspi, kSubOsspi, own::osspi::kInvalidWritePtr);
inline constexpr vx_status kOsspiBadStringPtr =
    error_own(kModOsspi, kSubOsspi, own::osspi::kInvalidStringPtr);

// ---- heap ----------------------------------------------------------------------

inline constexpr uint32_t kSubHeap = 1;
inline constexpr vx_status kHeapNullPointer = error_general(kModHeap, kSubHeap, kGenNullPointer);

// ---- critical sections -------------------------------------------------------

inline constexpr uint32_t kSubCritsec = 1;
inline constexpr vx_status kCritsecNullPointer =
    error_general(kModCritsec, kSubCritsec, kGenNullPointer);
inline constexpr vx_status kCritsecNoMemory = error_general(kModCritsec, kSubCritsec, kGenNoMemory);

// ---- safe handles ----------------------------------------------------------------

inline constexpr uint32_t kSubSafeh = 1;
inline constexpr vx_status kSafehInvalidHandle =
    error_general(kModSafeh, kSubSafeh, kGenInvalidHandle);

// ---- resource objects --------------------------------------------------------

inline constexpr uint32_t kSubRsrc = 1;
inline constexpr vx_status kRsrcInvalidHandle =
    error_own(kModRsrc, kSubRsrc, own::rsrc::kInvalidHandle);
inline constexpr vx_status kRsrcNoMemory = error_general(kModRsrc, kSubRsrc, kGenNoMemory);

// ---- secure objects (service SPI, submodule 1) -----------------------------------

inline constexpr uint32_t kSubSecure = 1;
inline constexpr vx_status kSecInvalidArgument =
    error_general(kModSrvspi, kSubSecure, kGenInvalidArgument);
inline constexpr vx_status kSecNullPointer = error_general(kModSrvspi, kSubSecure, kGenNullPointer);
inline constexpr vx_status kSecNoMemory = error_general(kModSrvspi, kSubSecure, kGenNoMemory);
inline constexpr vx_status kSecInvalidHandle =
    error_general(kModSrvspi, kSubSecure, kGenInvalidHandle);
inline constexpr vx_status kSecReadOnly = error_general(kModSrvspi, kSubSecure, kGenReadOnly);
inline constexpr vx_status kSecWrongState =
    error_own(kModSrvspi, kSubSecure, own::srvspi::kWrongState);

// Magic words in the first word of a secure-object record.
inline constexpr uint32_t kSecMagicPlain = 0x0E0E0000u;
inline constexpr uint32_t kSecMagicExtended = 0x0F0F0000u;

// ---- arrays and memory blocks (service SPI, submodule 2) ---------------------------

inline constexpr uint32_t kSubArray = 2;
inline constexpr vx_status kArrayNotFound =
    error_own(kModSrvspi, kSubArray, own::srvspi::kNotFound);
// The end of a walk or a search without a match: a success word.
inline constexpr vx_status kArrayEndOfWalk =
    success_own(kModSrvspi, kSubArray, own::srvspi::kNotFound);
inline constexpr vx_status kArrayBadArgument =
    error_own(kModSrvspi, kSubArray, own::srvspi::kWrongArgument);
inline constexpr vx_status kArrayOutOfRange =
    error_own(kModSrvspi, kSubArray, own::srvspi::kOutOfRange);
inline constexpr vx_status kArrayBufferTooSmall =
    error_general(kModSrvspi, kSubArray, kGenBufferTooSmall);
inline constexpr vx_status kArrayNoMemory = error_general(kModSrvspi, kSubArray, kGenNoMemory);
// What At, Pop and Top return when there is no such element: the bare number
// 6, with neither the error bit nor a module, so callers compare with 0.
inline constexpr vx_status kArrayNoElement = 6;

}  // namespace vx

#endif  // VXCOM_CORE_SERVICES_CODES_H
