// Parser resources: mapping by offset and size, the window and its retired
// predecessors, and closing with mappings outstanding.
#include <cstring>

#include "core/hdrpars/hdrpars_internal.h"
#include "core/hdrpars/hdrpars_testing.h"
#include "tests/support/fault_driver.h"

namespace vx::test {
namespace {

// Each test opens its own resource over a scratch file of 5000 known bytes, maps parts of it and
// compares them with bytes_. The closing status then shows whether mappings are still counted, so
// most checks on the bookkeeping are made through hdrpars_CloseResource.
class ParserResource : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    // The i / 251 term breaks the 256-byte cycle of i * 7. Byte 0 is 0 and byte 256 is 1, so data
    // taken from a wrong multiple of 256 does not compare equal.
    for (int i = 0; i < 5000; ++i) bytes_.push_back(static_cast<char>(i * 7 + i / 251));
    file_ = path("bytes.bin");
    write_bytes(file_, bytes_);
  }
  vx_hdr_resource *open_file(uint32_t base = 0, uint32_t limit = HDRPARS_WHOLE,
                             uint32_t window = 0) {
    vx_hdr_resource *r = nullptr;
    std::u16string name = utf16(file_);
    EXPECT_EQ(hdrpars_OpenResource(name.c_str(), base, limit, HDRPARS_RESOURCE_FILE, window, &r),
              0u);
    return r;
  }
  // Maps and checks the bytes against the file; returns the pointer.
  const void *map_checked(vx_hdr_resource *r, uint32_t base, uint32_t offset, uint32_t size,
                          uint32_t expected_length) {
    const void *p = nullptr;
    // Starts at a value no test expects, so a call that failed to set the length would show up.
    uint32_t length = 99;
    EXPECT_EQ(hdrpars_DataMap(r, offset, size, &p, &length), 0u);
    EXPECT_EQ(length, expected_length);
    if (p != nullptr && length > 0) {
      EXPECT_EQ(std::memcmp(p, bytes_.data() + base + offset, length), 0);
    }
    return p;
  }
  std::string bytes_, file_;
};

TEST_F(ParserResource, MapsNothingForZeroSizeOrNoHandle) {
  vx_hdr_resource *r = open_file();
  // Any non-null value will do here; it proves that the call clears the pointer even when it maps
  // nothing.
  const void *p = &p;
  uint32_t length = 7;
  EXPECT_EQ(hdrpars_DataMap(r, 0, 0, &p, &length), 0u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(length, 0u);
  p = &p;
  EXPECT_EQ(hdrpars_DataMap(nullptr, 0, 10, &p, &length), 0u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(hdrpars_CloseResource(r), 0u);  // nothing was counted
  EXPECT_EQ(hdrpars_CloseResource(nullptr), 0u);
}

// The limit of 50 counts from base 100. Offset 40 leaves 10 bytes whether 20 or the rest is asked
// for, while offsets 50 and 60 leave 0 and -10 and so map nothing.
TEST_F(ParserResource, BaseOffsetAndLimitBoundEveryMapping) {
  vx_hdr_resource *r = open_file(100, 50);
  struct Case {
    uint32_t offset, size, length;
  } cases[] = {{40, 20, 10}, {40, HDRPARS_WHOLE, 10}, {0, 50, 50}, {60, 5, 0}, {50, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    const void *p = map_checked(r, 100, c.offset, c.size, c.length);
    EXPECT_EQ(p == nullptr, c.length == 0);
    // For the empty cases p is null, which unmapping accepts without touching a count, so the
    // close below still succeeds.
    EXPECT_EQ(hdrpars_DataUnMap(r, p), 0u);
  }
  EXPECT_EQ(hdrpars_CloseResource(r), 0u);
}

TEST_F(ParserResource, CloseIsRefusedUntilEveryMappingIsUndone) {
  vx_hdr_resource *r = open_file();
  const void *a = map_checked(r, 0, 0, 10, 10);
  const void *b = map_checked(r, 0, 20, 10, 10);                          // same window: count 2
  EXPECT_EQ(hdrpars_DataUnMap(r, static_cast<const char *>(a) + 3), 0u);  // inside will do
  EXPECT_EQ(hdrpars_CloseResource(r), 0x8022010Au);
  EXPECT_EQ(hdrpars_DataUnMap(r, b), 0u);
  EXPECT_EQ(hdrpars_DataUnMap(r, b), 0x80220180u);  // the count is already 0
  EXPECT_EQ(hdrpars_CloseResource(r), 0u);
}

// With a minimum window of 64, the first window covers bytes 0 to 63. Mapping at 1000 retires it,
// and mapping at 3000 retires the second one, which leaves two retired windows and a current one,
// each with a count of 1.
TEST_F(ParserResource, RetiredWindowKeepsOutstandingPointersValid) {
  vx_hdr_resource *r = open_file(0, HDRPARS_WHOLE, 64);
  const void *a = map_checked(r, 0, 0, 16, 16);
  std::string before(static_cast<const char *>(a), 16);
  // Requests outside the window while a is mapped retire its window each time.
  const void *b = map_checked(r, 0, 1000, 100, 100);
  const void *c = map_checked(r, 0, 3000, 64, 64);
  EXPECT_EQ(std::string(static_cast<const char *>(a), 16), before);
  // This is the only mapping of the second window, so its block is freed here while the windows of
  // a and c stay.
  EXPECT_EQ(hdrpars_DataUnMap(r, b), 0u);
  EXPECT_EQ(hdrpars_CloseResource(r), 0x8022010Au);  // a's retired window and c
  EXPECT_EQ(hdrpars_DataUnMap(r, a), 0u);
  EXPECT_EQ(hdrpars_DataUnMap(r, a), 0x80220180u);  // its window is gone
  EXPECT_EQ(hdrpars_DataUnMap(r, c), 0u);
  EXPECT_EQ(hdrpars_CloseResource(r), 0u);
}

TEST_F(ParserResource, ScanAcrossWindowBoundariesReadsTheFile) {
  // Overlapping pieces of odd sizes, each held while the next is mapped, so
  // that windows are retired and later reused at every boundary.
  vx_hdr_resource *r = open_file();
  const void *held = nullptr;
  for (uint32_t offset = 0; offset < bytes_.size(); offset += 333) {
    // Pieces of 700 start 333 apart, so each overlaps the next. Near the end they shrink to what
    // is left: 338 bytes at 4662 and 5 at 4995.
    uint32_t want = std::min<uint32_t>(700, static_cast<uint32_t>(bytes_.size()) - offset);
    const void *p = map_checked(r, 0, offset, 700, want);
    // The previous piece is released only after the new one is mapped, so a refill finds the
    // window still in use. On the first pass held is null and nothing is undone.
    EXPECT_EQ(hdrpars_DataUnMap(r, held), 0u);
    held = p;
  }
  EXPECT_EQ(hdrpars_DataUnMap(r, held), 0u);
  EXPECT_EQ(hdrpars_CloseResource(r), 0u);
}

TEST_F(ParserResource, MappingPastTheEndGivesLengthZeroThatMustBeUndone) {
  vx_hdr_resource *r = open_file();
  const void *p = map_checked(r, 0, 4990, 100, 10);
  EXPECT_EQ(hdrpars_DataUnMap(r, p), 0u);
  // Position 6000 is past the end of the file, but no limit was set, so the request still gets a
  // one-byte block. The read gives nothing and the mapping is counted all the same.
  p = map_checked(r, 0, 6000, 10, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(hdrpars_CloseResource(r), 0x8022010Au);
  EXPECT_EQ(hdrpars_DataUnMap(r, p), 0u);
  EXPECT_EQ(hdrpars_CloseResource(r), 0u);
}

// Base 1000 plus offset 500 is position 1500, and 5000 - 1500 leaves 3500 bytes.
TEST_F(ParserResource, WholeSizeWithoutLimitMapsToTheEndOfTheFile) {
  vx_hdr_resource *r = open_file(1000);
  const void *p = map_checked(r, 1000, 500, HDRPARS_WHOLE, 3500);
  EXPECT_EQ(hdrpars_DataUnMap(r, p), 0u);
  EXPECT_EQ(hdrpars_CloseResource(r), 0u);
}

TEST_F(ParserResource, MemoryResourceCopiesAndNeverCounts) {
  std::string source = "0123456789";
  vx_hdr_resource *r = nullptr;
  ASSERT_EQ(hdrpars_OpenResource(source.data(), 2, 10, HDRPARS_RESOURCE_MEMORY, 0, &r), 0u);
  source[5] = 'X';  // the resource holds its own copy
  const void *p = nullptr;
  uint32_t length = 0;
  // Base 2 plus offset 1 starts at the fourth character. The result still holds the 5 that was
  // overwritten in source after the open.
  EXPECT_EQ(hdrpars_DataMap(r, 1, HDRPARS_WHOLE, &p, &length), 0u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), length), "3456789");
  EXPECT_EQ(hdrpars_DataMap(r, 1, 2, &p, &length), 0u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), length), "34");
  EXPECT_EQ(hdrpars_DataMap(r, 8, 1, &p, &length), 0u);  // position 10: past the end
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(hdrpars_DataUnMap(r, &length), 0u);  // a no-op on memory
  // Succeeds although two mappings were never undone, because memory resources keep no count.
  EXPECT_EQ(hdrpars_CloseResource(r), 0u);
}

TEST_F(ParserResource, OpenFailuresGiveTheirStatus) {
  // Starts non-null so that the checks below prove that a failed open clears the output.
  vx_hdr_resource *r = reinterpret_cast<vx_hdr_resource *>(&r);
  std::u16string missing = utf16(path("missing.bin"));
  EXPECT_EQ(hdrpars_OpenResource(missing.c_str(), 0, HDRPARS_WHOLE, 0, 0, &r), 0x8022018Bu);
  EXPECT_EQ(r, nullptr);
  std::u16string directory = utf16(dir_);
  EXPECT_EQ(hdrpars_OpenResource(directory.c_str(), 0, HDRPARS_WHOLE, 0, 0, &r), 0x8022018Bu);
  // A high surrogate with no low one after it cannot be turned into a path, so the open fails at
  // the conversion, before any file is looked for.
  const vx_wchar unpaired[] = {u'a', 0xD800, 0};
  EXPECT_EQ(hdrpars_OpenResource(unpaired, 0, HDRPARS_WHOLE, 0, 0, &r), 0x80220180u);
  EXPECT_EQ(hdrpars_OpenResource("x", 0, 1, 2, 0, &r), 0x80220180u);  // unknown kind
  EXPECT_EQ(r, nullptr);
}

TEST_F(ParserResource, AllocationFailuresLeakNothing) {
  std::u16string name = utf16(file_);
  vx_hdr_resource *r = nullptr;
  auto open_run = fault::run_alloc_failures({
      .operation = [&] { return hdrpars_OpenResource(name.c_str(), 0, HDRPARS_WHOLE, 0, 0, &r); },
      .expected_status = 0x80220186u,
      .unchanged = [&] { return r == nullptr; },
  });
  EXPECT_TRUE(open_run.ok);
  ASSERT_NE(r, nullptr);
  // A mapping that must retire the window and allocate a new one.
  const void *a = map_checked(r, 0, 0, 10, 10);
  const void *b = nullptr;
  uint32_t length = 0;
  auto map_run = fault::run_alloc_failures({
      .operation = [&] { return hdrpars_DataMap(r, 4000, 10, &b, &length); },
      .expected_status = 0x80220186u,
      .unchanged = [&] { return b == nullptr; },
  });
  EXPECT_TRUE(map_run.ok);
  EXPECT_EQ(std::memcmp(b, bytes_.data() + 4000, 10), 0);
  // The mapping of a must have survived the failed attempts: map_file makes its allocations before
  // it changes the window or its count.
  EXPECT_EQ(hdrpars_DataUnMap(r, a), 0u);
  EXPECT_EQ(hdrpars_DataUnMap(r, b), 0u);
  EXPECT_EQ(hdrpars_CloseResource(r), 0u);
}

}  // namespace
}  // namespace vx::test
