// vxtool: the library's jobs on the command line. `vxtool <command> ...`
// dispatches to the subcommands of commands.h.
#include <vxcom/vxdebug.h>
#include <vxcom/vxservices.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vxtool/commands.h"
#include "tools/vxtool/dict_files.h"
#include "tools/vxtool/tool_output.h"

namespace vxtool {

#define VX_TOOL_ENTRY(name, summary) {#name, cmd_##name, summary},
const Command kCommands[] = {VX_TOOL_COMMANDS(VX_TOOL_ENTRY)};
#undef VX_TOOL_ENTRY
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

namespace {

// The usage text, on standard output: it is printed only when asked for (a
// wrong usage gets one line and a hint instead).
void print_usage() {
  char line[160];
  std::string text =
      "usage: vxtool <command> [arguments]\n"
      "       vxtool help [<command>] | --help | --version\n"
      "\n"
      "commands:\n";
  for (size_t i = 0; i < kCommandCount; ++i) {
    std::snprintf(line, sizeof line, "  %-10s %s\n", kCommands[i].name, kCommands[i].summary);
    text += line;
  }
  text +=
      "\n'vxtool <command> --help' (or 'vxtool help <command>') describes one\n"
      "command. Exit status: 0 done, 1 the work failed, 2 bad usage.\n";
  out_puts(text.c_str());
}

void print_version() {
  out_printf("vxtool %s\n", VX_VERSION_TEXT);
  // Where `vxtool dict` finds its converters when no --class names a directory.
  const ShippedClassDir shipped = shipped_class_dir();
  if (shipped.path.empty()) {
    out_printf("class directory: none (no converters beside this vxtool)\n");
  } else {
    out_printf("class directory: %s (%s)\n", shipped.path.c_str(), shipped.place);
  }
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

bool is_help(const char *arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

const Command *find_command(const char *name) {
  for (size_t i = 0; i < kCommandCount; ++i) {
    if (std::strcmp(name, kCommands[i].name) == 0) return &kCommands[i];
  }
  return nullptr;
}

int unknown_command(const char *name) {
  return usage_error(nullptr, std::string("unknown command '") + name + "'");
}

// `vxtool CMD --help` and `vxtool help CMD`: each handler prints its own
// usage for the single argument --help.
int command_help(const Command &command) {
  char name[] = "--help";
  char *args[] = {const_cast<char *>(command.name), name, nullptr};
  const int status = command.handler(2, args);
  return finish_output() ? status : kExitFailure;
}

}  // namespace
}  // namespace vxtool

int main(int argc, char **argv) {
  using namespace vxtool;
  if (argc < 2) return usage_error(nullptr, "no command given");
  const char *name = argv[1];
  if (is_help(name) || std::strcmp(name, "help") == 0) {
    if (argc == 2) {
      print_usage();
      return finish_output() ? kExitOk : kExitFailure;
    }
    if (argc > 3) return usage_error(nullptr, "help takes one command");
    // `vxtool help help` is the tool's own help, as `vxtool help` is.
    if (std::strcmp(argv[2], "help") == 0) {
      print_usage();
      return finish_output() ? kExitOk : kExitFailure;
    }
    const Command *command = find_command(argv[2]);
    if (command == nullptr) return unknown_command(argv[2]);
    return command_help(*command);
  }
  if (std::strcmp(name, "--version") == 0) {
    if (argc != 2) return usage_error(nullptr, "--version takes no arguments");
    print_version();
    return finish_output() ? kExitOk : kExitFailure;
  }
  const Command *command = find_command(name);
  if (command == nullptr) return unknown_command(name);
  // --help anywhere after the command asks for its usage, not for work:
  // `vxtool hdr print --help` must not try to read a file called --help.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return command_help(*command);
  }
  // The trace service runs around a command's work, so that VX_TRACELEVEL,
  // VX_MODULES, VX_LOGFILE ... trace the library calls the tool makes as in
  // any other program. Not around `vxtool trace`, which only reports what
  // the environment says and opens nothing: dbg_Init would open, and so
  // empty, the very log file it is asked about. (With no capture or replay
  // variables dbg_Init cannot fail.)
  const bool traced = !only_reads_trace_settings(name);
  if (traced) dbg_Init(0, nullptr, 0, nullptr);
  int status = command->handler(argc - 1, argv + 1);
  if (traced) dbg_Terminate();
  // Output that could not be written fails a command that had succeeded;
  // one that failed already keeps its own status (the message is shown
  // either way).
  if (!finish_output() && status == kExitOk) status = kExitFailure;
  return status;
}
