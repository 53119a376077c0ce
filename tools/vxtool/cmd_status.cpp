// vxtool status WORD...: explains status words with the library's own text
// functions -- severity, module, submodule, code (with its symbolic name) and
// the message of the family that produced the word.
#include <vxcom/vxservices.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/platform/platform.h"
#include "core/services/status_names.h"
#include "tools/vxtool/commands.h"
#include "tools/vxtool/status_text.h"
#include "tools/vxtool/tool_output.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {
namespace {

const char kUsage[] =
    "usage: vxtool status WORD...\n"
    "\n"
    "Explains each status word: severity, module, submodule, code, its public name\n"
    "and message. WORD is hexadecimal, with or without 0x, 1 to 8 digits (e.g.\n"
    "0x801E0086); a public name (VX_EDCT_NOT_FOUND, in any case, VX_ optional);\n"
    "or a negative decimal, as trace lines print a failure (-2145517562).\n"
    "The message comes from the text function of the family whose module number\n"
    "the word carries (vx_ErrorGetString for modules without one). Texts are shown\n"
    "in quotes because their leading and trailing spaces are part of them.\n"
    "Exit status: 0, or 2 when a word cannot be read (the others are still\n"
    "explained).\n";

// 1 to 8 hex digits, optionally after 0x or 0X; nothing else (no sign, no
// spaces), so a word is never silently cut or wrapped.
bool parse_word(const char *text, vx_status *out) {
  const char *p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  const size_t digits = std::strlen(p);
  if (digits == 0 || digits > 8) return false;
  uint32_t value = 0;
  for (; *p != '\0'; ++p) {
    const int d = vx::plat::hex_digit(static_cast<unsigned char>(*p));
    if (d < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  *out = value;
  return true;
}

// A trace line prints a word as a signed 32-bit decimal: failures are
// negative. Only those are read as decimal, since digits alone are hex.
bool parse_decimal(const char *text, vx_status *out) {
  if (text[0] != '-' || text[1] == 0) return false;
  int64_t value = 0;
  for (const char *p = text + 1; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > int64_t{1} << 31) return false;
  }
  *out = static_cast<vx_status>(static_cast<uint32_t>(-value));
  return true;
}

bool parse_any(const char *text, vx_status *out) {
  return parse_word(text, out) || parse_decimal(text, out) || status_by_public_name(text, out);
}

void explain(vx_status status) {
  const uint32_t module = VX_STATUS_MODULE(status);
  const uint32_t submodule = VX_STATUS_SUBMODULE(status);
  const uint32_t code = VX_STATUS_CODE(status);
  const Family *family = family_of(module);

  out_printf("0x%08X\n", static_cast<unsigned>(status));
  out_printf("  severity   %s\n", VX_FAILED(status) ? "error" : "success");
  out_printf("  module     %u %s\n", static_cast<unsigned>(module),
             trimmed_utf8(vx_ErrorGetModuleName(status)).c_str());
  if (family != nullptr) {
    out_printf("  submodule  %u %s\n", static_cast<unsigned>(submodule),
               trimmed_utf8(family->submodule(status)).c_str());
  } else {
    out_printf("  submodule  %u\n", static_cast<unsigned>(submodule));
  }
  const char *name = vx::status_code_name(status);
  out_printf("  code       %s %u%s%s\n", VX_STATUS_IS_GENERAL(status) ? "general" : "own",
             static_cast<unsigned>(code & 0x7Fu), name != nullptr ? " " : "",
             name != nullptr ? name : "");
  if (const char *public_name = status_public_name(status); public_name != nullptr) {
    out_printf("  name       VX_%s\n", public_name);
  }
  out_printf("  message    \"%s\"  (%s)\n", to_utf8(status_message(status)).c_str(),
             family != nullptr ? family->text_name : "vx_ErrorGetString");
}

}  // namespace

int cmd_status(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    out_puts(kUsage);
    return kExitOk;
  }
  if (argc < 2) return usage_error("status", "no status word given");
  // An option is a usage mistake, not a word to explain ("-1" is still
  // refused as a word, below).
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0) {
      return usage_error("status", std::string("unknown option '") + argv[i] + "'");
    }
  }
  // A bad word does not stop the others: words are often pasted from a log
  // in bulk, and the good ones are still worth explaining. The exit status
  // still says that something could not be read.
  int result = kExitOk;
  bool first = true;
  for (int i = 1; i < argc; ++i) {
    vx_status status = 0;
    if (!parse_any(argv[i], &status)) {
      out_flush();
      std::fprintf(stderr,
                   "vxtool status: '%s' is not a status word (1 to 8 hex digits, optionally "
                   "after 0x; a public name; a negative decimal)\n",
                   argv[i]);
      result = kExitUsage;
      continue;
    }
    if (!first) out_printf("\n");
    first = false;
    explain(status);
  }
  return result;
}

}  // namespace vxtool
