// Symbolic names of status codes, for tools that explain a status word
// (vxtool status). Not exported from the shared library.
#ifndef VXCOM_CORE_SERVICES_STATUS_NAMES_H
#define VXCOM_CORE_SERVICES_STATUS_NAMES_H

#include <vxcom/vxtypes.h>

namespace vx {

// The name of a status word's code as the status tables spell it ("NoMemory",
// "DataRead"), or null when the code has no row:
//  - a general word (bit 7 set): its index in the general error list for an
//    error word, in the general success list for a success word;
//  - any other word: its code in the own-code table of the word's module
//    (broker, exception dictionary, header parser, Service SPI, OS SPI,
//    Resource SPI), whatever the severity, since some families return their
//    own codes in success words too.
const char *status_code_name(vx_status status);

}  // namespace vx

#endif  // VXCOM_CORE_SERVICES_STATUS_NAMES_H
