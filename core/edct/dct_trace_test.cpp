// The trace records of the dictionary calls, written by a child process (the
// trace configuration is process-wide) and read back from its log file.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vxcom/vxdebug.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"
#include "tests/support/text.h"

namespace vx {
namespace {

void trace_some_calls(const std::string &log) {
  setenv("VX_MODULES", "EDCTSPI", 1);
  setenv("VX_SUBMODULES", "Edctspi", 1);
  setenv("VX_TRACELEVEL", "FUNC", 1);
  setenv("VX_TRACEINFO", "full", 1);
  setenv("VX_LOGFILE", log.c_str(), 1);
  dbg_Init(0, nullptr, 0, nullptr);
  vx_handle dct;
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct) != VX_OK) std::_Exit(2);
  edct_DctGetInfo(dct, nullptr);      // a failure
  edct_DctRemoveEntry(dct, u"none");  // traced by the read-write helper too
  edct_DctClose(dct);
  dbg_Terminate();
  std::_Exit(0);
}

TEST(DictionaryTrace, CallsTraceEntryFailureAndExitWithTheFamilyLabels) {
  const std::string log = ::testing::TempDir() + "edct_trace_" + std::to_string(getpid()) + ".log";
  EXPECT_EXIT(trace_some_calls(log), ::testing::ExitedWithCode(0), "");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string records = text.str();
  std::remove(log.c_str());

  EXPECT_NE(records.find("EDCTSPI"), std::string::npos);
  EXPECT_NE(records.find("Edctspi"), std::string::npos);
  EXPECT_NE(records.find("core/edctspi/src/edctspi"), std::string::npos);
  EXPECT_NE(records.find("core/edctspi/src/edct_hlp"), std::string::npos);
  EXPECT_NE(records.find("edct_RemoveEntry_RWDCT"), std::string::npos);
  // Entry and exit records of each call: a line naming it that ends with
  // "> " and one that ends with "< ".
  auto has_line = [&](const std::string &function, const std::string &end) {
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" " + function + " ") != std::string::npos && line.size() >= end.size() &&
          line.compare(line.size() - end.size(), end.size(), end) == 0) {
        return true;
      }
    }
    return false;
  };
  for (const char *function : {"edct_DctOpen", "edct_DctGetInfo", "edct_DctClose"}) {
    EXPECT_TRUE(has_line(function, "> ")) << function << "\n" << records;
    EXPECT_TRUE(has_line(function, "< ")) << function << "\n" << records;
  }
  EXPECT_NE(records.find(test::shown(edct_ErrorGetString(0x801E0083))), std::string::npos)
      << records;
  EXPECT_NE(records.find(test::shown(edct_ErrorGetString(0x801E0000))), std::string::npos)
      << records;
}

}  // namespace
}  // namespace vx
