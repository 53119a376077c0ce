// Status words as vxtool shows them: the families with a text function, by the
// module number their words carry (one table for `vxtool status` and for the
// error lines of every other subcommand), the public names of
// include/vxcom/vxstatus.h, and the one-line form of a word in a message.
#ifndef VXCOM_TOOLS_VXTOOL_STATUS_TEXT_H
#define VXCOM_TOOLS_VXTOOL_STATUS_TEXT_H

#include <vxcom/vxtypes.h>

#include <string>

namespace vxtool {

using TextFn = const vx_wchar *(*)(vx_status);

struct Family {
  uint32_t module;
  const char *text_name;
  TextFn text;
  TextFn submodule;
};

// The family whose words carry this module number, or null: the debug family
// (module 9), module 0 and modules outside this library have no text
// function of their own, and vx_ErrorGetString explains their words.
const Family *family_of(uint32_t module);

// The text of a word from its family's text function (vx_ErrorGetString
// when it has none), as the function gives it.
const vx_wchar *status_message(vx_status status);

// "0x80150106 COULD NOT LOAD THE REQUESTED MODULE": the word in hex and its
// family's text without the blanks around it and without a final period, so
// that it reads inside a message line.
std::string status_line(vx_status status);

// The public name of a word (VX_EDCT_NOT_FOUND), or null when it has none.
// Where two names share a word, the first row's.
const char *status_public_name(vx_status status);

// The word of a public name, with or without its VX_ prefix, in any case of
// letters; false when no row has that name.
bool status_by_public_name(const char *name, vx_status *status);

}  // namespace vxtool

#endif  // VXCOM_TOOLS_VXTOOL_STATUS_TEXT_H
