// Test support: a broker class directory in a fresh temporary directory,
// filled with header files written from readable tag text and with copies of
// component modules. Removed with everything in it when it goes. Header
// only, for tests, fuzz seeds and benchmarks (never part of the library).
#ifndef VXCOM_TESTS_SUPPORT_CLASS_DIR_H
#define VXCOM_TESTS_SUPPORT_CLASS_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/utf16_file.h"

namespace vx::test {

// A header file's text around a tag tree, as the header writer lays it out.
inline std::string header_file_text(const std::string &tree, bool binary = false) {
  return "<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n<HEADER>\r\n" + tree + "</HEADER>" +
         (binary ? "\r\n<BINARYDATA>" : "");
}

// The bytes of a header file with its tag tree and named data blocks (each
// gets its DATABLOCK element and its bytes in the binary section).
inline std::string header_file_bytes(
    const std::string &tree, const std::vector<std::pair<std::string, std::string>> &blocks) {
  std::string t = tree, data;
  for (const auto &[name, bytes] : blocks) {
    t += "<DATABLOCK><BROKERSTRING>" + name + "</BROKERSTRING><OFFSET>" +
         std::to_string(data.size()) + "</OFFSET><SIZE>" + std::to_string(bytes.size()) +
         "</SIZE></DATABLOCK>\r\n";
    data += bytes;
  }
  std::string out = utf16le_bytes(header_file_text(t, !blocks.empty()));
  if (!blocks.empty()) out += data + utf16le_bytes("</BINARYDATA>\r\n</QRN>", false);
  return out;
}

// Tag text of the usual tags of a component: <COMPTYPE>..</COMPTYPE> and so
// on, each on its own line, from (tag, value) pairs.
inline std::string tags(const std::vector<std::pair<std::string, std::string>> &pairs) {
  std::string out;
  for (const auto &[tag, value] : pairs) out += "<" + tag + ">" + value + "</" + tag + ">\r\n";
  return out;
}

class ClassDir {
 public:
  ClassDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vx_class.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~ClassDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ClassDir(const ClassDir &) = delete;
  ClassDir &operator=(const ClassDir &) = delete;

  const std::string &root() const { return root_; }
  std::u16string wide_root() const { return utf16(root_); }
  std::string path(const std::string &relative) const { return root_ + "/" + relative; }

  // Writes a header file at a path relative to the class directory.
  std::string header(const std::string &relative, const std::string &tree,
                     const std::vector<std::pair<std::string, std::string>> &blocks = {}) const {
    std::string p = path(relative);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    write_bytes(p, header_file_bytes(tree, blocks));
    return p;
  }

  // Writes raw bytes at a path relative to the class directory.
  std::string write_raw(const std::string &relative, const std::string &bytes) const {
    std::string p = path(relative);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    write_bytes(p, bytes);
    return p;
  }

  // Copies a module file to a path relative to the class directory.
  std::string module(const std::string &relative, const std::string &source) const {
    std::string p = path(relative);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::filesystem::copy_file(source, p, std::filesystem::copy_options::overwrite_existing);
    return p;
  }

 private:
  std::string root_;
};

}  // namespace vx::test

#endif  // VXCOM_TESTS_SUPPORT_CLASS_DIR_H
