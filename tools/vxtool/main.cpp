// vxtool: the library's jobs on the command line. `vxtool <command> ...`
// dispatches to the subcommands of commands.h.
#include <vxcom/vxdebug.h>
#include <vxcom/vxservices.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vxtool/commands.h"
#include "tools/vxtool/tool_output.h"

namespace vxtool {

#define VX_TOOL_ENTRY(name, summary) {#name, cmd_##name, summary},
const Command kCommands[] = {VX_TOOL_COMMANDS(VX_TOOL_ENTRY)};
#undef VX_TOOL_ENTRY
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

namespace {

// The usage text goes to standard output when asked for, else to standard
// error beside the complaint.
void print_usage(bool asked) {
  char line[160];
  std::string text =
      "usage: vxtool <command> [arguments]\n"
      "       vxtool --help | --version\n"
      "\n"
      "commands:\n";
  for (size_t i = 0; i < kCommandCount; ++i) {
    std::snprintf(line, sizeof line, "  %-10s %s\n", kCommands[i].name, kCommands[i].summary);
    text += line;
  }
  text += "\n'vxtool <command> --help' describes one command.\n";
  if (asked) {
    out_puts(text.c_str());
  } else {
    std::fputs(text.c_str(), stderr);
  }
}

void print_version() {
  out_printf("vxtool %s\n", VX_VERSION_TEXT);
  // The version words of the foundation services this tool is built with.
  out_printf("library version words:\n");
  const struct {
    const char *name;
    vx_status (*query)(uint32_t *);
  } queries[] = {{"srvspi", srvspi_SpiGetVersion},
                 {"osspi", osspi_SpiGetVersion},
                 {"heap", heap_GetVersion},
                 {"critsec", critsec_GetVersion}};
  for (const auto &q : queries) {
    uint32_t version = 0;
    if (!VX_FAILED(q.query(&version))) {
      out_printf("  %-8s 0x%08X\n", q.name, static_cast<unsigned>(version));
    }
  }
}

bool only_reads_trace_settings(const char *command) { return std::strcmp(command, "trace") == 0; }

}  // namespace
}  // namespace vxtool

int main(int argc, char **argv) {
  using namespace vxtool;
  if (argc < 2) {
    print_usage(false);
    return kExitUsage;
  }
  const char *command = argv[1];
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
      std::strcmp(command, "help") == 0) {
    print_usage(true);
    return finish_output() ? kExitOk : kExitFailure;
  }
  if (std::strcmp(command, "--version") == 0) {
    print_version();
    return finish_output() ? kExitOk : kExitFailure;
  }
  for (size_t i = 0; i < kCommandCount; ++i) {
    if (std::strcmp(command, kCommands[i].name) != 0) continue;
    // The trace service runs around a command's work, so that VX_TRACELEVEL,
    // VX_MODULES, VX_LOGFILE ... trace the library calls the tool makes as in
    // any other program. Not around `vxtool trace`, which only reports what
    // the environment says and opens nothing: dbg_Init would open, and so
    // empty, the very log file it is asked about. (With no capture or replay
    // variables dbg_Init cannot fail.)
    const bool traced = !only_reads_trace_settings(command);
    if (traced) dbg_Init(0, nullptr, 0, nullptr);
    int status = kCommands[i].handler(argc - 1, argv + 1);
    if (traced) dbg_Terminate();
    // Output that could not be written fails a command that had succeeded;
    // one that failed already keeps its own status (the message is shown
    // either way).
    if (!finish_output() && status == kExitOk) status = kExitFailure;
    return status;
  }
  std::fprintf(stderr, "vxtool: unknown command '%s'\n\n", command);
  print_usage(false);
  return kExitUsage;
}
