// Text conversions shared by the vxtool subcommands: the library speaks
// UTF-16, the terminal, the command line and the tool's text files UTF-8.
#ifndef VXCOM_TOOLS_VXTOOL_TOOL_TEXT_H
#define VXCOM_TOOLS_VXTOOL_TOOL_TEXT_H

#include <vxcom/vxtypes.h>

#include <string>

namespace vxtool {

// UTF-16 text as UTF-8; a null text gives "". Text that is not valid UTF-16
// (an unpaired surrogate) keeps its units below 0x80 and shows every other
// unit as '?', so what can be read is still shown.
std::string to_utf8(const vx_wchar *text);

// to_utf8 without leading and trailing blanks (spaces, tabs, line ends): the
// library's module and submodule names carry spaces that mean nothing on a
// terminal.
std::string trimmed_utf8(const vx_wchar *text);

// UTF-8 text as UTF-16; "" when it is not valid UTF-8.
std::u16string to_wide(const char *text);

// A file name (any bytes) as the library's UTF-16 file name: bytes that are
// not UTF-8 travel as lone surrogates that the library turns back into the
// same bytes, so every name the shell can give opens its file.
std::u16string path_to_wide(const char *path);

// UTF-8 text as a JSON string, quotes included (control characters as
// \uXXXX, quote and backslash escaped).
std::string json_string(const std::string &text);

// UTF-8 text as one field of a tab-separated line: a tab, line feed,
// carriage return and backslash become \t, \n, \r and \\, so that every
// field stays on its line.
std::string tsv_field(const std::string &text);

// The forms of --output: text for people (the default), tsv and json (one
// object a line) for programs.
enum class OutputForm { kText, kTsv, kJson };
bool parse_output_form(const std::string &name, OutputForm *form);

}  // namespace vxtool

#endif  // VXCOM_TOOLS_VXTOOL_TOOL_TEXT_H
