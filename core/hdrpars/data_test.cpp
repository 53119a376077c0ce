// Data blocks and the writer: opening and closing blocks, the failure table,
// the written layout, round trips and the replace-on-success write.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <set>

#include "core/hdrpars/hdrpars_internal.h"
#include "core/hdrpars/hdrpars_testing.h"
#include "core/platform/file.h"
#include "tests/support/fault_driver.h"

namespace vx::test {
namespace {

class DataBlocks : public ScratchDir {
 protected:
  vx_hdr_file *read(const std::string &p) {
    std::u16string name = utf16(p);
    vx_hdr_file *file = nullptr;
    EXPECT_EQ(hdrpars_ReadFileHeader(name.c_str(), &file), 0u);
    return file;
  }
  vx_hdr_data *open(vx_hdr_file *file, const char16_t *broker, vx_status expected = 0) {
    vx_hdr_data *data = reinterpret_cast<vx_hdr_data *>(&data);
    EXPECT_EQ(hdrpars_OpenData(broker, file, &data), expected);
    if (expected != 0) {
      EXPECT_EQ(data, nullptr);
    }
    return data;
  }
  static std::string block_bytes(vx_hdr_data *data) {
    const void *p = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(hdrpars_DataMap(data->resource, 0, HDRPARS_WHOLE, &p, &length), 0u);
    std::string out(static_cast<const char *>(p), length);
    EXPECT_EQ(hdrpars_DataUnMap(data->resource, p), 0u);
    return out;
  }
  // Reads p in a child process after prepare() ran there (process-wide
  // limits, another user), opens its block "b" if it has one and writes it
  // back; the write must fail with expected and leave the old file as it was,
  // with no temporary file beside it.
  void expect_write_fails_in_child(const std::string &p, void (*prepare)(), vx_status expected) {
    std::string old = read_bytes(p);
    std::cout.flush();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      prepare();
      vx_hdr_file *file = nullptr;
      std::u16string name = utf16(p);
      if (hdrpars_ReadFileHeader(name.c_str(), &file) != 0) _exit(3);
      vx_hdr_data *b = nullptr;
      hdrpars_OpenData(u"b", file, &b);
      vx_status s = hdrpars_WriteFile(file);
      hdrpars_DeleteFileStructure(file);
      _exit(s == expected ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_bytes(p), old);
    size_t files = 0;
    for (auto &entry : std::filesystem::directory_iterator(dir_)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary file left behind
  }
  size_t entries() const {
    size_t n = 0;
    for (auto &entry : std::filesystem::directory_iterator(dir_)) n += !entry.path().empty();
    return n;
  }
  // Points a structure at another file name.
  static void rename_to(vx_hdr_file *file, const std::string &p) {
    heap_Free(0, file->file_name);
    file->file_name = wstr_dup(0, utf16(p).c_str());
  }
};

TEST_F(DataBlocks, OpenGivesTheBlockBytesAndTheSameEntryTwice) {
  std::string p = write_header("a.hdr", "<X>1</X>", {{"one", "0123456789"}, {"two", "abcdef"}});
  vx_hdr_file *file = read(p);
  vx_hdr_data *two = open(file, u"two");
  EXPECT_EQ(two->size, 6u);
  EXPECT_EQ(block_bytes(two), "abcdef");
  EXPECT_EQ(open(file, u"two"), two);
  vx_hdr_data *one = open(file, u"one");
  EXPECT_EQ(block_bytes(one), "0123456789");
  EXPECT_EQ(file->data, two);  // the list is in the order of opening
  EXPECT_EQ(two->next, one);
  // A mapping never reaches beyond the block's SIZE.
  const void *q = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(hdrpars_DataMap(one->resource, 8, 100, &q, &length), 0u);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(hdrpars_CloseData(one, file), 0x8022010Au);
  hdrpars_DataUnMap(one->resource, q);
  hdrpars_DeleteFileStructure(file);
}

TEST_F(DataBlocks, CloseReleasesForEveryOpenerAndRefusesWhileMapped) {
  std::string p = write_header("c.hdr", "", {{"b", "bytes"}});
  vx_hdr_file *file = read(p);
  vx_hdr_data *b = open(file, u"b");
  const void *q = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(hdrpars_DataMap(b->resource, 0, 2, &q, &length), 0u);
  EXPECT_EQ(hdrpars_CloseData(b, file), 0x8022010Au);
  EXPECT_EQ(file->data, b);  // still open and listed
  EXPECT_EQ(hdrpars_DataUnMap(b->resource, q), 0u);
  EXPECT_EQ(hdrpars_CloseData(b, file), 0u);
  EXPECT_EQ(file->data, nullptr);
  EXPECT_EQ(hdrpars_CloseData(b, file), 0x80220106u);  // b is gone; compared by identity
  EXPECT_EQ(hdrpars_CloseData(nullptr, file), 0x80220182u);
  EXPECT_EQ(hdrpars_CloseData(b, nullptr), 0x80220182u);
  hdrpars_DeleteFileStructure(file);
}

struct OpenCase {
  const char *what;
  std::string tree;
  bool binary;
  vx_status status;
};

TEST_F(DataBlocks, OpenFailuresGiveTheirStatus) {
  const std::string good =
      "<DATABLOCK><BROKERSTRING>b</BROKERSTRING><OFFSET>0</OFFSET><SIZE>4</SIZE></DATABLOCK>";
  const OpenCase cases[] = {
      {"no BROKERSTRING before the match", "<DATABLOCK><OFFSET>0</OFFSET></DATABLOCK>" + good, true,
       0x80220105},
      {"no OFFSET", "<DATABLOCK><BROKERSTRING>b</BROKERSTRING><SIZE>4</SIZE></DATABLOCK>", true,
       0x80220105},
      {"no SIZE", "<DATABLOCK><BROKERSTRING>b</BROKERSTRING><OFFSET>0</OFFSET></DATABLOCK>", true,
       0x80220105},
      {"no such block", "<DATABLOCK><BROKERSTRING>c</BROKERSTRING></DATABLOCK>", true, 0x80220106},
      {"case-sensitive name", "<DATABLOCK><BROKERSTRING>B</BROKERSTRING></DATABLOCK>", true,
       0x80220106},
      {"no binary section", good, false, 0x80220109},
      {"block beyond the file",
       "<DATABLOCK><BROKERSTRING>b</BROKERSTRING><OFFSET>2</OFFSET><SIZE>4</SIZE></DATABLOCK>",
       true, 0x80220102},
      {"huge size",
       "<DATABLOCK><BROKERSTRING>b</BROKERSTRING><OFFSET>0</OFFSET>"
       "<SIZE>99999999999999999999999</SIZE></DATABLOCK>",
       true, 0x80220102},
      {"padded numbers",
       "<DATABLOCK><BROKERSTRING>b</BROKERSTRING><OFFSET>   1x</OFFSET>"
       "<SIZE>\t3 </SIZE></DATABLOCK>",
       true, 0},
  };
  for (const OpenCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = path("o.hdr");
    // The binary section holds 4 bytes and nothing after them.
    write_bytes(p, utf16le_bytes(header_text(c.tree, c.binary)) + (c.binary ? "WXYZ" : ""));
    vx_hdr_file *file = read(p);
    ASSERT_NE(file, nullptr);
    vx_hdr_data *d = open(file, u"b", c.status);
    if (c.status == 0) {
      EXPECT_EQ(block_bytes(d), "XYZ");
    }
    hdrpars_DeleteFileStructure(file);
  }
  vx_hdr_file empty{nullptr, nullptr, nullptr};
  open(&empty, u"b", 0x80220182);
  open(nullptr, u"b", 0x80220182);
}

TEST_F(DataBlocks, WriteLaysOutSizeThenOffsetAsTwelveCharacterFields) {
  std::string src = write_header("src.hdr", "", {{"ten", "0123456789"}, {"six", "abcdef"}});
  vx_hdr_file *file = read(src);
  ASSERT_NE(file, nullptr);
  std::string old = read_bytes(src);
  EXPECT_EQ(hdrpars_WriteFile(file), 0x80220106u);  // blocks not open: nothing written
  EXPECT_EQ(read_bytes(src), old);
  open(file, u"ten");
  open(file, u"six");
  std::string out = path("out.hdr");
  rename_to(file, out);
  // Keep only BROKERSTRING in each DATABLOCK so that the writer adds both
  // fields, SIZE first.
  for (vx_hdr_tag *t = file->tags; t; t = t->next) {
    free_tags(t->children->next);
    t->children->next = nullptr;
  }
  ASSERT_EQ(hdrpars_WriteFile(file), 0u);
  const std::string expected =
      "<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n<HEADER>\r\n"
      "  <DATABLOCK>\r\n    <BROKERSTRING>ten</BROKERSTRING>\r\n"
      "    <SIZE>          10</SIZE>\r\n    <OFFSET>           0</OFFSET>\r\n  </DATABLOCK>\r\n"
      "  <DATABLOCK>\r\n    <BROKERSTRING>six</BROKERSTRING>\r\n"
      "    <SIZE>           6</SIZE>\r\n    <OFFSET>          10</OFFSET>\r\n  </DATABLOCK>\r\n"
      "</HEADER>\r\n<BINARYDATA>";
  EXPECT_EQ(read_bytes(out), utf16le_bytes(expected) + "0123456789abcdef" +
                                 utf16le_bytes("</BINARYDATA>\r\n</QRN>", false));
  hdrpars_DeleteFileStructure(file);
}

TEST_F(DataBlocks, WriteWithoutBlocksHasNoBinarySection) {
  std::string p = write_header("n.hdr", "<A>x</A><B><C>y</C></B>");
  vx_hdr_file *file = read(p);
  ASSERT_EQ(hdrpars_WriteFile(file), 0u);
  EXPECT_EQ(read_bytes(p), utf16le_bytes("<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n<HEADER>\r\n"
                                         "  <A>x</A>\r\n  <B>\r\n    <C>y</C>\r\n  </B>\r\n"
                                         "</HEADER>\r\n</QRN>"));
  hdrpars_DeleteFileStructure(file);
}

// Written and read back: same names, shape, leaf values and block bytes.
// The structure is written over the very file its blocks read from.
TEST_F(DataBlocks, RoundTripOverTheSourceFile) {
  std::string binary(3000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 31);
  std::string p = write_header(
      "rt.hdr", "<COMPTYPE>ASRENGINE</COMPTYPE>\r\n<L><M>é ü</M><N></N><O><P>deep</P></O></L>",
      {{"first", "tiny"}, {"second", binary}, {"third", ""}});
  vx_hdr_file *file = read(p);
  open(file, u"third");
  open(file, u"first");
  open(file, u"second");
  ASSERT_EQ(hdrpars_WriteFile(file), 0u);
  vx_hdr_file *again = read(p);
  ASSERT_NE(again, nullptr);
  // Blocks in the order of opening, the offsets as the writer set them.
  EXPECT_EQ(shape(again->tags),
            "COMPTYPE=ASRENGINE,L{M=\\u00E9 \\u00FC,N=,O{P=deep}},"
            "DATABLOCK{BROKERSTRING=first,OFFSET=0,SIZE=4},"
            "DATABLOCK{BROKERSTRING=second,OFFSET=4,SIZE=3000},"
            "DATABLOCK{BROKERSTRING=third,OFFSET=0,SIZE=0}");
  EXPECT_EQ(std::u16string(again->tags->next->children->value), u"é ü");
  EXPECT_EQ(block_bytes(open(again, u"first")), "tiny");
  EXPECT_EQ(block_bytes(open(again, u"second")), binary);
  EXPECT_EQ(block_bytes(open(again, u"third")), "");
  // The open blocks of the first structure still read their old bytes.
  EXPECT_EQ(block_bytes(file->data->next->next), binary);
  hdrpars_DeleteFileStructure(again);
  hdrpars_DeleteFileStructure(file);
}

TEST_F(DataBlocks, WriteFailuresGiveTheirStatus) {
  std::string p = write_header("w.hdr", "<A>1</A>", {{"b", "0123456789"}});
  vx_hdr_file *file = read(p);
  vx_hdr_data *b = open(file, u"b");
  rename_to(file, path("no-such-dir/w.hdr"));
  EXPECT_EQ(hdrpars_WriteFile(file), 0x8022018Bu);
  const vx_wchar unpaired[] = {u'x', 0xDC00, 0};
  heap_Free(0, file->file_name);
  file->file_name = wstr_dup(0, unpaired);
  EXPECT_EQ(hdrpars_WriteFile(file), 0x80220180u);
  // The block's bytes shrink under it: the writer cannot read it in full.
  std::string out = path("short.hdr");
  rename_to(file, out);
  std::filesystem::resize_file(p, std::filesystem::file_size(p) - 50);
  EXPECT_EQ(hdrpars_WriteFile(file), 0x8022018Du);
  EXPECT_FALSE(std::filesystem::exists(out));  // nothing half written is left
  // A DATABLOCK without BROKERSTRING.
  vx_hdr_tag *block = nullptr;
  ASSERT_EQ(find_datablock(file->tags, u"b", &block), 0u);
  vx_hdr_tag *name = block->children;
  block->children = name->next;
  EXPECT_EQ(hdrpars_WriteFile(file), 0x80220105u);
  name->next = block->children;
  block->children = name;
  EXPECT_EQ(hdrpars_WriteFile(nullptr), 0x80220182u);
  (void)b;
  hdrpars_DeleteFileStructure(file);
}

// A short write leaves the old file as it was and nothing beside it, whichever
// write of the text or of the blocks comes up short.
TEST_F(DataBlocks, ShortWriteLeavesTheOldFileIntact) {
  std::string p = write_header("big.hdr", "<A>1</A>", {{"b", std::string(200000, 'z')}});
  std::string old = read_bytes(p);
  vx_hdr_file *file = read(p);
  open(file, u"b");
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    plat::file_fault_set(n, plat::FileFault::kShortWrite, false);
    vx_status s = hdrpars_WriteFile(file);
    bool hit = plat::file_fault_triggered();
    plat::file_fault_reset();
    if (!hit) {
      EXPECT_EQ(s, 0u);
      EXPECT_GE(n, 3u);  // the text, then the block in more than one piece
      break;
    }
    EXPECT_EQ(s, 0x8022018Eu);
    EXPECT_EQ(read_bytes(p), old);
    EXPECT_EQ(entries(), 1u);
  }
  hdrpars_DeleteFileStructure(file);
}

// Every call of the file seam failing in turn: reading a header and opening a
// block give the family's file words and leave nothing behind; writing gives
// them too and leaves the old file as it was.
TEST_F(DataBlocks, FileFailuresAtEveryCallGiveFileWords) {
  std::string p = write_header("ff.hdr", "<A>1</A>", {{"b", std::string(5000, 'q')}});
  std::string old = read_bytes(p);
  std::u16string name = utf16(p);
  const std::set<vx_status> file_words = {0x8022018Bu, 0x8022018Du, 0x8022018Eu};
  auto sweep = [&](const std::function<vx_status()> &operation, const std::set<vx_status> &allowed,
                   const std::function<void()> &check) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      int64_t blocks = heap_outstanding_blocks();
      plat::file_fault_set(n, plat::FileFault::kFail, false);
      vx_status s = operation();
      bool hit = plat::file_fault_triggered();
      plat::file_fault_reset();
      if (!hit) {
        EXPECT_EQ(s, 0u);
        return n - 1;
      }
      if (s != 0) {
        EXPECT_TRUE(allowed.count(s)) << std::hex << s;
        EXPECT_EQ(heap_outstanding_blocks(), blocks) << std::hex << s;
      }
      check();
    }
  };
  vx_hdr_file *file = nullptr;
  uint64_t calls = sweep(
      [&] {
        hdrpars_DeleteFileStructure(file);
        file = nullptr;
        return hdrpars_ReadFileHeader(name.c_str(), &file);
      },
      // A read failing after the open is a file the reader cannot use.
      {0x8022018Bu, 0x80220102u}, [&] {});
  EXPECT_GE(calls, 2u);
  ASSERT_NE(file, nullptr);
  vx_hdr_data *b = nullptr;
  sweep([&] { return hdrpars_OpenData(u"b", file, &b); }, {0x8022018Bu, 0x80220109u},
        [&] { EXPECT_EQ(file->data == nullptr, b == nullptr); });
  ASSERT_NE(b, nullptr);
  // The block's resource keeps a window between mappings; give it one now,
  // too small for the writer's piece, so that a failed read shows no block
  // that was not there before while the writer still has to read the file.
  const void *q = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(hdrpars_DataMap(b->resource, 4000, 1000, &q, &length), 0u);
  hdrpars_DataUnMap(b->resource, q);
  calls = sweep([&] { return hdrpars_WriteFile(file); }, file_words,
                [&] {
                  EXPECT_EQ(read_bytes(p), old);
                  EXPECT_EQ(entries(), 1u);
                });
  EXPECT_GE(calls, 4u);  // begin, reads of the block, writes, commit
  hdrpars_DeleteFileStructure(file);
}

// A file its writer may not write is refused as an open failure, although the
// directory would let a new file be renamed over it. Root may write anything,
// so the child gives up root first (and the directory lets anyone in).
TEST_F(DataBlocks, WriteRefusesATargetItMayNotWrite) {
  std::string p = write_header("ro.hdr", "<A>1</A>");
  chmod(p.c_str(), 0444);
  chmod(dir_.c_str(), 0777);
  expect_write_fails_in_child(
      p,
      [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
      },
      0x8022018Bu);
}

// The reader takes the first "<BINARYDATA>" of a file for its binary section
// and the format has no escape, so a tree whose written text holds it
// anywhere is refused before anything is written.
TEST_F(DataBlocks, WriteRefusesATreeWhoseTextHoldsTheSectionMarker) {
  struct Case {
    const char *what;
    std::u16string name, value;
    vx_status status;
  };
  const Case cases[] = {
      {"in a value", u"A", u"x<BINARYDATA>y", 0x80220182},
      {"a tag of that name", u"BINARYDATA", u"1", 0x80220182},
      {"made by a name and its brackets", u"x<BINARYDATA", u"1", 0x80220182},
      {"near miss", u"A", u"<BINARYDATA <BINARYDAT> BINARYDATA>", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = write_header("m.hdr", "<K>v</K>", {{"b", "0123456789"}});
    std::string old = read_bytes(p);
    vx_hdr_file *file = read(p);
    vx_hdr_data *b = open(file, u"b");
    heap_Free(0, file->tags->name);
    heap_Free(0, file->tags->value);
    file->tags->name = wstr_dup(0, c.name.c_str());
    file->tags->value = wstr_dup(0, c.value.c_str());
    EXPECT_EQ(hdrpars_WriteFile(file), c.status);
    hdrpars_DeleteFileStructure(file);
    if (c.status != 0) {
      EXPECT_EQ(read_bytes(p), old);
      continue;
    }
    vx_hdr_file *again = read(p);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::u16string(again->tags->value), c.value);
    EXPECT_EQ(block_bytes(open(again, u"b")), "0123456789");
    hdrpars_DeleteFileStructure(again);
    (void)b;
  }
}

// A sparse file holds a block that ends just below 4 GB: sound, and the
// reader opens it. Laid out after it, a second block would start past what a
// parser resource can address, so the writer refuses the layout before it
// writes a byte; a block in a sound file past that point is refused on open
// as out of range, not as a wrong file.
TEST_F(DataBlocks, BlocksPastTheReadersRangeAreRefusedAsOutOfRange) {
  const uint64_t big = 4294967000u;
  std::string p =
      write_header("sparse.hdr", "", {{"tiny", "0123456789"}, {"big", ""}, {"late", ""}});
  const std::string text = read_bytes(p);
  const std::string tree =
      "<DATABLOCK><BROKERSTRING>big</BROKERSTRING><OFFSET>10</OFFSET><SIZE>" + std::to_string(big) +
      "</SIZE></DATABLOCK>\r\n"
      "<DATABLOCK><BROKERSTRING>tiny</BROKERSTRING><OFFSET>0</OFFSET><SIZE>10</SIZE>"
      "</DATABLOCK>\r\n<DATABLOCK><BROKERSTRING>late</BROKERSTRING><OFFSET>" +
      std::to_string(big) + "</OFFSET><SIZE>10</SIZE></DATABLOCK>\r\n";
  write_bytes(p, utf16le_bytes(header_text(tree, true)) + "0123456789");
  std::filesystem::resize_file(p, std::filesystem::file_size(p) + big);
  vx_hdr_file *file = read(p);
  ASSERT_NE(file, nullptr);
  open(file, u"late", 0x80220184u);
  vx_hdr_data *large = open(file, u"big");
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->size, big);
  open(file, u"tiny");
  free_tags(file->tags->next->next);  // "late" cannot be opened, so it goes
  file->tags->next->next = nullptr;
  std::string out = path("out.hdr");
  rename_to(file, out);
  EXPECT_EQ(hdrpars_WriteFile(file), 0x80220184u);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(entries(), 1u);
  hdrpars_DeleteFileStructure(file);
  (void)text;
}

// Where the file cannot be replaced by a rename it is written in place; the
// open blocks of the structure must then not read from it.
TEST_F(DataBlocks, WriteInPlaceWhereARenameWouldNotDo) {
  // More than one name: every name sees the new content.
  std::string p = write_header("a.hdr", "<A>1</A>");
  std::string q = path("b.hdr");
  ASSERT_EQ(link(p.c_str(), q.c_str()), 0);
  vx_hdr_file *file = read(p);
  heap_Free(0, file->tags->value);
  file->tags->value = wstr_dup(0, u"2");
  ASSERT_EQ(hdrpars_WriteFile(file), 0u);
  hdrpars_DeleteFileStructure(file);
  vx_hdr_file *again = read(q);
  EXPECT_EQ(shape(again->tags), "A=2");
  hdrpars_DeleteFileStructure(again);

  // Blocks read from the file that would be overwritten: refused, unchanged.
  std::string d = write_header("d.hdr", "", {{"b", "0123456789"}});
  ASSERT_EQ(link(d.c_str(), path("d2.hdr").c_str()), 0);
  std::string old = read_bytes(d);
  file = read(d);
  open(file, u"b");
  EXPECT_EQ(hdrpars_WriteFile(file), 0x8022018Bu);
  EXPECT_EQ(read_bytes(d), old);
  // Written to another name the same blocks are fine.
  rename_to(file, path("e.hdr"));
  EXPECT_EQ(hdrpars_WriteFile(file), 0u);
  hdrpars_DeleteFileStructure(file);
}

// A writable file in a directory the writer may not write: in place, and the
// file keeps its inode. Root may write anything, so the child gives up root.
TEST_F(DataBlocks, WriteInPlaceInADirectoryItMayNotWrite) {
  std::string p = write_header("w.hdr", "<A>1</A>");
  chmod(p.c_str(), 0666);
  struct stat before;
  ASSERT_EQ(stat(p.c_str(), &before), 0);
  chmod(dir_.c_str(), 0555);
  std::cout.flush();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    vx_hdr_file *file = nullptr;
    std::u16string name = utf16(p);
    if (hdrpars_ReadFileHeader(name.c_str(), &file) != 0) _exit(3);
    heap_Free(0, file->tags->value);
    file->tags->value = wstr_dup(0, u"2");
    vx_status s = hdrpars_WriteFile(file);
    hdrpars_DeleteFileStructure(file);
    _exit(s == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(dir_.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat after;
  ASSERT_EQ(stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  vx_hdr_file *file = read(p);
  EXPECT_EQ(shape(file->tags), "A=2");
  hdrpars_DeleteFileStructure(file);
}

TEST_F(DataBlocks, WriteThroughADanglingLinkCreatesItsTarget) {
  std::string src = write_header("src.hdr", "<A>1</A>");
  std::string link_path = path("link.hdr");
  ASSERT_EQ(symlink("target.hdr", link_path.c_str()), 0);
  vx_hdr_file *file = read(src);
  rename_to(file, link_path);
  ASSERT_EQ(hdrpars_WriteFile(file), 0u);
  hdrpars_DeleteFileStructure(file);
  EXPECT_TRUE(std::filesystem::is_symlink(link_path));
  vx_hdr_file *again = read(path("target.hdr"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(shape(again->tags), "A=1");
  hdrpars_DeleteFileStructure(again);
}

// File names are bytes: a Latin-1 name travels as lone surrogates and opens
// the very file, for reading, blocks and writing.
TEST_F(DataBlocks, LatinOneFileNamesPassThrough) {
  std::string p = write_header("caf\xE9.hdr", "<A>1</A>", {{"b", "0123456789"}});
  std::u16string name = utf16(dir_ + "/caf") + u"\xDCE9.hdr";
  vx_hdr_file *file = nullptr;
  ASSERT_EQ(hdrpars_ReadFileHeader(name.c_str(), &file), 0u);
  EXPECT_EQ(block_bytes(open(file, u"b")), "0123456789");
  std::string out = path("n\xE4me.hdr");
  rename_to(file, out);  // not UTF-8, so this name fails the conversion...
  heap_Free(0, file->file_name);
  const std::u16string escaped = utf16(dir_ + "/n") + u"\xDCE4me.hdr";  // ...this one passes
  file->file_name = wstr_dup(0, escaped.c_str());
  ASSERT_EQ(hdrpars_WriteFile(file), 0u);
  hdrpars_DeleteFileStructure(file);
  EXPECT_TRUE(std::filesystem::exists(out));
  vx_hdr_file *again = nullptr;
  ASSERT_EQ(hdrpars_ReadFileHeader(escaped.c_str(), &again), 0u);
  EXPECT_EQ(block_bytes(open(again, u"b")), "0123456789");
  hdrpars_DeleteFileStructure(again);
}

TEST_F(DataBlocks, WriteKeepsThePermissionsOfTheFileItReplaces) {
  std::string p = write_header("perm.hdr", "<A>1</A>");
  chmod(p.c_str(), 0640);
  vx_hdr_file *file = read(p);
  ASSERT_EQ(hdrpars_WriteFile(file), 0u);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  hdrpars_DeleteFileStructure(file);
}

TEST_F(DataBlocks, AllocationFailuresInOpenAndWrite) {
  std::string p = write_header("f.hdr", "<A>1</A>", {{"b", "0123456789"}});
  vx_hdr_file *file = read(p);
  vx_hdr_data *b = nullptr;
  auto open_run = fault::run_alloc_failures({
      .operation = [&] { return hdrpars_OpenData(u"b", file, &b); },
      .expected_status = 0x80220186u,
      .unchanged = [&] { return file->data == nullptr && b == nullptr; },
  });
  EXPECT_TRUE(open_run.ok);
  EXPECT_GE(open_run.failed_attempts, 1u);
  // The writer's own work (fields, buffers) may fail; the old file stays.
  std::string old = read_bytes(p);
  auto write_run = fault::run_alloc_failures({
      .operation = [&] { return hdrpars_WriteFile(file); },
      .expected_status = 0x80220186u,
      .unchanged = [&] { return read_bytes(p) == old; },
  });
  EXPECT_TRUE(write_run.ok);
  EXPECT_EQ(write_run.final_status, 0u);
  hdrpars_DeleteFileStructure(file);
}

TEST_F(DataBlocks, DeleteReleasesBlocksThatAreStillMapped) {
  std::string p = write_header("d.hdr", "", {{"b", "0123456789"}});
  int64_t blocks = heap_outstanding_blocks();
  vx_hdr_file *file = read(p);
  vx_hdr_data *b = open(file, u"b");
  const void *q = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(hdrpars_DataMap(b->resource, 0, 4, &q, &length), 0u);
  EXPECT_EQ(hdrpars_DeleteFileStructure(file), 0u);
  EXPECT_EQ(heap_outstanding_blocks(), blocks);  // window, resource and entry too
}

}  // namespace
}  // namespace vx::test
