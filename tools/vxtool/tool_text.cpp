// Text conversions of vxtool, through the default code page of the platform
// layer (UTF-8, strict in both directions), and file names through the
// platform's lossless file-name conversion.
#include "tools/vxtool/tool_text.h"

#include <cstdio>

#include "core/platform/file.h"
#include "core/platform/platform.h"

namespace vxtool {

std::string to_utf8(const vx_wchar *text) {
  if (text == nullptr) return {};
  // Length -1 means the text is null-terminated, and the null buffer asks only for the size,
  // terminator included. Empty text therefore measures 1 and ends as "" after the resize.
  const int size = vx::plat::wide_to_acp(text, -1, nullptr, 0);
  if (size <= 0) {
    std::string out;
    // Works unit by unit, so a lone 0xD800 followed by 'A' gives "?A", and a valid surrogate pair
    // elsewhere in the same text becomes two question marks.
    for (; *text != 0; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
  }
  std::string out(static_cast<size_t>(size), '\0');
  vx::plat::wide_to_acp(text, -1, out.data(), size);
  out.resize(static_cast<size_t>(size) - 1);  // the terminator
  return out;
}

std::string trimmed_utf8(const vx_wchar *text) {
  const std::string s = to_utf8(text);
  const size_t first = s.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks must leave here, since the substr below needs a real first
  // position. For " ab " it takes 2 characters from index 1.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

namespace {

using ToWide = int (*)(const char *, int, vx_wchar *, int);

// Measures, then fills, with whichever converter the caller passes. Null, empty and unconvertible
// input all come back as "", so a caller cannot tell them apart by the result.
std::u16string widen(const char *text, ToWide convert) {
  if (text == nullptr) return {};
  const int units = convert(text, -1, nullptr, 0);
  if (units <= 0) return {};
  std::u16string out(static_cast<size_t>(units), u'\0');
  convert(text, -1, out.data(), units);
  out.resize(static_cast<size_t>(units) - 1);  // the terminator
  return out;
}

}  // namespace

std::u16string to_wide(const char *text) { return widen(text, vx::plat::acp_to_wide); }

std::u16string path_to_wide(const char *path) { return widen(path, vx::plat::path_to_wide); }

std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
    // control characters; as unsigned they are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Escaping the backslash too keeps a real tab (\t) distinct from a typed backslash and t (\\t), so
// a reader can undo it.
std::string tsv_field(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Matches exact lower-case names only; an unknown name leaves `*form` as the caller set it.
bool parse_output_form(const std::string &name, OutputForm *form) {
  if (name == "text") {
    *form = OutputForm::kText;
  } else if (name == "tsv") {
    *form = OutputForm::kTsv;
  } else if (name == "json") {
    *form = OutputForm::kJson;
  } else {
    return false;
  }
  return true;
}

}  // namespace vxtool
