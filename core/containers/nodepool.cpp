// Node pool: one heap block, a header followed by nodes 1 .. capacity, with a
// free list threaded through the left links. Nodes are known by index so that
// the block may move when it grows.
#include <cstring>

#include "core/containers/keymap.h"

namespace vx {

namespace {

inline size_t pool_block_size(uint32_t capacity) {
  return sizeof(NodePool) + static_cast<size_t>(capacity) * sizeof(PoolNode);
}

// Post-order release of a subtree. The only recursion of the store: its depth
// is the tree's height, at most 1.44 log2(n + 2).
void tree_release(NodePool *pool, uint32_t index) {
  if (index == 0) return;
  PoolNode *node = pool_node(pool, index);
  uint32_t left = node->left;
  uint32_t right = node->right;
  tree_release(pool, left);
  tree_release(pool, right);
  Pool_NodeFree(pool, index);
}

}  // namespace

NodePool *Pool_Create(vx_rsrc_record *resource, uint32_t initial_capacity, uint32_t step) {
  NodePool *pool = static_cast<NodePool *>(heap_Calloc(resource->heap, 1, sizeof(NodePool)));
  if (pool == nullptr) return nullptr;
  pool->step = step;
  pool->resource = resource;
  // A pool without its first nodes would fail its first allocation anyway;
  // giving it back as a failure lets the creator report it at once.
  if (Pool_Grow(&pool, initial_capacity) != 0 || pool->capacity == 0) {
    heap_Free(resource->heap, pool);
    return nullptr;
  }
  return pool;
}

uint32_t Pool_Grow(NodePool **pool_ref, uint32_t new_capacity) {
  NodePool *pool = *pool_ref;
  uint64_t target = new_capacity;
  if (target == 0) target = static_cast<uint64_t>(pool->capacity) + pool->step;
  if (target <= pool->capacity) return 0;
  // Indices stay below kTreeNoMemory, which is a result of the tree.
  if (target >= kTreeNoMemory) target = kTreeNoMemory - 1;
  if (target <= pool->capacity) return 1;
  void *grown =
      heap_Realloc(pool->resource->heap, pool, pool_block_size(static_cast<uint32_t>(target)));
  if (grown == nullptr) return 1;
  pool = static_cast<NodePool *>(grown);
  uint32_t first = pool->capacity + 1;
  uint32_t last = static_cast<uint32_t>(target);
  for (uint32_t i = first; i <= last; ++i) {
    PoolNode *node = pool_node(pool, i);
    node->item = 0;
    node->left = i + 1;
    node->right = 0;
    node->balance = 0;
  }
  // Only called with an empty free list; keeping the old head makes it safe
  // in any case.
  pool_node(pool, last)->left = pool->free_head;
  pool->free_head = first;
  pool->capacity = last;
  *pool_ref = pool;
  return 0;
}

uint32_t Pool_NodeAlloc(NodePool **pool_ref, uint32_t item) {
  if ((*pool_ref)->free_head == 0) {
    if (Pool_Grow(pool_ref, 0) != 0) return 0;
    if ((*pool_ref)->free_head == 0) return 0;  // a step of 0 adds nothing
  }
  NodePool *pool = *pool_ref;
  uint32_t index = pool->free_head;
  PoolNode *node = pool_node(pool, index);
  pool->free_head = node->left;
  node->item = item;
  node->left = 0;
  node->right = 0;
  node->balance = 0;
  return index;
}

void Pool_NodeFree(NodePool *pool, uint32_t index) {
  pool_node(pool, index)->left = pool->free_head;
  pool->free_head = index;
}

void Tree_Clear(NodePool *pool) {
  tree_release(pool, pool->root);
  pool->root = 0;
}

void Pool_Destroy(NodePool *pool) {
  if (pool == nullptr) return;
  Tree_Clear(pool);
  heap_Free(pool->resource->heap, pool);
}

}  // namespace vx
