// Test support: UTF-16LE files written from readable UTF-8 text, so that
// header-file fixtures stay legible in the test source. Header only, for
// tests, fuzz seeds and benchmarks (never part of the library).
#ifndef VXCOM_TESTS_SUPPORT_UTF16_FILE_H
#define VXCOM_TESTS_SUPPORT_UTF16_FILE_H

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/text.h"

namespace vx::test {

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
