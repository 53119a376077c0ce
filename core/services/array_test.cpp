// Growable arrays: growth by one element, resizing, the stack and cursor
// views, visiting and searching, cloning, and allocation failures.
#include <gtest/gtest.h>
#include <vxcom/vxservices.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/services/services_internal.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

// Drives the array functions through a fixture holding one empty int array on the default
// resource, and compares the record's fields and raw storage with expected values. Tests that need
// other starting states build their own arrays and must release them. Allocation failures are
// injected through the fault helpers, and heap block counts show whether storage was really freed.
// Statuses are spelled as numbers, so a changed constant in the library fails here.
class IntArray : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(srvspi_ArrayInit(g_vxNullHandle, sizeof(int), &a_), 0u); }
  void TearDown() override {
    // Also runs after tests that already released the array: Deinit leaves a null storage pointer
    // and zero counts, so a second call still reports success.
    EXPECT_EQ(srvspi_ArrayDeinit(&a_), 0u);
    // GrowsByExactlyOneElementWhenFull finishes with its fault never triggered, so it has to be
    // cleared before another test allocates.
    fault_reset();
  }
  // An ASSERT in a helper leaves only the helper; the calling test goes on after the failure.
  void fill(std::initializer_list<int> values) {
    for (int v : values) ASSERT_EQ(srvspi_ArrayAdd(&a_, &v), 0u);
  }
  // Reads the record directly, limited to count, so spare capacity is not seen. An empty array
  // without storage gives an empty vector.
  std::vector<int> contents() const {
    const int *p = static_cast<const int *>(a_.storage);
    return std::vector<int>(p, p + a_.count);
  }
  vx_array a_{};
};

TEST_F(IntArray, InitRecordsTheResourceAndRefusesBadArguments) {
  EXPECT_EQ(a_.count, 0u);
  EXPECT_EQ(a_.capacity, 0u);
  EXPECT_EQ(a_.element_size, sizeof(int));
  EXPECT_EQ(a_.storage, nullptr);
  vx_rsrc_record *def = nullptr;
  ASSERT_EQ(InitRsrcFunction(g_vxNullHandle, &def), 0u);
  EXPECT_EQ(a_.resource, def);
  vx_array b;
  EXPECT_EQ(srvspi_ArrayInit(g_vxNullHandle, 0, &b), 0x80010204u);
  EXPECT_EQ(srvspi_ArrayInit(g_vxNullHandle, 4, nullptr), 0x80010204u);
  // The bad handle is refused while the resource is looked up, before element size and array are
  // judged, so its own status comes back instead of 0x80010204.
  EXPECT_EQ(srvspi_ArrayInit({&b, 7778}, 4, &b), 0x80160101u);
}

TEST_F(IntArray, GrowsByExactlyOneElementWhenFull) {
  fill({1, 2, 3});
  EXPECT_EQ(a_.count, 3u);
  EXPECT_EQ(a_.capacity, 3u);
  fill({4});
  EXPECT_EQ(a_.capacity, 4u);
  // With room left an add allocates nothing: a failing next allocation is
  // never met.
  ASSERT_EQ(srvspi_ArrayResize(&a_, 6), 0u);
  // Armed only after the resize, which allocates itself. Four elements in six slots leave exactly
  // the room that 5 and 6 need.
  fault_fail_nth(1, false);
  fill({5, 6});
  EXPECT_FALSE(fault_triggered());
  EXPECT_EQ(contents(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(IntArray, AddWithoutElementTakesASlot) {
  fill({1});
  EXPECT_EQ(srvspi_ArrayAdd(&a_, nullptr), 0u);
  EXPECT_EQ(srvspi_ArrayPush(&a_, nullptr), 0u);
  EXPECT_EQ(a_.count, 3u);
  // Only the first element is checked: adding null skips the copy, so the two new slots hold
  // unspecified bytes.
  EXPECT_EQ(contents()[0], 1);
}

TEST_F(IntArray, AddOfItsOwnElementSurvivesTheMove) {
  fill({7, 8});
  void *second = nullptr;
  ASSERT_EQ(srvspi_ArrayAt(&a_, 1, &second), 0u);
  // Count and capacity are both 2, so this add reallocates. The source sits one element into the
  // old storage and is read from the same offset in the new one.
  ASSERT_EQ(srvspi_ArrayAdd(&a_, second), 0u);  // storage is full: it moves
  EXPECT_EQ(contents(), (std::vector<int>{7, 8, 8}));
}

// One resize of an array that holds two elements in five slots, with the state expected
// afterwards.
struct ResizeCase {
  const char *what;
  int32_t argument;
  vx_status result;
  uint32_t capacity;
  bool storage_kept;
};

TEST_F(IntArray, ResizeFollowsItsRules) {
  // Both -1 and 2 ask for exactly the count, which skips the reallocation: capacity drops from 5
  // to 2 while the storage stays put. The refused arguments return before anything changes, so
  // capacity remains 5.
  const ResizeCase cases[] = {
      {"-1 takes the count", -1, 0, 2, true},       {"larger reallocates", 10, 0, 10, false},
      {"below the count", 1, 0x80010206u, 5, true}, {"other negative", -2, 0x80010204u, 5, true},
      {"equal to the count", 2, 0, 2, true},
  };
  for (const auto &c : cases) {
    vx_array b;
    ASSERT_EQ(srvspi_ArrayInit(g_vxNullHandle, sizeof(int), &b), 0u);
    ASSERT_EQ(srvspi_ArrayResize(&b, 5), 0u);
    int v[2] = {11, 22};
    ASSERT_EQ(srvspi_ArrayAdd(&b, &v[0]), 0u);
    ASSERT_EQ(srvspi_ArrayAdd(&b, &v[1]), 0u);
    void *before = b.storage;
    EXPECT_EQ(srvspi_ArrayResize(&b, c.argument), c.result) << c.what;
    EXPECT_EQ(b.capacity, c.capacity) << c.what;
    // A reallocation may return the same address, so a row with false makes no claim about the
    // pointer.
    if (c.storage_kept) {
      EXPECT_EQ(b.storage, before) << c.what;
    }
    EXPECT_EQ(b.count, 2u) << c.what;
    EXPECT_EQ(std::memcmp(b.storage, v, sizeof v), 0) << c.what;
    EXPECT_EQ(srvspi_ArrayDeinit(&b), 0u);
  }
}

TEST_F(IntArray, ResizeToZeroFreesTheStorage) {
  ASSERT_EQ(srvspi_ArrayResize(&a_, 4), 0u);
  // Compared as a difference, since other blocks may be live on the heap.
  int64_t before = heap_outstanding_blocks();
  EXPECT_EQ(srvspi_ArrayResize(&a_, 0), 0u);
  EXPECT_EQ(a_.storage, nullptr);
  EXPECT_EQ(a_.capacity, 0u);
  EXPECT_EQ(heap_outstanding_blocks(), before - 1);
}

TEST_F(IntArray, MissingElementsGiveTheBareValueSix) {
  // A recognisable non-null value, so that even a null written by the calls below would show.
  void *e = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(srvspi_ArrayAt(&a_, 0, &e), 6u);
  EXPECT_EQ(srvspi_ArrayPop(&a_, &e), 6u);
  EXPECT_EQ(srvspi_ArrayTop(&a_, &e), 6u);
  EXPECT_EQ(e, reinterpret_cast<void *>(0x1));  // nothing written
  fill({1, 2});
  EXPECT_EQ(srvspi_ArrayAt(&a_, 2, &e), 6u);
  EXPECT_FALSE(VX_FAILED(srvspi_ArrayAt(&a_, 2, &e)));  // callers compare with 0
  ASSERT_EQ(srvspi_ArrayAt(&a_, 1, &e), 0u);
  EXPECT_EQ(*static_cast<int *>(e), 2);
  EXPECT_EQ(srvspi_ArrayAt(&a_, 0, nullptr), 0u);
}

TEST_F(IntArray, StackViewPushesPopsAndPeeks) {
  int v = 5;
  ASSERT_EQ(srvspi_ArrayPush(&a_, &v), 0u);
  v = 6;
  ASSERT_EQ(srvspi_ArrayPush(&a_, &v), 0u);
  void *e = nullptr;
  ASSERT_EQ(srvspi_ArrayTop(&a_, &e), 0u);
  EXPECT_EQ(*static_cast<int *>(e), 6);
  ASSERT_EQ(srvspi_ArrayPop(&a_, &e), 0u);
  // Pop only lowers the count, so the pointer stays readable until a later add reuses the slot or
  // the storage moves or is freed.
  EXPECT_EQ(*static_cast<int *>(e), 6);  // still in the storage
  EXPECT_EQ(a_.count, 1u);
  ASSERT_EQ(srvspi_ArrayPop(&a_, nullptr), 0u);
  EXPECT_EQ(srvspi_ArrayPop(&a_, &e), 6u);
  EXPECT_EQ(a_.capacity, 2u);
}

TEST_F(IntArray, CursorWalksEveryElementThenEnds) {
  void *cursor = reinterpret_cast<void *>(0x1);
  // An empty array gives a failure status here, while a finished walk gives a success word that is
  // not 0. The loop below therefore has to test for 0, not for failure.
  EXPECT_EQ(srvspi_ArrayBegin(&a_, &cursor), 0x80010201u);
  EXPECT_EQ(cursor, nullptr);
  fill({10, 20, 30});
  std::vector<int> seen;
  vx_status s = srvspi_ArrayBegin(&a_, &cursor);
  // Next compares the stepped cursor with the end of the counted elements: after 30 it equals that
  // end, so the cursor becomes null.
  for (; s == 0; s = srvspi_ArrayNext(&a_, &cursor)) seen.push_back(*static_cast<int *>(cursor));
  EXPECT_EQ(s, 0x00010201u);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));
  // An ended walk stays ended.
  EXPECT_EQ(srvspi_ArrayNext(&a_, &cursor), 0x00010201u);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(srvspi_ArrayBegin(&a_, nullptr), 0u);
}

TEST_F(IntArray, RemoveMatchesAVector) {
  // The fixed seed repeats the same removal order on every run.
  std::mt19937 rng(7);
  std::vector<int> oracle;
  for (int i = 0; i < 40; ++i) {
    fill({i});
    oracle.push_back(i);
  }
  while (!oracle.empty()) {
    uint32_t i = rng() % oracle.size();
    ASSERT_EQ(srvspi_ArrayRemove(&a_, i), 0u);
    oracle.erase(oracle.begin() + i);
    ASSERT_EQ(contents(), oracle);
    // Forty adds grew the capacity one by one to 40, and removing never shrinks it.
    EXPECT_EQ(a_.capacity, 40u);
  }
  // Removing a missing index is a real failure, unlike reading one, which gives 6.
  EXPECT_EQ(srvspi_ArrayRemove(&a_, 0), 0x80010206u);
}

// The context must point to an int. A negative element ends the visit before it is added to the
// sum.
vx_status sum_until_negative(void *element, void *context) {
  int v = *static_cast<int *>(element);
  if (v < 0) return 0x80010280u;
  *static_cast<int *>(context) += v;
  return 0x00000007u;  // any success word goes on
}

TEST_F(IntArray, ForEachVisitsInOrderAndStopsAtAnError) {
  int sum = 0;
  // With no elements the visitor never runs and the initial 0 is returned; otherwise the last
  // visitor's word comes back, as the 7 below shows.
  EXPECT_EQ(srvspi_ArrayForEach(&a_, sum_until_negative, &sum), 0u);
  fill({1, 2});
  EXPECT_EQ(srvspi_ArrayForEach(&a_, sum_until_negative, &sum), 7u);
  EXPECT_EQ(sum, 3);
  fill({-1, 100});
  EXPECT_EQ(srvspi_ArrayForEach(&a_, sum_until_negative, &sum), 0x80010280u);
  // The second walk starts from 3, adds 1 and 2, and stops at -1, so 100 is never reached.
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(srvspi_ArrayForEach(&a_, nullptr, &sum), 0x80010204u);
}

// Matches the key, aborts on a negative element, otherwise goes on with 1.
vx_status match_key(uintptr_t key, void *element, void *context) {
  ++*static_cast<int *>(context);
  int v = *static_cast<int *>(element);
  if (v < 0) return 0x80010281u;
  // Find stops at 0 or at a failure, so 1 is what makes it look at the next element.
  return static_cast<uintptr_t>(v) == key ? 0u : 1u;
}

// The index expected is the number of elements passed over before the search stopped: the position
// of a match or an abort, or the full count on a miss. A miss returns the comparer's last word,
// here 1; only an empty array gives 0x00010201.
struct FindCase {
  const char *what;
  std::vector<int> elements;
  uintptr_t key;
  vx_status result;
  uint32_t index;
};

TEST(ArrayFind, ReportsMatchMissAndAbort) {
  const FindCase cases[] = {
      {"empty", {}, 1, 0x00010201u, 0},
      {"first", {4, 5, 6}, 4, 0, 0},
      {"last", {4, 5, 6}, 6, 0, 2},
      {"no match", {4, 5, 6}, 9, 1, 3},
      {"aborted", {4, -1, 6}, 6, 0x80010281u, 1},
  };
  for (const auto &c : cases) {
    vx_array a;
    ASSERT_EQ(srvspi_ArrayInit(g_vxNullHandle, sizeof(int), &a), 0u);
    for (int v : c.elements) ASSERT_EQ(srvspi_ArrayAdd(&a, &v), 0u);
    // No row expects 99, so a search that left the index unwritten would be noticed.
    uint32_t index = 99;
    int calls = 0;
    EXPECT_EQ(srvspi_ArrayFind(&a, c.key, match_key, &calls, &index), c.result) << c.what;
    EXPECT_EQ(index, c.index) << c.what;
    EXPECT_EQ(srvspi_ArrayFind(&a, c.key, match_key, &calls, nullptr), c.result) << c.what;
    // A null comparer is refused instead of being called.
    index = 99;
    EXPECT_EQ(srvspi_ArrayFind(&a, c.key, nullptr, nullptr, &index), 0x80010204u) << c.what;
    EXPECT_EQ(index, 0u) << c.what;
    EXPECT_EQ(srvspi_ArrayDeinit(&a), 0u);
  }
}

TEST_F(IntArray, CloneCopiesElementsIntoOwnStorage) {
  // Left uninitialised on purpose: Clone overwrites the destination without freeing anything, so
  // an array that still owns storage must be released before it is used as one.
  vx_array empty_copy;
  ASSERT_EQ(srvspi_ArrayClone(&a_, &empty_copy), 0u);
  EXPECT_EQ(empty_copy.storage, nullptr);
  EXPECT_EQ(empty_copy.count, 0u);
  EXPECT_EQ(empty_copy.capacity, 0u);
  fill({3, 1, 4});
  // Raises the capacity above the count, to show that the copy is sized by its three elements and
  // not by the eight slots.
  ASSERT_EQ(srvspi_ArrayResize(&a_, 8), 0u);
  vx_array copy;
  ASSERT_EQ(srvspi_ArrayClone(&a_, &copy), 0u);
  EXPECT_EQ(copy.count, 3u);
  EXPECT_EQ(copy.capacity, 3u);
  EXPECT_EQ(copy.element_size, a_.element_size);
  EXPECT_EQ(copy.resource, a_.resource);
  EXPECT_NE(copy.storage, a_.storage);
  EXPECT_EQ(std::memcmp(copy.storage, a_.storage, 3 * sizeof(int)), 0);
  EXPECT_EQ(srvspi_ArrayDeinit(&copy), 0u);
}

TEST_F(IntArray, ClearKeepsStorageDeinitReleasesIt) {
  fill({1, 2});
  void *storage = a_.storage;
  ASSERT_EQ(srvspi_ArrayClear(&a_), 0u);
  EXPECT_EQ(a_.count, 0u);
  EXPECT_EQ(a_.capacity, 2u);
  EXPECT_EQ(a_.storage, storage);
  int64_t before = heap_outstanding_blocks();
  ASSERT_EQ(srvspi_ArrayDeinit(&a_), 0u);
  EXPECT_EQ(heap_outstanding_blocks(), before - 1);
  EXPECT_EQ(a_.storage, nullptr);
  EXPECT_EQ(a_.count, 0u);
  EXPECT_EQ(a_.capacity, 0u);
}

TEST(ArrayArguments, NullRecordsAreWrongArguments) {
  // Cloning from null resets this record to zeros. It owns no storage at that point, so nothing
  // leaks and no Deinit is needed.
  vx_array a;
  ASSERT_EQ(srvspi_ArrayInit(g_vxNullHandle, 4, &a), 0u);
  void *p = nullptr;
  uint32_t n = 0;
  // The null contexts do no harm, since the null array is refused before a visitor or comparer is
  // called.
  const vx_status results[] = {
      srvspi_ArrayDeinit(nullptr),
      srvspi_ArrayClear(nullptr),
      srvspi_ArrayClone(nullptr, &a),
      srvspi_ArrayClone(&a, nullptr),
      srvspi_ArrayResize(nullptr, 1),
      srvspi_ArrayAdd(nullptr, &n),
      srvspi_ArrayPush(nullptr, &n),
      srvspi_ArrayRemove(nullptr, 0),
      srvspi_ArrayAt(nullptr, 0, &p),
      srvspi_ArrayPop(nullptr, &p),
      srvspi_ArrayTop(nullptr, &p),
      srvspi_ArrayCount(nullptr, &n),
      srvspi_ArrayCount(&a, nullptr),
      srvspi_ArrayBegin(nullptr, &p),
      srvspi_ArrayNext(nullptr, &p),
      srvspi_ArrayNext(&a, nullptr),
      srvspi_ArrayForEach(nullptr, sum_until_negative, nullptr),
      srvspi_ArrayFind(nullptr, 0, match_key, nullptr, &n),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], 0x80010204u) << i;
}

TEST_F(IntArray, AllocationFailuresLeaveTheArrayAsItWas) {
  fill({1, 2});
  const vx_array saved = a_;
  auto same = [&] {
    // Comparing the whole record includes the storage pointer, so a block that moved despite the
    // failure would be caught too.
    return std::memcmp(&a_, &saved, sizeof saved) == 0 && contents() == std::vector<int>{1, 2};
  };
  int v = 3;
  auto add = fault::run_alloc_failures({.operation = [&] { return srvspi_ArrayAdd(&a_, &v); },
                                        .expected_status = 0x80010286u,
                                        .unchanged = same});
  EXPECT_TRUE(add.ok);
  // The array is full at two elements, so the add makes a single allocation. Once that succeeds,
  // the 3 is in place.
  EXPECT_EQ(add.failed_attempts, 1u);
  EXPECT_EQ(contents(), (std::vector<int>{1, 2, 3}));

  ASSERT_EQ(srvspi_ArrayRemove(&a_, 2), 0u);
  // A new snapshot is needed: after the remove the count is 2 again, but the capacity stays 3.
  const vx_array saved3 = a_;
  fault_fail_nth(1, false);
  EXPECT_EQ(srvspi_ArrayResize(&a_, 9), 0x80010286u);
  EXPECT_EQ(std::memcmp(&a_, &saved3, sizeof a_), 0);

  // Clone clears its destination before allocating, so a failure must leave element size 0 and no
  // storage.
  vx_array copy{};
  auto clone = fault::run_alloc_failures(
      {.operation = [&] { return srvspi_ArrayClone(&a_, &copy); },
       .expected_status = 0x80010286u,
       .unchanged = [&] { return copy.storage == nullptr && copy.element_size == 0; }});
  EXPECT_TRUE(clone.ok);
  EXPECT_EQ(srvspi_ArrayDeinit(&copy), 0u);
}

}  // namespace
}  // namespace vx
