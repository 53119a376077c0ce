// The dictionaries' UTF-8: every UTF-16 unit is encoded by itself (a
// surrogate pair becomes two 3-byte sequences), and decoding goes by the lead
// byte alone, using only the low six bits of the continuation bytes. This is
// not the platform's strict UTF-8: overlong forms and stray continuation
// bytes decode, and nothing fails.
//
// A sequence that the terminator cuts short yields the unit built from the
// bytes that are there, the missing continuation bits taken as 0 (so
// "\xC3" alone gives U+00C0), and decoding then stops at the terminator.
// utf8_wide_length counts that unit as well, so it always agrees with
// utf8_to_wide.
#include "core/services/services_internal.h"

namespace vx {
namespace {

uint32_t encoded_size(vx_wchar c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; }

}  // namespace

uint32_t utf8_size(const vx_wchar *text) {
  uint32_t bytes = 1;
  for (; *text != 0; ++text) bytes += encoded_size(*text);
  return bytes;
}

uint32_t wide_to_utf8(const vx_wchar *text, char *destination) {
  auto *out = reinterpret_cast<unsigned char *>(destination);
  for (; *text != 0; ++text) {
    uint32_t c = *text;
    if (c < 0x80) {
      *out++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  *out++ = 0;
  return static_cast<uint32_t>(out - reinterpret_cast<unsigned char *>(destination));
}

uint32_t utf8_wide_length(const char *text) {
  auto *p = reinterpret_cast<const unsigned char *>(text);
  uint32_t units = 1;
  while (*p != 0) {
    utf8_next_unit(&p);
    ++units;
  }
  return units;
}

uint32_t utf8_to_wide(const char *text, vx_wchar *destination) {
  auto *p = reinterpret_cast<const unsigned char *>(text);
  vx_wchar *out = destination;
  while (*p != 0) *out++ = utf8_next_unit(&p);
  *out++ = 0;
  return static_cast<uint32_t>(out - destination);
}

void reverse_bytes(void *address, uint32_t count) {
  if (count < 2) return;
  auto *lo = static_cast<unsigned char *>(address);
  unsigned char *hi = lo + count - 1;
  for (; lo < hi; ++lo, --hi) {
    unsigned char t = *lo;
    *lo = *hi;
    *hi = t;
  }
}

}  // namespace vx
