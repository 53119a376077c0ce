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

  // Runs the class open with failing allocations; check looks at each class
  // that opened before it is closed.
  int class_open_faults(const std::function<void(vx_brk_class *)> &check) {
    std::u16string root = dir_.wide_root();
    return run_faults({
        .operation =
            [&] {
              vx_brk_class *cls = nullptr;
              vx_status s = brk_ClassOpenEx(&cls, root.c_str(), 0, 0, g_vxNullHandle, nullptr);
              if (s == 0) {
                check(cls);
                EXPECT_EQ(brk_ClassClose(cls), 0u);
              } else {
                EXPECT_EQ(cls, nullptr);
              }
              return s;
            },
        .statuses = {VX_BRK_NO_MEMORY, VX_BRK_UNEXPECTED},
    });
  }
};

TEST_F(Faults, ClassOpen) {
  int failures = class_open_faults([](vx_brk_class *) {});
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

// The table of broker strings a scan keeps for the duplicate check is given
// up when memory for it runs out, and the scan goes on walking the list.
// Forty names, then the same forty again, make the table grow on the way;
// whichever allocation fails, the shared list holds each name once and its
// records in the order of their files.
TEST_F(Faults, ClassOpenKeepsEachBrokerStringOnceWhenItsTableFails) {
  for (int i = 0; i < 80; ++i) {
    char name[16];
    snprintf(name, sizeof name, "n%02d", i % 40);
    dir_.header((i < 40 ? "shared/t/" : "shared/u/") + std::to_string(100 + i) + ".hdr",
                addon_tags(name) + tags({{"VERSION", std::to_string(100 + i)}}));
  }
  int failures = class_open_faults([](vx_brk_class *cls) {
    std::set<std::u16string> names;
    std::u16string last;
    for (const BrkAddOn *a = cls->shared; a != nullptr; a = a->next) {
      EXPECT_TRUE(names.insert(a->broker_string).second) << shown(a->broker_string);
      const vx_wchar *file = brk_tag_value(a->tags, u"VERSION");
      if (file == nullptr) continue;  // s.hdr, first in the walk
      EXPECT_LT(last, file);
      last = file;
    }
  });
  EXPECT_EQ(failures, 3);
}

}  // namespace
}  // namespace vx::test
