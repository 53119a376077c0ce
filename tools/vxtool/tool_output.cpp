// Checked standard output of vxtool (see tool_output.h).
#include "tools/vxtool/tool_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vxtool {
namespace {

// The error of the first write that failed; 0 while none has. The first one
// is the one worth showing: later writes fail for the same reason or for
// having nowhere to go.
int g_first_error = 0;

bool note(bool written) {
  if (!written && g_first_error == 0) g_first_error = errno != 0 ? errno : EIO;
  return written;
}

}  // namespace

bool out_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  errno = 0;
  const int written = std::vprintf(format, args);
  va_end(args);
  return note(written >= 0);
}

bool out_puts(const char *text) {
  errno = 0;
  return note(std::fputs(text, stdout) != EOF);
}

bool out_write(const void *bytes, size_t size) {
  errno = 0;
  return note(std::fwrite(bytes, 1, size, stdout) == size);
}

bool out_flush() {
  errno = 0;
  return note(std::fflush(stdout) == 0);
}

void note_library_output() { note(!std::ferror(stdout)); }

bool finish_output() {
  out_flush();
  // A write the library made on standard output is not seen by note(); its
  // failure stays in the stream's error flag.
  if (std::ferror(stdout) && g_first_error == 0) g_first_error = EIO;
  if (g_first_error == 0) return true;
  std::fprintf(stderr, "vxtool: cannot write standard output: %s\n", std::strerror(g_first_error));
  return false;
}

void report_write_error(const char *command, const char *path, int error) {
  std::fprintf(stderr, "vxtool %s: cannot write %s: %s\n", command, path,
               std::strerror(error != 0 ? error : EIO));
}

int usage_error(const char *command, const std::string &message) {
  out_flush();
  if (command == nullptr) {
    std::fprintf(stderr, "vxtool: %s\nsee 'vxtool --help'\n", message.c_str());
  } else {
    std::fprintf(stderr, "vxtool %s: %s\nsee 'vxtool %s --help'\n", command, message.c_str(),
                 command);
  }
  return 2;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace vxtool
