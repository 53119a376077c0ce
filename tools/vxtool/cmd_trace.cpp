// vxtool trace [MODULE SUBMODULE]: shows the trace configuration that the
// environment of this shell gives -- as the library itself reads it -- and
// whether a module and submodule would trace. This is what to run when a
// trace does not show up.
#include <vxcom/vxdebug.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/debug/debug_internal.h"
#include "tools/vxtool/commands.h"
#include "tools/vxtool/tool_output.h"
#include "tools/vxtool/tool_text.h"

namespace vxtool {
namespace {

namespace dbg = vx::dbg;

// Reports how the library would interpret the trace variables of the current environment.
// cmd_trace has dbg::settings_read fill one Settings value, passes it to the show_ functions in
// turn, and releases it at the end. Each section sets the raw text of a variable beside what was
// parsed from it, so a misspelt keyword shows as a missing name or bit. The answers come from the
// library's own filter_answer and is_active, applied to the names given or to a built-in list.
const char kUsage[] =
    "usage: vxtool trace [MODULE SUBMODULE]\n"
    "\n"
    "Shows the trace configuration the environment gives: the level mask and\n"
    "its names (VX_TRACELEVEL), the info mask and its keywords (VX_TRACEINFO),\n"
    "the module and submodule filters (VX_MODULES, VX_SUBMODULES), the log\n"
    "target (VX_LOGFILE) and the capture and replay directories (VX_OUTPATH,\n"
    "VX_INPATH). Then it says whether dbg_SubModActive answers 1 for MODULE and\n"
    "SUBMODULE, or, without them, for the names the library's own functions\n"
    "use. Nothing is opened or written.\n";

// The variable as it stands in the environment, quoted, or "(not set)".
void show_variable(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr) {
    out_printf("  %-14s (not set)\n", name);
  } else {
    // The quotes make a variable that is set but empty, shown as "", differ from one that is not
    // set, and make stray blanks visible.
    out_printf("  %-14s \"%s\"\n", name, value);
  }
}

void show_masks(const dbg::Settings &s) {
  show_variable("VX_TRACELEVEL");
  out_printf("  %-14s 0x%02X", "  level mask", static_cast<unsigned>(s.level_mask));
  if (s.level_mask == 0) out_printf("  (no level-filtered record is written)");
  for (const dbg::Keyword &k : dbg::kLevelNames) {
    // A name is printed when it shares a bit with the mask: with mask 0x05, the names whose bit is
    // 0x01 or 0x04 appear. Bits without a name in the table show only in the hex value.
    if (s.level_mask & k.bit) out_printf(" %s", to_utf8(k.text).c_str());
  }
  out_printf("\n");
  show_variable("VX_TRACEINFO");
  out_printf("  %-14s 0x%02X", "  info mask", static_cast<unsigned>(s.info_mask));
  if (s.info_mask == 0) out_printf("  (records show no fields before their text)");
  for (const dbg::Keyword &k : dbg::kInfoKeywords) {
    if (s.info_mask & k.bit) out_printf(" %s", to_utf8(k.text).c_str());
  }
  out_printf("\n");
}

// A capture or replay directory and the file names it gives.
void show_directory(const char *variable, const char *label, const vx_wchar *directory,
                    const char *suffix) {
  show_variable(variable);
  // A null directory means that the feature is off; the raw variable above it shows whether
  // anything was set at all.
  if (directory != nullptr) {
    out_printf("  %-14s %s<submodule>_<function>_<variable>.%s\n", label,
               to_utf8(directory).c_str(), suffix);
  } else {
    out_printf("  %-14s off\n", label);
  }
}

void show_targets(const dbg::Settings &s) {
  show_variable("VX_LOGFILE");
  // Only describes the target from the parsed setting; the file is not opened here, so whether it
  // can be opened is left as a condition in the text.
  if (s.log_file != nullptr) {
    out_printf(
        "  %-14s the file above, emptied by the first dbg_Init; standard error\n"
        "  %-14s when it cannot be opened\n",
        "  log", "");
  } else {
    out_printf("  %-14s standard error (the debugger output)\n", "  log");
  }
  show_directory("VX_OUTPATH", "  capture", s.capture_dir, "out");
  show_directory("VX_INPATH", "  replay", s.replay_dir, "in");
}

// "<active or inactive>: <variable> <rule>" for a filter's answer.
void print_reason(const char *label, dbg::FilterAnswer answer, const char *variable) {
  // In the order of dbg::FilterAnswer.
  static const char *const kRules[] = {"is not set", "contains \"none\"", "contains \"full\"",
                                       "contains the name", "does not contain the name"};
  // The enum value is the index into kRules, so a change to dbg::FilterAnswer needs the same
  // change, in the same position, in that table.
  const char *rule = kRules[static_cast<int>(answer)];
  out_printf("    %-10s %s: %s %s\n", label, dbg::is_active(answer) ? "active" : "inactive",
             variable, rule);
}

// Evaluates both filters separately, so that the reasons printed below the answer show which of
// the two blocks a trace.
void show_answer(const dbg::Settings &s, const char *module, const char *submodule) {
  std::u16string m = to_wide(module), sub = to_wide(submodule);
  dbg::FilterAnswer ma = dbg::filter_answer(s.modules, m.c_str());
  dbg::FilterAnswer sa = dbg::filter_answer(s.submodules, sub.c_str());
  // Both filters have to agree: an active module with an inactive submodule answers 0.
  bool active = dbg::is_active(ma) && dbg::is_active(sa);
  out_printf("  %s / %s: dbg_SubModActive answers %d\n", module, submodule, active ? 1 : 0);
  print_reason("module", ma, "VX_MODULES");
  print_reason("submodule", sa, "VX_SUBMODULES");
  // The filters do not look at the level mask, so a pair can answer 1 while entry and exit records
  // stay away; the hint covers that case and is left out when the answer is 0 anyway.
  if (active && (s.level_mask & dbg::kLevelFunc) == 0) {
    out_printf("    (entry and exit need \"FUNC\" in VX_TRACELEVEL)\n");
  }
}

}  // namespace

int cmd_trace(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    out_puts(kUsage);
    return kExitOk;
  }
  // argc includes the command name, so 1 means no arguments and 3 means MODULE and SUBMODULE; a
  // module without a submodule is refused.
  if (argc != 1 && argc != 3) {
    for (int i = 1; i < argc; ++i) {
      // An argument with a leading dash gets the more precise message before the general one about
      // the argument count.
      if (argv[i][0] == '-')
        return usage_error("trace", std::string("unknown option '") + argv[i] + "'");
    }
    return usage_error("trace", "trace takes no arguments, or MODULE and SUBMODULE");
  }
  dbg::Settings settings;
  // Read once, so all sections describe the same parsed state. The show_ functions use pointers
  // held in settings, so the release has to stay after the last of them.
  dbg::settings_read(&settings);
  out_printf("levels and fields\n");
  show_masks(settings);
  out_printf("filters\n");
  show_variable("VX_MODULES");
  show_variable("VX_SUBMODULES");
  out_printf("output\n");
  show_targets(settings);
  out_printf("answers\n");
  if (argc == 3) {
    show_answer(settings, argv[1], argv[2]);
  } else {
    // The names the library's own traced functions pass.
    const char *own[][2] = {{"BROKER", "BROKER"},
                            {"HDRPARS", "PARSER"},
                            {"EDCTSPI", "Edctspi"},
                            {"EDCTSPI", "DctStrm"}};
    // Each pair is a module and a submodule, in the order show_answer expects.
    for (const auto &pair : own) show_answer(settings, pair[0], pair[1]);
  }
  dbg::settings_release(&settings);
  return kExitOk;
}

}  // namespace vxtool
