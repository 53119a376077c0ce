// The node pool and its AVL tree over plain numbers, measured after every step
// against std::set: balance fields equal to the measured heights, within
// -1..+1, and the in-order walk (recursive and through the cursor) sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "core/containers/keymap.h"
#include "core/containers/keymap_testing.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

using testing::free_count;
using testing::store_resource;
using testing::tree_shape;

// Items compare by their low 16 bits, so items that differ above them stand
// for a new value under the same key.
int32_t compare_low(uint32_t a, uint32_t b) {
  // Both masked values are at most 0xFFFF, so the signed difference cannot overflow. 0x10005 and 5
  // give 0 and count as the same key.
  return static_cast<int32_t>(a & 0xFFFF) - static_cast<int32_t>(b & 0xFFFF);
}
int32_t item_compare(const TreeComparator *, uint32_t new_item, uint32_t node_item) {
  return compare_low(new_item, node_item);
}
int32_t key_compare(const TreeComparator *, const void *key, uint32_t node_item) {
  return compare_low(*static_cast<const uint32_t *>(key), node_item);
}
const TreeComparator kNumbers{item_compare, key_compare};

// Collects the items in cursor order. The cursor's stack belongs to the caller and is freed even
// after an empty walk; a leak would show in the block count that TearDown compares.
std::vector<uint32_t> cursor_walk(NodePool *pool) {
  std::vector<uint32_t> items;
  TreeCursor cursor;
  EXPECT_EQ(TreeCur_Open(&cursor, pool), 0u);
  for (PoolNode *node; (node = TreeCur_Node(&cursor)) != nullptr; TreeCur_Next(&cursor)) {
    items.push_back(node->item);
  }
  EXPECT_EQ(cursor.current, 0u);
  Vec_Free(&cursor.stack);
  return items;
}

class AvlTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the pool exists, so that TearDown can demand the same count once the pool is
    // destroyed.
    blocks_ = heap_outstanding_blocks();
    pool_ = Pool_Create(store_resource(), 0, 16);
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    Pool_Destroy(pool_);
    EXPECT_EQ(heap_outstanding_blocks(), blocks_);
  }
  // Returns 0 for a new key, the replaced item for an equal one, or kTreeNoMemory. The pool goes
  // in by address because growing may replace it, so pool_ has to be read afresh after an insert.
  uint32_t insert(uint32_t item) { return Tree_Insert(&pool_, &kNumbers, item); }
  // Returns the index of the unlinked node, not its item, and 0 when the key is absent.
  uint32_t remove(uint32_t key) { return Tree_Remove(pool_, &kNumbers, &key); }
  uint32_t find(uint32_t key) { return Tree_Find(pool_, &kNumbers, &key); }
  // The tree is a valid AVL tree holding exactly the oracle's items.
  void expect_matches(const std::set<uint32_t> &oracle) {
    auto shape = tree_shape(pool_);
    ASSERT_TRUE(shape.ok) << shape.fault;
    std::vector<uint32_t> expected(oracle.begin(), oracle.end());
    ASSERT_EQ(shape.items, expected);
    ASSERT_EQ(cursor_walk(pool_), expected);
    // tree_height follows the balance fields down the taller side, so it meets the measured height
    // only if the fields on that path are right.
    ASSERT_EQ(tree_height(pool_, pool_->root), shape.height);
  }
  NodePool *pool_ = nullptr;
  int64_t blocks_ = 0;
};

TEST_F(AvlTree, PoolHandsOutNodesInAscendingOrderAndGrowsByStep) {
  EXPECT_EQ(pool_->capacity, 16u);
  EXPECT_EQ(free_count(pool_), 16u);
  // Index 0 is never handed out, since it stands for "no node" in links and results. The 17th
  // allocation finds the 16 nodes used up and makes the pool grow to 32.
  for (uint32_t i = 1; i <= 17; ++i) EXPECT_EQ(Pool_NodeAlloc(&pool_, 100 + i), i);
  EXPECT_EQ(pool_->capacity, 32u);
  EXPECT_EQ(pool_node(pool_, 5)->item, 105u);
  Pool_NodeFree(pool_, 5);
  EXPECT_EQ(pool_->free_head, 5u);
  EXPECT_EQ(Pool_NodeAlloc(&pool_, 7), 5u);
  EXPECT_EQ(Pool_Grow(&pool_, 20), 0u);  // not above the capacity: nothing
  EXPECT_EQ(pool_->capacity, 32u);
  // An explicit target is taken as it is: 40, not rounded up to the next multiple of the step, 48.
  EXPECT_EQ(Pool_Grow(&pool_, 40), 0u);
  EXPECT_EQ(pool_->capacity, 40u);
  EXPECT_EQ(free_count(pool_), 40u - 17u);
}

TEST_F(AvlTree, AscendingInsertAndRemovalStayBalanced) {
  std::set<uint32_t> oracle;
  for (uint32_t i = 1; i <= 1000; ++i) {
    ASSERT_EQ(insert(i), 0u);
    oracle.insert(i);
    auto shape = tree_shape(pool_);
    ASSERT_TRUE(shape.ok) << "after inserting " << i << ": " << shape.fault;
  }
  expect_matches(oracle);
  // 10 is the least height possible for 1000 items: nine full levels hold only 511, ten hold 1023.
  EXPECT_EQ(tree_shape(pool_).height, 10u);
  std::vector<uint32_t> order(oracle.begin(), oracle.end());
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (uint32_t i : order) {
    ASSERT_NE(remove(i), 0u);
    oracle.erase(i);
    auto shape = tree_shape(pool_);
    ASSERT_TRUE(shape.ok) << "after removing " << i << ": " << shape.fault;
    ASSERT_EQ(shape.items.size(), oracle.size());
  }
  EXPECT_EQ(pool_->root, 0u);
}

TEST_F(AvlTree, RandomInsertsFindsAndRemovesMatchTheOracle) {
  std::mt19937 random(20261222);
  std::set<uint32_t> oracle;
  for (int step = 0; step < 4000; ++step) {
    // Items start at 1 because a result of 0 means "not found" or "nothing replaced". With just
    // 300 keys over 4000 steps, repeated inserts and successful removals come up often.
    uint32_t item = 1 + random() % 300;
    switch (random() % 3) {
      case 0: {
        uint32_t replaced = insert(item);
        EXPECT_EQ(replaced, oracle.count(item) ? item : 0u);
        oracle.insert(item);
        break;
      }
      case 1:
        EXPECT_EQ(find(item), oracle.count(item) ? item : 0u);
        break;
      default: {
        uint32_t node = remove(item);
        if (oracle.erase(item)) {
          ASSERT_NE(node, 0u);
          // The item of a removed node stays readable until the node is freed, so it is checked
          // first. Freeing it then lets later inserts use the node again.
          EXPECT_EQ(pool_node(pool_, node)->item, item);
          Pool_NodeFree(pool_, node);
        } else {
          EXPECT_EQ(node, 0u);
        }
      }
    }
    // The assertions in expect_matches only leave that helper; this wrapper makes their failure
    // end the test at the first bad step.
    ASSERT_NO_FATAL_FAILURE(expect_matches(oracle)) << "step " << step;
  }
}

TEST_F(AvlTree, EqualItemReplacesTheStoredOne) {
  for (uint32_t i : {5u, 3u, 8u}) insert(i);
  uint32_t free_before = free_count(pool_);
  EXPECT_EQ(insert(0x10005), 5u);
  EXPECT_EQ(free_count(pool_), free_before);  // the new node went back
  uint32_t key = 5;
  EXPECT_EQ(Tree_Find(pool_, &kNumbers, &key), 0x10005u);
  // The new item keeps the place of key 5, between 3 and 8, although its full value is the
  // largest.
  EXPECT_EQ(tree_shape(pool_).items, (std::vector<uint32_t>{3, 0x10005, 8}));
}

TEST_F(AvlTree, RemovalKeepsTheNodeAllocated) {
  for (uint32_t i : {2u, 1u, 3u}) insert(i);
  uint32_t free_before = free_count(pool_);
  // Removes the root while it has two children, so its successor, 3, has to take its place.
  uint32_t node = remove(2);
  ASSERT_NE(node, 0u);
  EXPECT_EQ(free_count(pool_), free_before);
  EXPECT_EQ(remove(2), 0u);
  EXPECT_EQ(remove(9), 0u);
  expect_matches({1, 3});
}

TEST_F(AvlTree, ClearReturnsEveryTreeNodeToTheFreeList) {
  // 41 is prime, so i * 7 % 41 runs through 1 to 40 once each, in mixed order and without 0.
  for (uint32_t i = 1; i <= 40; ++i) insert(i * 7 % 41);
  Tree_Clear(pool_);
  EXPECT_EQ(pool_->root, 0u);
  EXPECT_EQ(free_count(pool_), pool_->capacity);
  EXPECT_TRUE(cursor_walk(pool_).empty());
}

TEST_F(AvlTree, FailedAllocationLeavesTheTreeUnchanged) {
  for (uint32_t i = 1; i <= 16; ++i) insert(i);  // the pool is full now
  auto before = tree_shape(pool_);
  fault_fail_nth(1, false);
  EXPECT_EQ(insert(17), kTreeNoMemory);  // the pool cannot grow
  fault_fail_nth(1, false);
  // Removal needs no new node but reserves its path stack before it changes a link, so this
  // failure too must leave the tree whole.
  EXPECT_EQ(remove(8), kTreeNoMemory);  // the removal stack cannot be had
  fault_fail_nth(1, false);
  TreeCursor cursor;
  EXPECT_EQ(TreeCur_Open(&cursor, pool_), 1u);
  EXPECT_EQ(TreeCur_Node(&cursor), nullptr);
  // The stack is handed back even though opening the cursor failed.
  Vec_Free(&cursor.stack);
  fault_reset();
  auto after = tree_shape(pool_);
  EXPECT_EQ(after.nodes, before.nodes);
  EXPECT_EQ(after.items, before.items);
  EXPECT_EQ(pool_->capacity, 16u);
  // The same insert and removal now succeed, which shows that the failed attempts left nothing
  // half done.
  EXPECT_EQ(insert(17), 0u);
  EXPECT_NE(remove(8), 0u);
}

TEST(NodePool, CreateFailsCleanly) {
  int64_t before = heap_outstanding_blocks();
  // Fails the first and then the second allocation of Pool_Create; in the second case the block
  // already obtained has to be given back.
  for (uint64_t n : {1u, 2u}) {
    fault_fail_nth(n, false);
    EXPECT_EQ(Pool_Create(store_resource(), 4, 4), nullptr) << n;
    fault_reset();
    EXPECT_EQ(heap_outstanding_blocks(), before);
  }
}

}  // namespace
}  // namespace vx
