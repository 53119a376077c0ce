// The trace records of manager and iterator calls, written by a child process
// (the trace configuration is process-wide) and read back from its log file;
// and a log of the test's own that steps in at one record of a call.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <vxcom/vxdebug.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "core/debug/debug_internal.h"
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

// The log of the child below: the first record of the iterator's cursor
// release closes, there and then, the iterated dictionary and (once that
// succeeds) the resource it was opened with.
struct ReleaseHook {
  vx_handle dct{}, resource{};
  bool fired = false;
  vx_status dct_close = VX_OK;

  static ssize_t write(void *self, const char *bytes, size_t size) {
    auto *hook = static_cast<ReleaseHook *>(self);
    if (!hook->fired &&
        std::string_view(bytes, size).find("DctIt_RW_Close") != std::string_view::npos) {
      hook->fired = true;
      dbg_TraceDisable();  // the closes would trace into this very write
      hook->dct_close = edct_DctClose(hook->dct);
      if (hook->dct_close == VX_OK) rsrc_Close(hook->resource);
    }
    return static_cast<ssize_t>(size);
  }
};

void close_the_dictionary_during_the_release() {
  setenv("VX_MODULES", "EDCTSPI", 1);
  setenv("VX_SUBMODULES", "Edctspi", 1);
  setenv("VX_TRACELEVEL", "FUNC", 1);
  setenv("VX_TRACEINFO", "full", 1);
  unsetenv("VX_LOGFILE");
  dbg_Init(0, nullptr, 0, nullptr);
  dbg_TraceDisable();  // until the close
  ReleaseHook hook;
  vx_handle it;
  if (rsrc_Open(0, 0, nullptr, 0, &hook.resource) != VX_OK ||
      edct_DctOpen(hook.resource, nullptr, 0, nullptr, nullptr, &hook.dct) != VX_OK) {
    std::_Exit(2);
  }
  for (const char16_t *key : {u"b", u"a", u"c", u"d"}) {
    const vx_edct_entry entry{
        EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY, 0, nullptr, nullptr, nullptr, "x", 1};
    if (edct_DctAddEntry(hook.dct, key, &entry, 1) != VX_OK) std::_Exit(2);
  }
  uint32_t count = 0;
  if (edct_DctItOpen(g_vxNullHandle, hook.dct, &it) != VX_OK ||
      edct_DctItCurrent(it, nullptr, nullptr, &count, nullptr) != VX_OK) {
    std::_Exit(2);
  }
  cookie_io_functions_t io{nullptr, &ReleaseHook::write, nullptr, nullptr};
  FILE *log = fopencookie(&hook, "w", io);
  if (log == nullptr) std::_Exit(2);
  dbg::g_state.log = log;
  dbg_TraceEnable();
  const vx_status closed = edct_DctItClose(it);
  dbg::g_state.log = nullptr;
  std::fclose(log);
  std::fprintf(stderr, "iterator close %08x; during its release: dictionary close %08x\n",
               static_cast<unsigned>(closed), static_cast<unsigned>(hook.dct_close));
  const bool whole = hook.fired && closed == VX_OK && hook.dct_close == 0x801E000Eu &&
                     edct_DctClose(hook.dct) == VX_OK && rsrc_Close(hook.resource) == VX_OK;
  dbg_Terminate();
  std::_Exit(whole ? 0 : 1);
}

// An iterator's close releases its cursor, through the heap of the
// dictionary's resource, before it stops counting on the dictionary: a close
// of the dictionary (and then of its resource) at that moment is refused for
// the open iterator, and goes through once the iterator is closed.
TEST(IteratorClose, DictionaryStaysCountedUntilTheCursorIsReleased) {
  EXPECT_EXIT(close_the_dictionary_during_the_release(), ::testing::ExitedWithCode(0),
              "during its release: dictionary close 801e000e");
}

}  // namespace
}  // namespace vx
