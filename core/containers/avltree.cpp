// Height-balanced (AVL) tree of 32-bit items in a node pool: insertion with a
// critical node, stack-based removal with its retrace, lookup. No recursion:
// removal keeps its path on an explicit stack of node indices.
#include <cstring>

#include "core/containers/keymap.h"

namespace vx {

namespace {

constexpr uint32_t kStackStep = 64;

inline PoolNode *node_at(NodePool *pool, uint32_t index) { return pool_node(pool, index); }

// The child link on side: +1 left, -1 right.
inline uint32_t &child(PoolNode *node, int side) { return side > 0 ? node->left : node->right; }

// Comparisons through the comparator's callbacks.
struct CallbackCompare {
  const TreeComparator *comparator;
  int32_t item(uint32_t new_item, uint32_t node_item) const {
    return comparator->item_compare(comparator, new_item, node_item);
  }
  int32_t key(const void *key, uint32_t node_item) const {
    return comparator->key_compare(comparator, key, node_item);
  }
};

// Items are byte offsets of UTF-16 keys in base (the multimap's records).
struct WideCompare {
  const unsigned char *base;
  const vx_wchar *at(uint32_t offset) const {
    return reinterpret_cast<const vx_wchar *>(base + offset);
  }
  int32_t item(uint32_t new_item, uint32_t node_item) const {
    return wide_compare(at(new_item), at(node_item));
  }
  int32_t key(const void *key, uint32_t node_item) const {
    return wide_compare(static_cast<const vx_wchar *>(key), at(node_item));
  }
};

// Rotates at node a, whose taller side is d (+1 left, -1 right), and returns
// the risen node; the caller links it where a was. c is a's child on side d.
// Single rotation unless c leans the other way; the balance rules cover the
// child of balance 0 that only removal produces (the heights then stay).
uint32_t rotate(NodePool *pool, uint32_t a, int d) {
  PoolNode *an = node_at(pool, a);
  uint32_t c = child(an, d);
  PoolNode *cn = node_at(pool, c);
  if (cn->balance != -d) {
    child(an, d) = child(cn, -d);
    child(cn, -d) = a;
    if (cn->balance == d) {
      an->balance = 0;
      cn->balance = 0;
    } else {
      cn->balance = static_cast<int8_t>(-d);
      an->balance = static_cast<int8_t>(d);
    }
    return c;
  }
  uint32_t g = child(cn, -d);
  PoolNode *gn = node_at(pool, g);
  child(cn, -d) = child(gn, d);
  child(gn, d) = c;
  child(an, d) = child(gn, -d);
  child(gn, -d) = a;
  int b = gn->balance;
  an->balance = static_cast<int8_t>(b == d ? -d : 0);
  cn->balance = static_cast<int8_t>(b == -d ? d : 0);
  gn->balance = 0;
  return g;
}

// Replaces parent's link to old_child by new_child (the root when parent is 0).
inline void relink(NodePool *pool, uint32_t parent, uint32_t old_child, uint32_t new_child) {
  if (parent == 0) {
    pool->root = new_child;
    return;
  }
  PoolNode *pn = node_at(pool, parent);
  if (pn->left == old_child) {
    pn->left = new_child;
  } else {
    pn->right = new_child;
  }
}

// Both children are fetched while the key of a node is compared, so a level
// of a large tree costs about one memory access instead of two.
inline void prefetch_children(const NodePool *pool, const PoolNode *node) {
  if (node->left != 0) __builtin_prefetch(pool_node(pool, node->left));
  if (node->right != 0) __builtin_prefetch(pool_node(pool, node->right));
}

template <typename Compare>
uint32_t insert_with(NodePool **pool_ref, uint32_t item, const Compare &compare) {
  // The node comes first, so a failed allocation leaves the tree untouched.
  uint32_t fresh = Pool_NodeAlloc(pool_ref, item);
  if (fresh == 0) return kTreeNoMemory;
  NodePool *pool = *pool_ref;
  if (pool->root == 0) {
    pool->root = fresh;
    return 0;
  }
  // Walk down, keeping the deepest node of non-zero balance (the critical
  // node): only it can go out of balance.
  uint32_t critical = pool->root;
  uint32_t critical_parent = 0;
  uint32_t at = pool->root;
  for (;;) {
    PoolNode *node = node_at(pool, at);
    prefetch_children(pool, node);
    int32_t order = compare.item(item, node->item);
    if (order == 0) {
      Pool_NodeFree(pool, fresh);
      uint32_t replaced = node->item;
      node->item = item;
      return replaced;
    }
    uint32_t &link = order < 0 ? node->left : node->right;
    if (link == 0) {
      link = fresh;
      break;
    }
    if (node_at(pool, link)->balance != 0) {
      critical = link;
      critical_parent = at;
    }
    at = link;
  }
  // Below the critical node every node on the path had balance 0 and now
  // leans toward the new node.
  PoolNode *cn = node_at(pool, critical);
  int d = compare.item(item, cn->item) < 0 ? 1 : -1;
  for (uint32_t x = child(cn, d); x != fresh;) {
    PoolNode *xn = node_at(pool, x);
    if (compare.item(item, xn->item) < 0) {
      xn->balance = 1;
      x = xn->left;
    } else {
      xn->balance = -1;
      x = xn->right;
    }
  }
  if (cn->balance == 0) {
    cn->balance = static_cast<int8_t>(d);
    return 0;
  }
  if (cn->balance == -d) {
    cn->balance = 0;
    return 0;
  }
  relink(pool, critical_parent, critical, rotate(pool, critical, d));
  return 0;
}

template <typename Compare>
uint32_t find_with(const NodePool *pool, const void *key, const Compare &compare) {
  uint32_t at = pool->root;
  while (at != 0) {
    const PoolNode *node = pool_node(pool, at);
    prefetch_children(pool, node);
    int32_t order = compare.key(key, node->item);
    if (order == 0) return node->item;
    at = order < 0 ? node->left : node->right;
  }
  return 0;
}

// Index stack on a Vec of 4-byte elements whose capacity was reserved.
inline void stack_push(Vec *stack, uint32_t index) { Vec_Push(stack, &index); }
inline uint32_t stack_pop(Vec *stack) {
  uint32_t index;
  stack->count--;
  std::memcpy(&index, stack->storage + static_cast<size_t>(stack->count) * 4, 4);
  return index;
}
inline uint32_t stack_top(const Vec *stack) {
  uint32_t index;
  std::memcpy(&index, stack->storage + (static_cast<size_t>(stack->count) - 1) * 4, 4);
  return index;
}

// The removal itself, on a stack that holds tree_removal_stack(pool) indices
// already (its count is reset here), so it never allocates.
template <typename Compare>
uint32_t remove_with(NodePool *pool, const void *key, const Compare &compare, Vec &stack) {
  stack.count = 0;

  // 1. Down to the victim; the stack holds its ancestors.
  uint32_t victim = pool->root;
  while (victim != 0) {
    PoolNode *vn = node_at(pool, victim);
    int32_t order = compare.key(key, vn->item);
    if (order == 0) break;
    stack_push(&stack, victim);
    victim = order < 0 ? vn->left : vn->right;
  }
  if (victim == 0) return 0;
  uint32_t parent = stack.count != 0 ? stack_top(&stack) : 0;

  // 2. The replacement: the in-order predecessor when there is no right
  // child, else the in-order successor. from is the side it comes from.
  PoolNode *vn = node_at(pool, victim);
  int from = vn->right == 0 ? 1 : -1;
  uint32_t replacement = child(vn, from);
  uint32_t replacement_parent = victim;
  if (replacement != 0) {
    for (uint32_t next; (next = child(node_at(pool, replacement), -from)) != 0;) {
      replacement_parent = replacement;
      replacement = next;
    }
    PoolNode *rn = node_at(pool, replacement);
    relink(pool, replacement_parent, replacement, child(rn, from));
    rn->left = vn->left;
    rn->right = vn->right;
    rn->balance = vn->balance;
  }
  relink(pool, parent, victim, replacement);
  if (pool->root == 0) return victim;

  // 3. The replacement, then the spine from its new child on its own side
  // down the opposite side: the path to where a subtree got shorter.
  if (replacement != 0) {
    stack_push(&stack, replacement);
    for (uint32_t x = child(node_at(pool, replacement), from); x != 0;
         x = child(node_at(pool, x), -from)) {
      stack_push(&stack, x);
    }
  }

  // 4./5. Retrace bottom up. processed is the node just handled, subtree the
  // root of its subtree after any rotation (to be linked into the next one).
  uint32_t processed = 0;
  uint32_t subtree = 0;
  bool link_and_stop = false;
  for (;;) {
    if (stack.count == 0) {
      if (subtree != processed) pool->root = subtree;
      break;
    }
    uint32_t at = stack_pop(&stack);
    PoolNode *node = node_at(pool, at);
    if (processed == 0) {
      // The deepest node: its shorter side is the one without a child.
      if (node->left != 0) {
        node->balance++;
      } else if (node->right != 0) {
        node->balance--;
      } else {
        node->balance = 0;
      }
    } else if (node->left == processed) {
      node->left = subtree;
      if (link_and_stop) break;
      node->balance--;
    } else {
      node->right = subtree;
      if (link_and_stop) break;
      node->balance++;
    }
    processed = at;
    subtree = at;
    if (node->balance == 2 || node->balance == -2) {
      uint32_t before = tree_height(pool, at);
      subtree = rotate(pool, at, node->balance > 0 ? 1 : -1);
      // The subtree still has to be linked into its parent, but the retrace
      // goes on above it only when the rotation made it shorter.
      link_and_stop = tree_height(pool, subtree) == before;
    } else if (node->balance != 0) {
      break;  // the subtree kept its height
    }
  }
  return victim;
}

}  // namespace

uint32_t tree_height(const NodePool *pool, uint32_t subtree_root) {
  uint32_t height = 0;
  for (uint32_t at = subtree_root; at != 0;) {
    const PoolNode *node = pool_node(pool, at);
    height++;
    at = node->balance >= 0 ? node->left : node->right;
  }
  return height;
}

uint32_t Tree_Insert(NodePool **pool, const TreeComparator *comparator, uint32_t item) {
  return insert_with(pool, item, CallbackCompare{comparator});
}

uint32_t Tree_Find(const NodePool *pool, const TreeComparator *comparator, const void *key) {
  return find_with(pool, key, CallbackCompare{comparator});
}

uint32_t tree_removal_stack(const NodePool *pool) {
  // The path to the victim plus the spine below its replacement never hold
  // more than the tree's height.
  return pool->root == 0 ? 0 : tree_height(pool, pool->root) + 1;
}

uint32_t Tree_Remove(NodePool *pool, const TreeComparator *comparator, const void *key) {
  if (pool->root == 0) return 0;
  Vec stack;
  Vec_Init(&stack, pool->resource, 4, kStackStep);
  // Reserved before any link changes, so an allocation failure can only
  // happen while the tree is still untouched.
  if (!vec_reserve(&stack, tree_removal_stack(pool))) return kTreeNoMemory;
  uint32_t node = remove_with(pool, key, CallbackCompare{comparator}, stack);
  Vec_Free(&stack);
  return node;
}

uint32_t tree_remove_reserved(NodePool *pool, const TreeComparator *comparator, const void *key,
                              Vec *stack) {
  if (pool->root == 0) return 0;
  return remove_with(pool, key, CallbackCompare{comparator}, *stack);
}

uint32_t tree_find_wide(const NodePool *pool, const unsigned char *base, const vx_wchar *key) {
  return find_with(pool, key, WideCompare{base});
}

uint32_t tree_insert_wide(NodePool **pool, const unsigned char *base, uint32_t item) {
  return insert_with(pool, item, WideCompare{base});
}

}  // namespace vx
