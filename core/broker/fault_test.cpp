// Allocation failures on the broker's paths: class open, object open,
// interface query and data open each fail cleanly with a status of the
// allocation problem or of the copy or conversion that needed the memory,
// leave nothing allocated and nothing loaded, and leave the class usable.
#include <set>

#include "core/broker/broker_testing.h"
#include "core/services/services_internal.h"

namespace vx::test {
namespace {

struct FaultRun {
  std::function<vx_status()> operation;  // undoes its own success
  std::set<vx_status> statuses;          // what a failed attempt may return
  std::function<bool()> unchanged = [] { return true; };
};

// Fails the 1st, 2nd, ... allocation of an attempt until one attempt meets
// no injected failure; returns the number of attempts that failed.
int run_faults(const FaultRun &run) {
  int failures = 0;
  for (uint64_t n = 1; n < 10000; ++n) {
    int64_t before = heap_outstanding_blocks();
    fault_fail_nth(n, false);
    vx_status s = run.operation();
    bool hit = fault_triggered();
    fault_reset();
    EXPECT_EQ(heap_outstanding_blocks(), before) << "allocation " << n;
    EXPECT_TRUE(run.unchanged()) << "allocation " << n;
    if (failed(s)) {
      ++failures;
      EXPECT_TRUE(hit) << "allocation " << n;
      EXPECT_TRUE(run.statuses.count(s)) << "allocation " << n << ": " << std::hex << s;
    }
    if (!hit) return failures;
    if (::testing::Test::HasFailure()) return failures;
  }
  ADD_FAILURE() << "no attempt succeeded";
  return failures;
}

class Faults : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    dir_.module("e1/e.so", component("tc_engine"));
    dir_.header("e1/eng.hdr", engine_tags("eng", "e.so") + inline_addon("inl"));
    dir_.header("e1/a/x.hdr", addon_tags("x", "", "", "ENGINE"), {{"data", "bytes"}});
    dir_.header("shared/s/s.hdr", addon_tags("s", "3", "de"));
  }
};

TEST_F(Faults, ClassOpen) {
  std::u16string root = dir_.wide_root();
  int failures = run_faults({
      .operation =
          [&] {
            vx_brk_class *cls = nullptr;
            vx_status s = brk_ClassOpenEx(&cls, root.c_str(), 0, 0, g_vxNullHandle, nullptr);
            if (s == 0) {
              EXPECT_EQ(brk_ClassClose(cls), 0u);
            } else {
              EXPECT_EQ(cls, nullptr);
            }
            return s;
          },
      .statuses = {VX_BRK_NO_MEMORY, VX_BRK_UNEXPECTED},
  });
  EXPECT_EQ(failures, 3);  // the record, its lock, the directory copy
}

TEST_F(Faults, ObjectOpen) {
  open_class();
  int failures = run_faults({
      .operation =
          [&] {
            vx_brk_object *object = nullptr;
            vx_status s = brk_ObjOpen(&object, "eng", "de", cls_, nullptr);
            if (s == 0) {
              EXPECT_EQ(brk_ObjClose(object), 0u);
            } else {
              EXPECT_EQ(object, nullptr);
            }
            return s;
          },
      .statuses = {VX_BRK_NO_MEMORY, VX_BRK_UNEXPECTED},
      .unchanged = [&] { return cls_->object_count == 0 && cls_->engines->addons == nullptr; },
  });
  EXPECT_GE(failures, 3);
  EXPECT_EQ(name_of(open_object("eng"), "x"), "x name");
}

TEST_F(Faults, InterfaceQuery) {
  open_class();
  vx_brk_object *object = open_object("eng");
  for (const char *name : {"eng", "x", "inl"}) {
    clear_component_events();
    int failures = run_faults({
        .operation =
            [&] {
              vx_handle cls;
              void *pointer = nullptr;
              vx_status s = brk_InterfaceQuery(object, name, 4, &cls, &pointer);
              if (s == 0) {
                EXPECT_EQ(brk_InterfaceRelease(object, pointer), 0u);
              }
              return s;
            },
        .statuses = {VX_BRK_NO_MEMORY, VX_BRK_UNEXPECTED},
        .unchanged =
            [&] {
              return object->engine->module == nullptr && cls_->grants == nullptr &&
                     object->engine->addons->module == nullptr &&
                     count_events("tc_engine", "load") == count_events("tc_engine", "unload");
            },
    });
    EXPECT_GE(failures, 3) << name;
  }
}

TEST_F(Faults, DataOpen) {
  open_class();
  vx_brk_object *object = open_object("eng");
  BrkAddOn *x = nullptr;
  for (BrkAddOn *a = object->engine->addons; a != nullptr; a = a->next) {
    if (std::u16string(a->broker_string) == u"x") x = a;
  }
  ASSERT_NE(x, nullptr);
  int failures = run_faults({
      .operation =
          [&] {
            vx_brk_data *data = nullptr;
            vx_status s = brk_DataOpen(object, "x:DATA", &data);
            if (s == 0) {
              EXPECT_EQ(brk_DataClose(object, data), 0u);
            }
            return s;
          },
      .statuses = {VX_BRK_NO_MEMORY, VX_BRK_UNEXPECTED, VX_HDRPARS_NO_MEMORY},
      .unchanged = [&] { return x->data == nullptr && x->file->data == nullptr; },
  });
  EXPECT_GE(failures, 3);
}

}  // namespace
}  // namespace vx::test
