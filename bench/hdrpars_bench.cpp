// Header files against baselines in the same run:
//  - BM_ReadHeader reads a generated header of about 1 MB of tags into a tag
//    tree; BM_ExpatParse has expat parse the same file as UTF-16 XML into a
//    tree of the same shape (both include reading the file).
//  - BM_MapBlockSequential streams a 64 MB data block in 64 KB pieces through
//    hdrpars_DataMap / hdrpars_DataUnMap; BM_ReadSequential read()s the same
//    bytes into a buffer.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>
#include <vxcom/vxhdrpars.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/utf16_file.h"

namespace {

// The block is a whole number of pieces, 67108864 / 65536 = 1024, so a walk in steps of kPiece
// ends exactly at its end.
constexpr size_t kBlockSize = 64u << 20;
constexpr uint32_t kPiece = 64u << 10;

std::string header_with_entries(int count) {
  std::string tree;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    tree += "  <ENTRY>\r\n    <NAME>entry number " + n +
            "</NAME>\r\n    <LANGUAGE>en-US</LANGUAGE>\r\n    <PRIORITY>" + std::to_string(i % 9) +
            "</PRIORITY>\r\n    <DETAIL>\r\n      <KEY>key" + n +
            "</KEY>\r\n      <TEXT>a longer descriptive text of this entry, " + n +
            "</TEXT>\r\n    </DETAIL>\r\n  </ENTRY>\r\n";
  }
  return "<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n<HEADER>\r\n" + tree + "</HEADER>\r\n</QRN>";
}

// Owns a temporary directory with both input files; the destructor removes them again. The UTF-16
// paths are kept as members so that their c_str() pointers stay valid while the benchmarks run.
struct Files {
  std::string dir, header, block;
  std::u16string header_w, block_w;
  size_t block_start = 0;  // byte offset of the block in its file
  Files() {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/hdrpars_bench.XXXXXX";
    dir = mkdtemp(tmpl);
    header = dir + "/tags.hdr";
    vx::test::write_utf16_file(header, header_with_entries(2400));
    // SIZE is padded on the left to 12 characters, the width OFFSET has too: 67108864 has 8
    // digits, so 4 spaces go in front.
    std::string text = vx::test::utf16le_bytes(
        "<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n<HEADER>\r\n  <DATABLOCK>\r\n"
        "    <BROKERSTRING>big</BROKERSTRING>\r\n    <OFFSET>           0</OFFSET>\r\n"
        "    <SIZE>" +
        std::string(12 - std::to_string(kBlockSize).size(), ' ') + std::to_string(kBlockSize) +
        "</SIZE>\r\n  </DATABLOCK>\r\n</HEADER>\r\n<BINARYDATA>");
    // Taken before the data is appended, and counted in encoded bytes, so it can go to lseek as it
    // is.
    block_start = text.size();
    std::string bytes(kBlockSize, '\0');
    // A fixed pattern, the same in every run: bits 13 to 20 of the product become the byte, so
    // byte 0 is 0 and byte 1 is 187.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    block = dir + "/block.hdr";
    vx::test::write_bytes(block,
                          text + bytes + vx::test::utf16le_bytes("</BINARYDATA>\r\n</QRN>", false));
    header_w = vx::test::utf16(header);
    block_w = vx::test::utf16(block);
  }
  // The files go first because rmdir removes only an empty directory.
  ~Files() {
    std::remove(header.c_str());
    std::remove(block.c_str());
    rmdir(dir.c_str());
  }
};

// Built on the first call, which each benchmark makes before its timed loop, so writing the files
// is not measured.
Files &files() {
  static Files f;
  return f;
}

// Stops at end of file or at a read error, so a failure gives a shorter or empty string and no
// error.
std::string read_all(const std::string &path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  char buffer[1 << 16];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

void BM_ReadHeader(benchmark::State &state) {
  const Files &f = files();
  for (auto _ : state) {
    vx_hdr_file *file = nullptr;
    if (hdrpars_ReadFileHeader(f.header_w.c_str(), &file) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(file);
    // Freeing the tree is part of the measured time, as it is in BM_ExpatParse, where builder goes
    // out of scope in each iteration.
    hdrpars_DeleteFileStructure(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(read_all(f.header).size()));
}
BENCHMARK(BM_ReadHeader)->Unit(benchmark::kMillisecond);

// A tree of the same shape from expat: name, text value and children.
struct XmlNode {
  std::string name, value;
  std::vector<std::unique_ptr<XmlNode>> children;
  // Does not own: a node belongs to its parent's children. The unique_ptrs keep node addresses
  // fixed when that vector grows.
  XmlNode *parent = nullptr;
};

// root stands above the document element. current points into the object itself at first, so a
// builder must stay where it was made.
struct XmlBuilder {
  XmlNode root;
  XmlNode *current = &root;
};

void XMLCALL on_start(void *user, const XML_Char *name, const XML_Char **) {
  auto *b = static_cast<XmlBuilder *>(user);
  auto node = std::make_unique<XmlNode>();
  node->name = name;
  node->parent = b->current;
  b->current->children.push_back(std::move(node));
  // Fetched from the vector because node was moved from.
  b->current = b->current->children.back().get();
}
void XMLCALL on_end(void *user, const XML_Char *) {
  auto *b = static_cast<XmlBuilder *>(user);
  b->current = b->current->parent;
}
// Expat may deliver one text in several calls, without a terminator, so each piece is appended by
// its length. Whitespace between tags lands in the enclosing element's value.
void XMLCALL on_text(void *user, const XML_Char *s, int len) {
  static_cast<XmlBuilder *>(user)->current->value.append(s, static_cast<size_t>(len));
}

void BM_ExpatParse(benchmark::State &state) {
  const Files &f = files();
  size_t size = 0;
  for (auto _ : state) {
    std::string bytes = read_all(f.header);
    size = bytes.size();
    XmlBuilder builder;
    XML_Parser p = XML_ParserCreate("UTF-16");
    XML_SetUserData(p, &builder);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    // The last argument marks the buffer as the end of the document, so elements left open count
    // as errors.
    if (XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError("expat failed");
    }
    XML_ParserFree(p);
    benchmark::DoNotOptimize(builder.root.children.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_ExpatParse)->Unit(benchmark::kMillisecond);

void BM_MapBlockSequential(benchmark::State &state) {
  Files &f = files();
  vx_hdr_file *file = nullptr;
  vx_hdr_data *data = nullptr;
  // The block is looked up only if the header was read. Both steps stay outside the timed loop,
  // which measures mapping alone.
  if (hdrpars_ReadFileHeader(f.block_w.c_str(), &file) != 0 ||
      hdrpars_OpenData(u"big", file, &data) != 0) {
    state.SkipWithError("cannot open the block");
    hdrpars_DeleteFileStructure(file);
    return;
  }
  for (auto _ : state) {
    uint64_t sum = 0;
    // Offsets count from the start of the block, not of the file.
    for (uint32_t offset = 0; offset < kBlockSize; offset += kPiece) {
      const void *p = nullptr;
      uint32_t length = 0;
      hdrpars_DataMap(data->resource, offset, kPiece, &p, &length);
      // Reads one byte per piece, the last that length covers; the sum keeps the compiler from
      // dropping the reads.
      sum += static_cast<const unsigned char *>(p)[length - 1];
      hdrpars_DataUnMap(data->resource, p);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
  hdrpars_DeleteFileStructure(file);
}
BENCHMARK(BM_MapBlockSequential)->Unit(benchmark::kMillisecond);

void BM_ReadSequential(benchmark::State &state) {
  const Files &f = files();
  std::vector<unsigned char> buffer(kPiece);
  for (auto _ : state) {
    // Opening, seeking and closing are timed here, unlike in BM_MapBlockSequential.
    int fd = open(f.block.c_str(), O_RDONLY);
    lseek(fd, static_cast<off_t>(f.block_start), SEEK_SET);
    uint64_t sum = 0;
    for (size_t done = 0; done < kBlockSize;) {
      ssize_t n = read(fd, buffer.data(), kPiece);
      if (n <= 0) break;
      sum += buffer[static_cast<size_t>(n) - 1];
      // read may return less than asked, so progress follows n rather than kPiece.
      done += static_cast<size_t>(n);
    }
    close(fd);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
}
BENCHMARK(BM_ReadSequential)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
