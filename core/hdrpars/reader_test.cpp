// The header reader: start positions, the VERSION check, the sibling lists
// with their silent ends, tag lookup, printing and allocation failures.
#include <sys/wait.h>
#include <vxcom/vxdebug.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/hdrpars/hdrpars_testing.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"
#include "tests/support/address_limit.h"

namespace vx::test {
namespace {

struct ReadCase {
  const char *what;
  std::string text;  // the whole file as UTF-8
  bool mark;
  vx_status status;
  std::string shape;  // of the tag list on success
};

const std::string kName256(256, 'n');
const std::string kName257(257, 'n');

std::vector<ReadCase> read_cases() {
  const std::string head = "<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n";
  return {
      {"with mark", header_text("<A>1</A>"), true, 0, "A=1"},
      {"without mark", header_text("<A>1</A>"), false, 0, "A=1"},
      {"empty content", header_text("<A></A><B><C></C></B>"), true, 0, "A=,B{C=}"},
      {"white space around a value", header_text("<A> \r\n x \n\r </A>"), true, 0, "A=x"},
      {"inner white space kept", header_text("<A>x  y</A>"), true, 0, "A=x  y"},
      {"a tab ends the list", header_text("<A>1</A>\t<B>2</B>"), true, 0, "A=1"},
      {"text between siblings ends the list", header_text("<A>1</A>x<B>2</B>"), true, 0, "A=1"},
      {"a parent keeps children up to a damaged one",
       header_text("<P><A>1</A><B>2</C></P><Q>3</Q>"), true, 0, "P{A=1},Q=3"},
      {"nested same name ends the outer early", header_text("<A><A>x</A></A>"), true, 0, "A=<A>x"},
      {"empty name", header_text("<>v</>"), true, 0, "=v"},
      {"name of 256 characters", header_text("<" + kName256 + ">v</" + kName256 + ">"), true, 0,
       kName256 + "=v"},
      {"name of 257 characters is no element",
       header_text("<A>1</A><" + kName257 + ">v</" + kName257 + ">"), true, 0, "A=1"},
      {"empty header", header_text(""), true, 0, ""},
      {"elements between VERSION and HEADER are skipped",
       head + "<X>1</X>\r\n<Y><Z>2</Z></Y><HEADER><A>1</A></HEADER>", true, 0, "A=1"},
      {"any text after VX_", "<QRN>\r\n<VERSION>VX_whatever 9</VERSION><HEADER></HEADER>", true, 0,
       ""},
      {"only the first HEADER counts", head + "<HEADER><A>1</A></HEADER><HEADER><B/></HEADER>",
       true, 0, "A=1"},
      {"lower-case prefix", "<QRN>\r\n<VERSION>vx_1.0</VERSION><HEADER></HEADER>", true, 0x80220102,
       ""},
      {"missing VERSION", "<QRN>\r\n<HEADER></HEADER>", true, 0x80220102, ""},
      {"VERSION not first", "<QRN>\r\n<X></X><VERSION>VX_1</VERSION><HEADER></HEADER>", true,
       0x80220102, ""},
      {"no HEADER", head + "<X>1</X>", true, 0x80220102, ""},
      {"HEADER without closing tag", head + "<HEADER><A>1</A>", true, 0x80220102, ""},
      {"empty file", "", false, 0x80220102, ""},
      {"the root line is not checked", "<XYZ>\r\n<VERSION>VX_1</VERSION><HEADER><A>1</A></HEADER>",
       true, 0, "A=1"},
      {"no element at 7: read again from 8",
       "<QRN>\r\nX<VERSION>VX_1</VERSION><HEADER><A>1</A></HEADER>", false, 0, "A=1"},
      {"no element at 7 or 8", "<QRN>\r\nXY<VERSION>VX_1</VERSION><HEADER></HEADER>", false,
       0x80220102, ""},
      {"tab before VERSION", "<QRN>\r\n\t<VERSION>VX_1</VERSION><HEADER></HEADER>", true,
       0x80220102, ""},
  };
}

class HeaderReader : public ScratchDir, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(HeaderReader, ReadsTreeOrRefuses) {
  const ReadCase &c = GetParam();
  std::string p = path("case.hdr");
  write_utf16_file(p, c.text, c.mark);
  std::u16string name = utf16(p);
  vx_hdr_file *file = reinterpret_cast<vx_hdr_file *>(&file);
  int64_t blocks = heap_outstanding_blocks();
  ASSERT_EQ(hdrpars_ReadFileHeader(name.c_str(), &file), c.status);
  if (c.status != 0) {
    EXPECT_EQ(file, nullptr);
  } else {
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(shape(file->tags), c.shape);
    EXPECT_EQ(std::u16string(file->file_name), name);
    EXPECT_EQ(file->data, nullptr);
    EXPECT_EQ(hdrpars_DeleteFileStructure(file), 0u);
  }
  EXPECT_EQ(heap_outstanding_blocks(), blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderReader, ::testing::ValuesIn(read_cases()),
                         [](const auto &info) {
                           std::string n;
                           for (char ch : std::string(info.param.what)) {
                             n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return n;
                         });

class HeaderFile : public ScratchDir {};

TEST_F(HeaderFile, ParentValueKeepsTheRawTextOfItsChildren) {
  std::string p = write_header("p.hdr", "<P>\r\n  <A>1</A>\r\n  <B>2</B>\r\n</P>");
  std::u16string name = utf16(p);
  vx_hdr_file *file = nullptr;
  ASSERT_EQ(hdrpars_ReadFileHeader(name.c_str(), &file), 0u);
  EXPECT_EQ(shown(file->tags->value), "<A>1</A>\r\n  <B>2</B>");
  hdrpars_DeleteFileStructure(file);
}

TEST_F(HeaderFile, MissingFileGivesOpenFailure) {
  std::u16string name = utf16(path("none.hdr"));
  vx_hdr_file *file = reinterpret_cast<vx_hdr_file *>(&file);
  EXPECT_EQ(hdrpars_ReadFileHeader(name.c_str(), &file), 0x8022018Bu);
  EXPECT_EQ(file, nullptr);
  file = reinterpret_cast<vx_hdr_file *>(&file);
  EXPECT_EQ(hdrpars_ReadFileHeader(nullptr, &file), 0x80220182u);
  EXPECT_EQ(file, nullptr);  // cleared before the name is checked
}

TEST_F(HeaderFile, FindTagSearchesOneLevel) {
  std::string p = write_header("f.hdr", "<A>1</A><B><C>2</C></B><A>3</A>");
  std::u16string name = utf16(p);
  vx_hdr_file *file = nullptr;
  ASSERT_EQ(hdrpars_ReadFileHeader(name.c_str(), &file), 0u);
  vx_hdr_tag *found = nullptr;
  EXPECT_EQ(hdrpars_FindTag(file->tags, u"A", &found), 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(shown(found->value), "1");  // the first of two
  EXPECT_EQ(hdrpars_FindTag(file->tags, u"C", &found), 0u);
  EXPECT_EQ(found, nullptr);  // only one level deeper
  found = file->tags;
  EXPECT_EQ(hdrpars_FindTag(nullptr, u"A", &found), 0u);
  EXPECT_EQ(found, nullptr);
  hdrpars_DeleteFileStructure(file);
  EXPECT_EQ(hdrpars_DeleteFileStructure(nullptr), 0u);
}

TEST_F(HeaderFile, PrintShowsDepthWithDots) {
  std::string p = write_header(
      "print.hdr", "<DATABLOCK><BROKERSTRING>abc</BROKERSTRING></DATABLOCK><X><Y><Z>é</Z></Y></X>");
  std::u16string name = utf16(p);
  vx_hdr_file *file = nullptr;
  ASSERT_EQ(hdrpars_ReadFileHeader(name.c_str(), &file), 0u);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(hdrpars_PrintFileStructure(file), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "DATABLOCK\n...BROKERSTRING: abc\nX\n...Y\n......Z: é\n");
  hdrpars_DeleteFileStructure(file);
}

// A print whose output cannot be written says so. Standard output is the
// process's, so each case runs in a child whose stdout is /dev/full: a small
// tree fails only at the final flush, a long value already in the writes.
TEST_F(HeaderFile, PrintReportsOutputItCannotWrite) {
  for (size_t length : {size_t{1}, size_t{100000}}) {
    std::string p = write_header("full.hdr", "<X><Y>" + std::string(length, 'v') + "</Y></X>");
    std::u16string name = utf16(p);
    vx_hdr_file *file = nullptr;
    ASSERT_EQ(hdrpars_ReadFileHeader(name.c_str(), &file), 0u);
    std::cout.flush();
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (freopen("/dev/full", "w", stdout) == nullptr) _exit(2);
      _exit(hdrpars_PrintFileStructure(file) == 0x8022018Eu ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "value of " << length;
    hdrpars_DeleteFileStructure(file);
  }
}

TEST_F(HeaderFile, DeepNestingStopsReadingChildrenAtTheDepthBound) {
  std::string open, close;
  for (int i = 0; i < 300; ++i) {
    open += "<t" + std::to_string(i) + ">";
    close = "</t" + std::to_string(i) + ">" + close;
  }
  std::string p = write_header("deep.hdr", open + "x" + close);
  std::u16string name = utf16(p);
  vx_hdr_file *file = nullptr;
  ASSERT_EQ(hdrpars_ReadFileHeader(name.c_str(), &file), 0u);
  int depth = 0;
  const vx_hdr_tag *t = file->tags;
  for (; t->children != nullptr; t = t->children) ++depth;
  EXPECT_EQ(depth, 31);  // the deepest node read keeps its raw text
  EXPECT_EQ(shown(t->value).substr(0, 5), "<t32>");
  // The raw text is written back as it is, so the file reads back alike.
  ASSERT_EQ(hdrpars_WriteFile(file), 0u);
  vx_hdr_file *again = nullptr;
  ASSERT_EQ(hdrpars_ReadFileHeader(name.c_str(), &again), 0u);
  EXPECT_EQ(shape(again->tags), shape(file->tags));
  hdrpars_DeleteFileStructure(again);
  hdrpars_DeleteFileStructure(file);
}

// Allocation failures anywhere: the call either fails with the allocation
// problem or the wrong-format word (failures while reading the elements
// before the tag list are reported as such), or succeeds with a tree whose
// lists may end early. Nothing leaks either way.
TEST_F(HeaderFile, AllocationFailuresGiveAStatusAndLeakNothing) {
  std::string p = write_header("alloc.hdr", "<A>1</A><B><C>2</C><D>3</D></B>", {{"blk", "xyz"}});
  std::u16string name = utf16(p);
  bool complete = false;
  for (uint64_t n = 1; !complete && n < 500; ++n) {
    int64_t blocks = heap_outstanding_blocks();
    fault_fail_nth(n, false);
    vx_hdr_file *file = nullptr;
    vx_status s = hdrpars_ReadFileHeader(name.c_str(), &file);
    complete = !fault_triggered();
    fault_reset();
    if (s == 0) {
      ASSERT_NE(file, nullptr);
      if (complete) {
        EXPECT_EQ(shape(file->tags), "A=1,B{C=2,D=3},DATABLOCK{BROKERSTRING=blk,OFFSET=0,SIZE=3}");
      }
      hdrpars_DeleteFileStructure(file);
    } else {
      EXPECT_TRUE(s == 0x80220186u || s == 0x80220102u) << std::hex << s;
      EXPECT_EQ(file, nullptr);
    }
    EXPECT_EQ(heap_outstanding_blocks(), blocks) << "allocation " << n;
  }
  EXPECT_TRUE(complete);
}

// The reader traces its entry, argument line and exit under its own labels.
// The trace configuration is process-wide, so this runs in a child process.
TEST_F(HeaderFile, ReadTracesUnderItsLabels) {
  std::string p = write_header("trace.hdr", "<A>1</A>");
  std::string log = path("trace.log");
  std::cout.flush();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VX_TRACELEVEL", "FUNC 1", 1);
    setenv("VX_MODULES", "HDRPARS", 1);
    setenv("VX_SUBMODULES", "PARSER", 1);
    setenv("VX_LOGFILE", log.c_str(), 1);
    dbg_Init(0, nullptr, 0, nullptr);
    std::u16string name = utf16(p);
    vx_hdr_file *file = nullptr;
    vx_status s = hdrpars_ReadFileHeader(name.c_str(), &file);
    hdrpars_DeleteFileStructure(file);
    std::u16string missing = utf16(path("missing.hdr"));
    hdrpars_ReadFileHeader(missing.c_str(), &file);
    dbg_Terminate();
    _exit(s == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text = read_bytes(log);
  EXPECT_NE(text.find("hdrpars_Read"), std::string::npos) << text;
  EXPECT_NE(text.find("filename = " + p), std::string::npos) << text;
  EXPECT_NE(text.find("HDRPARS"), std::string::npos) << text;
  EXPECT_NE(text.find("PARSER"), std::string::npos) << text;
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// 40 nested tags around one long text: every level down to the depth bound
// keeps a value of nearly the whole text. Read in a child with an address
// space of what it has plus 33 times the file (32 values and the one copy
// the reader works on) and 4 MB for the rest: the whole tree must come back.
TEST_F(HeaderFile, ADeepHostileFileCostsAtMostItsBoundInMemory) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not mix with sanitizers";
  std::string open, close;
  for (int level = 1; level <= 40; ++level) {
    open += "<t" + std::to_string(level) + ">";
    close = "</t" + std::to_string(level) + ">" + close;
  }
  const std::string text(2u << 20, 'x');
  const std::string p = write_header("deep.hdr", open + text + close);
  const uint64_t text_bytes = std::filesystem::file_size(p);
  const std::u16string name = utf16(p);
  const uint64_t slack = 4u << 20;
  const int code = run_under_address_limit(33 * text_bytes + slack, [&] {
    vx_hdr_file *file = nullptr;
    if (hdrpars_ReadFileHeader(name.c_str(), &file) != 0) return 3;
    int depth = 0;
    const vx_hdr_tag *t = file->tags;
    for (; t->children != nullptr; t = t->children) ++depth;
    // Level 32 is a leaf holding the raw text of the levels below it.
    const bool whole = depth == 31 && plat::wstr_len(t->value) > text.size();
    hdrpars_DeleteFileStructure(file);
    return whole ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vx::test
