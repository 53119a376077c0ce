// Test support: UTF-16 text from readable UTF-8 in the test source, and
// UTF-16 (or raw bytes) back as readable 8-bit text for comparisons and
// failure messages. Header only, for tests, fuzz targets and benchmarks
// (never part of the library).
#ifndef VXCOM_TESTS_SUPPORT_TEXT_H
#define VXCOM_TESTS_SUPPORT_TEXT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vx::test {

// UTF-8 text as UTF-16 code units (surrogate pairs above U+FFFF). Test
// sources hold valid UTF-8; a byte that starts no complete sequence becomes
// U+FFFD, so that even a deliberately bad byte string can be shown.
inline std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    size_t extra = SIZE_MAX;  // continuation bytes after the lead; none fit
    if (b < 0x80)
      extra = 0;
    else if (b >= 0xC0 && b < 0xE0)
      extra = 1;
    else if (b >= 0xE0 && b < 0xF0)
      extra = 2;
    else if (b >= 0xF0 && b < 0xF8)
      extra = 3;
    bool complete = extra != SIZE_MAX && i + extra < utf8.size();
    for (size_t k = 1; complete && k <= extra; ++k)
      complete = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (!complete) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    uint32_t c = extra == 0 ? b : b & (0x3Fu >> extra);
    for (size_t k = 1; k <= extra; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += 1 + extra;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// UTF-16 as 8-bit text: ASCII (control characters too) as it is, every other
// unit as \uXXXX; a null pointer as "(null)".
inline std::string shown(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out;
}
inline std::string shown(const char16_t *text) {
  return text == nullptr ? std::string("(null)") : shown(std::u16string_view(text));
}

// Raw bytes as 8-bit text: ASCII as it is, every other byte as \xNN.
inline std::string shown_bytes(std::string_view bytes) {
  std::string out;
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x80) {
      out += byte;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(b));
      out += escaped;
    }
  }
  return out;
}

}  // namespace vx::test

#endif  // VXCOM_TESTS_SUPPORT_TEXT_H
