// Test support: UTF-16LE files written from readable UTF-8 text, so that
// header-file fixtures stay legible in the test source. Header only, for
// tests, fuzz seeds and benchmarks (never part of the library).
#ifndef VXCOM_TESTS_SUPPORT_UTF16_FILE_H
#define VXCOM_TESTS_SUPPORT_UTF16_FILE_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vx::test {

// UTF-8 text as UTF-16 code units (surrogate pairs above U+FFFF).
inline std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    if (extra > 0 && i + extra >= utf8.size()) throw std::invalid_argument("truncated UTF-8");
    for (int k = 1; k <= extra; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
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

// The little-endian bytes of UTF-8 text as UTF-16, optionally after the
// byte-order mark FF FE.
inline std::string utf16le_bytes(std::string_view utf8, bool mark = true) {
  std::string bytes = mark ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t u : utf16(utf8)) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

inline void write_bytes(const std::string &path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Writes a UTF-16LE file from UTF-8 text; raw bytes (a binary section, say)
// may follow the text.
inline void write_utf16_file(const std::string &path, std::string_view utf8, bool mark = true,
                             std::string_view trailing_bytes = {}) {
  write_bytes(path, utf16le_bytes(utf8, mark) + std::string(trailing_bytes));
}

inline std::string read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace vx::test

#endif  // VXCOM_TESTS_SUPPORT_UTF16_FILE_H
