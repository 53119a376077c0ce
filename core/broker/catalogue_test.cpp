// The catalogue: which header files become engines and add-ons, the
// duplicate rule, "/def" resolution, PRIORITY, and the callbacks with
// replacement, rescan and their round bound.
#include <atomic>
#include <cstring>

#include "core/broker/broker_testing.h"

namespace vx::test {
namespace {

using Catalogue = BrokerTest;

TEST_F(Catalogue, ScansEnginesInImmediateSubdirectoriesOnly) {
  dir_.header("a/eng.hdr", engine_tags("eng", "e.so") + tags({{"VERSION", "1.2"}}));
  dir_.header("b/eng.hdr", tags({{"COMPTYPE", "TTSENGINE"},
                                 {"BROKERSTRING", "ENG"},
                                 {"NAME", "second"},
                                 {"DLL", "e.so"}}));
  dir_.header("top.hdr", engine_tags("top", "e.so"));               // directly in D
  dir_.header("c/deep/eng.hdr", engine_tags("deep", "e.so"));       // too deep
  dir_.header("shared/eng.hdr", engine_tags("sharedeng", "e.so"));  // "shared" is ordinary here
  dir_.header("d/addon.hdr", addon_tags("notengine"));              // non-engine COMPTYPE
  dir_.header("e/nobs.hdr", tags({{"COMPTYPE", "FXENGINE"}, {"NAME", "x"}}));
  dir_.header("f/noname.hdr", tags({{"COMPTYPE", "FXENGINE"}, {"BROKERSTRING", "noname"}}));
  dir_.write_raw("g/broken.hdr", "not a header file");
  open_class();
  vx_brk_object *object = open_object(nullptr);

  // Equal broker strings (case aside) are both kept; the first found answers.
  EXPECT_EQ(name_of(object, "Eng"), "eng name");
  vx_brk_component_list *list = nullptr;
  ASSERT_EQ(brk_ComponentListQuery(object, "ASRENGINE", &list), 0u);
  ASSERT_EQ(list->count, 2u);  // "eng" and "sharedeng"
  EXPECT_STREQ(list->entries[0].broker_string, "eng");
  EXPECT_STREQ(list->entries[0].version, "1.2");
  EXPECT_EQ(list->entries[0].language, nullptr);
  EXPECT_EQ(list->entries[0].priority, 0u);
  EXPECT_STREQ(list->entries[1].broker_string, "sharedeng");
  EXPECT_EQ(list->entries[1].version, nullptr);
  EXPECT_EQ(brk_ComponentListRelease(object, list), 0u);
  ASSERT_EQ(brk_ComponentListQuery(object, "TTSENGINE", &list), 0u);
  ASSERT_EQ(list->count, 1u);
  EXPECT_STREQ(list->entries[0].broker_string, "ENG");
  EXPECT_EQ(brk_ComponentListRelease(object, list), 0u);

  vx_brk_object *none = nullptr;
  for (const char *refused : {"top", "deep", "notengine", "noname"}) {
    EXPECT_EQ(brk_ObjOpen(&none, refused, nullptr, cls_, nullptr), VX_BRK_NO_ENGINE) << refused;
    EXPECT_EQ(none, nullptr);
  }
}

TEST_F(Catalogue, MissingDirectoryGivesAnEmptyCatalogue) {
  std::u16string missing = utf16(dir_.path("nowhere"));
  ASSERT_EQ(brk_ClassOpenEx(&cls_, missing.c_str(), 0, 0, g_vxNullHandle, nullptr), 0u);
  vx_brk_object *object = nullptr;
  EXPECT_EQ(brk_ObjOpen(&object, "eng", nullptr, cls_, nullptr), VX_BRK_NO_ENGINE);
  EXPECT_EQ(object, nullptr);
  object = open_object("");  // empty: an object without engine
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->engine, nullptr);
}

TEST_F(Catalogue, FindsEngineAddOnsBelowItsDirectoryWithTheEngineFilter) {
  dir_.header("e1/eng.hdr", engine_tags("vendor.eng", "e.so"));
  dir_.header("e1/flat.hdr", addon_tags("flat"));  // directly in the engine's directory
  dir_.header("e1/a/b/c/deep.hdr", addon_tags("deep"));
  dir_.header("e1/a/mine.hdr", addon_tags("mine", "", "", "", "for vendor.eng and others"));
  dir_.header("e1/a/other.hdr", addon_tags("other", "", "", "", "vendor.other"));
  dir_.header("e1/a/upper.hdr", addon_tags("upper", "", "", "", "VENDOR.ENG"));  // with case
  dir_.header("e1/a/z.dat", addon_tags("dat"));
  dir_.header("e1/a/zz.hdr", addon_tags("zz"));
  dir_.header("e1/a/nocomptype.hdr", tags({{"BROKERSTRING", "nc"}, {"NAME", "nc"}}));
  dir_.header("e1/a/nobs.hdr", tags({{"COMPTYPE", "ADDON"}, {"NAME", "x"}}));
  open_class();
  vx_brk_object *object = open_object("vendor.eng");
  vx_brk_component_list *list = nullptr;
  ASSERT_EQ(brk_ComponentListQuery(object, "ADDON", &list), 0u);
  std::vector<std::string> found;
  for (uint32_t i = 0; i < list->count; ++i) found.push_back(list->entries[i].broker_string);
  EXPECT_EQ(brk_ComponentListRelease(object, list), 0u);
  // Per directory: "*.hdr" in name order, then "*.dat", then subdirectories.
  EXPECT_EQ(found, (std::vector<std::string>{"mine", "zz", "dat", "deep"}));
}

TEST_F(Catalogue, ComponentListOfAnAddOnTypeHasTheEnginesThenTheSharedOnes) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("e1/a/x.hdr", addon_tags("x", "", "de"));
  dir_.header("shared/s/x.hdr", addon_tags("x", "4", "en"));
  dir_.header("shared/s/y.hdr", addon_tags("y", "-1"));
  dir_.header("shared/flat.hdr", addon_tags("flat"));  // directly in "shared"
  open_class();
  vx_brk_object *object = open_object("eng");
  vx_brk_component_list *list = nullptr;
  ASSERT_EQ(brk_ComponentListQuery(object, "ADDON", &list), 0u);
  ASSERT_EQ(list->count, 3u);
  EXPECT_STREQ(list->entries[0].language, "de");
  EXPECT_STREQ(list->entries[1].broker_string, "x");
  EXPECT_STREQ(list->entries[1].language, "en");
  EXPECT_EQ(list->entries[1].priority, 4u);
  EXPECT_STREQ(list->entries[2].broker_string, "y");
  EXPECT_EQ(list->entries[2].priority, 0xFFFFFFFFu);
  EXPECT_EQ(list->entries[0].name, object->engine->addons->name);  // borrowed
  EXPECT_EQ(brk_ComponentListRelease(object, list), 0u);

  ASSERT_EQ(brk_ComponentListQuery(object, "NOSUCHTYPE", &list), 0u);
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(brk_ComponentListRelease(object, list), 0u);

  char *broker_string = nullptr;
  EXPECT_EQ(brk_BrokerStringQuery(object, "ASRENGINE", u"eng name", &broker_string), 0u);
  EXPECT_STREQ(broker_string, "eng");
  EXPECT_EQ(brk_BrokerStringRelease(object, broker_string), 0u);
  EXPECT_EQ(brk_BrokerStringQuery(object, "ADDON", u"y name", &broker_string), 0u);
  EXPECT_STREQ(broker_string, "y");
  EXPECT_EQ(brk_BrokerStringRelease(object, broker_string), 0u);
  EXPECT_EQ(brk_BrokerStringQuery(object, "ADDON", u"Y name", &broker_string),
            VX_BRK_MODULE_NOT_FOUND);
  EXPECT_EQ(broker_string, nullptr);
  EXPECT_EQ(brk_BrokerStringRelease(object, nullptr), VX_BRK_INVALID_ARGUMENT);
}

// A header text with a lone surrogate has no 8-bit copy: its component is
// left out of the list (the engine of such a header too, which keeps the
// list one of engines), and the other components are listed and named.
TEST_F(Catalogue, ComponentWhoseTextsHaveNo8BitFormIsLeftOutOfTheList) {
  const std::string lone = "\xED\xA0\x80";  // U+D800 on its own
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so") + inline_addon("inline" + lone));
  dir_.header("e2/eng.hdr", engine_tags("eng2", "e.so") + tags({{"VERSION", "2" + lone}}));
  dir_.header("e3/eng.hdr", engine_tags("tts" + lone, "e.so", "", "TTSENGINE"));
  dir_.header("e1/a/1.hdr", addon_tags("one"));
  dir_.header("e1/a/2.hdr", addon_tags("two" + lone));
  dir_.header("e1/a/3.hdr", addon_tags("three") + tags({{"VERSION", lone}}));
  dir_.header("e1/a/4.hdr", addon_tags("four", "", "de" + lone));
  dir_.header("e1/a/5.hdr", addon_tags("five", "", "de"));
  dir_.header("shared/s/6.hdr", addon_tags("six", "", lone));
  dir_.header("shared/s/7.hdr", addon_tags("seven"));
  dir_.header("e1/a/8.hdr", addon_tags("tts.addon", "", "", "", "", "TTSENGINE"));
  open_class();
  vx_brk_object *object = open_object("eng");
  const struct {
    const char *type;
    std::vector<std::string> listed;
  } lists[] = {
      {"ADDON", {"one", "five", "seven"}},
      {"ASRENGINE", {"eng"}},
      {"TTSENGINE", {}},  // an engine of the type was left out, not the add-on
  };
  for (const auto &c : lists) {
    vx_brk_component_list *list = nullptr;
    ASSERT_EQ(brk_ComponentListQuery(object, c.type, &list), 0u) << c.type;
    std::vector<std::string> listed;
    for (uint32_t i = 0; i < list->count; ++i) listed.push_back(list->entries[i].broker_string);
    EXPECT_EQ(listed, c.listed) << c.type;
    EXPECT_EQ(brk_ComponentListRelease(object, list), 0u);
  }
  const struct {
    const char *type;
    std::u16string name;
    const char *broker_string;  // null: not found
  } names[] = {
      {"ADDON", u"five name", "five"},      {"ADDON", u"seven name", "seven"},
      {"ADDON", u"three name", nullptr},    {"ASRENGINE", u"eng name", "eng"},
      {"ASRENGINE", u"eng2 name", nullptr},
  };
  for (const auto &c : names) {
    char *broker_string = nullptr;
    vx_status s = brk_BrokerStringQuery(object, c.type, c.name.c_str(), &broker_string);
    if (c.broker_string == nullptr) {
      EXPECT_EQ(s, VX_BRK_MODULE_NOT_FOUND) << shown(c.name);
      EXPECT_EQ(broker_string, nullptr);
      continue;
    }
    ASSERT_EQ(s, 0u) << shown(c.name);
    EXPECT_STREQ(broker_string, c.broker_string);
    EXPECT_EQ(brk_BrokerStringRelease(object, broker_string), 0u);
  }
}

TEST_F(Catalogue, ListsGrowBeyondOneStep) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  for (int i = 0; i < 19; ++i) {
    dir_.header("shared/s/" + std::to_string(100 + i) + ".hdr",
                addon_tags(std::string("a").append(std::to_string(100 + i))));
  }
  open_class();
  vx_brk_object *object = open_object(nullptr);
  vx_brk_component_list *list = nullptr;
  ASSERT_EQ(brk_ComponentListQuery(object, "ADDON", &list), 0u);
  ASSERT_EQ(list->count, 19u);
  for (uint32_t i = 0; i < 19; ++i) {
    EXPECT_EQ(list->entries[i].broker_string, std::string("a").append(std::to_string(100 + i)));
  }
  EXPECT_EQ(brk_ComponentListRelease(object, list), 0u);
}

TEST_F(Catalogue, FirstAddOnOfABrokerStringWinsAndRescansDoNotAddTheSecond) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("e1/a/1.hdr", addon_tags("dup") + tags({{"VERSION", "first"}}));
  dir_.header("e1/a/2.hdr", addon_tags("dup") + tags({{"VERSION", "second"}}));
  open_class();
  vx_brk_object *first = open_object("eng");
  vx_brk_object *second = open_object("eng");  // scans again
  for (vx_brk_object *object : {first, second}) {
    const vx_wchar *version = nullptr;
    ASSERT_EQ(brk_TagQuery(object, "DUP", u"VERSION", &version), 0u);
    EXPECT_EQ(std::u16string(version), u"first");
  }
  int n = 0;
  for (BrkAddOn *a = first->engine->addons; a != nullptr; a = a->next) ++n;
  EXPECT_EQ(n, 1);
}

// "/def" choices: vox, voxa and voxb with priorities 1, 5 and 5, with and
// without a default language; candidates that exist only among the shared
// add-ons; an engine candidate that keeps the shared ones out.
TEST_F(Catalogue, DefaultFormChoosesByPriorityAndLanguage) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("e1/a/1.hdr", addon_tags("vox", "1", "de"));
  dir_.header("e1/a/2.hdr", addon_tags("voxa", "5", "en"));
  dir_.header("e1/a/3.hdr", addon_tags("voxb", "5", "fr"));
  dir_.header("e1/a/4.hdr", addon_tags("pri.low", "  12abc"));
  dir_.header("e1/a/5.hdr", addon_tags("pri.neg", "-1"));
  dir_.header("e1/a/6.hdr", addon_tags("pri.high", "2147483647"));
  dir_.header("e1/a/7.hdr", addon_tags("pri.none", "x9"));
  dir_.header("shared/s/1.hdr", addon_tags("vox.shared", "9"));
  dir_.header("shared/s/2.hdr", addon_tags("only.shared.a", "2", "en"));
  dir_.header("shared/s/3.hdr", addon_tags("only.shared.b", "1", "de"));
  open_class();
  vx_brk_object *plain = open_object("eng");
  vx_brk_object *german = open_object("eng", "de");
  vx_brk_object *bare = open_object(nullptr);
  struct Case {
    vx_brk_object *object;
    const char *name;
    const char *chosen;
  } cases[] = {
      {plain, "vox/def", "voxb"},      // equal priority: the later wins
      {german, "vox/def", "vox"},      // only vox suits the language
      {plain, "VOXA/def", "voxa"},     // the prefix compares without case
      {plain, "pri./def", "pri.neg"},  // "-1" is 0xFFFFFFFF, above 2147483647
      {plain, "only./def", "only.shared.a"},
      {german, "only./def", "only.shared.b"},
      {bare, "vox/def", "vox.shared"},         // no engine: the shared list only
      {plain, "vox/DEF", "error 0x80150104"},  // the suffix compares with case
      {plain, "nothing/def", "error 0x80150104"},
  };
  for (const Case &c : cases) EXPECT_EQ(info(c.object, c.name), c.chosen) << c.name;
  // PRIORITY as read: digits up to the first non-digit, a leading "-".
  uint32_t expected[] = {1, 5, 5, 12, 0xFFFFFFFFu, 0x7FFFFFFFu, 0};
  int i = 0;
  for (BrkAddOn *a = plain->engine->addons; a != nullptr; a = a->next) {
    EXPECT_EQ(a->priority, expected[i++]);
  }
  EXPECT_EQ(i, 7);
}

TEST_F(Catalogue, ExactFormFindsTheWholeBrokerStringWithoutCase) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so") + inline_addon("inl"));
  dir_.header("e1/a/x.hdr", addon_tags("x", "", "", "x.so"));
  dir_.header("shared/s/s.hdr", addon_tags("/def", "", "", "s.so"));
  open_class();
  vx_brk_object *object = open_object("eng");
  EXPECT_EQ(info(object, "X"), dir_.path("e1/a/x.so"));
  EXPECT_EQ(info(object, "/def"), dir_.path("shared/s/s.so"));  // exactly "/def": exact form
  EXPECT_EQ(info(object, "inl"), dir_.path("e1/e.so"));         // the engine's module
  EXPECT_EQ(info(object, "ENG"), dir_.path("e1/e.so"));
  EXPECT_EQ(info(object, "x/def"), "x");
}

// brk_ResolveQuery: what each name resolves to, where it was found, and each
// step of a "/def" search in the order the search met the add-ons.
struct Resolved {
  vx_status status;
  uint32_t where;
  std::string found;
  std::vector<std::string> steps;  // "pass:broker string:language:priority:verdict"
};

// A catalogue text narrowed (its units are ASCII here), "-" for none.
std::string narrow(const vx_wchar *text) {
  if (text == nullptr) return "-";
  std::string out;
  for (const vx_wchar *p = text; *p != 0; ++p) out.push_back(static_cast<char>(*p));
  return out;
}

void record_step(void *context, const vx_brk_step *step) {
  static const char *const kVerdicts[] = {"other language", "taken", "passed over"};
  static_cast<Resolved *>(context)->steps.push_back(
      std::to_string(step->pass) + ":" + narrow(step->broker_string) + ":" +
      narrow(step->language) + ":" + std::to_string(step->priority) + ":" +
      kVerdicts[step->verdict]);
}

Resolved resolve(vx_brk_object *object, const char *name) {
  Resolved r{};
  vx_wchar *out = nullptr;
  r.where = 77;
  r.status = brk_ResolveQuery(object, name, record_step, &r, &r.where, &out);
  if (out != nullptr) {
    r.found = narrow(out);
    EXPECT_EQ(brk_InfoRelease(object, out), 0u);
  }
  return r;
}

TEST_F(Catalogue, ResolveQueryTellsWhereAndEveryStepOfADefaultChoice) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so") + inline_addon("inl"));
  dir_.header("e1/a/1.hdr", addon_tags("vox", "1", "de"));
  dir_.header("e1/a/2.hdr", addon_tags("voxa", "5", "en"));
  dir_.header("e1/a/3.hdr", addon_tags("voxb", "5"));
  dir_.header("e1/a/4.hdr", addon_tags("voxc", "2", "en"));
  dir_.header("shared/s/1.hdr", addon_tags("lex.a", "3", "de"));
  dir_.header("shared/s/2.hdr", addon_tags("lex.b", "1"));
  open_class();
  vx_brk_object *english = open_object("eng", "en");
  vx_brk_object *bare = open_object(nullptr, "de");
  struct Case {
    vx_brk_object *object;
    const char *name;
    vx_status status;
    uint32_t where;
    const char *found;
    std::vector<std::string> steps;
  } cases[] = {
      {english,
       "vox/def",
       0,
       BRK_FOUND_ENGINE_ADDON,
       "voxb",
       {"1:vox:de:1:other language", "1:voxa:en:5:taken", "1:voxb:-:5:taken",
        "1:voxc:en:2:passed over"}},
      // No candidate of the engine's: the shared add-ons are searched.
      {english,
       "lex/def",
       0,
       BRK_FOUND_SHARED_ADDON,
       "lex.b",
       {"2:lex.a:de:3:other language", "2:lex.b:-:1:taken"}},
      {bare,
       "lex/def",
       0,
       BRK_FOUND_SHARED_ADDON,
       "lex.a",
       {"2:lex.a:de:3:taken", "2:lex.b:-:1:passed over"}},
      {english, "VOXA", 0, BRK_FOUND_ENGINE_ADDON, "voxa", {}},  // exact: no steps
      {english, "inl", 0, BRK_FOUND_ENGINE_ADDON, "inl", {}},
      {english, "ENG", 0, BRK_FOUND_ENGINE, "eng", {}},       // the object's engine
      {bare, "eng", VX_BRK_INVALID_BROKERSTRING, 0, "", {}},  // not this object's engine
      {english, "none/def", VX_BRK_INVALID_BROKERSTRING, 0, "", {}},
  };
  for (const Case &c : cases) {
    Resolved r = resolve(c.object, c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.where, c.where) << c.name;
    EXPECT_EQ(r.found, c.found) << c.name;
    EXPECT_EQ(r.steps, c.steps) << c.name;
    // The name found is the one brk_InfoQuery answers for a "/def" name.
    if (c.status == 0 && std::strstr(c.name, "/def") != nullptr) {
      EXPECT_EQ(info(c.object, c.name), c.found);
    }
  }
  // Without a visitor the answer is the same; missing out-parameters are refused.
  vx_wchar *out = nullptr;
  uint32_t where = 0;
  EXPECT_EQ(brk_ResolveQuery(english, "vox/def", nullptr, nullptr, &where, &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::u16string(out), u"voxb");
  EXPECT_EQ(brk_InfoRelease(english, out), 0u);
  EXPECT_EQ(brk_ResolveQuery(english, "vox/def", nullptr, nullptr, nullptr, &out),
            VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(brk_ResolveQuery(english, "vox/def", nullptr, nullptr, &where, nullptr),
            VX_BRK_INVALID_ARGUMENT);
  EXPECT_EQ(brk_ResolveQuery(nullptr, "vox/def", nullptr, nullptr, &where, &out),
            VX_BRK_INVALID_ARGUMENT);
}

// A caller's own observer keeps getting the catalogue's reports while
// brk_ResolveQuery watches, and is the thread's observer again afterwards.
TEST_F(Catalogue, ResolveQueryPutsBackTheObserverItFound) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("e1/a/1.hdr", addon_tags("vox", "1"));
  open_class(+[](const char *, uint32_t, char **) -> int32_t { return 1; });  // rescan
  vx_brk_object *object = open_object("eng");
  int outer_steps = 0, outer_skips = 0;
  struct Counts {
    int *steps, *skips;
  } counts{&outer_steps, &outer_skips};
  BrkWatch outer{
      [](void *c, const char *, BrkSkip, vx_status, const vx_wchar *) {
        ++*static_cast<Counts *>(c)->skips;
      },
      [](void *c, int, const BrkAddOn *, BrkDefStep) { ++*static_cast<Counts *>(c)->steps; },
      &counts, nullptr};
  EXPECT_EQ(brk_set_watch(&outer), nullptr);
  // Seen by both: the step of vox/def; by the outer one only: the file the
  // rescans for "gone/def" skip.
  dir_.header("e1/a/2.hdr", "not a header");
  EXPECT_EQ(resolve(object, "vox/def").steps.size(), 1u);
  EXPECT_EQ(outer_steps, 1);
  EXPECT_EQ(resolve(object, "gone/def").status, VX_BRK_INVALID_BROKERSTRING);
  EXPECT_GT(outer_skips, 0);
  EXPECT_EQ(brk_set_watch(nullptr), &outer);
}

// Directories and modules are followed through symbolic links; a link back up
// the tree does not make the add-on scan run for ever.
TEST_F(Catalogue, SymbolicLinksAreFollowedAndLoopsEndTheScan) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("elsewhere/x.hdr", addon_tags("linked", "", "", "m.so"));
  dir_.module("elsewhere/m.so", component("tc_addon"));
  std::filesystem::create_directories(dir_.path("e1/a"));
  std::filesystem::create_directory_symlink(dir_.path("elsewhere"), dir_.path("e1/a/link"));
  // Two links back up at each level: without a check they would multiply.
  for (const char *loop : {"e1/a/loop1", "e1/a/loop2", "e1/a/loop3"}) {
    std::filesystem::create_directory_symlink(dir_.path("e1"), dir_.path(loop));
  }
  std::filesystem::create_directory_symlink(dir_.path("e1/a"), dir_.path("e1/a/self"));
  open_class();
  vx_brk_object *object = open_object("eng");
  EXPECT_EQ(info(object, "linked"), dir_.path("e1/a/link/m.so"));
  vx_handle cls;
  void *pointer = nullptr;
  ASSERT_EQ(brk_InterfaceQuery(object, "linked", 1, &cls, &pointer), 0u);
  EXPECT_EQ(brk_InterfaceRelease(object, pointer), 0u);
}

// ---- callbacks ----------------------------------------------------------------

struct CallbackLog {
  std::atomic<int> object_calls{0};
  std::atomic<int> class_calls{0};
  std::string last_asked;
};
CallbackLog g_log;
const char *g_replacement = nullptr;
int32_t g_object_answer = 0;
std::string g_file_to_add;  // written by the class callback before it answers 1

int32_t object_callback(const char *name, uint32_t zero, char **replacement) {
  ++g_log.object_calls;
  g_log.last_asked = name;
  EXPECT_EQ(zero, 0u);
  EXPECT_EQ(*replacement, nullptr);
  if (g_replacement != nullptr) *replacement = const_cast<char *>(g_replacement);
  return g_object_answer;
}

int32_t class_callback(const char *name, uint32_t, char **) {
  ++g_log.class_calls;
  g_log.last_asked = name;
  if (!g_file_to_add.empty()) {
    write_bytes(g_file_to_add, header_file_bytes(addon_tags("late"), {}));
    g_file_to_add.clear();
  }
  return 1;  // rescan
}

class Callbacks : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    g_log.object_calls = g_log.class_calls = 0;
    g_replacement = nullptr;
    g_object_answer = 0;
    g_file_to_add.clear();
    dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
    dir_.header("e1/a/x.hdr", addon_tags("target"));
  }
};

TEST_F(Callbacks, ReplacementIsResolvedInstead) {
  open_class(class_callback);
  vx_brk_object *object = open_object("eng", nullptr, object_callback);
  g_replacement = "TARGET";
  g_object_answer = 1;
  EXPECT_EQ(name_of(object, "alias"), "target name");
  EXPECT_EQ(g_log.object_calls, 1);
  EXPECT_EQ(g_log.class_calls, 0);
  EXPECT_EQ(g_log.last_asked, "alias");
}

TEST_F(Callbacks, ClassCallbackRescansAndFindsALateFile) {
  open_class(class_callback);
  vx_brk_object *object = open_object("eng", nullptr, object_callback);
  g_file_to_add = dir_.path("e1/b/late.hdr");
  std::filesystem::create_directories(dir_.path("e1/b"));
  EXPECT_EQ(name_of(object, "late"), "late name");
  EXPECT_EQ(g_log.object_calls, 1);  // asked first, did not answer 1
  EXPECT_EQ(g_log.class_calls, 1);
}

TEST_F(Callbacks, RoundsAreBoundedWhenACallbackKeepsAnsweringOne) {
  open_class(class_callback);
  vx_brk_object *object = open_object("eng");
  vx_handle cls_handle;
  void *pointer = reinterpret_cast<void *>(&cls_handle);
  EXPECT_EQ(brk_InterfaceQuery(object, "missing", 1, &cls_handle, &pointer),
            VX_BRK_INVALID_BROKERSTRING);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(g_log.class_calls, static_cast<int>(kBrkCallbackRounds));
  // A name nothing answers for without callbacks is simply not found.
  vx_brk_object *quiet = nullptr;
  vx_brk_class *plain = nullptr;
  std::u16string root = dir_.wide_root();
  ASSERT_EQ(brk_ClassOpenEx(&plain, root.c_str(), 0, 0, g_vxNullHandle, nullptr), 0u);
  ASSERT_EQ(brk_ObjOpen(&quiet, "eng", nullptr, plain, nullptr), 0u);
  EXPECT_EQ(name_of(quiet, "missing"), "error 0x80150104");
  EXPECT_EQ(brk_ObjClose(quiet), 0u);
  EXPECT_EQ(brk_ClassClose(plain), 0u);
}

}  // namespace
}  // namespace vx::test
