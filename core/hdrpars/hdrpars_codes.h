// Status words of the header-file family (module 34, submodule 1): the public
// names of vxstatus.h under the family's short names, and its private word.
#ifndef VXCOM_CORE_HDRPARS_HDRPARS_CODES_H
#define VXCOM_CORE_HDRPARS_HDRPARS_CODES_H

#include <vxcom/vxstatus.h>

#include "core/services/status.h"
#include "core/services/status_table.h"

namespace vx {

inline constexpr uint32_t kSubParser = 1;

inline constexpr vx_status kHdrWrongFormat = VX_HDRPARS_WRONG_FORMAT;
// The private outcome "no element here": a success word that never leaves the
// library.
inline constexpr vx_status kHdrNoElement =
    success_own(kModHdrpars, kSubParser, own::hdrpars::kNoElement);
inline constexpr vx_status kHdrTagMissing = VX_HDRPARS_TAG_MISSING;
inline constexpr vx_status kHdrBlockNotFound = VX_HDRPARS_DATABLOCK_NOT_FOUND;
inline constexpr vx_status kHdrNoBinaryData = VX_HDRPARS_NO_BINARY_DATA;
inline constexpr vx_status kHdrNotReleased = VX_HDRPARS_NOT_RELEASED;

inline constexpr vx_status kHdrUnexpected = VX_HDRPARS_UNEXPECTED;
inline constexpr vx_status kHdrInvalidArgument = VX_HDRPARS_INVALID_ARGUMENT;
inline constexpr vx_status kHdrOutOfRange = VX_HDRPARS_OUT_OF_RANGE;
inline constexpr vx_status kHdrNoMemory = VX_HDRPARS_NO_MEMORY;
inline constexpr vx_status kHdrFileOpen = VX_HDRPARS_FILE_OPEN;
inline constexpr vx_status kHdrFileRead = VX_HDRPARS_FILE_READ;
inline constexpr vx_status kHdrFileWrite = VX_HDRPARS_FILE_WRITE;

}  // namespace vx

#endif  // VXCOM_CORE_HDRPARS_HDRPARS_CODES_H
