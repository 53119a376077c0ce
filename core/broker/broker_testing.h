// Shared pieces of the broker's tests: the sink the test component modules
// report to, the paths of those modules, and a fixture with a class
// directory and small wrappers that keep the tests to their point.
#ifndef VXCOM_CORE_BROKER_BROKER_TESTING_H
#define VXCOM_CORE_BROKER_BROKER_TESTING_H

#include <gtest/gtest.h>
#include <vxcom/vxbroker.h>
#include <vxcom/vxstatus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/broker/broker_internal.h"
#include "tests/support/class_dir.h"
#include "tests/support/component_sink.h"

namespace vx::test {

// The built variant of the test component module.
inline std::string component(const std::string &variant) {
  return std::string(VX_TEST_COMPONENT_DIR) + "/" + variant + ".so";
}

// An engine header's tags.
inline std::string engine_tags(const std::string &broker_string, const std::string &dll,
                               const std::string &extra = "",
                               const std::string &type = "ASRENGINE") {
  return tags({{"COMPTYPE", type},
               {"BROKERSTRING", broker_string},
               {"NAME", broker_string + " name"},
               {"DLL", dll},
               {"GETINTERFACE", "EngineGetInterface"}}) +
         extra;
}

// An add-on header's tags (PRIORITY, LANGUAGE, ENGINE and DLL only when given).
inline std::string addon_tags(const std::string &broker_string, const std::string &priority = "",
                              const std::string &language = "", const std::string &dll = "",
                              const std::string &engine = "", const std::string &type = "ADDON") {
  std::vector<std::pair<std::string, std::string>> t = {
      {"COMPTYPE", type}, {"BROKERSTRING", broker_string}, {"NAME", broker_string + " name"}};
  if (!priority.empty()) t.push_back({"PRIORITY", priority});
  if (!language.empty()) t.push_back({"LANGUAGE", language});
  if (!dll.empty()) t.push_back({"DLL", dll}), t.push_back({"GETINTERFACE", "AddonGetInterface"});
  if (!engine.empty()) t.push_back({"ENGINE", engine});
  return tags(t);
}

// An inline ADDON element.
inline std::string inline_addon(const std::string &broker_string,
                                const std::string &entry = "AddonGetInterface") {
  return "<ADDON>" +
         tags({{"COMPTYPE", "ADDON"},
               {"BROKERSTRING", broker_string},
               {"NAME", broker_string + " name"},
               {"GETINTERFACE", entry}}) +
         "</ADDON>\r\n";
}

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_component_events();
    set_class_open_hook(nullptr);
  }
  void TearDown() override {
    set_class_open_hook(nullptr);
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) brk_ObjClose(*it);
    if (cls_ != nullptr) {
      EXPECT_EQ(brk_ClassClose(cls_), 0u);
    }
  }

  vx_brk_class *open_class(vx_brk_callback callback = nullptr) {
    std::u16string root = dir_.wide_root();
    EXPECT_EQ(brk_ClassOpenEx(&cls_, root.c_str(), 0, 0, g_vxNullHandle, callback), 0u);
    return cls_;
  }
  // An object the fixture closes at the end (if the test has not).
  vx_brk_object *open_object(const char *engine, const char *language = nullptr,
                             vx_brk_callback callback = nullptr) {
    vx_brk_object *object = nullptr;
    EXPECT_EQ(brk_ObjOpen(&object, engine, language, cls_, callback), 0u);
    if (object != nullptr) objects_.push_back(object);
    return object;
  }
  vx_status close_object(vx_brk_object *object) {
    vx_status s = brk_ObjClose(object);
    if (s == 0) std::erase(objects_, object);
    return s;
  }
  // The wide info string of a name, or the failure as "error 0x...".
  std::string info(vx_brk_object *object, const char *name) {
    vx_wchar *text = nullptr;
    vx_status s = brk_InfoQuery(object, name, &text);
    if (s != 0) return "error " + hex(s);
    std::string out;
    for (const vx_wchar *p = text; *p != 0; ++p) out.push_back(static_cast<char>(*p));
    EXPECT_EQ(brk_InfoRelease(object, text), 0u);
    return out;
  }
  // The NAME tag of a component, narrowed.
  std::string name_of(vx_brk_object *object, const char *broker_string) {
    const vx_wchar *value = nullptr;
    vx_status s = brk_TagQuery(object, broker_string, u"NAME", &value);
    if (s != 0) return "error " + hex(s);
    std::string out;
    for (const vx_wchar *p = value; *p != 0; ++p) out.push_back(static_cast<char>(*p));
    return out;
  }
  static std::string hex(vx_status s) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", s);
    return text;
  }

  ClassDir dir_;
  vx_brk_class *cls_ = nullptr;
  std::vector<vx_brk_object *> objects_;
};

}  // namespace vx::test

#endif  // VXCOM_CORE_BROKER_BROKER_TESTING_H
