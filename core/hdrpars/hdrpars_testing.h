// Shared pieces of the header-file tests: a scratch directory, header files
// built from readable text, and a tree printed as one line for comparison.
#ifndef VXCOM_CORE_HDRPARS_HDRPARS_TESTING_H
#define VXCOM_CORE_HDRPARS_HDRPARS_TESTING_H

#include <gtest/gtest.h>
#include <unistd.h>
#include <vxcom/vxhdrpars.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/utf16_file.h"

namespace vx::test {

// name=value for leaves, name{children} for parents, siblings by ",".
inline std::string shape(const vx_hdr_tag *t) {
  std::string out;
  for (; t != nullptr; t = t->next) {
    if (!out.empty()) out += ",";
    out += shown(t->name);
    out += t->children ? "{" + shape(t->children) + "}" : "=" + shown(t->value);
  }
  return out;
}

// A header file's text around a tag tree, as the writer lays it out.
inline std::string header_text(const std::string &tree, bool binary = false) {
  return "<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n<HEADER>\r\n" + tree + "</HEADER>" +
         (binary ? "\r\n<BINARYDATA>" : "");
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hdrpars_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Writes a header with blocks: tree gets DATABLOCK elements for them.
  std::string write_header(const std::string &name, const std::string &tree,
                           const std::vector<std::pair<std::string, std::string>> &blocks = {}) {
    std::string t = tree, data;
    for (const auto &[broker, bytes] : blocks) {
      t += "<DATABLOCK><BROKERSTRING>" + broker + "</BROKERSTRING><OFFSET>" +
           std::to_string(data.size()) + "</OFFSET><SIZE>" + std::to_string(bytes.size()) +
           "</SIZE></DATABLOCK>\r\n";
      data += bytes;
    }
    std::string p = path(name);
    write_bytes(p, utf16le_bytes(header_text(t, !blocks.empty())) + data +
                       (blocks.empty() ? "" : utf16le_bytes("</BINARYDATA>\r\n</QRN>", false)));
    return p;
  }

  std::string dir_;
};

}  // namespace vx::test

#endif  // VXCOM_CORE_HDRPARS_HDRPARS_TESTING_H
