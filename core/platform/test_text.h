// Helpers shared by the platform tests.
#ifndef VXCOM_CORE_PLATFORM_TEST_TEXT_H
#define VXCOM_CORE_PLATFORM_TEST_TEXT_H

#include <cstdio>
#include <string>

// ASCII as is, every other unit as \uXXXX, for readable failure messages.
inline std::string shown(const std::u16string &text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out;
}

inline std::u16string widened(const std::string &ascii) { return {ascii.begin(), ascii.end()}; }

#endif  // VXCOM_CORE_PLATFORM_TEST_TEXT_H
