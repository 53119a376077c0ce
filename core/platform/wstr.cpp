// Small helpers on UTF-16 strings, comparing by code unit.
#include "core/platform/platform.h"

namespace vx::plat {

// Every string here ends at its first zero unit, where the scanning loops stop, so an unterminated
// one is read past its end. Only the copy checks its pointers for null.
size_t wstr_len(const vx_wchar *s) {
  size_t length = 0;
  while (s[length] != 0) ++length;
  return length;
}

int wstr_cmp(const vx_wchar *a, const vx_wchar *b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  // char16_t is unsigned, so surrogates and units above 0x8000 sort high.
  return static_cast<int>(*a) - static_cast<int>(*b);
}

int wstr_ncmp(const vx_wchar *a, const vx_wchar *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    if (a[i] == 0) break;
  }
  return 0;
}

const vx_wchar *wstr_str(const vx_wchar *haystack, const vx_wchar *needle) {
  if (needle[0] == 0) return haystack;
  for (; *haystack != 0; ++haystack) {
    // A haystack that ends early differs from the needle's nonzero unit, so the scan stops at the
    // terminator.
    size_t i = 0;
    while (needle[i] != 0 && haystack[i] == needle[i]) ++i;
    if (needle[i] == 0) return haystack;
  }
  return nullptr;
}

void wstr_copy(vx_wchar *destination, size_t capacity, const vx_wchar *source) {
  if (destination == nullptr || capacity == 0) return;
  size_t i = 0;
  if (source != nullptr) {
    // One unit stays reserved for the terminator: capacity 4 turns "abcdef" into "abc".
    for (; i + 1 < capacity && source[i] != 0; ++i) destination[i] = source[i];
  }
  destination[i] = 0;
}

}  // namespace vx::plat
