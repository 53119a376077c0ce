// Modules and interfaces, watched through the test component modules: loads
// and unloads, the interface list and counts, shared and "ENGINE" modules,
// the failure paths that must leave nothing loaded, the DLL path rule, and
// releases that lower the record that handed the pointer out.
#include <dlfcn.h>

#include <filesystem>

#include "core/broker/broker_testing.h"

namespace vx::test {
namespace {

class Modules : public BrokerTest {
 protected:
  // Queries and expects success; returns the pointer.
  void *query(vx_brk_object *object, const char *name, uint32_t id, vx_handle *cls = nullptr) {
    vx_handle ignored;
    void *pointer = nullptr;
    EXPECT_EQ(brk_InterfaceQuery(object, name, id, cls != nullptr ? cls : &ignored, &pointer), 0u)
        << name << " " << id;
    return pointer;
  }
  vx_status query_status(vx_brk_object *object, const char *name, uint32_t id) {
    vx_handle cls;
    void *pointer = &cls;
    vx_status s = brk_InterfaceQuery(object, name, id, &cls, &pointer);
    if (s != 0) {
      EXPECT_EQ(pointer, nullptr);
      EXPECT_TRUE(safeh_HandlesEqual(cls, g_vxNullHandle));
    }
    return s;
  }
  // An engine "eng" and a shared add-on "conv", each with a module of its own.
  void engine_and_shared_addon() {
    dir_.module("e1/e.so", component("tc_engine"));
    dir_.module("shared/s/s.so", component("tc_addon"));
    dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
    dir_.header("shared/s/s.hdr", addon_tags("conv", "", "", "s.so"));
    open_class();
  }
  // An engine "eng" whose add-ons fail to load, each in its own way.
  void failing_addons() {
    dir_.module("e1/a/fail_entry.so", component("tc_fail_entry"));
    dir_.module("e1/a/fail_open.so", component("tc_fail_open"));
    dir_.module("e1/a/missing.so", component("tc_missing_symbol"));
    dir_.module("e1/a/e.so", component("tc_engine"));
    dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
    dir_.header("e1/a/1.hdr", addon_tags("fail.entry", "", "", "fail_entry.so"));
    dir_.header("e1/a/2.hdr", addon_tags("fail.open", "", "", "fail_open.so"));
    dir_.header("e1/a/3.hdr", addon_tags("missing.symbol", "", "", "missing.so"));
    dir_.header("e1/a/4.hdr", addon_tags("absent", "", "", "later.so"));
    dir_.header("e1/a/5.hdr", addon_tags("no.entry", "", "", "e.so"));
    dir_.header("e1/a/6.hdr",
                tags({{"COMPTYPE", "ADDON"}, {"BROKERSTRING", "no.dll"}, {"NAME", "n"}}));
    dir_.header("e1/a/7.hdr", tags({{"COMPTYPE", "ADDON"},
                                    {"BROKERSTRING", "bad.entry"},
                                    {"NAME", "n"},
                                    {"DLL", "e.so"},
                                    {"GETINTERFACE", "Nope"}}));
  }
  // Whether a library file is loaded in the process now.
  static bool loaded(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
  }
};

TEST_F(Modules, SameIdTwiceGivesOnePointerAndUnloadsAfterTheSecondRelease) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  open_class();
  vx_brk_object *object = open_object("eng");
  vx_handle cls1, cls2;
  void *a = query(object, "eng", 7, &cls1);
  void *b = query(object, "ENG", 0x307, &cls2);  // the low 8 bits count
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(safeh_HandlesEqual(cls1, cls2));
  EXPECT_EQ(cls1.tag, 1u);  // filled by the module's class-open
  EXPECT_EQ(count_events("tc_engine", "load"), 1u);
  EXPECT_EQ(count_events("tc_engine", "entry", 0), 1u);
  EXPECT_EQ(count_events("tc_engine", "entry", 7), 1u);
  EXPECT_EQ(count_events("tc_engine", "class_open", reinterpret_cast<uintptr_t>(object)), 1u);
  EXPECT_EQ(object->engine->module->ref_count, 2u);

  EXPECT_EQ(brk_InterfaceRelease(object, a), 0u);
  EXPECT_TRUE(loaded(dir_.path("e1/e.so")));
  EXPECT_EQ(close_object(object), VX_BRK_NOT_RELEASED);  // an interface is still out
  EXPECT_EQ(brk_InterfaceRelease(object, b), 0u);
  EXPECT_EQ(count_events("tc_engine", "class_close", 1), 1u);
  EXPECT_EQ(count_events("tc_engine", "unload"), 1u);
  EXPECT_FALSE(loaded(dir_.path("e1/e.so")));
  EXPECT_EQ(brk_InterfaceRelease(object, b), VX_BRK_INTERFACE_NOT_FOUND);
  EXPECT_EQ(brk_InterfaceRelease(object, nullptr), VX_BRK_INTERFACE_NOT_FOUND);
  EXPECT_EQ(close_object(object), 0u);
}

TEST_F(Modules, IdZeroAsksTheEntryPointEveryTime) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  open_class();
  vx_brk_object *object = open_object("eng");
  void *a = query(object, "eng", 0);
  void *b = query(object, "eng", 0);
  EXPECT_EQ(a, b);                                       // the table both times
  EXPECT_EQ(count_events("tc_engine", "entry", 0), 3u);  // load, then each query
  int elements = 0;
  for (BrkInterface *i = object->engine->module->interfaces; i != nullptr; i = i->next) ++elements;
  EXPECT_EQ(elements, 2);
  EXPECT_EQ(brk_InterfaceRelease(object, a), 0u);
  EXPECT_EQ(brk_InterfaceRelease(object, b), 0u);
  EXPECT_EQ(object->engine->module, nullptr);
}

TEST_F(Modules, EngineAddOnCountsOnBothRecordsAndUnloadsBoth) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("e1/a/x.hdr", addon_tags("x", "", "", "ENGINE"));
  open_class();
  vx_brk_object *object = open_object("eng");
  void *engine_pointer = query(object, "eng", 3);
  void *addon_pointer = query(object, "x", 4);
  EXPECT_EQ(count_events("tc_engine", "load"), 1u);
  BrkAddOn *x = object->engine->addons;
  ASSERT_NE(x->module, nullptr);
  EXPECT_FALSE(x->module->own_load);
  EXPECT_EQ(x->module->ref_count, 1u);
  EXPECT_EQ(object->engine->module->ref_count, 2u);
  EXPECT_EQ(info(object, "x"), dir_.path("e1/e.so"));

  EXPECT_EQ(brk_InterfaceRelease(object, addon_pointer), 0u);
  EXPECT_EQ(x->module, nullptr);  // the add-on's record goes, the engine's stays
  EXPECT_EQ(object->engine->module->ref_count, 1u);
  EXPECT_EQ(count_events("tc_engine", "class_close"), 1u);
  EXPECT_EQ(count_events("tc_engine", "unload"), 0u);

  // Alone, the add-on's release takes the engine's module along.
  addon_pointer = query(object, "x", 4);
  EXPECT_EQ(brk_InterfaceRelease(object, engine_pointer), 0u);
  EXPECT_NE(object->engine->module, nullptr);
  EXPECT_EQ(brk_InterfaceRelease(object, addon_pointer), 0u);
  EXPECT_EQ(object->engine->module, nullptr);
  EXPECT_EQ(count_events("tc_engine", "unload"), 1u);
}

// A module that fails to open leaves no record, and its library is gone at
// once; a later query tries again.
TEST_F(Modules, FailuresToOpenAModuleUnloadItAtOnce) {
  failing_addons();
  open_class();
  vx_brk_object *object = open_object("eng");
  struct Case {
    const char *name;
    vx_status status;
    const char *variant;  // whose load and unload must both be seen
  } cases[] = {
      {"fail.entry", VX_BRK_MODULE_LOAD, "tc_fail_entry"},
      {"fail.open", VX_BRK_MODULE_LOAD, "tc_fail_open"},
      {"missing.symbol", VX_BRK_MODULE_LOAD, nullptr},  // RTLD_NOW refuses the load
      {"absent", VX_BRK_MODULE_LOAD, nullptr},
      {"no.dll", VX_BRK_TAG_NOT_FOUND, nullptr},
      {"bad.entry", VX_BRK_MODULE_LOAD, "tc_engine"},
  };
  for (const Case &c : cases) {
    clear_component_events();
    EXPECT_EQ(query_status(object, c.name, 1), c.status) << c.name;
    if (c.variant != nullptr) {
      EXPECT_EQ(count_events(c.variant, "load"), 1u) << c.name;
      EXPECT_EQ(count_events(c.variant, "unload"), 1u) << c.name;
    }
    EXPECT_EQ(count_events("tc_missing_symbol", "load"), 0u);
  }
  for (BrkAddOn *a = object->engine->addons; a != nullptr; a = a->next) {
    EXPECT_EQ(a->module, nullptr);
  }
  EXPECT_EQ(object->opened_modules, 0u);  // the failed class-open is not counted
  // The missing library appears: the next query loads it.
  dir_.module("e1/a/later.so", component("tc_addon"));
  void *pointer = query(object, "absent", 1);
  EXPECT_EQ(count_events("tc_addon", "load"), 1u);
  // An id the module refuses: 0x80150108, and the module goes again.
  EXPECT_EQ(query_status(object, "no.entry", 250), VX_BRK_INTERFACE_NOT_FOUND);
  EXPECT_EQ(count_events("tc_engine", "unload"), 2u);  // bad.entry's, then this one
  EXPECT_EQ(brk_InterfaceRelease(object, pointer), 0u);
}

// Why a load failed reaches the thread's watch, step by step, with the
// loader's own text, the entry point's name and the results of the module's
// functions: what a tool shows without a trace.
TEST_F(Modules, FailedLoadsTellTheWatchWhy) {
  failing_addons();
  dir_.write_raw("e1/a/text.so", "not a library\n");
  dir_.header("e1/a/8.hdr", addon_tags("not.elf", "", "", "text.so"));
  dir_.header("e1/a/9.hdr", addon_tags("outside", "", "", "../../../x.so"));
  dir_.header("e1/a/10.hdr", addon_tags("absolute", "", "", "/x.so"));
  open_class();
  vx_brk_object *object = open_object("eng");
  struct Seen {
    int calls = 0;
    BrkLoadStep step{};
    std::string path;
    vx_status status = 0;
    std::u16string detail;
  } seen;
  BrkWatch watch{nullptr, nullptr, &seen,
                 [](void *context, BrkLoadStep step, const char *path, vx_status status,
                    const vx_wchar *detail) {
                   auto *s = static_cast<Seen *>(context);
                   ++s->calls;
                   s->step = step;
                   s->path = path != nullptr ? path : "";
                   s->status = status;
                   s->detail = detail != nullptr ? detail : u"";
                 }};
  struct Case {
    const char *name;
    BrkLoadStep step;
    vx_status status;       // 0: the module's own failure word, not checked
    const char *file;       // the module path's file name, or "" for none
    std::u16string detail;  // a part of the detail
  } cases[] = {
      {"fail.entry", BrkLoadStep::kEntry, 0, "fail_entry.so", u"AddonGetInterface"},
      {"fail.open", BrkLoadStep::kClassOpen, 0, "fail_open.so", u""},
      {"missing.symbol", BrkLoadStep::kLoader, VX_BRK_MODULE_LOAD, "missing.so",
       u"undefined symbol"},
      {"absent", BrkLoadStep::kLoader, VX_BRK_MODULE_LOAD, "later.so",
       u"cannot open shared object file"},
      {"not.elf", BrkLoadStep::kLoader, VX_BRK_MODULE_LOAD, "text.so", u"text.so"},
      {"no.dll", BrkLoadStep::kNoDll, VX_BRK_TAG_NOT_FOUND, "", u""},
      {"outside", BrkLoadStep::kDllOutside, VX_BRK_INVALID_COMPONENT, "", u"../../../x.so"},
      {"absolute", BrkLoadStep::kDllAbsolute, VX_BRK_INVALID_COMPONENT, "", u"/x.so"},
      {"bad.entry", BrkLoadStep::kNoEntry, VX_BRK_MODULE_LOAD, "e.so", u"Nope"},
  };
  for (const Case &c : cases) {
    seen = Seen{};
    brk_set_watch(&watch);
    EXPECT_NE(query_status(object, c.name, 1), 0u) << c.name;
    brk_set_watch(nullptr);
    EXPECT_EQ(seen.calls, 1) << c.name;
    EXPECT_EQ(seen.step, c.step) << c.name;
    if (c.status != 0) {
      EXPECT_EQ(seen.status, c.status) << c.name;
    } else {
      EXPECT_TRUE(VX_FAILED(seen.status)) << c.name;
    }
    const std::string file = c.file;
    EXPECT_TRUE(file.empty()
                    ? seen.path.empty()
                    : seen.path.size() > file.size() &&
                          seen.path.compare(seen.path.size() - file.size(), file.size(), file) == 0)
        << c.name << ": " << seen.path;
    EXPECT_NE(seen.detail.find(c.detail), std::u16string::npos) << c.name;
  }
  // A load that succeeds tells nothing.
  seen = Seen{};
  brk_set_watch(&watch);
  void *pointer = query(object, "no.entry", 1);
  brk_set_watch(nullptr);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(brk_InterfaceRelease(object, pointer), 0u);
}

// A relative DLL value is joined to the header's directory; with its ".."
// steps taken back by the text alone, the path must lie inside the class
// directory. Absolute values are refused.
TEST_F(Modules, DllValuesMayNotLeaveTheClassDirectory) {
  const std::string root_name = std::filesystem::path(dir_.root()).filename().string();
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.module("e1/a/sub/x.so", component("tc_addon"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  struct Case {
    const char *name;
    std::string dll;  // joined to e1/a
    bool inside;
  } cases[] = {
      {"up", "../e.so", true},
      {"climb", "sub/../../e.so", true},
      {"around", "../../e1/a/sub/x.so", true},
      {"dots", "./sub/.//x.so", true},
      {"name", "sub/..x.so", true},  // a name, not a step
      {"back", "..\\e.so", true},    // a backslash is part of a name here
      {"out", "../../../e.so", false},
      {"far", "sub/../../../../../e1/e.so", false},
      {"beside", "../../../" + root_name + "-next/e.so", false},  // the root's name as prefix
      {"abs", dir_.path("e1/e.so"), false},
      {"rooted", "\\e1\\e.so", false},
      {"drive", "C:e.so", false},
  };
  int header = 0;
  for (const Case &c : cases) {
    dir_.header("e1/a/" + std::to_string(++header) + ".hdr", addon_tags(c.name, "", "", c.dll));
  }
  dir_.header("e2/eng.hdr", engine_tags("eng2", "../e1/e.so"));
  dir_.header("e3/eng.hdr", engine_tags("eng3", "../../e1/e.so"));
  open_class();
  vx_brk_object *object = open_object("eng");
  for (const Case &c : cases) {
    if (c.inside) {
      EXPECT_EQ(info(object, c.name), dir_.path("e1/a/" + c.dll)) << c.name;
    } else {
      EXPECT_EQ(query_status(object, c.name, 1), VX_BRK_INVALID_COMPONENT) << c.name;
      EXPECT_EQ(info(object, c.name), "error 0x80150101") << c.name;
    }
  }
  EXPECT_EQ(count_events("tc_engine", "load"), 0u);
  void *pointer = query(object, "climb", 1);
  EXPECT_TRUE(loaded(dir_.path("e1/e.so")));
  EXPECT_EQ(brk_InterfaceRelease(object, pointer), 0u);
  pointer = query(object, "around", 1);
  EXPECT_EQ(count_events("tc_addon", "load"), 1u);
  EXPECT_EQ(brk_InterfaceRelease(object, pointer), 0u);
  vx_brk_object *second = open_object("eng2");
  pointer = query(second, "eng2", 1);
  EXPECT_EQ(brk_InterfaceRelease(second, pointer), 0u);
  EXPECT_EQ(count_events("tc_engine", "load"), 2u);
  vx_brk_object *third = open_object("eng3");
  EXPECT_EQ(query_status(third, "eng3", 1), VX_BRK_INVALID_COMPONENT);
}

// A shared add-on whose DLL is "ENGINE" runs in the querying object's
// engine's library, whichever engine loaded it first.
TEST_F(Modules, SharedEngineAddOnBindsToTheQueryingObjectsEngine) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.module("e2/e.so", component("tc_engine"));
  dir_.header("e1/eng.hdr", engine_tags("eng1", "e.so"));
  dir_.header("e2/eng.hdr", engine_tags("eng2", "e.so"));
  dir_.header("shared/s/x.hdr", addon_tags("x", "", "", "ENGINE"));
  open_class();
  vx_brk_object *one = open_object("eng1");
  vx_brk_object *two = open_object("eng2");
  vx_brk_object *none = open_object(nullptr);
  void *x1 = query(one, "x", 9);
  void *x2 = query(two, "x", 9);
  void *e2 = query(two, "eng2", 9);
  EXPECT_NE(x1, x2);
  EXPECT_EQ(x2, e2);  // same library, same id: the pointer of engine 2's library
  EXPECT_EQ(info(two, "x"), dir_.path("e2/e.so"));
  EXPECT_EQ(query_status(none, "x", 9), VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(info(none, "x"), "error 0x80150182");
  EXPECT_EQ(cls_->shared->module, nullptr);  // nothing kept in the shared record
  EXPECT_EQ(brk_InterfaceRelease(one, x1), 0u);
  EXPECT_EQ(one->engine->module, nullptr);  // engine 1's library went with it
  EXPECT_NE(two->engine->bound, nullptr);
  // x2 and e2 are one pointer held twice; the two releases lower both records.
  EXPECT_EQ(brk_InterfaceRelease(two, x2), 0u);
  EXPECT_EQ(brk_InterfaceRelease(two, e2), 0u);
  EXPECT_EQ(two->engine->bound, nullptr);
  EXPECT_EQ(two->engine->module, nullptr);
  EXPECT_EQ(brk_ClassClose(cls_), VX_BRK_NOT_RELEASED);  // objects are open
}

// An inline add-on and an "ENGINE" add-on with the same entry point hand out
// equal pointers; each release lowers the record that handed the pointer to
// that object.
TEST_F(Modules, ReleaseLowersTheRecordThatHandedThePointerOut) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so") + inline_addon("inl"));
  dir_.header("e1/a/x.hdr", addon_tags("x", "", "", "ENGINE"));
  open_class();
  vx_brk_object *a = open_object("eng");
  vx_brk_object *b = open_object("eng");
  vx_handle via_x, via_inline;
  // The inline add-on comes first in the engine's list: a search by pointer
  // would find its record for either release.
  void *pa = query(a, "inl", 5, &via_inline);
  void *pb = query(b, "x", 5, &via_x);
  ASSERT_EQ(pa, pb);
  ASSERT_NE(via_x.tag, via_inline.tag);
  EXPECT_EQ(brk_InterfaceRelease(b, pb), 0u);  // b got it from the "ENGINE" add-on
  EXPECT_EQ(count_events("tc_engine", "class_close", via_x.tag), 1u);
  EXPECT_EQ(count_events("tc_engine", "class_close", via_inline.tag), 0u);
  EXPECT_EQ(brk_InterfaceRelease(a, pa), 0u);
  EXPECT_EQ(count_events("tc_engine", "class_close", via_inline.tag), 1u);
  EXPECT_EQ(count_events("tc_engine", "unload"), 1u);
  EXPECT_EQ(brk_InterfaceRelease(b, pb), VX_BRK_INTERFACE_NOT_FOUND);  // nothing is out now
}

// An object that is not its engine's last closes while it holds interfaces:
// they stay counted and any object of the engine gives them back (those of a
// shared add-on's own module any object of the class), while objects that
// cannot reach them cannot. The engine's last object keeps its refusals.
TEST_F(Modules, NonLastObjectClosesAndItsInterfacesAreReleasedThroughAnother) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.module("e2/e.so", component("tc_engine"));
  dir_.module("shared/s/s.so", component("tc_addon"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("e2/eng.hdr", engine_tags("eng2", "e.so"));
  dir_.header("e1/a/x.hdr", addon_tags("x", "", "", "ENGINE"));
  dir_.header("shared/s/s.hdr", addon_tags("conv", "", "", "s.so"));
  open_class();
  vx_brk_object *a = open_object("eng");
  vx_brk_object *b = open_object("eng");
  vx_brk_object *none = open_object(nullptr);
  vx_brk_object *other = open_object("eng2");
  void *engine_pointer = query(a, "eng", 3);
  void *addon_pointer = query(a, "x", 4);
  void *shared_pointer = query(a, "conv", 5);
  BrkEngine *engine = a->engine;
  ASSERT_EQ(engine->module->opener, a);
  EXPECT_EQ(close_object(a), 0u);
  EXPECT_EQ(engine->object_count, 1u);
  EXPECT_EQ(engine->module->ref_count, 2u);  // nothing was given back
  EXPECT_EQ(engine->module->opener, nullptr);
  EXPECT_EQ(count_events("tc_engine", "class_close"), 0u);
  // The closed object's address is no object any more.
  EXPECT_EQ(brk_InterfaceRelease(a, engine_pointer), VX_BRK_INVALID_ARGUMENT);
  for (vx_brk_object *far : {none, other}) {
    EXPECT_EQ(brk_InterfaceRelease(far, engine_pointer), VX_BRK_INTERFACE_NOT_FOUND);
    EXPECT_EQ(brk_InterfaceRelease(far, addon_pointer), VX_BRK_INTERFACE_NOT_FOUND);
  }
  EXPECT_EQ(brk_InterfaceRelease(other, shared_pointer), 0u);
  EXPECT_EQ(count_events("tc_addon", "unload"), 1u);
  // b is the engine's last object now: it stays open while anything is out.
  EXPECT_EQ(close_object(b), VX_BRK_NOT_RELEASED);
  EXPECT_EQ(brk_InterfaceRelease(b, addon_pointer), 0u);
  EXPECT_EQ(brk_InterfaceRelease(b, engine_pointer), 0u);
  EXPECT_EQ(engine->module, nullptr);
  EXPECT_EQ(count_events("tc_engine", "unload"), 1u);
  void *held = query(b, "eng", 3);
  EXPECT_EQ(close_object(b), VX_BRK_NOT_RELEASED);
  EXPECT_EQ(brk_InterfaceRelease(none, held), VX_BRK_INTERFACE_NOT_FOUND);
  EXPECT_EQ(brk_InterfaceRelease(b, held), 0u);
  EXPECT_EQ(close_object(b), 0u);
}

// Class-open received the object that caused the load. That object may
// close while the module stays loaded (another object holds it): the module
// keeps an address the broker refuses from then on.
TEST_F(Modules, ObjectThatOpenedAModuleMayCloseWhileItStaysLoaded) {
  engine_and_shared_addon();
  vx_brk_object *first = open_object(nullptr);
  vx_brk_object *second = open_object(nullptr);
  void *p1 = query(first, "conv", 2);
  void *p2 = query(second, "conv", 2);
  EXPECT_EQ(count_events("tc_addon", "class_open", reinterpret_cast<uintptr_t>(first)), 1u);
  EXPECT_EQ(brk_InterfaceRelease(first, p1), 0u);
  EXPECT_EQ(close_object(first), 0u);
  EXPECT_EQ(cls_->shared->module->opener, nullptr);
  vx_handle cls;
  void *pointer = nullptr;
  EXPECT_EQ(brk_InterfaceQuery(first, "conv", 2, &cls, &pointer), VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(brk_InterfaceRelease(second, p2), 0u);
  EXPECT_EQ(count_events("tc_addon", "class_close"), 1u);
  EXPECT_EQ(close_object(second), 0u);
}

// A class-open that closes the object it was handed: the load still uses
// the object, so the close is refused, whether or not the object is the
// last on its engine.
TEST_F(Modules, ClassOpenCannotCloseTheObjectWhoseLoadRuns) {
  engine_and_shared_addon();
  struct Case {
    const char *engine;  // of the object
    bool second;         // another object on that engine is open
    const char *target;
  } cases[] = {{"eng", false, "eng"}, {"eng", true, "eng"}, {nullptr, false, "conv"}};
  for (const Case &c : cases) {
    vx_brk_object *object = open_object(c.engine);
    vx_brk_object *other = c.second ? open_object(c.engine) : nullptr;
    vx_status closed = 0;
    set_class_open_hook([&](const std::string &, void *broker_object) {
      closed = brk_ObjClose(static_cast<vx_brk_object *>(broker_object));
    });
    void *pointer = query(object, c.target, 1);
    set_class_open_hook(nullptr);
    EXPECT_EQ(closed, VX_BRK_NOT_RELEASED) << c.target << " " << c.second;
    EXPECT_EQ(name_of(object, c.target), std::string(c.target) + " name");  // still open
    EXPECT_EQ(brk_InterfaceRelease(object, pointer), 0u);
    EXPECT_EQ(close_object(object), 0u);
    if (other != nullptr) {
      EXPECT_EQ(close_object(other), 0u);
    }
  }
}

// A class-open that queries a target whose module is the one being loaded
// (its own engine, an inline add-on, an "ENGINE" add-on, or its own record)
// is refused instead of starting that load again; other modules load.
TEST_F(Modules, ClassOpenQueriesThatWouldRepeatTheLoadAreRefused) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.module("shared/s/s.so", component("tc_addon"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so") + inline_addon("inl"));
  dir_.header("e1/a/x.hdr", addon_tags("x", "", "", "ENGINE"));
  dir_.header("shared/s/s.hdr", addon_tags("conv", "", "", "s.so"));
  open_class();
  vx_brk_object *object = open_object("eng");
  struct Case {
    const char *loaded_first;  // queried before the hook is set, or null
    const char *target;
    std::vector<const char *> asked;  // by the first class-open after that
    std::vector<vx_status> statuses;
  } cases[] = {
      {nullptr, "eng", {"eng", "inl", "x"}, {VX_BRK_BUSY, VX_BRK_BUSY, VX_BRK_BUSY}},
      {nullptr, "inl", {"inl", "eng"}, {VX_BRK_BUSY, VX_BRK_BUSY}},  // its engine loads first
      {"eng", "x", {"x"}, {VX_BRK_BUSY}},
      {"eng", "inl", {"inl", "eng"}, {VX_BRK_BUSY, 0}},
      {nullptr, "eng", {"conv"}, {0}},
  };
  for (const Case &c : cases) {
    clear_component_events();
    std::vector<void *> held;
    if (c.loaded_first != nullptr) held.push_back(query(object, c.loaded_first, 1));
    std::vector<vx_status> statuses;
    bool fired = false;
    set_class_open_hook([&](const std::string &, void *broker_object) {
      if (fired) return;  // only the first class-open asks
      fired = true;
      for (const char *name : c.asked) {
        vx_handle cls;
        void *pointer = nullptr;
        auto *o = static_cast<vx_brk_object *>(broker_object);
        statuses.push_back(brk_InterfaceQuery(o, name, 2, &cls, &pointer));
        if (pointer != nullptr) held.push_back(pointer);
      }
    });
    held.push_back(query(object, c.target, 1));
    set_class_open_hook(nullptr);
    EXPECT_EQ(statuses, c.statuses) << c.target;
    for (void *pointer : held) EXPECT_EQ(brk_InterfaceRelease(object, pointer), 0u) << c.target;
    EXPECT_EQ(object->engine->module, nullptr) << c.target;
    for (const char *variant : {"tc_engine", "tc_addon"}) {
      EXPECT_EQ(count_events(variant, "class_open"), count_events(variant, "class_close"))
          << c.target;
    }
  }
  EXPECT_EQ(close_object(object), 0u);
}

TEST_F(Modules, QueriesRefuseMissingArgumentsAndUnknownNames) {
  dir_.module("e1/e.so", component("tc_engine"));
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  open_class();
  vx_brk_object *object = open_object("eng");
  vx_handle cls;
  void *pointer = &cls;
  EXPECT_EQ(brk_InterfaceQuery(nullptr, "eng", 1, &cls, &pointer), VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(brk_InterfaceQuery(object, nullptr, 1, &cls, &pointer), VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(brk_InterfaceQuery(object, "eng", 1, &cls, nullptr), VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(brk_InterfaceQuery(object, "\xC3", 1, &cls, &pointer), VX_BRK_UNEXPECTED);
  EXPECT_EQ(query_status(object, "unknown", 1), VX_BRK_INVALID_BROKERSTRING);
  // Success without an interface is no interface: it could never be released.
  EXPECT_EQ(query_status(object, "eng", 195), VX_BRK_INTERFACE_NOT_FOUND);
  EXPECT_EQ(object->engine->module, nullptr);
  EXPECT_EQ(close_object(object), 0u);
  EXPECT_EQ(brk_InterfaceRelease(nullptr, &cls), VX_BRK_INTERFACE_NOT_FOUND);
}

}  // namespace
}  // namespace vx::test
