// In-order cursor over the tree of a node pool, with an explicit stack of the
// node indices still to visit (their left subtrees are done).
#include <cstring>

#include "core/containers/keymap.h"

namespace vx {

namespace {

constexpr uint32_t kStackStep = 64;

// Pushes index and every left child below it. TreeCur_First reserved room for
// the tree's height, which the stack never exceeds, so the pushes cannot fail.
void push_left_spine(TreeCursor *cursor, uint32_t index) {
  while (index != 0) {
    Vec_Push(&cursor->stack, &index);
    index = pool_node(cursor->pool, index)->left;
  }
}

}  // namespace

uint32_t TreeCur_Open(TreeCursor *cursor, NodePool *pool) {
  cursor->current = 0;
  cursor->pool = pool;
  // A multimap that holds nothing yet has no pool: its cursor has ended and
  // its stack never grows, so it needs no heap.
  Vec_Init(&cursor->stack, pool != nullptr ? pool->resource : nullptr, 4, kStackStep);
  return TreeCur_First(cursor);
}

uint32_t TreeCur_First(TreeCursor *cursor) {
  cursor->stack.count = 0;
  cursor->current = 0;
  NodePool *pool = cursor->pool;
  if (pool == nullptr) return 0;
  if (!vec_reserve(&cursor->stack, tree_height(pool, pool->root))) return 1;
  uint32_t at = pool->root;
  if (at == 0) return 0;
  for (uint32_t left; (left = pool_node(pool, at)->left) != 0; at = left) {
    Vec_Push(&cursor->stack, &at);
  }
  cursor->current = at;
  push_left_spine(cursor, pool_node(pool, at)->right);
  return 0;
}

void TreeCur_Next(TreeCursor *cursor) {
  Vec *stack = &cursor->stack;
  if (stack->count == 0) {
    cursor->current = 0;
    return;
  }
  stack->count--;
  std::memcpy(&cursor->current, stack->storage + static_cast<size_t>(stack->count) * 4, 4);
  push_left_spine(cursor, pool_node(cursor->pool, cursor->current)->right);
}

PoolNode *TreeCur_Node(const TreeCursor *cursor) {
  return cursor->current == 0 ? nullptr : pool_node(cursor->pool, cursor->current);
}

}  // namespace vx
