// The status words of vxtool's messages (see status_text.h). The public names
// come from the rows of the library's status table, the same rows
// include/vxcom/vxstatus.h is written from.
#include "tools/vxtool/status_text.h"

#include <vxcom/vxservices.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/services/status.h"
#include "core/services/status_table.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {
namespace {

// The lookup key is the first column, so it has to equal the module number that the family's words
// carry: 0x80150106 carries 0x15, which is 21, and takes the brk row.
const Family kFamilies[] = {
    {1, "srvspi_ErrorGetString", srvspi_ErrorGetString, srvspi_ErrorGetSubModuleName},
    {6, "osspi_ErrorGetString", osspi_ErrorGetString, osspi_ErrorGetSubModuleName},
    {11, "heap_ErrorGetString", heap_ErrorGetString, heap_ErrorGetSubModuleName},
    {20, "critsec_ErrorGetString", critsec_ErrorGetString, critsec_ErrorGetSubModuleName},
    {21, "brk_ErrorGetString", brk_ErrorGetString, brk_ErrorGetSubModuleName},
    {22, "rsrc_ErrorGetString", rsrc_ErrorGetString, rsrc_ErrorGetSubModuleName},
    {23, "safeh_ErrorGetString", safeh_ErrorGetString, safeh_ErrorGetSubModuleName},
    {30, "edct_ErrorGetString", edct_ErrorGetString, edct_ErrorGetSubModuleName},
    {34, "hdrpars_ErrorGetString", hdrpars_ErrorGetString, hdrpars_ErrorGetSubModuleName},
};

struct PublicName {
  const char *name;  // without the VX_ prefix
  vx_status word;
};

// A row with family EDCT and name NOT_FOUND yields the text "EDCT_NOT_FOUND", paired with the word
// its maker computes. Row order is kept, and that decides which name wins for a shared word.
#define VX_PUBLIC_NAME_ROW(family, name, maker, module, submodule, code) \
  {#family "_" #name, vx::maker(vx::module, submodule, vx::code)},
using namespace vx::own;
constexpr PublicName kPublicNames[] = {VX_STATUS_WORDS(VX_PUBLIC_NAME_ROW)};
#undef VX_PUBLIC_NAME_ROW

// Folds only `a`, so `b` must already be upper case. The final comparison holds only when both
// strings end together, so a mere prefix does not match.
bool same_name(const char *a, const char *b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) != *b) return false;
  }
  return *a == *b;
}

}  // namespace

const Family *family_of(uint32_t module) {
  for (const Family &f : kFamilies) {
    if (f.module == module) return &f;
  }
  return nullptr;
}

const vx_wchar *status_message(vx_status status) {
  const Family *family = family_of(VX_STATUS_MODULE(status));
  return family != nullptr ? family->text(status) : vx_ErrorGetString(status);
}

// Trimming comes first so that a final period is really the last character; the loop then also
// drops blanks before it, turning "FAILED . " into "FAILED". With no text left, the hex word
// stands alone without a trailing space.
std::string status_line(vx_status status) {
  std::string text = trimmed_utf8(status_message(status));
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  char word[16];
  std::snprintf(word, sizeof word, "0x%08X", static_cast<unsigned>(status));
  return text.empty() ? std::string(word) : std::string(word) + " " + text;
}

const char *status_public_name(vx_status status) {
  for (const PublicName &p : kPublicNames) {
    if (p.word == status) return p.name;
  }
  return nullptr;
}

bool status_by_public_name(const char *name, vx_status *status) {
  // Demanding more than three characters leaves a bare "VX_" whole instead of reducing it to an
  // empty name. "vx_edct_not_found" goes on as "edct_not_found". On false, `*status` is left
  // untouched.
  if (std::strlen(name) > 3 && same_name(std::string(name, 3).c_str(), "VX_")) name += 3;
  for (const PublicName &p : kPublicNames) {
    if (same_name(name, p.name)) {
      *status = p.word;
      return true;
    }
  }
  return false;
}

}  // namespace vxtool
