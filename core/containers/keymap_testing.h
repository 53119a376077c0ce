// Test support for the keyed entry store: a resource record for the heap and
// a checker that measures a tree instead of trusting its balance fields.
#ifndef VXCOM_CORE_CONTAINERS_KEYMAP_TESTING_H
#define VXCOM_CORE_CONTAINERS_KEYMAP_TESTING_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/containers/keymap.h"

namespace vx::testing {

inline vx_rsrc_record *store_resource() {
  static vx_rsrc_record resource{VX_TAG_RESOURCE, 0, 0, 0, nullptr, 0};
  return &resource;
}

struct TreeShape {
  bool ok = true;               // every balance field equals the measured one, within -1..+1
  std::string fault;            // the first mismatch found
  uint32_t height = 0;          // measured height
  std::vector<uint32_t> items;  // in-order items
  std::vector<uint32_t> nodes;  // in-order node indices
};

namespace detail {
inline uint32_t measure(const NodePool *pool, uint32_t index, TreeShape *shape, uint32_t depth) {
  if (index == 0) return 0;
  if (index > pool->capacity || depth > 64) {
    shape->ok = false;
    shape->fault = "bad link " + std::to_string(index);
    return 0;
  }
  const PoolNode *node = pool_node(pool, index);
  uint32_t left = measure(pool, node->left, shape, depth + 1);
  shape->items.push_back(node->item);
  shape->nodes.push_back(index);
  uint32_t right = measure(pool, node->right, shape, depth + 1);
  int measured = static_cast<int>(left) - static_cast<int>(right);
  if (shape->ok && (measured != node->balance || measured < -1 || measured > 1)) {
    shape->ok = false;
    shape->fault = "node " + std::to_string(index) + " balance " + std::to_string(node->balance) +
                   " measured " + std::to_string(measured);
  }
  return 1 + (left > right ? left : right);
}
}  // namespace detail

// Walks the tree recursively (a test may) and measures every subtree.
inline TreeShape tree_shape(const NodePool *pool) {
  TreeShape shape;
  shape.height = detail::measure(pool, pool->root, &shape, 0);
  return shape;
}

// Number of nodes on the pool's free list.
inline uint32_t free_count(const NodePool *pool) {
  uint32_t n = 0;
  for (uint32_t at = pool->free_head; at != 0 && n <= pool->capacity;
       at = pool_node(pool, at)->left) {
    ++n;
  }
  return n;
}

}  // namespace vx::testing

#endif  // VXCOM_CORE_CONTAINERS_KEYMAP_TESTING_H
