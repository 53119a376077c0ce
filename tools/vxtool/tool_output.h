// Standard output of vxtool, checked. Every write of a subcommand's result
// goes through these functions; main flushes at the end with finish_output,
// so output that could not be written (a full disk, a closed pipe, /dev/full)
// turns into a message and exit status 1 instead of a silent success.
#ifndef VXCOM_TOOLS_VXTOOL_TOOL_OUTPUT_H
#define VXCOM_TOOLS_VXTOOL_TOOL_OUTPUT_H

#include <cstddef>
#include <string>

namespace vxtool {

// printf / fputs / fwrite on standard output; false (and the system's error
// kept for finish_output) when the write fails.
bool out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool out_puts(const char *text);
bool out_write(const void *bytes, size_t size);
// Flushes what was written so far (before a message on standard error, so
// that the two keep their order on a terminal).
bool out_flush();

// To be called right after a library call that printed on standard output
// itself: keeps the system's error when the stream's error flag is now set.
void note_library_output();

// Flushes standard output. When that or any write before it failed (also a
// write the library made, which shows in the stream's error flag), prints
// "vxtool: cannot write standard output: <the system's message>" on standard
// error and returns false.
bool finish_output();

// The system's message for the error of a file the tool wrote itself:
// "vxtool <command>: cannot write <path>: <message>" on standard error.
void report_write_error(const char *command, const char *path, int error);

// A wrong usage: "vxtool <command>: <message>" and the hint "see 'vxtool
// <command> --help'" on standard error (the whole usage only when asked for);
// returns exit status 2. A null command is the tool itself.
int usage_error(const char *command, const std::string &message);

// Whether standard error is a terminal: progress lines that rewrite
// themselves with '\r' are for terminals, a log gets whole lines.
bool stderr_is_terminal();

}  // namespace vxtool

#endif  // VXCOM_TOOLS_VXTOOL_TOOL_OUTPUT_H
