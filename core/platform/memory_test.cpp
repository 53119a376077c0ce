// Pointer probes on memory of known protection.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/platform/platform.h"
#include "core/platform/platform_internal.h"

namespace vx::plat {
namespace {

// Two pages: the first readable and writable, the second with the given
// protection (or unmapped for -1), and a third, inaccessible one as a guard
// so that nothing the probes read can run on into a neighbouring mapping.
class TwoPages : public ::testing::Test {
 protected:
  void map(int second) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<char *>(p);
    ASSERT_EQ(mprotect(base_ + 2 * page_, page_, PROT_NONE), 0);
    if (second < 0) {
      unmap_second();
    } else {
      ASSERT_EQ(mprotect(base_ + page_, page_, second), 0);
    }
  }
  void unmap_second() { ASSERT_EQ(munmap(base_ + page_, page_), 0); }
  void TearDown() override {
    if (base_ != nullptr) munmap(base_, 3 * page_);  // also fine over the hole
  }
  char *second() { return base_ + page_; }

  size_t page_ = 0;
  char *base_ = nullptr;
};

TEST(PointerProbe, OrdinaryMemoryIsReadableAndWritable) {
  std::vector<char> heap(100000);
  char stack[64];
  static const char kConstant[] = "constant";
  EXPECT_TRUE(probe_readable(heap.data(), heap.size()));
  EXPECT_TRUE(probe_writable(heap.data(), heap.size()));
  EXPECT_TRUE(probe_readable(stack, sizeof stack));
  EXPECT_TRUE(probe_writable(stack, sizeof stack));
  EXPECT_TRUE(probe_readable(kConstant, sizeof kConstant));
  EXPECT_FALSE(probe_writable(const_cast<char *>(kConstant), sizeof kConstant));
}

// Pages are probed in batches; the one bad page may sit in any of them.
TEST(PointerProbe, LongRangeFailsOnItsLastPage) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = 200;
  void *p =
      mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  char *base = static_cast<char *>(p);
  ASSERT_EQ(mprotect(base + pages * page, page, PROT_NONE), 0);
  EXPECT_TRUE(probe_readable(base, pages * page));
  EXPECT_TRUE(probe_writable(base, pages * page));
  EXPECT_TRUE(probe_readable(base + 1, pages * page - 1));
  EXPECT_FALSE(probe_readable(base, pages * page + 1));
  EXPECT_FALSE(probe_writable(base, pages * page + 1));
  EXPECT_FALSE(probe_readable(base + 7, (pages + 1) * page - 7));
  munmap(base, (pages + 1) * page);
}

TEST(PointerProbe, NullFailsAndSizeZeroOfAnAddressSucceeds) {
  char byte = 0;
  EXPECT_FALSE(probe_readable(nullptr, 0));
  EXPECT_FALSE(probe_readable(nullptr, 4));
  EXPECT_FALSE(probe_writable(nullptr, 0));
  EXPECT_FALSE(probe_wide_string(nullptr, 10));
  EXPECT_TRUE(probe_readable(&byte, 0));
  EXPECT_TRUE(probe_writable(&byte, 0));
  EXPECT_FALSE(probe_readable(&byte, SIZE_MAX));  // wraps the address space
}

TEST_F(TwoPages, UnmappedMemoryIsNeither) {
  map(-1);
  EXPECT_FALSE(probe_readable(second(), 1));
  EXPECT_FALSE(probe_writable(second(), 1));
  EXPECT_TRUE(probe_readable(base_, page_));
  EXPECT_TRUE(probe_writable(base_, page_));
  // A range running from the good page into the hole fails as a whole.
  EXPECT_FALSE(probe_readable(second() - 8, 16));
  EXPECT_FALSE(probe_writable(second() - 8, 16));
}

TEST_F(TwoPages, ReadOnlyMemoryIsReadableOnly) {
  map(PROT_READ);
  EXPECT_TRUE(probe_readable(second(), page_));
  EXPECT_FALSE(probe_writable(second(), 1));
  EXPECT_TRUE(probe_readable(base_, 2 * page_));
  EXPECT_FALSE(probe_writable(second() - 8, 16));
}

TEST_F(TwoPages, InaccessibleMemoryIsNeither) {
  map(PROT_NONE);
  EXPECT_FALSE(probe_readable(second(), 1));
  EXPECT_FALSE(probe_writable(second(), 1));
}

// The mapping list is also the fallback where process_vm_readv is filtered.
TEST_F(TwoPages, MappingListKnowsTheProtection) {
  map(PROT_READ);
  EXPECT_TRUE(mappings_allow(base_, 2 * page_, 'r'));
  EXPECT_TRUE(mappings_allow(base_, page_, 'w'));
  EXPECT_FALSE(mappings_allow(base_, page_ + 1, 'w'));
  unmap_second();
  EXPECT_FALSE(mappings_allow(second(), 1, 'r'));
  EXPECT_FALSE(mappings_allow(base_ + page_ - 1, 2, 'r'));
}

TEST_F(TwoPages, WideStringStopsAtTheTerminatorBeforeTheHole) {
  map(-1);
  auto *units = reinterpret_cast<vx_wchar *>(base_);
  const size_t count = page_ / 2;
  for (size_t i = 0; i < count; ++i) units[i] = u'x';
  EXPECT_FALSE(probe_wide_string(units, SIZE_MAX));  // runs into the hole
  EXPECT_TRUE(probe_wide_string(units, count));      // the limit comes first
  EXPECT_FALSE(probe_wide_string(units, count + 1));
  units[count - 1] = 0;
  EXPECT_TRUE(probe_wide_string(units, SIZE_MAX));
  EXPECT_TRUE(probe_wide_string(units + count - 1, 100));
  EXPECT_TRUE(probe_wide_string(units + 5, 0));
}

TEST_F(TwoPages, WideStringAtAnOddAddressAcrossPages) {
  map(PROT_READ | PROT_WRITE);
  // The unit at page_ - 1 straddles both pages and is the terminator.
  char *start = base_ + 1;
  memset(base_, 'x', 2 * page_);
  base_[page_ - 1] = 0;
  base_[page_] = 0;
  EXPECT_TRUE(probe_wide_string(reinterpret_cast<vx_wchar *>(start), SIZE_MAX));
  // Without the second page that unit cannot be read.
  unmap_second();
  EXPECT_FALSE(probe_wide_string(reinterpret_cast<vx_wchar *>(start), SIZE_MAX));
}

}  // namespace
}  // namespace vx::plat
