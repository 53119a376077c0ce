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

using ObjectWork = void (*)(vx_brk_class *cls, vx_brk_object *object);

// In a child process (the trace configuration is process-wide): traces the
// broker in full into a log file while a class opens on root, an object on
// its engine "eng" does some work and both close again.
void trace_a_session(const std::string &root, const std::string &log, ObjectWork work) {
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
  work(cls, object);
  brk_ObjClose(object);
  brk_ClassClose(cls);
  dbg_Terminate();
  std::_Exit(0);
}

// The records of such a session.
std::string traced_records(const std::string &root, ObjectWork work) {
  const std::string log = ::testing::TempDir() + "brk_trace_" + std::to_string(getpid()) + ".log";
  EXPECT_EXIT(trace_a_session(root, log, work), ::testing::ExitedWithCode(0), "");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(log.c_str());
  return text.str();
}

TEST_F(BrokerTest, TracesItsProgressFailuresAndArguments) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("e2/add.hdr", addon_tags("notengine"));
  dir_.header("e1/a/x.hdr", addon_tags("x", "", "fr"));
  dir_.header("e1/a/y.hdr", addon_tags("x"));
  dir_.header("e1/b/out.hdr", addon_tags("out", "", "", "../../../e.so"));
  dir_.header("e1/b/abs.hdr", addon_tags("abs", "", "", "/e.so"));
  const std::string records =
      traced_records(dir_.root(), [](vx_brk_class *cls, vx_brk_object *object) {
        vx_handle handle;
        void *pointer = nullptr;
        brk_InterfaceQuery(object, "nobody", 1, &handle, &pointer);
        brk_InterfaceQuery(object, "out", 1, &handle, &pointer);
        brk_InterfaceQuery(object, "abs", 1, &handle, &pointer);
        vx_brk_object *none = nullptr;
        brk_ObjOpen(&none, "noengine", nullptr, cls, nullptr);
      });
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

// A component a name query leaves out for a text without an 8-bit form is
// named with the tag and its header file.
TEST_F(BrokerTest, TracesAComponentLeftOutOfANameQuery) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  const std::string bad = dir_.header("e1/a/bad.hdr", addon_tags("bad", "", "\xED\xA0\x80"));
  dir_.header("e1/a/good.hdr", addon_tags("good"));
  const std::string records =
      traced_records(dir_.root(), [](vx_brk_class *, vx_brk_object *object) {
        char *found = nullptr;
        if (brk_BrokerStringQuery(object, "ADDON", u"good name", &found) != 0) std::_Exit(4);
        brk_BrokerStringRelease(object, found);
      });
  EXPECT_NE(records.find("Component skipped, its LANGUAGE cannot be converted: " + bad),
            std::string::npos)
      << records;
}

}  // namespace
}  // namespace vx::test
