// The scans' walk over the file system: directories that several symbolic
// links lead to, names with a backslash, paths too long to open and names
// that are not UTF-8.
#include <filesystem>

#include "core/broker/broker_testing.h"
#include "core/platform/file.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// The add-ons of a list: broker string and directory.
std::vector<std::pair<std::string, std::string>> addons_of(const BrkAddOn *first) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const BrkAddOn *a = first; a != nullptr; a = a->next) {
    std::string bs;
    for (const vx_wchar *p = a->broker_string; *p != 0; ++p) bs.push_back(static_cast<char>(*p));
    out.emplace_back(bs, a->directory);
  }
  return out;
}

using Scan = BrokerTest;

// A backslash is part of a name: a directory "z\" holds "z\/e.hdr", which
// is not the file "z\e.hdr" beside it. So it goes for engine and add-on
// directories and for a class directory "k\" with its "k\/shared".
TEST_F(Scan, BackslashAtTheEndOfADirectoryNameIsPartOfTheName) {
  dir_.header("z\\/e.hdr", engine_tags("real", "e.so"));
  dir_.header("z\\e.hdr", engine_tags("decoy", "e.so"));  // directly in the class directory
  dir_.header("z\\/a\\/x.hdr", addon_tags("real.addon"));
  dir_.header("z\\/a\\x.hdr", addon_tags("decoy.addon"));  // directly in the engine's directory
  dir_.header("k\\/shared/s/s.hdr", addon_tags("real.shared"));
  dir_.header("k\\shared/s/s.hdr", addon_tags("decoy.shared"));  // beside the class directory
  open_class();
  vx_brk_object *none = nullptr;
  EXPECT_EQ(brk_ObjOpen(&none, "decoy", nullptr, cls_, nullptr), VX_BRK_NO_ENGINE);
  vx_brk_object *object = open_object("real");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->engine->directory, dir_.path("z\\"));
  using Found = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(addons_of(object->engine->addons), (Found{{"real.addon", dir_.path("z\\/a\\")}}));

  vx_brk_class *k = nullptr;
  std::u16string root = utf16(dir_.path("k\\"));
  ASSERT_EQ(brk_ClassOpenEx(&k, root.c_str(), 0, 0, g_vxNullHandle, nullptr), 0u);
  EXPECT_EQ(addons_of(k->shared), (Found{{"real.shared", dir_.path("k\\/shared/s")}}));
  EXPECT_EQ(brk_ClassClose(k), 0u);
}

// Directory names that are not UTF-8, in the class directory itself and
// below it, are the platform's bytes: they are read, and a data block of an
// add-on found there opens by the same name.
TEST_F(Scan, DirectoryNamesThatAreNotUtf8AreRead) {
  for (const std::string root : {"", "c\xFD/"}) {
    SCOPED_TRACE(root);
    dir_.header(root + "e\xFF/eng.hdr", engine_tags("eng", "e.so"));
    dir_.header(root + "e\xFF/a\xFE/x.hdr", addon_tags("x"), {{"data", "bytes"}});
    dir_.header(root + "shared/s\xFC/s.hdr", addon_tags("s"));
    std::string bytes = dir_.path(root);
    vx_wchar wide[512];
    ASSERT_GT(plat::path_to_wide(bytes.c_str(), -1, wide, 512), 0);
    vx_brk_class *cls = nullptr;
    ASSERT_EQ(brk_ClassOpenEx(&cls, wide, 0, 0, g_vxNullHandle, nullptr), 0u);
    vx_brk_object *object = nullptr;
    EXPECT_EQ(brk_ObjOpen(&object, "eng", nullptr, cls, nullptr), 0u);
    if (object != nullptr) {
      using Found = std::vector<std::pair<std::string, std::string>>;
      EXPECT_EQ(addons_of(object->engine->addons), (Found{{"x", dir_.path(root + "e\xFF/a\xFE")}}));
      EXPECT_EQ(addons_of(cls->shared), (Found{{"s", dir_.path(root + "shared/s\xFC")}}));
      vx_brk_data *data = nullptr;
      const void *p = nullptr;
      ASSERT_EQ(brk_DataOpen(object, "x", &data), 0u);
      ASSERT_EQ(brk_DataMap(object, data, 0, 0, &p), 0u);
      EXPECT_EQ(std::string(static_cast<const char *>(p), 5), "bytes");
      EXPECT_EQ(brk_DataUnmap(object, data, p), 0u);
      EXPECT_EQ(brk_DataClose(object, data), 0u);
      EXPECT_EQ(brk_ObjClose(object), 0u);
    }
    EXPECT_EQ(brk_ClassClose(cls), 0u);
  }
}

}  // namespace
}  // namespace vx::test
