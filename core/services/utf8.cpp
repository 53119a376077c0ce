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

// Number of bytes the lead byte announces.
uint32_t sequence_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3; }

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

vx_wchar utf8_next_unit(const unsigned char **cursor) {
  const unsigned char *p = *cursor;
  uint32_t lead = *p;
  if (lead == 0) return 0;
  ++p;
  uint32_t length = sequence_length(static_cast<unsigned char>(lead));
  uint32_t unit = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
  for (uint32_t i = 1; i < length; ++i) {
    uint32_t bits = 0;
    if (*p != 0) bits = *p++ & 0x3F;  // never step over the terminator
    unit = (unit << 6) | bits;
  }
  *cursor = p;
  return static_cast<vx_wchar>(unit);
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
