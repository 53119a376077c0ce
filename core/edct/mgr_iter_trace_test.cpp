// The trace records of manager and iterator calls, written by a child process
// (the trace configuration is process-wide) and read back from its log file.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vxcom/vxdebug.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/edct/edct_internal.h"

namespace vx {
namespace {

std::string ascii(const vx_wchar *text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

void trace_some_calls(const std::string &log) {
  setenv("VX_MODULES", "EDCTSPI", 1);
  setenv("VX_SUBMODULES", "Edctspi", 1);
  setenv("VX_TRACELEVEL", "FUNC", 1);
  setenv("VX_TRACEINFO", "full", 1);
  setenv("VX_LOGFILE", log.c_str(), 1);
  dbg_Init(0, nullptr, 0, nullptr);
  vx_handle dct, mgr, it;
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct) != VX_OK ||
      edct_DctMgrOpen(g_vxNullHandle, &mgr) != VX_OK ||
      edct_DctMgrRegisterDct(mgr, dct, 0) != VX_OK) {
    std::_Exit(2);
  }
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  vx_handle who;
  // Not found: an answer of the manager, not traced as its failure.
  edct_DctMgrGetEntryData(mgr, u"none", nullptr, &entries, &count, &who);
  edct_DctMgrUnregisterDct(mgr, dct);
  edct_DctMgrUnregisterDct(mgr, dct);  // a failure
  edct_DctMgrClose(mgr);
  edct_DctItOpen(g_vxNullHandle, dct, &it);
  edct_DctItIncrement(it);  // ended: a failure
  edct_DctItClose(it);
  edct_DctClose(dct);
  dbg_Terminate();
  std::_Exit(0);
}

TEST(ManagerIteratorTrace, FailuresAreTracedButNotFoundIsNot) {
  const std::string log =
      ::testing::TempDir() + "mgr_iter_trace_" + std::to_string(getpid()) + ".log";
  EXPECT_EXIT(trace_some_calls(log), ::testing::ExitedWithCode(0), "");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string records = text.str();
  std::remove(log.c_str());

  // Records of function (its name is right-aligned after "Fn:") holding part.
  auto lines_with = [&](const std::string &function, const std::string &part) {
    const std::regex name("Fn: *" + function + " ");
    int n = 0;
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_search(line, name) && line.find(part) != std::string::npos) ++n;
    }
    return n;
  };
  const std::string not_found = ascii(edct_ErrorGetString(0x801E0000));
  EXPECT_EQ(lines_with("edct_DctMgrGetEntryData", not_found), 0) << records;
  // The dictionary's own lookup does report it.
  EXPECT_EQ(lines_with("edct_DctGetEntryData", not_found), 1) << records;
  EXPECT_EQ(lines_with("edct_DctMgrUnregisterDct", ascii(edct_ErrorGetString(0x801E0008))), 1)
      << records;
  EXPECT_EQ(lines_with("edct_DctItIncrement", ascii(edct_ErrorGetString(0x801E000D))), 1)
      << records;
  EXPECT_GE(lines_with("edct_DctItOpen", "core/edctspi/src/iterator"), 2) << records;
  EXPECT_GE(lines_with("DctIt_RW_HasEnded", "core/edctspi/src/iter_hlp"), 2) << records;
  EXPECT_GE(lines_with("edct_DctMgrClose", "core/edctspi/src/edctspi"), 2) << records;
}

}  // namespace
}  // namespace vx
