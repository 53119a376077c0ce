// Test support: the sink the test component modules (tests/components)
// report to. A test program that links component_sink.cpp and exports its
// symbols (ENABLE_EXPORTS) sees every load, unload, entry-point call,
// class-open and class-close of those modules, from any thread, and may let
// class-open call back into the broker.
#ifndef VXCOM_TESTS_SUPPORT_COMPONENT_SINK_H
#define VXCOM_TESTS_SUPPORT_COMPONENT_SINK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vx::test {

struct ComponentEvent {
  std::string module;  // the variant's name, e.g. "tc_engine"
  std::string event;   // load, unload, entry, class_open, class_close
  uintptr_t value;     // id, broker object or class tag
};

// Everything the modules reported since the last clear, in order.
std::vector<ComponentEvent> component_events();
void clear_component_events();
size_t count_events(const std::string &module, const std::string &event);
size_t count_events(const std::string &module, const std::string &event, uintptr_t value);

// What every class-open of a module does after it reported, with the broker
// object it was handed (the broker's class lock is held); empty: nothing.
// Set it while no module runs.
using ClassOpenHook = std::function<void(const std::string &module, void *broker_object)>;
void set_class_open_hook(ClassOpenHook hook);

}  // namespace vx::test

#endif  // VXCOM_TESTS_SUPPORT_COMPONENT_SINK_H
