// The status-text functions: message texts, module names and submodule names
// of status words. Every text is a constant of the tables in status_table.h
// or of the rules below; nothing is allocated and nothing needs setting up.
#include <vxcom/vxservices.h>

#include <cstddef>
#include <iterator>

#include "core/services/status.h"
#include "core/services/status_names.h"
#include "core/services/status_table.h"

namespace vx {
namespace {

struct CodeRow {
  uint32_t code;
  const char *name;
  const vx_wchar *text;
};

struct ModuleRow {
  uint32_t module;
  const vx_wchar *text;
};

#define VX_CODE_ROW(code, name, text) {code, #name, text},
#define VX_MODULE_ROW(module, text) {module, text},

constexpr CodeRow kGeneralErrors[] = {VX_GENERAL_ERRORS(VX_CODE_ROW)};
constexpr CodeRow kGeneralSuccesses[] = {VX_GENERAL_SUCCESSES(VX_CODE_ROW)};
constexpr CodeRow kBrokerCodes[] = {VX_BROKER_CODES(VX_CODE_ROW)};
constexpr CodeRow kEdctCodes[] = {VX_EDCT_CODES(VX_CODE_ROW)};
constexpr CodeRow kHdrparsCodes[] = {VX_HDRPARS_CODES(VX_CODE_ROW)};
constexpr CodeRow kSrvspiCodes[] = {VX_SRVSPI_CODES(VX_CODE_ROW)};
constexpr CodeRow kOsspiCodes[] = {VX_OSSPI_CODES(VX_CODE_ROW)};
constexpr CodeRow kRsrcCodes[] = {VX_RSRC_CODES(VX_CODE_ROW)};
constexpr ModuleRow kModuleNames[] = {VX_MODULE_NAMES(VX_MODULE_ROW)};

#undef VX_CODE_ROW
#undef VX_MODULE_ROW

// A view of one code table. (Not std::span: its members are instantiated with
// the standard library's default visibility and would leak out of the shared
// library in unoptimised builds.)
struct CodeTable {
  const CodeRow *rows;
  size_t count;
  template <size_t N>
  constexpr CodeTable(const CodeRow (&table)[N]) : rows(table), count(N) {}  // NOLINT
  constexpr CodeTable() : rows(nullptr), count(0) {}
};

constexpr bool module_rows_are_sound() {
  for (size_t i = 0; i < std::size(kModuleNames); ++i) {
    if (kModuleNames[i].module > 81) return false;
    for (size_t j = i + 1; j < std::size(kModuleNames); ++j) {
      if (kModuleNames[i].module == kModuleNames[j].module) return false;
    }
  }
  return true;
}
static_assert(std::size(kModuleNames) == 76, "the module-name table has 76 rows");
static_assert(module_rows_are_sound(), "module numbers are unique and at most 81");

constexpr const vx_wchar *kSuccess = u"Success";

const CodeRow *find_code(CodeTable table, uint32_t code) {
  for (size_t i = 0; i < table.count; ++i) {
    if (table.rows[i].code == code) return &table.rows[i];
  }
  return nullptr;
}

// The own code (bits 0..6) of status looked up in table, or fallback.
const vx_wchar *own_text(CodeTable table, vx_status status, const vx_wchar *fallback) {
  const CodeRow *row = find_code(table, status & 0x7Fu);
  return row != nullptr ? row->text : fallback;
}

// The rule shared by the families that answer every success word with
// "Success", hand general words on and look own codes up in their table
// (an empty table for the families that have none). The module number is not
// looked at.
const vx_wchar *family_text(vx_status status, CodeTable table, const vx_wchar *fallback) {
  if (!failed(status)) return kSuccess;
  if (is_general(status)) return vx_ErrorGetString(status);
  return own_text(table, status, fallback);
}

// Submodule names of one family: the family answers for its own module only.
struct SubmoduleNames {
  uint32_t module;
  const vx_wchar *not_its_module;
  const vx_wchar *first;   // submodule 1
  const vx_wchar *second;  // submodule 2, or null when the family has none
  const vx_wchar *other;
};

const vx_wchar *submodule_name(vx_status status, const SubmoduleNames &names) {
  if (module_of(status) != names.module) return names.not_its_module;
  const uint32_t sub = submodule_of(status);
  if (sub == 1) return names.first;
  if (sub == 2 && names.second != nullptr) return names.second;
  return names.other;
}

constexpr SubmoduleNames kBrokerSub = {kModBroker, u"Error originates in a sub module",
                                       u"Broker submodule", nullptr, u"Unknown submodule"};
constexpr SubmoduleNames kCritsecSub = {kModCritsec, u"Wrong module", u"csspi", nullptr,
                                        u"unknown submodule"};
constexpr SubmoduleNames kHeapSub = {kModHeap, u"Wrong Module", u"heap", nullptr,
                                     u"Unknown SubModule"};
constexpr SubmoduleNames kOsspiSub = {kModOsspi, u"Wrong module", u"osspi", nullptr,
                                      u"unknown submodule"};
constexpr SubmoduleNames kRsrcSub = {kModRsrc, u"Wrong module", u"rsrc", nullptr,
                                     u"unknown submodule"};
constexpr SubmoduleNames kSafehSub = {kModSafeh, u"Wrong module", u"Safe Handle", nullptr,
                                      u"unknown submodule"};
constexpr SubmoduleNames kHdrparsSub = {kModHdrpars, u"Wrong module", u"Parser submodule", nullptr,
                                        u"unknown submodule"};
constexpr SubmoduleNames kSrvspiSub = {kModSrvspi, u" wrong module", u" secure", u" array ",
                                       u" unknown module "};

// The own-code table of a module, for the symbolic names.
CodeTable own_table_of(uint32_t module) {
  switch (module) {
    case kModSrvspi:
      return kSrvspiCodes;
    case kModOsspi:
      return kOsspiCodes;
    case kModBroker:
      return kBrokerCodes;
    case kModRsrc:
      return kRsrcCodes;
    case kModEdct:
      return kEdctCodes;
    case kModHdrpars:
      return kHdrparsCodes;
    default:
      return {};
  }
}

}  // namespace

const char *status_code_name(vx_status status) {
  const CodeRow *row = nullptr;
  if (is_general(status)) {
    row = find_code(failed(status) ? CodeTable(kGeneralErrors) : CodeTable(kGeneralSuccesses),
                    general_index(status));
  } else {
    row = find_code(own_table_of(module_of(status)), status & 0x7Fu);
  }
  return row != nullptr ? row->name : nullptr;
}

}  // namespace vx

using vx::CodeRow;
using vx::kSuccess;

extern "C" VX_API const vx_wchar *vx_ErrorGetString(vx_status status) {
  if (status == VX_OK) return u"Succes.";
  if (!vx::is_general(status)) return u"Unknown error. This Error is not a general error.";
  const uint32_t index = vx::general_index(status);
  if (vx::failed(status)) {
    const CodeRow *row = vx::find_code(vx::kGeneralErrors, index);
    return row != nullptr ? row->text : u"Unknown general error ";
  }
  const CodeRow *row = vx::find_code(vx::kGeneralSuccesses, index);
  return row != nullptr ? row->text : u"Unknown general succes ";
}

extern "C" VX_API const vx_wchar *vx_ErrorGetModuleName(vx_status status) {
  const uint32_t module = vx::module_of(status);
  for (const vx::ModuleRow &row : vx::kModuleNames) {
    if (row.module == module) return row.text;
  }
  return u"Unknown Module";
}

// One function under every family's name: the aliases share its address.
#define VX_MODULE_NAME_ALIAS(family)                                              \
  extern "C" VX_API const vx_wchar *family##_ErrorGetModuleName(vx_status status) \
      __attribute__((alias("vx_ErrorGetModuleName")));
VX_MODULE_NAME_ALIAS(critsec)
VX_MODULE_NAME_ALIAS(edct)
VX_MODULE_NAME_ALIAS(hdrpars)
VX_MODULE_NAME_ALIAS(heap)
VX_MODULE_NAME_ALIAS(osspi)
VX_MODULE_NAME_ALIAS(rsrc)
VX_MODULE_NAME_ALIAS(safeh)
VX_MODULE_NAME_ALIAS(srvspi)
#undef VX_MODULE_NAME_ALIAS

extern "C" VX_API const vx_wchar *critsec_ErrorGetString(vx_status status) {
  return vx::family_text(status, {}, u"Unknown Error");
}

extern "C" VX_API const vx_wchar *heap_ErrorGetString(vx_status status) {
  return vx::family_text(status, {}, u"Unknown error");
}

extern "C" VX_API const vx_wchar *safeh_ErrorGetString(vx_status status) {
  return vx::family_text(status, {}, u"Unknown Error");
}

extern "C" VX_API const vx_wchar *osspi_ErrorGetString(vx_status status) {
  return vx::family_text(status, vx::kOsspiCodes, u"Unknown Error");
}

extern "C" VX_API const vx_wchar *rsrc_ErrorGetString(vx_status status) {
  return vx::family_text(status, vx::kRsrcCodes, u"Unknown Error");
}

extern "C" VX_API const vx_wchar *hdrpars_ErrorGetString(vx_status status) {
  return vx::family_text(status, vx::kHdrparsCodes, u"Unknown Error");
}

// The broker also explains the header parser's words, which its operations
// pass on from the files they read.
extern "C" VX_API const vx_wchar *brk_ErrorGetString(vx_status status) {
  if (!vx::failed(status)) return kSuccess;
  if (vx::is_general(status)) return vx_ErrorGetString(status);
  switch (vx::module_of(status)) {
    case vx::kModBroker:
      return vx::own_text(vx::kBrokerCodes, status, u"Unknown module");
    case vx::kModHdrpars:
      return hdrpars_ErrorGetString(status);
    default:
      return u"Unknown module";
  }
}

// Unlike the families above, the Service SPI hands general success words on
// as well (" false succes", " object already present").
extern "C" VX_API const vx_wchar *srvspi_ErrorGetString(vx_status status) {
  if (status == VX_OK) return kSuccess;
  if (vx::is_general(status)) return vx_ErrorGetString(status);
  if (!vx::failed(status)) return u"Unknown error";
  return vx::own_text(vx::kSrvspiCodes, status, u"Unknown error");
}

// The dictionaries pass on words of the services they are built on, so their
// text function sends those to the owning family.
extern "C" VX_API const vx_wchar *edct_ErrorGetString(vx_status status) {
  if (status == VX_OK) return kSuccess;
  if (vx::is_general(status)) return vx_ErrorGetString(status);
  switch (vx::module_of(status)) {
    case vx::kModSrvspi:
      return srvspi_ErrorGetString(status);
    case vx::kModOsspi:
      return osspi_ErrorGetString(status);
    case vx::kModCritsec:
      return critsec_ErrorGetString(status);
    case vx::kModRsrc:
      return rsrc_ErrorGetString(status);
    case vx::kModEdct:
      return vx::own_text(vx::kEdctCodes, status, u"Unknown Error");
    default:
      return u"Unknown Module";
  }
}

extern "C" VX_API const vx_wchar *brk_ErrorGetSubModuleName(vx_status status) {
  return vx::submodule_name(status, vx::kBrokerSub);
}

extern "C" VX_API const vx_wchar *critsec_ErrorGetSubModuleName(vx_status status) {
  return vx::submodule_name(status, vx::kCritsecSub);
}

extern "C" VX_API const vx_wchar *heap_ErrorGetSubModuleName(vx_status status) {
  return vx::submodule_name(status, vx::kHeapSub);
}

extern "C" VX_API const vx_wchar *osspi_ErrorGetSubModuleName(vx_status status) {
  return vx::submodule_name(status, vx::kOsspiSub);
}

extern "C" VX_API const vx_wchar *rsrc_ErrorGetSubModuleName(vx_status status) {
  return vx::submodule_name(status, vx::kRsrcSub);
}

extern "C" VX_API const vx_wchar *safeh_ErrorGetSubModuleName(vx_status status) {
  return vx::submodule_name(status, vx::kSafehSub);
}

extern "C" VX_API const vx_wchar *hdrpars_ErrorGetSubModuleName(vx_status status) {
  return vx::submodule_name(status, vx::kHdrparsSub);
}

extern "C" VX_API const vx_wchar *srvspi_ErrorGetSubModuleName(vx_status status) {
  return vx::submodule_name(status, vx::kSrvspiSub);
}

extern "C" VX_API const vx_wchar *edct_ErrorGetSubModuleName(vx_status status) {
  if (status == VX_OK) return kSuccess;
  switch (vx::module_of(status)) {
    case vx::kModSrvspi:
      return srvspi_ErrorGetSubModuleName(status);
    case vx::kModOsspi:
      return osspi_ErrorGetSubModuleName(status);
    case vx::kModCritsec:
      return critsec_ErrorGetSubModuleName(status);
    case vx::kModRsrc:
      return rsrc_ErrorGetSubModuleName(status);
    case vx::kModEdct:
      return u"EDCTSPI";
    default:
      return u"Unknown Module";
  }
}
