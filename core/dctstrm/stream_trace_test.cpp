// The trace records of the stream calls, written by a child process (the
// trace configuration is process-wide) and read back from its log file: the
// calls under "Edctspi" with the failure's text, the reading and writing
// under "DctStrm" with the failure's number (and a refused character set with
// its reason).
#include <gtest/gtest.h>
#include <unistd.h>
#include <vxcom/vxbroker.h>
#include <vxcom/vxdebug.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/dctstrm/stream_testing.h"
#include "tests/support/class_dir.h"

namespace vx::testing {
namespace {

// Starts tracing the dictionaries' calls (and those of the submodules given)
// at function level into log, in this (child) process.
void trace_into(const std::string &log, const char *submodules) {
  setenv("VX_MODULES", "EDCTSPI", 1);
  setenv("VX_SUBMODULES", submodules, 1);
  setenv("VX_TRACELEVEL", "FUNC", 1);
  setenv("VX_TRACEINFO", "full", 1);
  setenv("VX_LOGFILE", log.c_str(), 1);
  dbg_Init(0, nullptr, 0, nullptr);
}

// The records a child wrote into log; the file goes.
std::string records_of(const std::string &log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(log.c_str());
  return text.str();
}

void stream_with_failures(const std::string &log, const std::u16string &class_dir) {
  trace_into(log, "Edctspi DctStrm");
  vx_handle dct{};
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct) != VX_OK) std::_Exit(2);
  read_text(dct, "[Header]\nColour = red\n");  // unknown key: 0x801E0003
  std::string text;
  vx_edct_entry e{1, 1, EDCT_ANY, nullptr, nullptr, nullptr, "", 0};
  edct_DctAddEntry(dct, u"k", &e, 1);
  write_text(dct, &text);  // 0 data bytes: 0x801E0005
  edct_DctClose(dct);
  // A CharacterSet that names a component of another type: 0x80150101.
  vx_brk_class *cls = nullptr;
  vx_brk_object *object = nullptr;
  vx_handle resource{};
  if (brk_ClassOpenEx(&cls, class_dir.c_str(), 0, 0, g_vxNullHandle, nullptr) != VX_OK ||
      brk_ObjOpen(&object, nullptr, nullptr, cls, nullptr) != VX_OK ||
      rsrc_Open(0, 0, object, 0, &resource) != VX_OK ||
      edct_DctOpen(resource, nullptr, 0, nullptr, nullptr, &dct) != VX_OK) {
    std::_Exit(3);
  }
  read_text(dct,
            "[Header]\nCharacterSet = spell\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
            "Representation = EDCT_REPR_SZ_STRING\n[Data]\nk\tx\n");
  edct_DctClose(dct);
  dbg_Terminate();
  std::_Exit(0);
}

TEST(StreamTrace, CallsTraceTheTextAndTheStreamTheNumber) {
  const std::string log =
      ::testing::TempDir() + "stream_trace_" + std::to_string(getpid()) + ".log";
  vx::test::ClassDir dir;
  dir.header(
      "shared/spell/spell.hdr",
      vx::test::tags({{"COMPTYPE", "SPELLER"}, {"BROKERSTRING", "spell"}, {"NAME", "spell"}}));
  EXPECT_EXIT(stream_with_failures(log, dir.wide_root()), ::testing::ExitedWithCode(0), "");
  const std::string records = records_of(log);
  auto count = [&](const std::string &a, const std::string &b, const std::string &c) {
    int n = 0;
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos &&
          line.find(c) != std::string::npos) {
        ++n;
      }
    }
    return n;
  };
  EXPECT_EQ(count("Edctspi", "edct_DctReadStream", "Unknown format specified"), 1) << records;
  EXPECT_EQ(count("DctStrm", "edct_ReadStream", std::to_string(int32_t(0x801E0003u))), 1)
      << records;
  EXPECT_EQ(count("Edctspi", "edct_DctWriteStream", "contains data that is invalid"), 1) << records;
  EXPECT_EQ(count("DctStrm", "edct_WriteStream", std::to_string(int32_t(0x801E0005u))), 1)
      << records;
  // A refused CharacterSet is traced with the reason, then with its number.
  EXPECT_EQ(count("DctStrm", "edct_ReadStream",
                  "CharacterSet spell names a component of type SPELLER, not a converter"),
            1)
      << records;
  EXPECT_EQ(count("DctStrm", "edct_ReadStream", std::to_string(int32_t(0x80150101u))), 1)
      << records;
}

// A write with the dictionaries' trace on, after the same write with it off:
// exits 0 when both wrote the same text.
void write_traced_and_quiet(const std::string &log) {
  vx_handle dct{};
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct) != VX_OK) std::_Exit(2);
  for (const char16_t *key : {u"b", u"a", u"c"}) {
    const vx_edct_entry entry{2, 2, EDCT_ANY, nullptr, nullptr, nullptr, "x y", 4};
    if (edct_DctAddEntry(dct, key, &entry, 1) != VX_OK) std::_Exit(2);
  }
  const vx_edct_entry other{1, 1, EDCT_ANY, nullptr, nullptr, nullptr, "\x01", 1};
  if (edct_DctAddEntry(dct, u"d", &other, 1) != VX_OK) std::_Exit(2);
  std::string quiet, traced;
  if (write_text(dct, &quiet) != VX_OK) std::_Exit(3);
  trace_into(log, "Edctspi");
  if (write_text(dct, &traced) != VX_OK) std::_Exit(3);
  dbg_Terminate();
  edct_DctClose(dct);
  std::_Exit(traced == quiet ? 0 : 1);
}

// The writer steps its own iterator without the exported calls only while
// they would trace nothing: with the trace on, the records of its walk are
// there, one Current and one Increment per item, and the text is the same.
TEST(StreamTrace, TracedWriteShowsItsIteratorCalls) {
  const std::string log = ::testing::TempDir() + "stream_walk_" + std::to_string(getpid()) + ".log";
  EXPECT_EXIT(write_traced_and_quiet(log), ::testing::ExitedWithCode(0), "");
  const std::string records = records_of(log);
  auto entries = [&](const std::string &function) {
    int n = 0;
    const std::string record = function + " core/edctspi/src/iterator >";
    for (size_t at = records.find(record); at != std::string::npos;
         at = records.find(record, at + 1)) {
      ++n;
    }
    return n;
  };
  // Four items: a HasEnded before each and one at the end.
  EXPECT_EQ(entries("edct_DctItOpen"), 1) << records;
  EXPECT_EQ(entries("edct_DctItHasEnded"), 5) << records;
  EXPECT_EQ(entries("edct_DctItCurrent"), 4) << records;
  EXPECT_EQ(entries("edct_DctItIncrement"), 4) << records;
  EXPECT_EQ(entries("edct_DctItClose"), 1) << records;
}

}  // namespace
}  // namespace vx::testing
