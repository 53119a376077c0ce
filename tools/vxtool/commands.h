// The subcommands of vxtool. Each is one line of VX_TOOL_COMMANDS, which
// declares its handler cmd_<name> (written in cmd_<name>.cpp) and puts it in
// the dispatch table with its one-line summary for `vxtool --help`.
#ifndef VXCOM_TOOLS_VXTOOL_COMMANDS_H
#define VXCOM_TOOLS_VXTOOL_COMMANDS_H

#include <cstddef>

// One line per subcommand, kept out of clang-format so that adding one does
// not realign the others.
// clang-format off
#define VX_TOOL_COMMANDS(X) \
  X(status, "explain status words: severity, module, submodule, code and message") \
  X(trace, "show the trace configuration the environment gives, and what would trace") \
  X(hdr, "header files: print the tag tree, list, extract and build data blocks") \
  X(dict, "dictionary images: describe, list keys and entries, look up across images") \
  X(broker, "class directories: list components, resolve names, read tags and data, query")
// clang-format on

namespace vxtool {

// A handler gets the arguments after the subcommand's name (argv[0] is the
// name itself) and returns the process exit status: 0 done, 1 the work
// failed, 2 bad usage.
using Handler = int (*)(int argc, char **argv);

struct Command {
  const char *name;
  Handler handler;
  const char *summary;
};

#define VX_TOOL_DECLARE(name, summary) int cmd_##name(int argc, char **argv);
VX_TOOL_COMMANDS(VX_TOOL_DECLARE)
#undef VX_TOOL_DECLARE

// The dispatch table, in the order of VX_TOOL_COMMANDS.
extern const Command kCommands[];
extern const size_t kCommandCount;

// Exit statuses shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace vxtool

#endif  // VXCOM_TOOLS_VXTOOL_COMMANDS_H
