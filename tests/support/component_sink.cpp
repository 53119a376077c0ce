// The event sink of the test component modules.
#include "component_sink.h"

#include <mutex>
#include <utility>

namespace vx::test {
namespace {

// Guards g_events. The modules may report from any thread while the test's own thread reads or
// clears the list, so each function here that touches g_events takes this mutex first.
std::mutex g_mutex;
std::vector<ComponentEvent> g_events;
ClassOpenHook g_class_open_hook;  // not under the mutex: a hook calls back in

}  // namespace

std::vector<ComponentEvent> component_events() {
  // The list is copied while the lock is held, so the caller can walk the result while modules go
  // on reporting. Events that arrive later are not in that copy.
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_events;
}

void clear_component_events() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.clear();
}

size_t count_events(const std::string &module, const std::string &event) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t n = 0;
  // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
  for (const ComponentEvent &e : g_events) n += e.module == module && e.event == event;
  return n;
}

size_t count_events(const std::string &module, const std::string &event, uintptr_t value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t n = 0;
  for (const ComponentEvent &e : g_events) {
    n += e.module == module && e.event == event && e.value == value;
  }
  return n;
}

void set_class_open_hook(ClassOpenHook hook) { g_class_open_hook = std::move(hook); }

}  // namespace vx::test

// The modules look this up by name in the program's exported symbols.
extern "C" __attribute__((visibility("default"))) void vx_test_component_event(const char *module,
                                                                               const char *event,
                                                                               uintptr_t value) {
  std::lock_guard<std::mutex> lock(vx::test::g_mutex);
  vx::test::g_events.push_back({module, event, value});
}

extern "C" __attribute__((visibility("default"))) void vx_test_component_class_open(
    const char *module, void *broker_object) {
  // No lock is held here. A hook that calls back into the broker can load another module, whose
  // report locks g_mutex on this same thread; std::mutex is not recursive, so holding it across
  // the hook would deadlock.
  if (vx::test::g_class_open_hook) vx::test::g_class_open_hook(module, broker_object);
}
