// Directory listing, path joining and module loading.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/platform.h"

namespace vx::plat {
namespace {

using Listing = std::vector<std::pair<std::string, bool>>;

// Appends to the Listing passed as context and asks for the next entry. Because it only appends,
// several passes can share one Listing.
bool collect(const char *name, bool is_directory, void *context) {
  static_cast<Listing *>(context)->emplace_back(name, is_directory);
  return true;
}

class DirectoryListing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "vxplatXXXXXX";
    // mkdtemp needs a writable, terminated buffer, and the string's iterators do not cover its
    // terminator, so one is added by hand.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root_ = name.data();
    for (const char *file : kFiles) touch(file);
    for (const char *directory : kDirectories) {
      ASSERT_EQ(mkdir((root_ + "/" + directory).c_str(), 0700), 0);
    }
    // One link leads to a directory and one to nothing. The first is expected to be listed as a
    // directory, so links are followed for the flag; the second must still be listed, as a
    // non-directory.
    ASSERT_EQ(symlink("dir", (root_ + "/link.hdr").c_str()), 0);
    ASSERT_EQ(symlink("missing", (root_ + "/broken.hdr").c_str()), 0);
  }

  void TearDown() override {
    for (const char *file : kFiles) unlink((root_ + "/" + file).c_str());
    unlink((root_ + "/link.hdr").c_str());
    unlink((root_ + "/broken.hdr").c_str());
    for (const char *directory : kDirectories) rmdir((root_ + "/" + directory).c_str());
    // rmdir removes only an empty directory, so this also checks that a test deleted whatever it
    // added. unlink takes the links themselves and leaves their targets alone.
    EXPECT_EQ(rmdir(root_.c_str()), 0) << "left something behind in " << root_;
  }

  // ASSERT macros need a function returning void and leave only this one. SetUp would carry on,
  // but gtest skips the test body after a fatal failure in it.
  void touch(const char *file) {
    FILE *f = fopen((root_ + "/" + file).c_str(), "w");
    ASSERT_NE(f, nullptr) << file;
    fclose(f);
  }

  Listing list(const char *pattern) {
    Listing listing;
    EXPECT_TRUE(list_directory(root_.c_str(), pattern, collect, &listing));
    return listing;
  }

  // The names cover mixed case, an extension with nothing before it, and bytes above 0x7F;
  // "x.hdr.bak" and "hdr" must not match "*.hdr".
  static constexpr const char *kFiles[] = {
      "b.hdr", "A.HDR", "Z.hdr", "c.Hdr", ".hdr", "x.hdr.bak", "readme.txt", "hdr", "\xC3\xA9.hdr"};
  static constexpr const char *kDirectories[] = {"dir", "sub.hdr"};
  std::string root_;
};

TEST_F(DirectoryListing, ExtensionPatternIgnoresCaseAndSortsByBytes) {
  // Byte order puts "." (0x2E) before "A" (0x41), "Z" (0x5A) and "b" (0x62), so a sort that
  // ignored case would fail here. 0xC3 comes last only when bytes compare as unsigned.
  Listing expected = {{".hdr", false},    {"A.HDR", false},      {"Z.hdr", false},
                      {"b.hdr", false},   {"broken.hdr", false}, {"c.Hdr", false},
                      {"link.hdr", true}, {"sub.hdr", true},     {"\xC3\xA9.hdr", false}};
  EXPECT_EQ(list("*.hdr"), expected);
  EXPECT_EQ(list("*.HDR"), expected);
}

TEST_F(DirectoryListing, StarAndNullListEverythingButDotEntries) {
  std::vector<std::string> names(std::begin(kFiles), std::end(kFiles));
  names.insert(names.end(), std::begin(kDirectories), std::end(kDirectories));
  names.push_back("link.hdr");
  names.push_back("broken.hdr");
  std::sort(names.begin(), names.end());  // std::string orders by unsigned bytes
  // "*.*" has to list names without a dot too, such as "hdr" and "dir".
  for (const char *pattern : {static_cast<const char *>(nullptr), "*", "*.*"}) {
    Listing listing = list(pattern);
    std::vector<std::string> got;
    for (const auto &[name, is_directory] : listing) {
      got.push_back(name);
      bool expect_directory = name == "dir" || name == "sub.hdr" || name == "link.hdr";
      EXPECT_EQ(is_directory, expect_directory) << name;
    }
    EXPECT_EQ(got, names) << (pattern != nullptr ? pattern : "(null)");
  }
}

TEST_F(DirectoryListing, StopsWhenTheCallbackSaysSo) {
  std::vector<std::string> seen;
  // Without captures the lambda converts to a plain function pointer, so its state travels through
  // context. It returns true at size 1 and false at size 2, after storing the second name.
  auto first_two = [](const char *name, bool, void *context) {
    auto *names = static_cast<std::vector<std::string> *>(context);
    names->push_back(name);
    return names->size() < 2;
  };
  // Stopping early is not a failure: the call still returns true.
  EXPECT_TRUE(list_directory(root_.c_str(), "*.hdr", first_two, &seen));
  EXPECT_EQ(seen, (std::vector<std::string>{".hdr", "A.HDR"}));
}

// Several passes over one reading: each pass hands out what list_directory
// gives for its pattern, a pass that stops ends only itself, and entries
// made while the passes run are in none of them.
TEST_F(DirectoryListing, PassesHandOutOneReading) {
  // The callbacks cannot capture, so the directory's name travels with the results.
  struct Seen {
    std::string root;
    Listing passes[3];
  } seen{root_, {}};
  auto first = [](const char *name, bool is_directory, void *context) {
    auto *s = static_cast<Seen *>(context);
    // Runs once, on the very first entry. "late.hdr" would match all three patterns and "late"
    // only "*", so a pass that read the directory again would show them.
    if (s->passes[0].empty()) {
      FILE *f = fopen((s->root + "/late.hdr").c_str(), "w");
      if (f != nullptr) fclose(f);
      mkdir((s->root + "/late").c_str(), 0700);
    }
    s->passes[0].emplace_back(name, is_directory);
    return true;
  };
  // Stops after two names; the third pass must still receive the full list.
  auto second = [](const char *name, bool is_directory, void *context) {
    auto *s = static_cast<Seen *>(context);
    s->passes[1].emplace_back(name, is_directory);
    return s->passes[1].size() < 2;
  };
  auto third = [](const char *name, bool is_directory, void *context) {
    static_cast<Seen *>(context)->passes[2].emplace_back(name, is_directory);
    return true;
  };
  // Both reference lists are read before the passes run, because the first callback adds entries
  // to the directory.
  const Listing headers = list("*.hdr");
  const Listing everything = list("*");
  const ListPass passes[] = {{"*.hdr", first}, {"*.HDR", second}, {"*", third}};
  EXPECT_TRUE(list_directory_passes(root_.c_str(), passes, 3, &seen));
  EXPECT_EQ(seen.passes[0], headers);
  EXPECT_EQ(seen.passes[1], (Listing{{".hdr", false}, {"A.HDR", false}}));
  EXPECT_EQ(seen.passes[2], everything);
  Listing now = list("*");  // a new reading has them
  EXPECT_EQ(now.size(), everything.size() + 2);
  // TearDown removes only the names it knows, so these two would make its final rmdir fail.
  unlink((root_ + "/late.hdr").c_str());
  rmdir((root_ + "/late").c_str());
}

TEST_F(DirectoryListing, MissingDirectoryFailsWithoutCallbacks) {
  Listing listing;
  EXPECT_FALSE(list_directory((root_ + "/nothing").c_str(), "*", collect, &listing));
  // A path that exists but is a regular file fails like a missing one.
  EXPECT_FALSE(list_directory((root_ + "/readme.txt").c_str(), "*", collect, &listing));
  const ListPass passes[] = {{"*.hdr", collect}, {"*", collect}};
  EXPECT_FALSE(list_directory_passes((root_ + "/nothing").c_str(), passes, 2, &listing));
  // All the calls above share this listing, so one check shows that no callback ran in any of
  // them.
  EXPECT_TRUE(listing.empty());
}

// An empty directory must add no separator, or "a.hdr" would turn into the absolute path "/a.hdr".
// An empty name still gets one, giving "a/b/".
TEST(PathJoin, AddsOneSeparatorOnlyWhenNeeded) {
  struct Case {
    const char *directory;
    const char *name;
    const char *expected;
  } cases[] = {{"dir", "a.hdr", "dir/a.hdr"},
               {"dir/", "a.hdr", "dir/a.hdr"},
               {"dir\\", "a.hdr", "dir\\/a.hdr"},  // a "\" is part of the directory's name
               {"/", "etc", "/etc"},
               {"", "a.hdr", "a.hdr"},
               {"a/b", "", "a/b/"}};
  for (const Case &c : cases) {
    char out[64];
    ASSERT_TRUE(path_join(out, sizeof out, c.directory, c.name)) << c.directory;
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(PathJoin, RefusesWhatDoesNotFitAndLeavesEmptyText) {
  char out[8];
  EXPECT_TRUE(path_join(out, 8, "abc", "def"));  // "abc/def" and its terminator: 8
  EXPECT_STREQ(out, "abc/def");
  // One unit short: 7 characters and the terminator need 8. out still holds "abc/def" from the
  // call before, so the empty text shows that a refusal clears it.
  EXPECT_FALSE(path_join(out, 7, "abc", "def"));
  EXPECT_STREQ(out, "");
  // With capacity 0 there is no room even for a terminator.
  EXPECT_FALSE(path_join(out, 0, "a", "b"));
}

TEST(ModuleLoading, LoadsCallsAndUnloadsAModule) {
  // The old text shows that a successful load empties the buffer.
  char error[256] = "stale";
  void *module = module_load(VX_TEST_MODULE_PATH, error, sizeof error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_STREQ(error, "");
  // The compiler cannot check this cast; the type has to match the function as the module defines
  // it. The pointer must not be called after module_unload.
  auto answer = reinterpret_cast<int (*)(int)>(module_symbol(module, "vx_probe_module_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(20), 41);
  EXPECT_EQ(module_symbol(module, "no_such_function"), nullptr);
  module_unload(module);
}

TEST(ModuleLoading, FailureGivesTheLoaderText) {
  char error[256];
  EXPECT_EQ(module_load("/nonexistent/vx_missing.so", error, sizeof error), nullptr);
  EXPECT_NE(strstr(error, "vx_missing.so"), nullptr) << error;

  char small[8];
  EXPECT_EQ(module_load("/nonexistent/vx_missing.so", small, sizeof small), nullptr);
  // A length of 7 in 8 bytes means the message was cut to fill the buffer, with the last byte kept
  // for the terminator.
  EXPECT_EQ(strlen(small), 7u);  // cut, and terminated

  EXPECT_EQ(module_load(nullptr, error, sizeof error), nullptr);
  EXPECT_GT(strlen(error), 0u);
  // A caller that does not want the text may pass no buffer.
  EXPECT_EQ(module_load("/nonexistent/vx_missing.so", nullptr, 0), nullptr);
}

}  // namespace
}  // namespace vx::plat
