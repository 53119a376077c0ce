// The file seam: lossless file names, reading by offset, replacing a file
// (rename, and the in-place fallbacks), and the test hook.
#include "core/platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace vx::plat {
namespace {

// Measures first, then converts. Length -1 counts the terminator, so "a/b.hdr" measures 8 units,
// the string is sized to take all 8, and the resize cuts it back to 7. A failed conversion comes
// back as "<failed>", which equals none of the expected names, so the caller's comparison reports
// it.
std::u16string name_to_wide(const std::string &bytes) {
  int n = path_to_wide(bytes.c_str(), -1, nullptr, 0);
  if (n <= 0) return u"<failed>";
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(path_to_wide(bytes.c_str(), -1, out.data(), n), n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

// The same two steps in the other direction. ok is needed because an empty result is ambiguous: an
// empty name measures 1 (its terminator) and succeeds, while a failure measures 0.
std::string wide_to_name(const std::u16string &wide, bool *ok) {
  int n = wide_to_path(wide.c_str(), -1, nullptr, 0);
  *ok = n > 0;
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(wide_to_path(wide.c_str(), -1, out.data(), n), n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

TEST(FileNames, BytesThatAreNotUtf8TravelAsLoneSurrogates) {
  struct Case {
    const char *what;
    std::string bytes;
    std::u16string wide;
  };
  // Each row is checked both ways. A bad byte b becomes 0xDC00 + b, so 0xE9 gives 0xDCE9, and a
  // broken sequence is escaped byte by byte. ED B2 80 would decode to U+DC80, the escape of the
  // lone byte 0x80; escaping its three bytes separately keeps the two names distinct.
  const Case cases[] = {
      {"ASCII", "a/b.hdr", u"a/b.hdr"},
      {"UTF-8 stays UTF-8", "caf\xC3\xA9", u"caf\u00E9"},
      {"Latin-1", "caf\xE9.hdr", u"caf\xDCE9.hdr"},
      {"stray continuation byte", "\x80x", u"\xDC80x"},
      {"truncated sequence", "\xE2\x82", u"\xDCE2\xDC82"},
      {"overlong form", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"encoded surrogate", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
      {"pair then a bad byte", "\xF0\x9F\x98\x80\xFF", u"\U0001F600\xDCFF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(name_to_wide(c.bytes), c.wide);
    bool ok = false;
    EXPECT_EQ(wide_to_name(c.wide, &ok), c.bytes);
    EXPECT_TRUE(ok);
  }
}

TEST(FileNames, OtherLoneSurrogatesFailAndTheCodePageStaysStrict) {
  bool ok = true;
  // U+DC7F and U+DD00 lie just outside the escape range on either side, U+DC00 would stand for a
  // zero byte, and U+D800 is a high half with no low half after it.
  for (const std::u16string &wide : {std::u16string(u"x\xDC00"), std::u16string(u"\xDC7F"),
                                     std::u16string(u"\xDD00"), std::u16string(u"\xD800x")}) {
    wide_to_name(wide, &ok);
    EXPECT_FALSE(ok);
  }
  // The default code page keeps refusing what file names pass through.
  const char latin1[] = "caf\xE9";
  EXPECT_EQ(acp_to_wide(latin1, -1, nullptr, 0), 0);
  const vx_wchar escaped[] = {u'c', 0xDCE9, 0};
  EXPECT_EQ(wide_to_acp(escaped, -1, nullptr, 0), 0);
}

class FileSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vxfile_test.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array, and
    // dir_ is copied only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The armed hook outlives a test object; without this, a test that stops at a failed ASSERT
    // would make calls fail in the next one.
    file_fault_reset();
    // A test may have taken write permission off the directory, and then an ordinary user could
    // not remove its entries.
    chmod(dir_.c_str(), 0700);
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  static void put(const std::string &p, const std::string &bytes) {
    // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before put returns. put and get bypass the seam and do not advance the
    // hook's count.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string get(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static ino_t inode(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Directory iteration leaves out "." and "..", so 1 means the target alone, and a leftover
  // temporary shows up whatever its name is.
  size_t entries() const {
    size_t n = 0;
    for (auto &e : std::filesystem::directory_iterator(dir_)) n += !e.path().empty();
    return n;
  }
  // Replaces p's content with bytes; returns the in-place flag or fails.
  static bool replace(const std::string &p, const std::string &bytes, bool *in_place = nullptr) {
    FileReplace r;
    if (file_replace_begin(p.c_str(), &r) != 0) return false;
    // begin has already chosen the method, so the flag can be read before anything is written.
    // When begin fails, *in_place keeps the caller's value.
    if (in_place != nullptr) *in_place = r.in_place;
    if (file_replace_write(&r, bytes.data(), bytes.size()) != 0) {
      file_replace_abort(&r);
      return false;
    }
    // No abort follows a failed commit: commit itself cleans up, as its contract says.
    return file_replace_commit(&r) == 0;
  }

  std::string dir_;
};

TEST_F(FileSeam, ReadsAtAnOffsetAndRefusesWhatIsNotARegularFile) {
  put(path("f"), "0123456789");
  ReadFile f;
  ASSERT_EQ(file_open_read(path("f").c_str(), &f), 0);
  uint64_t size = 0;
  EXPECT_EQ(file_size(f, &size), 0);
  EXPECT_EQ(size, 10u);
  char buffer[8];
  size_t got = 0;
  // Offset 6 of 10 bytes leaves 4 although 8 are asked for. The buffer is not terminated, so the
  // string is built from got.
  EXPECT_EQ(file_read_at(f, 6, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "6789");  // stops at the end
  EXPECT_EQ(file_read_at(f, 50, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);
  ReadFile again;
  ASSERT_EQ(file_open_read(path("f").c_str(), &again), 0);
  EXPECT_EQ(again.id, f.id);
  file_close(&again);
  file_close(&f);
  file_close(&f);  // closing twice is harmless

  // Nobody has the FIFO open for writing, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(file_open_read(path("fifo").c_str(), &f), EINVAL);  // and does not block
  EXPECT_EQ(file_open_read(dir_.c_str(), &f), EISDIR);
  EXPECT_EQ(file_open_read(path("missing").c_str(), &f), ENOENT);
  EXPECT_EQ(f.fd, -1);
}

TEST_F(FileSeam, ReplaceRefusesATargetThatIsNotARegularFile) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  FileReplace r;
  EXPECT_EQ(file_replace_begin(path("fifo").c_str(), &r), EINVAL);  // and does not block
  struct stat st;
  ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // still the FIFO, not a file renamed over it
  EXPECT_EQ(entries(), 1u);           // no temporary left behind
  // A character device is refused the same way; root would otherwise
  // replace the node itself.
  EXPECT_EQ(file_replace_begin("/dev/null", &r), EINVAL);
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(FileSeam, ReplaceRenamesANewFileOverTheOldOne) {
  put(path("t"), "old");
  // 0640 is neither the 0600 of a mkstemp file nor the 0644 that a common umask gives, so finding
  // it afterwards shows that the mode was carried over.
  chmod(path("t").c_str(), 0640);
  ino_t before = inode(path("t"));
  bool in_place = true;
  ASSERT_TRUE(replace(path("t"), "new content", &in_place));
  EXPECT_FALSE(in_place);
  EXPECT_EQ(get(path("t")), "new content");
  // The old file still exists while its replacement is written, so the two inode numbers cannot
  // coincide; writing in place would have kept the number.
  EXPECT_NE(inode(path("t")), before);
  struct stat st;
  ASSERT_EQ(stat(path("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the permissions stay
  EXPECT_EQ(entries(), 1u);

  // An abort leaves the old file and nothing beside it.
  FileReplace r;
  ASSERT_EQ(file_replace_begin(path("t").c_str(), &r), 0);
  ASSERT_EQ(file_replace_write(&r, "xx", 2), 0);
  EXPECT_EQ(entries(), 2u);
  file_replace_abort(&r);
  EXPECT_EQ(get(path("t")), "new content");
  EXPECT_EQ(entries(), 1u);

  ASSERT_TRUE(replace(path("fresh"), "made"));  // no target yet
  EXPECT_EQ(get(path("fresh")), "made");
  EXPECT_FALSE(replace(path("no-dir/x"), "y"));
  EXPECT_FALSE(replace(dir_, "y"));
}

TEST_F(FileSeam, ReplaceFollowsLinksAlsoWhenTheTargetIsMissing) {
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  // link -> d/chain -> missing (relative to d): a dangling chain.
  ASSERT_EQ(symlink("d/chain", path("link").c_str()), 0);
  // A relative link is resolved from the directory that holds it, so the new file must appear as
  // d/missing, not beside "link".
  ASSERT_EQ(symlink("missing", path("d/chain").c_str()), 0);
  ASSERT_TRUE(replace(path("link"), "through"));
  EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("d/chain")));
  EXPECT_EQ(get(path("d/missing")), "through");
  // And again, now that the target exists.
  ASSERT_TRUE(replace(path("link"), "again"));
  EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
  EXPECT_EQ(get(path("d/missing")), "again");

  // This link names itself, so following it never ends at a file; begin has to give up with an
  // error.
  ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
  FileReplace r;
  EXPECT_EQ(file_replace_begin(path("loop").c_str(), &r), ELOOP);
}

TEST_F(FileSeam, ReplaceWritesInPlaceAFileWithMoreThanOneName) {
  // The old text is longer than the new one, so a forgotten truncation would show as "new content
  // that is longer".
  put(path("a"), "old content that is longer");
  ASSERT_EQ(link(path("a").c_str(), path("b").c_str()), 0);
  ino_t before = inode(path("a"));
  bool in_place = false;
  ASSERT_TRUE(replace(path("a"), "new", &in_place));
  EXPECT_TRUE(in_place);
  EXPECT_EQ(inode(path("a")), before);
  EXPECT_EQ(get(path("a")), "new");
  EXPECT_EQ(get(path("b")), "new");  // both names see it

  // In place, nothing changes before the first write.
  FileReplace r;
  ASSERT_EQ(file_replace_begin(path("a").c_str(), &r), 0);
  EXPECT_TRUE(r.in_place);
  file_replace_abort(&r);
  EXPECT_EQ(get(path("b")), "new");
}

// Root may write any directory, so the child gives up root first.
TEST_F(FileSeam, ReplaceWritesInPlaceInADirectoryItMayNotWrite) {
  put(path("w"), "old");
  put(path("ro"), "old");
  chmod(path("w").c_str(), 0666);
  chmod(path("ro").c_str(), 0444);
  // 0555 forbids creating or renaming entries but keeps search permission, so the child can still
  // reach the files under another user id.
  chmod(dir_.c_str(), 0555);
  ino_t before = inode(path("w"));
  // Giving up root cannot be undone, so it happens in a child process. Assertion failures there
  // would not reach the parent's results; the exit status tells which step failed.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is no longer root, setgid would be refused.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    bool in_place = false;
    if (!replace(path("w"), "new", &in_place) || !in_place) _exit(3);
    FileReplace r;
    if (file_replace_begin(path("ro").c_str(), &r) != EACCES) _exit(4);
    // There is no file to write in place and no right to create one, so neither method is left.
    if (file_replace_begin(path("absent").c_str(), &r) != EACCES) _exit(5);
    _exit(0);
  }
  // Waiting also orders the checks below after the child's write.
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get(path("w")), "new");
  EXPECT_EQ(inode(path("w")), before);
  EXPECT_EQ(get(path("ro")), "old");
}

TEST_F(FileSeam, HookFailsTheNthCallOrMakesAWriteShort) {
  put(path("f"), "0123456789");
  ReadFile f;
  // The open is call 1 and the first file_size call 2; the second file_size is call 3 and passes
  // because the fault is not persistent.
  file_fault_set(2, FileFault::kFail, false);
  ASSERT_EQ(file_open_read(path("f").c_str(), &f), 0);
  uint64_t size = 0;
  EXPECT_EQ(file_size(f, &size), EIO);  // the 2nd call
  EXPECT_TRUE(file_fault_triggered());
  EXPECT_EQ(file_size(f, &size), 0);  // once only
  file_fault_set(1, FileFault::kFail, true);
  char c;
  size_t got = 0;
  EXPECT_EQ(file_read_at(f, 0, &c, 1, &got), EIO);
  EXPECT_EQ(file_size(f, &size), EIO);  // and every call from then on
  file_fault_reset();
  EXPECT_EQ(file_read_at(f, 0, &c, 1, &got), 0);
  file_close(&f);

  // A short write: the first half reaches the file, then the disk is full.
  FileReplace r;
  // Only writes count here: "abcd" is write 1 and "efghij" write 2, of which half, the 3 bytes
  // "efg", arrive. The file ends with 4 + 3 = 7 bytes.
  file_fault_set(2, FileFault::kShortWrite, false);
  ASSERT_EQ(file_replace_begin(path("f").c_str(), &r), 0);  // not counted
  EXPECT_EQ(file_replace_write(&r, "abcd", 4), 0);
  EXPECT_EQ(file_replace_write(&r, "efghij", 6), ENOSPC);
  EXPECT_TRUE(file_fault_triggered());
  // The commit is not a write, so the hook lets it pass, and it puts the partial content where get
  // can read it. The replace helper would abort at this point instead.
  ASSERT_EQ(file_replace_commit(&r), 0);
  EXPECT_EQ(get(path("f")), "abcdefg");
}

}  // namespace
}  // namespace vx::plat
