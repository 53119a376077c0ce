// Status words of the header-file family (module 34, submodule 1) and its
// trace labels.
#ifndef VXCOM_CORE_HDRPARS_HDRPARS_CODES_H
#define VXCOM_CORE_HDRPARS_HDRPARS_CODES_H

#include "core/services/status.h"
#include "core/services/status_table.h"

namespace vx {

inline constexpr uint32_t kSubParser = 1;

inline constexpr vx_status kHdrWrongFormat =
    error_own(kModHdrpars, kSubParser, own::hdrpars::kWrongFormat);
// The private outcome "no element here": a success word that never leaves the
// library.
inline constexpr vx_status kHdrNoElement = success_own(kModHdrpars, kSubParser, 4);
inline constexpr vx_status kHdrTagMissing =
    error_own(kModHdrpars, kSubParser, own::hdrpars::kTagMissing);
inline constexpr vx_status kHdrBlockNotFound =
    error_own(kModHdrpars, kSubParser, own::hdrpars::kDataBlockNotFound);
inline constexpr vx_status kHdrNoBinaryData =
    error_own(kModHdrpars, kSubParser, own::hdrpars::kNoBinaryData);
inline constexpr vx_status kHdrNotReleased =
    error_own(kModHdrpars, kSubParser, own::hdrpars::kNotReleased);

inline constexpr vx_status kHdrUnexpected = error_general(kModHdrpars, kSubParser, kGenUnexpected);
inline constexpr vx_status kHdrInvalidArgument =
    error_general(kModHdrpars, kSubParser, kGenInvalidArgument);
inline constexpr vx_status kHdrNoMemory = error_general(kModHdrpars, kSubParser, kGenNoMemory);
inline constexpr vx_status kHdrFileOpen = error_general(kModHdrpars, kSubParser, kGenFileOpen);
inline constexpr vx_status kHdrFileRead = error_general(kModHdrpars, kSubParser, kGenFileRead);
inline constexpr vx_status kHdrFileWrite = error_general(kModHdrpars, kSubParser, kGenFileWrite);

}  // namespace vx

#endif  // VXCOM_CORE_HDRPARS_HDRPARS_CODES_H
