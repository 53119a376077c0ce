// The archive writer's limits that only a large dictionary reaches. A block's
// data offsets are signed words (negative marks a key with several entries)
// and the last one is the data area's size, so a data area past 2^31 bytes is
// refused on the size query and on the write, as a layout past 32 bits is.
//
// One entry of INT32_MAX bytes makes such an area (with the filler byte in
// front). Its copy in the store takes 2 GiB and the write a buffer as large,
// so the test runs only where that much memory is free, and not under
// ThreadSanitizer, whose shadow of every written byte costs four times more.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"

#if defined(__SANITIZE_THREAD__)
#define VX_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_TEST_UNDER_TSAN 1
#endif
#endif

namespace vx {
namespace {

// MemAvailable of /proc/meminfo in bytes, 0 when it cannot be read.
uint64_t available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string name; meminfo >> name;) {
    uint64_t kib = 0;
    meminfo >> kib;
    if (name == "MemAvailable:") return kib * 1024;
    meminfo.ignore(64, '\n');
  }
  return 0;
}

// Anonymous pages: they read as zeros without being backed until written.
struct Mapping {
  explicit Mapping(size_t bytes) : size(bytes) {
    void *at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = at == MAP_FAILED ? nullptr : at;
  }
  ~Mapping() {
    if (data != nullptr) munmap(data, size);
  }
  size_t size;
  void *data;
};

TEST(ArchiveLimits, DataAreaPastTwoGigabytesIsRefused) {
#ifdef VX_TEST_UNDER_TSAN
  GTEST_SKIP() << "needs 4 GiB and more under ThreadSanitizer";
#endif
  constexpr uint64_t kNeeded = uint64_t{6} << 30;  // store and write buffer, with room
  if (available_memory() < kNeeded) GTEST_SKIP() << "needs 6 GiB of available memory";
  Mapping source(INT32_MAX);
  ASSERT_NE(source.data, nullptr);
  vx_handle dct;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct), VX_OK);
  vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, "");
  entry.data = source.data;
  entry.size = INT32_MAX;
  ASSERT_EQ(edct_DctAddEntry(dct, u"k", &entry, 1), VX_OK);

  uint32_t size = 7;
  EXPECT_EQ(edct_DctArchive(dct, nullptr, &size, 0, 0), 0x80010285u);
  EXPECT_EQ(size, 7u);
  // A buffer that would hold the whole image is refused all the same.
  Mapping buffer(uint64_t{INT32_MAX} + 4096);
  ASSERT_NE(buffer.data, nullptr);
  size = static_cast<uint32_t>(buffer.size);
  EXPECT_EQ(edct_DctArchive(dct, buffer.data, &size, 0, 1), 0x80010285u);
  EXPECT_EQ(size, buffer.size);

  vx_edct_info info{};
  ASSERT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  EXPECT_EQ(info.entry_count, 1u);  // the dictionary is as it was
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

}  // namespace
}  // namespace vx
