// The trace records of the broker, written by a child process (the trace
// configuration is process-wide) and read back from its log file.
#include <unistd.h>
#include <vxcom/vxdebug.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/broker/broker_testing.h"

namespace vx::test {
namespace {

void trace_a_session(const std::string &root, const std::string &log) {
  setenv("VX_MODULES", "BROKER", 1);
  setenv("VX_SUBMODULES", "BROKER", 1);
  setenv("VX_TRACELEVEL", "full", 1);
  setenv("VX_TRACEINFO", "full", 1);
  setenv("VX_LOGFILE", log.c_str(), 1);
  dbg_Init(0, nullptr, 0, nullptr);
  std::u16string wide = utf16(root);
  vx_brk_class *cls = nullptr;
  vx_brk_object *object = nullptr;
  if (brk_ClassOpenEx(&cls, wide.c_str(), 0, 0, g_vxNullHandle, nullptr) != 0) std::_Exit(2);
  if (brk_ObjOpen(&object, "eng", nullptr, cls, nullptr) != 0) std::_Exit(3);
  vx_handle handle;
  void *pointer = nullptr;
  brk_InterfaceQuery(object, "nobody", 1, &handle, &pointer);
  brk_InterfaceQuery(object, "out", 1, &handle, &pointer);
  brk_InterfaceQuery(object, "abs", 1, &handle, &pointer);
  vx_brk_object *none = nullptr;
  brk_ObjOpen(&none, "noengine", nullptr, cls, nullptr);
  brk_ObjClose(object);
  brk_ClassClose(cls);
  dbg_Terminate();
  std::_Exit(0);
}

TEST_F(BrokerTest, TracesItsProgressFailuresAndArguments) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("e2/add.hdr", addon_tags("notengine"));
  dir_.header("e1/a/x.hdr", addon_tags("x", "", "fr"));
  dir_.header("e1/a/y.hdr", addon_tags("x"));
  dir_.header("e1/b/out.hdr", addon_tags("out", "", "", "../../../e.so"));
  dir_.header("e1/b/abs.hdr", addon_tags("abs", "", "", "/e.so"));
  const std::string log = ::testing::TempDir() + "brk_trace_" + std::to_string(getpid()) + ".log";
  EXPECT_EXIT(trace_a_session(dir_.root(), log), ::testing::ExitedWithCode(0), "");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string records = text.str();
  std::remove(log.c_str());
  const std::vector<std::string> expected_lines = {
      std::string("BROKER"),
      std::string("core/broker/src/broker"),
      std::string("brk_AddEngineToClass"),
      "Adding Engine : " + dir_.path("e1/eng.hdr"),
      std::string("Successfull"),
      std::string("Wrong component"),
      std::string("Error code -2146107135"),  // 0x80150101, as the signed number it prints
      std::string("brk_ObjOpen"),
      std::string("Brokerstring (input) = eng"),
      std::string("Default language (input) = <NULL>"),
      "Adding Addon : " + dir_.path("e1/a/x.hdr"),
      std::string("First AddOn: Module eng - fr - x - ADDON"),
      std::string("Addon already there"),
      std::string("Invalid broker string"),
      std::string("BROKER STRING IS INVALID OR CANNOT BE FOUND"),
      std::string("Engine not found"),
      std::string("DLL path refused, it leaves the class directory: ../../../e.so"),
      std::string("DLL path refused, it is absolute: /e.so"),
      std::string("brk_ObjCloseEx"),
  };
  for (const std::string &expected : expected_lines) {
    EXPECT_NE(records.find(expected), std::string::npos) << expected;
  }
  // brk_ClassClose writes no records.
  EXPECT_EQ(records.find("brk_ClassClose"), std::string::npos);
}

}  // namespace
}  // namespace vx::test
