// Allocation failures on the broker's paths: class open, object open,
// interface query, name query and data open each fail cleanly with a status of the
// allocation problem or of the copy or conversion that needed the memory,
// leave nothing allocated and nothing loaded, and leave the class usable.
#include "core/broker/broker_testing.h"
#include "core/services/services_internal.h"
#include "tests/support/fault_driver.h"

namespace vx::test {
namespace {

// The words a failed attempt may give: the allocation problem, or the
// conversion or copy that needed the memory.
std::function<bool(vx_status)> broker_words() {
  return fault::one_of({VX_BRK_NO_MEMORY, VX_BRK_UNEXPECTED});
}

// The shared driver over an operation that undoes its own success; after the
// run the successful attempts, too, have left nothing allocated and the
// object as it was. Returns the number of attempts that failed.
uint64_t run_faults(const fault::AllocFailureRun &run) {
  int64_t before = heap_outstanding_blocks();
  fault::AllocFailureResult result = fault::run_alloc_failures(run);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(heap_outstanding_blocks(), before);
  EXPECT_TRUE(!run.unchanged || run.unchanged());
  return result.failed_attempts;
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
  uint64_t class_open_faults(const std::function<void(vx_brk_class *)> &check) {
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
        .accepts = broker_words(),
    });
  }
};

TEST_F(Faults, ClassOpen) {
  uint64_t failures = class_open_faults([](vx_brk_class *) {});
  EXPECT_EQ(failures, 3u);  // the record, its lock, the directory copy
}

TEST_F(Faults, ObjectOpen) {
  open_class();
  uint64_t failures = run_faults({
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
      .accepts = broker_words(),
      .unchanged = [&] { return cls_->object_count == 0 && cls_->engines->addons == nullptr; },
  });
  EXPECT_GE(failures, 3u);
  EXPECT_EQ(name_of(open_object("eng"), "x"), "x name");
}

TEST_F(Faults, InterfaceQuery) {
  open_class();
  vx_brk_object *object = open_object("eng");
  for (const char *name : {"eng", "x", "inl"}) {
    clear_component_events();
    uint64_t failures = run_faults({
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
        .accepts = broker_words(),
        .unchanged =
            [&] {
              return object->engine->module == nullptr && cls_->grants == nullptr &&
                     object->engine->addons->module == nullptr &&
                     count_events("tc_engine", "load") == count_events("tc_engine", "unload");
            },
    });
    EXPECT_GE(failures, 3u) << name;
  }
}

// A name query allocates for the wide type and for its answer and for
// nothing else: the other components of the type, however many and however
// far down the list the name is, cost it no memory that could fail it.
TEST_F(Faults, BrokerStringQueryAllocatesOnlyForTheTypeAndTheAnswer) {
  for (int i = 0; i < 12; ++i) {
    std::string n = "a" + std::to_string(10 + i);
    dir_.header("e1/a/" + n + ".hdr", addon_tags(n, "", "de") + tags({{"VERSION", "1"}}));
  }
  open_class();
  vx_brk_object *object = open_object("eng");
  for (const char16_t *name : {u"inl name", u"a10 name", u"a21 name", u"s name"}) {
    uint64_t failures = run_faults({
        .operation =
            [&] {
              char *broker_string = nullptr;
              vx_status s = brk_BrokerStringQuery(object, "ADDON", name, &broker_string);
              if (s == 0) {
                EXPECT_EQ(brk_BrokerStringRelease(object, broker_string), 0u);
              } else {
                EXPECT_EQ(broker_string, nullptr);
              }
              return s;
            },
        .accepts = broker_words(),
    });
    EXPECT_EQ(failures, 2u) << shown(name);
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
  uint64_t failures = run_faults({
      .operation =
          [&] {
            vx_brk_data *data = nullptr;
            vx_status s = brk_DataOpen(object, "x:DATA", &data);
            if (s == 0) {
              EXPECT_EQ(brk_DataClose(object, data), 0u);
            }
            return s;
          },
      .accepts = fault::one_of({VX_BRK_NO_MEMORY, VX_BRK_UNEXPECTED, VX_HDRPARS_NO_MEMORY}),
      .unchanged = [&] { return x->data == nullptr && x->file->data == nullptr; },
  });
  EXPECT_GE(failures, 3u);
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
  uint64_t failures = class_open_faults([](vx_brk_class *cls) {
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
  EXPECT_EQ(failures, 3u);
}

}  // namespace
}  // namespace vx::test
