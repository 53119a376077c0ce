// The growable vector: growth by step, aligned appends, removal, padding, and
// growth failure leaving the vector as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/containers/keymap.h"
#include "core/containers/keymap_testing.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

using testing::store_resource;

class GrowableVector : public ::testing::Test {
 protected:
  // With elements of one byte, counts and capacities are byte counts, and the step of 4 makes
  // growth show after a few elements.
  void SetUp() override { Vec_Init(&vec_, store_resource(), 1, 4); }
  void TearDown() override { Vec_Free(&vec_); }
  std::string contents() const {
    return std::string(reinterpret_cast<const char *>(vec_.storage), vec_.count);
  }
  Vec vec_;
};

TEST_F(GrowableVector, InitSetsOnlyStepSizeAndResource) {
  Vec v;
  // Filled with garbage first, so a field that Vec_Init failed to set would be seen.
  std::memset(&v, 0xAB, sizeof(v));
  EXPECT_EQ(Vec_Init(&v, store_resource(), 4, 64), 0u);
  EXPECT_EQ(v.count, 0u);
  EXPECT_EQ(v.storage, nullptr);
  EXPECT_EQ(v.capacity, 0u);
  EXPECT_EQ(v.step, 64u);
  EXPECT_EQ(v.element_size, 4u);
  EXPECT_EQ(v.resource, store_resource());
}

TEST_F(GrowableVector, PushGrowsByStep) {
  for (char c = 'a'; c <= 'e'; ++c) {
    ASSERT_EQ(Vec_Push(&vec_, &c), 0u);
    // The fifth element finds the vector full and adds one step: 4 + 4 = 8.
    EXPECT_EQ(vec_.capacity, c <= 'd' ? 4u : 8u);
  }
  EXPECT_EQ(contents(), "abcde");
}

TEST_F(GrowableVector, AppendAlignedPadsAndGrowsToWhatIsNeeded) {
  struct Case {
    const char *text;
    uint32_t alignment;
    uint32_t start;
    uint32_t count;
    uint32_t capacity;
  };
  // Capacity grows by the step of 4, or to the needed count when that is more.
  const Case cases[] = {
      {"x", 1, 0, 1, 4},   {"yy", 2, 2, 4, 4},   {"z", 4, 4, 5, 8}, {"0123456789", 4, 8, 18, 18},
      {"", 4, 20, 20, 22}, {"w", 3, 21, 22, 22},
  };
  // The cases share one vector and depend on their order. "z" leaves a count of 5; the ten digits
  // pad to 8 and need 18, more than 8 + 4, so the capacity becomes 18. The empty text still pads
  // the count from 18 to 20.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(
        Vec_AppendAligned(&vec_, c.text, static_cast<uint32_t>(std::strlen(c.text)), c.alignment),
        c.start);
    EXPECT_EQ(vec_.count, c.count);
    EXPECT_EQ(vec_.capacity, c.capacity);
    EXPECT_EQ(std::memcmp(vec_.storage + c.start, c.text, std::strlen(c.text)), 0);
  }
}

TEST_F(GrowableVector, RemoveAtMovesLaterElementsDown) {
  Vec_AppendAligned(&vec_, "abcd", 4, 1);
  struct Case {
    uint32_t index;
    uint32_t result;
    const char *after;
  };
  // Each removal works on what the previous one left. An index equal to the count is already out
  // of range, as in {4, 1}, and changes nothing.
  const Case cases[] = {{4, 1, "abcd"}, {9, 1, "abcd"}, {1, 0, "acd"}, {2, 0, "ac"},
                        {0, 0, "c"},    {1, 1, "c"},    {0, 0, ""},    {0, 1, ""}};
  for (const Case &c : cases) {
    EXPECT_EQ(Vec_RemoveAt(&vec_, c.index), c.result) << c.index;
    EXPECT_EQ(contents(), c.after);
  }
}

TEST(VecPadding, PadsToTheNextMultiple) {
  struct Case {
    uint32_t n, a, pad;
  };
  // An alignment of 0 must return before the remainder is taken. In the last case 0xFFFFFFFF % 4
  // is 3, so the pad is 1; count plus pad no longer fits 32 bits, which is why Vec_AppendAligned
  // adds in 64.
  const Case cases[] = {{0, 4, 0}, {1, 4, 3}, {2, 4, 2}, {3, 4, 1}, {4, 4, 0},
                        {5, 2, 1}, {6, 2, 0}, {7, 1, 0}, {7, 0, 0}, {0xFFFFFFFF, 4, 1}};
  for (const Case &c : cases) EXPECT_EQ(Vec_Padding(c.n, c.a), c.pad) << c.n << " " << c.a;
}

TEST_F(GrowableVector, FreeReleasesStorage) {
  int64_t before = heap_outstanding_blocks();
  Vec_AppendAligned(&vec_, "abc", 3, 1);
  EXPECT_EQ(heap_outstanding_blocks(), before + 1);
  // TearDown frees the vector a second time, which is harmless because Vec_Free skips null
  // storage.
  EXPECT_EQ(Vec_Free(&vec_), 0u);
  EXPECT_EQ(vec_.storage, nullptr);
  EXPECT_EQ(vec_.count, 0u);
  EXPECT_EQ(heap_outstanding_blocks(), before);
}

TEST_F(GrowableVector, FailedGrowthLeavesTheVectorAsItWas) {
  Vec_AppendAligned(&vec_, "abcd", 4, 1);  // full: the next element needs growth
  unsigned char *storage = vec_.storage;
  const char c = 'e';
  fault_fail_nth(1, false);
  EXPECT_EQ(Vec_Push(&vec_, &c), 1u);
  // The failure is armed anew before each call, so that each of the three ways to grow meets its
  // own.
  fault_fail_nth(1, false);
  EXPECT_EQ(Vec_AppendAligned(&vec_, "ef", 2, 2), kVecNoRoom);
  fault_fail_nth(1, false);
  EXPECT_FALSE(vec_reserve(&vec_, 10));
  fault_reset();
  // A failed reallocation keeps the old block, so the address must be the same and the next push
  // can carry on from it.
  EXPECT_EQ(vec_.storage, storage);
  EXPECT_EQ(vec_.capacity, 4u);
  EXPECT_EQ(contents(), "abcd");
  EXPECT_EQ(Vec_Push(&vec_, &c), 0u);
  EXPECT_EQ(contents(), "abcde");
}

}  // namespace
}  // namespace vx
