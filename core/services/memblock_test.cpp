// Memory blocks: counting and filling runs of the same layout, alignment, the
// size limit, and the count read shared with the arrays.
#include <gtest/gtest.h>
#include <vxcom/vxservices.h>

#include <vector>

namespace vx {
namespace {

// Runs short scripts of allocations and alignments through a block and compares the status codes,
// the addresses handed out and the final cursor. The same script runs once without a buffer, to
// count, and again with one, to fill, so both modes must agree on the layout. The remaining tests
// drive single calls on blocks of their own, where the order of calls matters because each
// successful one moves the shared cursor.
enum Op { kAlloc, kAlign };
struct Step {
  Op op;
  uint32_t n;
};

// results gets an entry for every step but addresses only for kAlloc steps, so their indexes
// differ: in kLayout the second allocation is results[2] but addresses[1].
struct Outcome {
  std::vector<vx_status> results;
  std::vector<void *> addresses;
  uint32_t used = 0;
};

Outcome lay_out(void *buffer, uint32_t size, const std::vector<Step> &steps) {
  vx_memblock b;
  EXPECT_EQ(srvspi_MemblockInit(&b, size, buffer), 0u);
  Outcome o;
  for (const Step &s : steps) {
    if (s.op == kAlign) {
      o.results.push_back(srvspi_MemblockAlign(&b, s.n));
    } else {
      // The non-null start value shows that counting mode really stores null instead of leaving
      // the variable alone.
      void *address = reinterpret_cast<void *>(0x1);
      o.results.push_back(srvspi_MemblockAlloc(&b, s.n, &address));
      o.addresses.push_back(address);
    }
  }
  EXPECT_EQ(srvspi_MemblockGetUsed(&b, &o.used), 0u);
  return o;
}

// The cursor goes from 0 to 3, over a gap of 1 to 4, then on by 8 to 12.
const std::vector<Step> kLayout = {{kAlloc, 3}, {kAlign, 4}, {kAlloc, 8}};

TEST(MemoryBlock, CountingModeAddsUpAndHandsOutNull) {
  Outcome o = lay_out(nullptr, 0, kLayout);
  EXPECT_EQ(o.results, (std::vector<vx_status>{0, 0, 0}));
  EXPECT_EQ(o.addresses, (std::vector<void *>{nullptr, nullptr}));
  EXPECT_EQ(o.used, 12u);
}

TEST(MemoryBlock, FillingModeHandsOutOffsetsAndChecksTheSize) {
  unsigned char buffer[12];
  Outcome fits = lay_out(buffer, 12, kLayout);
  EXPECT_EQ(fits.results, (std::vector<vx_status>{0, 0, 0}));
  EXPECT_EQ(fits.addresses, (std::vector<void *>{buffer, buffer + 4}));
  // With 11 bytes the last allocation still stores its address and moves the cursor to 12 before
  // the size test refuses it.
  Outcome short_by_one = lay_out(buffer, 11, kLayout);
  EXPECT_EQ(short_by_one.results, (std::vector<vx_status>{0, 0, 0x80010285u}));
  EXPECT_EQ(short_by_one.addresses[1], buffer + 4);
  EXPECT_EQ(short_by_one.used, 12u);  // tells how much would have been needed
}

struct AlignCase {
  uint32_t used, size, alignment;
  vx_status result;
  uint32_t used_after;
};

TEST(MemoryBlock, AlignIsRelativeToTheBufferStart) {
  unsigned char buffer[16];
  const AlignCase cases[] = {
      {8, 8, 4, 0, 8},            // already aligned, even at the very end
      {5, 8, 4, 0, 8},            // gap reaches the end exactly
      {5, 7, 4, 0x80010285u, 5},  // gap would pass the end: unchanged
      {5, 16, 1, 0, 5},
      {7, 16, 8, 0, 8},
      {3, 16, 0, 0x80010204u, 3},  // alignment 0 is a wrong argument
  };
  for (const auto &c : cases) {
    vx_memblock b;
    ASSERT_EQ(srvspi_MemblockInit(&b, c.size, buffer + 1), 0u);  // odd address on purpose
    ASSERT_EQ(srvspi_MemblockAlloc(&b, c.used, nullptr), c.used <= c.size ? 0u : 0x80010285u);
    EXPECT_EQ(srvspi_MemblockAlign(&b, c.alignment), c.result) << c.used << "/" << c.alignment;
    // A refused alignment leaves the cursor where it was, unlike an allocation that overruns a
    // real buffer.
    EXPECT_EQ(b.used, c.used_after) << c.used << "/" << c.alignment;
  }
}

TEST(MemoryBlock, ReadWalksAnImageBack) {
  unsigned char image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  vx_memblock b;
  ASSERT_EQ(srvspi_MemblockInit(&b, sizeof image, image), 0u);
  void *p = nullptr;
  ASSERT_EQ(srvspi_MemblockRead(&b, 3, &p), 0u);
  EXPECT_EQ(p, image);
  ASSERT_EQ(srvspi_MemblockRead(&b, 5, &p), 0u);
  EXPECT_EQ(p, image + 3);
  // Reads of 3 and 5 use up all 8 bytes, so even one more is refused; the begin pointer does not
  // move with the cursor.
  EXPECT_EQ(srvspi_MemblockRead(&b, 1, &p), 0x80010285u);
  void *begin = nullptr;
  EXPECT_EQ(srvspi_MemblockGetBegin(&b, &begin), 0u);
  EXPECT_EQ(begin, image);
}

TEST(MemoryBlock, CountingBeyondThirtyTwoBitsIsRefused) {
  vx_memblock b;
  ASSERT_EQ(srvspi_MemblockInit(&b, 0, nullptr), 0u);
  ASSERT_EQ(srvspi_MemblockAlloc(&b, UINT32_MAX - 1, nullptr), 0u);
  // UINT32_MAX - 1 plus 2 is 2^32, one more than the cursor can hold, so it keeps its old value.
  EXPECT_EQ(srvspi_MemblockAlloc(&b, 2, nullptr), 0x80010285u);
  EXPECT_EQ(b.used, UINT32_MAX - 1);
  // The cursor leaves remainder 2 on division by 4, so the gap of 2 would also reach 2^32.
  EXPECT_EQ(srvspi_MemblockAlign(&b, 4), 0x80010285u);
}

TEST(MemoryBlock, NullRecordsAreWrongArguments) {
  vx_memblock b{};
  void *p = nullptr;
  uint32_t n = 0;
  const vx_status results[] = {
      srvspi_MemblockInit(nullptr, 0, nullptr), srvspi_MemblockAlign(nullptr, 4),
      srvspi_MemblockAlloc(nullptr, 1, &p),     srvspi_MemblockRead(nullptr, 1, &p),
      srvspi_MemblockGetUsed(nullptr, &n),      srvspi_MemblockGetUsed(&b, nullptr),
      srvspi_MemblockGetBegin(nullptr, &p),     srvspi_MemblockGetBegin(&b, nullptr),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], 0x80010204u) << i;
}

TEST(FirstWord, ArrayCountAndMemblockGetUsedAreOneFunction) {
  // Read back through volatile: a compiler may take two declared functions
  // to have distinct addresses and fold a direct comparison to false.
  void *volatile count_fn = reinterpret_cast<void *>(&srvspi_ArrayCount);
  void *volatile used_fn = reinterpret_cast<void *>(&srvspi_MemblockGetUsed);
  void *count_address = count_fn, *used_address = used_fn;
  EXPECT_EQ(count_address, used_address);
  // One function can serve both records only while the cursor and the array's count sit at the
  // same place in each.
  vx_memblock b;
  ASSERT_EQ(srvspi_MemblockInit(&b, 0, nullptr), 0u);
  ASSERT_EQ(srvspi_MemblockAlloc(&b, 42, nullptr), 0u);
  uint32_t used = 0;
  EXPECT_EQ(srvspi_MemblockGetUsed(&b, &used), 0u);
  EXPECT_EQ(used, 42u);
  vx_array a;
  ASSERT_EQ(srvspi_ArrayInit(g_vxNullHandle, 1, &a), 0u);
  ASSERT_EQ(srvspi_ArrayAdd(&a, nullptr), 0u);
  uint32_t count = 0;
  EXPECT_EQ(srvspi_ArrayCount(&a, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(srvspi_ArrayDeinit(&a), 0u);
}

}  // namespace
}  // namespace vx
