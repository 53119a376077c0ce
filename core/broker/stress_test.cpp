// Several threads on one class: objects opened and closed, interfaces of the
// engine and its add-ons queried and released, data opened, mapped and
// closed and "/def" resolved, while another thread keeps a callback asking
// for rescans. Run under ThreadSanitizer too (make tsan).
#include <thread>

#include "core/broker/broker_testing.h"

namespace vx::test {
namespace {

// Four worker threads open objects on the shared class, query interfaces, map data and close
// again, while one more thread keeps sending a query that has to fail. The threads only count
// failed checks in an atomic; the test thread asserts on that count once they are joined. It joins
// the workers first and then sets the flag that ends the rescanning thread, so the failing queries
// can go on for as long as a worker runs.
int32_t always_rescan(const char *, uint32_t, char **) { return 1; }

TEST_F(BrokerTest, ThreadsShareOneClassWhileCallbacksRescan) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.module("shared/s/s.so", component("tc_addon"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so") + inline_addon("inl"));
  dir_.header("e1/a/x.hdr", addon_tags("x", "", "", "ENGINE"), {{"data", "0123456789"}});
  dir_.header("shared/s/1.hdr", addon_tags("voice.a", "1", "", "s.so"));
  dir_.header("shared/s/2.hdr", addon_tags("voice.b", "2", "", "s.so"));
  open_class(always_rescan);
  constexpr int kWorkers = 4;
  constexpr int kRounds = 25;
  std::atomic<int> errors{0};
  auto check = [&](bool ok) {
    if (!ok) ++errors;
  };
  auto worker = [&](int index) {
    for (int round = 0; round < kRounds; ++round) {
      vx_brk_object *object = nullptr;
      // The engine is left out in every third round, shifted by worker: in round 0 workers 0 and 3
      // pass null while 1 and 2 pass "eng".
      check(brk_ObjOpen(&object, (index + round) % 3 == 0 ? nullptr : "eng", nullptr, cls_,
                        nullptr) == 0);
      if (object == nullptr) continue;
      const char *names[] = {"eng", "x", "inl", "voice.a", "voice.b"};
      void *held[5] = {};
      int count = 0;
      for (const char *name : names) {
        vx_handle cls;
        void *pointer = nullptr;
        vx_status s = brk_InterfaceQuery(object, name, 1 + (round % 5), &cls, &pointer);
        // Objects without engine reach the shared add-ons only.
        check(s == 0 || (object->engine == nullptr && s != 0));
        // Only pointers actually obtained are packed into held, so the release loop below can
        // count down without meeting gaps.
        if (s == 0) held[count++] = pointer;
      }
      vx_wchar *chosen = nullptr;
      // The && keeps chosen away from the string constructor when the query failed.
      check(brk_InfoQuery(object, "voice/def", &chosen) == 0 &&
            std::u16string(chosen) == u"voice.b");
      brk_InfoRelease(object, chosen);
      if (object->engine != nullptr) {
        vx_brk_data *data = nullptr;
        check(brk_DataOpen(object, "x", &data) == 0);
        const void *p = nullptr;
        // Offset 2 and length 3 of "0123456789" give "234"; the explicit length stops the string
        // there, as the data goes on behind it.
        check(brk_DataMap(object, data, 2, 3, &p) == 0 &&
              std::string(static_cast<const char *>(p), 3) == "234");
        brk_DataUnmap(object, data, p);
        uint32_t size = 0;
        check(brk_DataSizeQuery(object, data, &size) == 0 && size == 10);
        check(brk_DataClose(object, data) == 0);
      }
      while (count > 0) check(brk_InterfaceRelease(object, held[--count]) == 0);
      // Another object may still hold a module this one class-opened.
      vx_status s;
      while ((s = brk_ObjClose(object)) == VX_BRK_NOT_RELEASED) std::this_thread::yield();
      check(s == 0);
    }
  };
  std::atomic<bool> done{false};
  std::thread rescanner([&] {
    vx_brk_object *object = nullptr;
    check(brk_ObjOpen(&object, "eng", nullptr, cls_, nullptr) == 0);
    while (!done) {
      vx_wchar *text = nullptr;
      check(brk_InfoQuery(object, "nobody.knows", &text) == VX_BRK_INVALID_BROKERSTRING);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    check(brk_ObjClose(object) == 0);
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back(worker, i);
  for (std::thread &t : workers) t.join();
  done = true;
  rescanner.join();
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(cls_->object_count, 0u);
  EXPECT_EQ(cls_->engines->module, nullptr);
  // How often a module loads depends on how the threads interleave, so loads are compared with
  // unloads and not with a fixed number.
  EXPECT_EQ(count_events("tc_engine", "load"), count_events("tc_engine", "unload"));
  EXPECT_EQ(count_events("tc_addon", "load"), count_events("tc_addon", "unload"));
}

}  // namespace
}  // namespace vx::test
