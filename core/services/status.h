// Building status words from named parts. Every word the library produces is
// made here or from the constants each family defines with these helpers, so
// no bare hex literal stands in the code.
#ifndef VXCOM_CORE_SERVICES_STATUS_H
#define VXCOM_CORE_SERVICES_STATUS_H

#include <vxcom/vxtypes.h>

#include <cstdint>

#include "core/services/status_table.h"

namespace vx {

// Module numbers of this library's families.
inline constexpr uint32_t kModNone = 0;
inline constexpr uint32_t kModSrvspi = 1;
inline constexpr uint32_t kModOsspi = 6;
inline constexpr uint32_t kModDbg = 9;
inline constexpr uint32_t kModHeap = 11;
inline constexpr uint32_t kModCritsec = 20;
inline constexpr uint32_t kModBroker = 21;
inline constexpr uint32_t kModRsrc = 22;
inline constexpr uint32_t kModSafeh = 23;
inline constexpr uint32_t kModEdct = 30;
inline constexpr uint32_t kModHdrpars = 34;

// Indices of the general codes (the low byte of a word is 0x80 + index) and
// of the general success codes, from the rows of status_table.h.
#define VX_GENERAL_ENUMERATOR(code, name, text) kGen##name = code,
enum General : uint32_t { VX_GENERAL_ERRORS(VX_GENERAL_ENUMERATOR) };
enum GeneralSuccess : uint32_t { VX_GENERAL_SUCCESSES(VX_GENERAL_ENUMERATOR) };
#undef VX_GENERAL_ENUMERATOR

inline constexpr uint32_t kSeverityBit = 0x80000000u;
inline constexpr uint32_t kGeneralBit = 0x80u;

constexpr vx_status make_status(bool error, uint32_t module, uint32_t submodule, uint32_t code) {
  return (error ? kSeverityBit : 0u) | ((module & 0x7FFFu) << 16) | ((submodule & 0xFFu) << 8) |
         (code & 0xFFu);
}

// An error word with a code of the module's own table.
constexpr vx_status error_own(uint32_t module, uint32_t submodule, uint32_t code) {
  return make_status(true, module, submodule, code & 0x7Fu);
}

// An error word with a general code.
constexpr vx_status error_general(uint32_t module, uint32_t submodule, General index) {
  return make_status(true, module, submodule, kGeneralBit | (index & 0x7Fu));
}

// A success word with a code of the module's own table.
constexpr vx_status success_own(uint32_t module, uint32_t submodule, uint32_t code) {
  return make_status(false, module, submodule, code & 0x7Fu);
}

// A success word with a general success code.
constexpr vx_status success_general(uint32_t module, uint32_t submodule, GeneralSuccess index) {
  return make_status(false, module, submodule, kGeneralBit | (index & 0x7Fu));
}

constexpr bool failed(vx_status s) { return (s & kSeverityBit) != 0; }
constexpr bool is_general(vx_status s) { return (s & kGeneralBit) != 0; }
constexpr uint32_t general_index(vx_status s) { return s & 0x7Fu; }
constexpr uint32_t module_of(vx_status s) { return (s >> 16) & 0x7FFFu; }
constexpr uint32_t submodule_of(vx_status s) { return (s >> 8) & 0xFFu; }

}  // namespace vx

#endif  // VXCOM_CORE_SERVICES_STATUS_H
