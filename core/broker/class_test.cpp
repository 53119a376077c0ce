// Classes and objects: the close refusals and their codes, the engine's
// add-on list that lives while objects are open on it, the caller's lock of
// brk_ClassOpen, and handles that are closed or were never the broker's.
#include "core/broker/broker_testing.h"

namespace vx::test {
namespace {

using Classes = BrokerTest;

// An open object counts in the class's object_count, and class_in_use refuses the close while that
// is not zero. The refusal comes before the record is touched, so the same handle closes normally
// once the object is gone.
TEST_F(Classes, ClassCloseIsRefusedWhileAnObjectIsOpen) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  open_class();
  vx_brk_object *object = open_object("eng");
  EXPECT_EQ(brk_ClassClose(cls_), VX_BRK_NOT_RELEASED);
  EXPECT_EQ(name_of(object, "eng"), "eng name");  // still usable
  EXPECT_EQ(close_object(object), 0u);
  EXPECT_EQ(brk_ClassClose(cls_), 0u);
  EXPECT_EQ(brk_ClassClose(cls_), VX_BRK_INVALID_ARGUMENT);  // closed: no longer read
  cls_ = nullptr;
  // Null counts as nothing to close and succeeds, unlike the closed handle above, which fails the
  // live-record check.
  EXPECT_EQ(brk_ClassClose(nullptr), 0u);
  EXPECT_EQ(brk_ObjClose(nullptr), 0u);
}

// Both objects share one engine record, so the counts go 2, 1, 0. Closing at 2 only disowns what
// the object held; closing at 1 must find the engine idle and then frees its add-on list.
TEST_F(Classes, LastObjectOnAnEngineKeepsItsAddOnListUntilItCloses) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("e1/a/x.hdr", addon_tags("x"), {{"data", "bytes"}});
  open_class();
  vx_brk_object *first = open_object("eng");
  vx_brk_object *second = open_object("eng");
  // Taken while the first object is open, because closing retires that object's record. The engine
  // record belongs to the class, so the pointer can still be read after both objects are closed.
  BrkEngine *engine = first->engine;
  EXPECT_EQ(engine->object_count, 2u);
  EXPECT_EQ(cls_->object_count, 2u);
  EXPECT_EQ(close_object(first), 0u);
  EXPECT_NE(engine->addons, nullptr);  // the second object still uses it

  vx_handle cls;
  void *pointer = nullptr;
  ASSERT_EQ(brk_InterfaceQuery(second, "eng", 1, &cls, &pointer), 0u);
  vx_brk_data *data = nullptr;
  ASSERT_EQ(brk_DataOpen(second, "x", &data), 0u);
  // Giving the interface back first leaves the open data block as the one reason for the refusal
  // that follows.
  EXPECT_EQ(brk_InterfaceRelease(second, pointer), 0u);
  EXPECT_EQ(close_object(second), VX_BRK_NOT_RELEASED);  // the add-on's data is open
  EXPECT_EQ(name_of(second, "x"), "x name");
  EXPECT_EQ(brk_DataClose(second, data), 0u);
  // The refused close returned before either count changed, so this one still takes both from 1 to
  // 0.
  EXPECT_EQ(close_object(second), 0u);
  EXPECT_EQ(engine->addons, nullptr);
  EXPECT_EQ(engine->object_count, 0u);
  EXPECT_EQ(cls_->object_count, 0u);
}

// An object on no engine skips the in-use checks of the last-object branch, so it closes with its
// data still open. The shared add-on then stays busy, and that alone holds the class.
TEST_F(Classes, SharedDataKeepsTheClassOpen) {
  dir_.header("shared/s/x.hdr", addon_tags("x"), {{"data", "bytes"}});
  open_class();
  vx_brk_object *object = open_object(nullptr);
  vx_brk_data *data = nullptr;
  ASSERT_EQ(brk_DataOpen(object, "x", &data), 0u);
  EXPECT_EQ(close_object(object), 0u);  // the data belongs to the class
  EXPECT_EQ(brk_ClassClose(cls_), VX_BRK_NOT_RELEASED);
  // brk_DataClose needs a live object of the same class, not the one that opened the data, so a
  // new object can give it back.
  object = open_object(nullptr);
  EXPECT_EQ(brk_DataClose(object, data), 0u);
}

TEST_F(Classes, ClosedAndForeignHandlesAreRefused) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("shared/s/x.hdr", addon_tags("x"), {{"data", "bytes"}});
  open_class();
  vx_brk_object *object = open_object("eng");
  vx_brk_object *closed = open_object(nullptr);
  ASSERT_EQ(close_object(closed), 0u);
  vx_brk_data *data = nullptr;
  ASSERT_EQ(brk_DataOpen(object, "x", &data), 0u);
  ASSERT_EQ(brk_DataClose(object, data), 0u);
  // Zeroed memory that was never registered as a record, aligned so that it can stand in for an
  // object, data or class pointer.
  alignas(16) unsigned char foreign[256] = {};
  auto *fake_object = reinterpret_cast<vx_brk_object *>(foreign);
  auto *fake_data = reinterpret_cast<vx_brk_data *>(foreign);
  for (vx_brk_object *bad : {closed, fake_object}) {
    vx_handle cls;
    void *pointer = nullptr;
    EXPECT_EQ(brk_InterfaceQuery(bad, "x", 1, &cls, &pointer), VX_BRK_INVALID_ARGUMENT);
    EXPECT_EQ(brk_InterfaceRelease(bad, foreign), VX_BRK_INVALID_ARGUMENT);
    vx_brk_data *d = nullptr;
    EXPECT_EQ(brk_DataOpen(bad, "x", &d), VX_BRK_INVALID_ARGUMENT);
    EXPECT_EQ(brk_ObjClose(bad), VX_BRK_INVALID_ARGUMENT);
    EXPECT_EQ(name_of(bad, "x"), "error 0x80150182");
    EXPECT_EQ(info(bad, "x"), "error 0x80150182");
    vx_brk_component_list *list = nullptr;
    EXPECT_EQ(brk_ComponentListQuery(bad, "ADDON", &list), VX_BRK_INVALID_ARGUMENT);
    EXPECT_EQ(brk_TagRelease(bad, u"value"), VX_BRK_INVALID_ARGUMENT);
  }
  // The object is live here, so each refusal is due to the data handle.
  for (vx_brk_data *bad : {data, fake_data}) {
    // Starts as a non-null address, and size as 77, so the checks below prove that the refused
    // calls overwrote them.
    const void *p = &p;  // refused calls leave their out-parameters none
    uint32_t size = 77;
    EXPECT_EQ(brk_DataClose(object, bad), VX_BRK_INVALID_ARGUMENT);
    EXPECT_EQ(brk_DataMap(object, bad, 0, 0, &p), VX_BRK_INVALID_ARGUMENT);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(brk_DataSizeQuery(object, bad, &size), VX_BRK_INVALID_ARGUMENT);
    EXPECT_EQ(size, 0u);
    // Unmapping reports success even for a handle it does not know; the pointer is then not passed
    // on to the header-file family.
    EXPECT_EQ(brk_DataUnmap(object, bad, foreign), 0u);
  }
  vx_brk_object *none = nullptr;
  EXPECT_EQ(brk_ObjOpen(&none, "eng", nullptr, reinterpret_cast<vx_brk_class *>(foreign), nullptr),
            VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(brk_ObjOpen(&none, "eng", nullptr, nullptr, nullptr), VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(brk_ClassClose(reinterpret_cast<vx_brk_class *>(foreign)), VX_BRK_INVALID_ARGUMENT);
}

TEST_F(Classes, ClassOpenUsesTheCallersLockAndLeavesItToTheCaller) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  vx_critsec lock = nullptr;
  ASSERT_EQ(critsec_ObjOpen(0, 0, 0, &lock), 0u);
  std::u16string root = dir_.wide_root();
  vx_brk_class *cls = nullptr;
  // A null lock is refused before anything is allocated. This open does not write its
  // out-parameter on failure, so cls keeps its initial null.
  EXPECT_EQ(brk_ClassOpen(&cls, root.c_str(), 0, nullptr, nullptr), VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(cls, nullptr);
  ASSERT_EQ(brk_ClassOpen(&cls, root.c_str(), 0, lock, nullptr), 0u);
  EXPECT_EQ(cls->lock, lock);
  // owns_lock stays false from the zeroed allocation, which is what makes free_class leave the
  // lock alone.
  EXPECT_FALSE(cls->owns_lock);
  vx_brk_object *object = nullptr;
  // The engine is declared as "eng", so this open also shows that the lookup disregards case.
  ASSERT_EQ(brk_ObjOpen(&object, "ENG", "de", cls, nullptr), 0u);
  EXPECT_EQ(std::u16string(object->language), u"de");
  EXPECT_EQ(brk_ObjClose(object), 0u);
  EXPECT_EQ(brk_ClassClose(cls), 0u);
  // The lock is the caller's and still works.
  EXPECT_EQ(critsec_Enter(lock), 0u);
  EXPECT_EQ(critsec_Leave(lock), 0u);
  EXPECT_EQ(critsec_ObjClose(lock), 0u);

  // Carries the resource tag but points at a local variable, so the open has to fail on the
  // resource itself. brk_ClassOpenEx clears cls first, which still held the closed class.
  vx_handle stale{reinterpret_cast<void *>(&lock), VX_TAG_RESOURCE};
  EXPECT_EQ(brk_ClassOpenEx(&cls, root.c_str(), 0, 0, stale, nullptr), VX_BRK_UNEXPECTED);
}

}  // namespace
}  // namespace vx::test
