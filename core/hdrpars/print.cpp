// Printing a file structure's tag tree on standard output.
#include <cstdio>

#include "core/hdrpars/hdrpars_internal.h"

namespace vx {
namespace {

// Standard output and whether every write to it so far went through. A write
// that fails leaves the rest to run (they fail the same way), and the print
// reports the failure once at the end.
struct Printer {
  FILE *out;
  bool ok;

  void put(const char *text) { ok = fputs(text, out) != EOF && ok; }
  void put(const char *bytes, size_t size) { ok = fwrite(bytes, 1, size, out) == size && ok; }
};

// Writes UTF-16 text as UTF-8. A surrogate without its partner (the file is
// outside input) is shown as U+FFFD rather than dropping the whole line.
void put_wide(Printer *out, const vx_wchar *s) {
  if (s == nullptr) return;
  char buffer[512];
  size_t used = 0;
  for (size_t i = 0; s[i] != 0; ++i) {
    if (used > sizeof buffer - 4) {
      out->put(buffer, used);
      used = 0;
    }
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      buffer[used++] = static_cast<char>(c);
    } else if (c < 0x800) {
      buffer[used++] = static_cast<char>(0xC0 | (c >> 6));
      buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      buffer[used++] = static_cast<char>(0xE0 | (c >> 12));
      buffer[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      buffer[used++] = static_cast<char>(0xF0 | (c >> 18));
      buffer[used++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out->put(buffer, used);
}

void print_tags(Printer *out, const vx_hdr_tag *node, uint32_t depth) {
  for (; node != nullptr; node = node->next) {
    for (uint32_t i = 0; i < depth; ++i) out->put("...");
    put_wide(out, node->name);
    if (node->children != nullptr) {
      out->put("\n");
      print_tags(out, node->children, depth + 1);
    } else {
      out->put(": ");
      put_wide(out, node->value);
      out->put("\n");
    }
  }
}

}  // namespace
}  // namespace vx

// Checks its own writes and the flush rather than the stream's error flag,
// which an earlier write of the caller's may have set.
extern "C" VX_API vx_status hdrpars_PrintFileStructure(const vx_hdr_file *file) {
  vx::Printer out{stdout, true};
  if (file != nullptr) vx::print_tags(&out, file->tags, 0);
  out.ok = fflush(stdout) == 0 && out.ok;
  return out.ok ? VX_OK : vx::kHdrFileWrite;
}
