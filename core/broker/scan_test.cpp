// The scans' walk over the file system: directories that several symbolic
// links lead to, names with a backslash, paths too long to open and names
// that are not UTF-8; and the order in which a large tree of add-ons with
// repeated broker strings is listed, refused and reported.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "core/broker/broker_testing.h"
#include "core/platform/file.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// What the scans on this thread pass over while it lives.
class SkipLog {
 public:
  // What was skipped, where, and the detail (the broker string of a
  // duplicate, the ENGINE text of another engine's add-on), narrowed.
  using Report = std::tuple<BrkSkip, std::string, std::string>;

  SkipLog() { brk_set_watch(&watch_); }
  ~SkipLog() { brk_set_watch(nullptr); }
  SkipLog(const SkipLog &) = delete;
  SkipLog &operator=(const SkipLog &) = delete;

  std::vector<std::string> paths(BrkSkip why) const {
    std::vector<std::string> out;
    for (const auto &[kind, path, detail] : reports_) {
      if (kind == why) out.push_back(path);
    }
    return out;
  }
  const std::vector<Report> &reports() const { return reports_; }

 private:
  static void on_skip(void *context, const char *path, BrkSkip why, vx_status,
                      const vx_wchar *detail) {
    std::string narrow;
    for (const vx_wchar *p = detail; p != nullptr && *p != 0; ++p) {
      narrow.push_back(static_cast<char>(*p));
    }
    static_cast<SkipLog *>(context)->reports_.emplace_back(why, path, narrow);
  }
  std::vector<Report> reports_;
  BrkWatch watch_{on_skip, nullptr, this, nullptr};
};

// The add-ons of a list: broker string and directory.
std::vector<std::pair<std::string, std::string>> addons_of(const BrkAddOn *first) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const BrkAddOn *a = first; a != nullptr; a = a->next) {
    std::string bs;
    for (const vx_wchar *p = a->broker_string; *p != 0; ++p) bs.push_back(static_cast<char>(*p));
    out.emplace_back(bs, a->directory != nullptr ? a->directory : "");  // none: inline
  }
  return out;
}

using Scan = BrokerTest;

// A chain of directories where each holds an add-on and two links to the
// next: every directory is read once, so each add-on is found once and no
// second reading reports it as a duplicate of itself. Read once per path,
// the 24 levels would take 2^24 listings.
TEST_F(Scan, DirectoryReachedByTwoLinksIsReadOnce) {
  const struct Case {
    const char *engine;
    int levels;
  } cases[] = {{"e3", 3}, {"e24", 24}};
  for (const Case &c : cases) {
    const std::string engine = c.engine;
    dir_.header(engine + "/eng.hdr", engine_tags(engine, "e.so"));
    for (int k = 0; k < c.levels; ++k) {
      const std::string level = k == 0 ? engine + "/a" : "pool." + engine + "/" + std::to_string(k);
      dir_.header(level + "/c" + std::to_string(k) + ".hdr", addon_tags("c" + std::to_string(k)));
      if (k + 1 == c.levels) break;
      const std::string next = dir_.path("pool." + engine + "/" + std::to_string(k + 1));
      fs::create_directories(next);
      fs::create_directory_symlink(next, dir_.path(level + "/p"));
      fs::create_directory_symlink(next, dir_.path(level + "/q"));
    }
  }
  open_class();
  for (const Case &c : cases) {
    SkipLog log;
    vx_brk_object *object = open_object(c.engine);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(log.paths(BrkSkip::kDuplicate), std::vector<std::string>{}) << c.engine;
    std::vector<std::pair<std::string, std::string>> expected;
    std::string directory = dir_.path(std::string(c.engine) + "/a");
    for (int k = 0; k < c.levels; ++k, directory += "/p") {
      expected.emplace_back("c" + std::to_string(k), directory);
    }
    EXPECT_EQ(addons_of(object->engine->addons), expected) << c.engine;
  }
}

// The depth bound cuts the first reading of a directory short when a long
// path reaches it first; reached again from higher up, it is read again
// and what lies below it is found, as when every path was read.
TEST_F(Scan, DirectoryReachedAgainFromHigherUpIsReadToItsDepth) {
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  dir_.header("pool/t/t.hdr", addon_tags("t"));
  dir_.header("pool/t/u/u.hdr", addon_tags("u"));
  std::string deep = "e1/a";
  for (int k = 0; k < 30; ++k) deep += "/b";
  fs::create_directories(dir_.path(deep));
  // e1/a/b/.../b/x is at the bound: t.hdr is read there, u below it is not.
  fs::create_directory_symlink(dir_.path("pool/t"), dir_.path(deep + "/x"));
  fs::create_directory_symlink(dir_.path("pool/t"), dir_.path("e1/a/c"));
  open_class();
  vx_brk_object *object = open_object("eng");
  ASSERT_NE(object, nullptr);
  using Found = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(addons_of(object->engine->addons),
            (Found{{"t", dir_.path(deep + "/x")}, {"u", dir_.path("e1/a/c/u")}}));
}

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

// An entry of a directory the platform can create but not open by its
// whole path, removed again at the end (the fixture's clean-up goes by
// whole paths).
class EntryAt {
 public:
  EntryAt(const std::string &directory, const std::string &name, const std::string *bytes)
      : directory_(open(directory.c_str(), O_DIRECTORY | O_RDONLY)), name_(name) {
    if (directory_ < 0) throw std::runtime_error("cannot open " + directory);
    is_directory_ = bytes == nullptr;
    if (is_directory_) {
      if (mkdirat(directory_, name.c_str(), 0700) != 0) throw std::runtime_error("mkdirat");
      return;
    }
    int fd = openat(directory_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size())) {
      throw std::runtime_error("cannot write " + name);
    }
    close(fd);
  }
  ~EntryAt() {
    unlinkat(directory_, name_.c_str(), is_directory_ ? AT_REMOVEDIR : 0);
    close(directory_);
  }
  EntryAt(const EntryAt &) = delete;
  EntryAt &operator=(const EntryAt &) = delete;

 private:
  int directory_;
  std::string name_;
  bool is_directory_;
};

// A directory below the fixture's whose path is 4000 bytes long, as a path
// relative to the fixture's.
std::string path_of_4000_bytes(const ClassDir &dir, std::string relative) {
  while (dir.path(relative).size() + 201 < 4000) relative += "/" + std::string(200, 'd');
  relative += "/" + std::string(4000 - dir.path(relative).size() - 1, 'd');
  fs::create_directories(dir.path(relative));
  return relative;
}

// Paths of 4096 bytes and more cannot be opened: the files and directories
// they name are reported as skipped, not left out unseen; those of 4095
// bytes are read. So it goes in the add-on scan and in the engine scan.
TEST_F(Scan, PathsTooLongToOpenAreReportedAsSkipped) {
  const std::string bytes = header_file_bytes(addon_tags("long"), {});
  // Add-ons in a directory of 4000 bytes below the engine's.
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so"));
  const std::string deep = path_of_4000_bytes(dir_, "e1");
  ASSERT_EQ(dir_.path(deep).size(), 4000u);
  dir_.header(deep + "/" + std::string(90, 'f') + ".hdr", addon_tags("fits"));  // 4095 bytes
  EntryAt long_file(dir_.path(deep), std::string(91, 'l') + ".hdr", &bytes);    // 4096 bytes
  EntryAt long_directory(dir_.path(deep), std::string(95, 's'), nullptr);
  // Engines of a class directory of 4000 bytes.
  const std::string root = path_of_4000_bytes(dir_, "x");
  dir_.header(root + "/e/" + std::string(88, 'e') + ".hdr", engine_tags("fits", "e.so"));
  EntryAt long_engine(dir_.path(root + "/e"), std::string(89, 'E') + ".hdr", &bytes);
  EntryAt long_engine_directory(dir_.path(root), std::string(95, 'S'), nullptr);

  SkipLog log;
  open_class();
  vx_brk_object *object = open_object("eng");
  ASSERT_NE(object, nullptr);
  using Found = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(addons_of(object->engine->addons), (Found{{"fits", dir_.path(deep)}}));
  vx_brk_class *deep_class = nullptr;
  std::u16string wide_root = utf16(dir_.path(root));
  ASSERT_EQ(brk_ClassOpenEx(&deep_class, wide_root.c_str(), 0, 0, g_vxNullHandle, nullptr), 0u);
  ASSERT_NE(deep_class->engines, nullptr);
  EXPECT_EQ(deep_class->engines->next, nullptr);  // the one that fits
  EXPECT_EQ(brk_ClassClose(deep_class), 0u);
  EXPECT_EQ(log.paths(BrkSkip::kTooLong),
            (std::vector<std::string>{dir_.path(deep + "/" + std::string(91, 'l') + ".hdr"),
                                      dir_.path(deep + "/" + std::string(95, 's')),
                                      dir_.path(root + "/" + std::string(95, 'S')),
                                      dir_.path(root + "/e/" + std::string(89, 'E') + ".hdr")}));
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

// ---- a large tree of add-ons with repeated broker strings ----------------------------

// A tree of add-on files grown from a fixed seed: directories of files with
// ".hdr" and ".dat" names in either case and names the scans pass over,
// broker strings drawn from a small set so that many repeat exactly and
// many differ only in case (and so are different names), files for another
// engine, unreadable files, and subdirectories, some named like headers.
class AddOnTree {
 public:
  struct File {
    std::string broker_string;
    std::string engine;  // the ENGINE text, or empty for none
    bool broken;
  };

  AddOnTree(const ClassDir &dir, uint32_t seed) : dir_(dir), random_(seed) {}

  // Grows a directory (relative to the class directory) and its subtree.
  void grow(const std::string &relative, int depth) {
    static const char *const kExtensions[] = {".hdr", ".dat", ".HDR", ".Dat", ".txt", ".hdr~"};
    static const char kStems[] = "aZ_0m.";
    fs::create_directories(dir_.path(relative));
    for (int i = 0, n = pick(12); i < n; ++i) {
      // Files are <stem><digits><extension>, subdirectories <stem>d<digits>...
      const std::string path =
          relative + "/" + kStems[pick(6)] + std::to_string(i) + kExtensions[pick(6)];
      File file{broker_string(),
                pick(6) == 0   ? "other"
                : pick(6) == 0 ? "the eng engine"
                               : "",
                pick(15) == 0};
      put(path, file);
    }
    if (depth == 0) return;
    for (int i = 0, n = pick(4); i < n; ++i) {
      grow(
          relative + "/" + kStems[pick(6)] + "d" + std::to_string(i) + (pick(5) == 0 ? ".hdr" : ""),
          depth - 1);
    }
  }

  // Writes one file (relative to the class directory).
  void put(const std::string &relative, const File &file) {
    if (file.broken) {
      dir_.write_raw(relative, "not a header file");
    } else {
      dir_.header(relative, addon_tags(file.broker_string, "", "", "", file.engine));
    }
    files_[dir_.path(relative)] = file;
  }
  const File &file(const std::string &path) const { return files_.at(path); }

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  std::string broker_string() {
    std::string name = "name" + std::to_string(pick(100));
    int form = pick(3);
    if (form == 1) name[0] = 'N';
    if (form == 2) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    return name;
  }

  const ClassDir &dir_;
  std::minstd_rand random_;
  std::map<std::string, File> files_;
};

// What the scans of one list should come to: in each directory the "*.hdr"
// files, the "*.dat" files (extensions without regard to case), then the
// subdirectories, each in byte order of the names; the first add-on of a
// broker string kept, and every file passed over reported in that order.
class ExpectedList {
 public:
  ExpectedList(const AddOnTree &tree, bool for_engine) : tree_(tree), for_engine_(for_engine) {}

  void add_inline(const std::string &broker_string) {
    if (seen_.insert(broker_string).second) list_.emplace_back(broker_string, "");
  }
  // A scan of the subdirectories of start; returns what it reports.
  std::vector<SkipLog::Report> scan(const std::string &start) {
    std::vector<SkipLog::Report> reports;
    for (const std::string &sub : entries(start, true)) scan_directory(sub, &reports);
    return reports;
  }
  const std::vector<std::pair<std::string, std::string>> &list() const { return list_; }

 private:
  static std::vector<std::string> entries(const std::string &directory, bool directories) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(directory)) {
      if (e.is_directory() == directories) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string &name : names) paths.push_back(directory + "/" + name);
    return paths;
  }
  static bool has_extension(const std::string &path, const std::string &extension) {
    if (path.size() < extension.size()) return false;
    std::string tail = path.substr(path.size() - extension.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), ::tolower);
    return tail == extension;
  }
  void scan_directory(const std::string &directory, std::vector<SkipLog::Report> *reports) {
    const std::vector<std::string> files = entries(directory, false);
    for (const char *extension : {".hdr", ".dat"}) {
      for (const std::string &path : files) {
        if (has_extension(path, extension)) add_file(path, directory, reports);
      }
    }
    for (const std::string &sub : entries(directory, true)) scan_directory(sub, reports);
  }
  void add_file(const std::string &path, const std::string &directory,
                std::vector<SkipLog::Report> *reports) {
    const AddOnTree::File &f = tree_.file(path);
    if (f.broken) {
      reports->emplace_back(BrkSkip::kRefused, path, "");
    } else if (for_engine_ && !f.engine.empty() && f.engine.find("eng") == std::string::npos) {
      reports->emplace_back(BrkSkip::kOtherEngine, path, f.engine);
    } else if (!seen_.insert(f.broker_string).second) {
      reports->emplace_back(BrkSkip::kDuplicate, path, f.broker_string);
    } else {
      list_.emplace_back(f.broker_string, directory);
    }
  }

  const AddOnTree &tree_;
  bool for_engine_;
  std::set<std::string> seen_;
  std::vector<std::pair<std::string, std::string>> list_;
};

int32_t rescan_callback(const char *, uint32_t, char **) { return 1; }

// Some hundreds of add-on files in each list's tree, their broker strings
// repeated exactly or in another case: each list holds the first file of
// each name in the walk's order, and every file passed over is reported in
// that order -- at class open, at object open, at the rescan of a second
// object open and at the rescan a callback asks for after files were added
// before, among and after the ones there.
TEST_F(Scan, ManyAddOnsWithRepeatedNamesAreListedAndReportedInWalkOrder) {
  AddOnTree tree(dir_, 20261225);
  dir_.header("e1/eng.hdr", engine_tags("eng", "e.so") + inline_addon("name1") +
                                inline_addon("NAME1") + inline_addon("name1"));
  for (const char *list : {"e1/", "shared/"}) {
    for (const char *top : {"a0", "a1", "a2", "m0.hdr", "m1.dat", "z0", "z1"}) {
      tree.grow(std::string(list) + top, 3);
    }
  }
  ExpectedList engine(tree, true);
  ExpectedList shared(tree, false);
  for (const char *name : {"name1", "NAME1", "name1"}) engine.add_inline(name);

  vx_brk_object *object = nullptr;
  {
    SkipLog log;
    open_class(rescan_callback);
    EXPECT_EQ(log.reports(), shared.scan(dir_.path("shared")));
    EXPECT_EQ(addons_of(cls_->shared), shared.list());
    ASSERT_GT(shared.list().size(), 64u);  // enough names for lists of some length
  }
  for (int round = 0; round < 2; ++round) {
    SkipLog log;
    object = open_object("eng");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(log.reports(), engine.scan(dir_.path("e1"))) << "object " << round;
    EXPECT_EQ(addons_of(object->engine->addons), engine.list()) << "object " << round;
    ASSERT_GT(engine.list().size(), 64u);
  }
  for (const char *list : {"e1/", "shared/"}) {
    for (const char *top : {"0", "a1/late", "zz"}) tree.grow(std::string(list) + top, 2);
  }
  tree.put("shared/zz/last.hdr", {"late.name", "", false});
  SkipLog log;
  EXPECT_EQ(name_of(object, "late.name"), "late.name name");  // not there: the callback rescans
  std::vector<SkipLog::Report> expected = engine.scan(dir_.path("e1"));
  for (const SkipLog::Report &r : shared.scan(dir_.path("shared"))) expected.push_back(r);
  EXPECT_EQ(log.reports(), expected);
  EXPECT_EQ(addons_of(object->engine->addons), engine.list());
  EXPECT_EQ(addons_of(cls_->shared), shared.list());
}

}  // namespace
}  // namespace vx::test
