// The keyed entry store of the read-write dictionaries, in three layers:
//   1. Vec: a growable vector of fixed-size elements (byte store, 32-bit stacks);
//   2. NodePool + Tree_*: a pool of nodes holding an AVL tree of 32-bit items;
//   3. KeyMap: a multimap from UTF-16 keys to byte strings, packing every entry
//      as one record into a byte Vec and indexing the newest record of each key
//      in the tree by its byte offset.
//
// Conventions:
//  - Nodes are addressed by index (1 .. capacity) and records by byte offset,
//    never by address, because the pool block and the byte store move when they
//    grow. Index 0 and offset 0 mean "none" everywhere.
//  - All memory comes from heap_Alloc / heap_Realloc / heap_Free with the heap
//    handle of the resource record given at creation; KeyMap_Free (or
//    Pool_Destroy / Vec_Free) releases it.
//  - No locks: callers hold the owning dictionary's lock.
//  - Growth either succeeds completely or leaves the structure exactly as it
//    was (capacity aside); the failure results below say so.
//  - Results 10 and 11 of the multimap are plain numbers, not status words.
//  - Addresses handed out (KeyMapResult, TreeCur_Node) point into the store and
//    stay valid until the next operation that adds to it.
#ifndef VXCOM_CORE_CONTAINERS_KEYMAP_H
#define VXCOM_CORE_CONTAINERS_KEYMAP_H

#include <vxcom/vxservices.h>

#include <cstddef>
#include <cstdint>

namespace vx {

// ---- growable vector ------------------------------------------------------------

struct Vec {
  uint32_t count;            // elements in use
  unsigned char *storage;    // element storage, null before the first growth
  uint32_t step;             // growth step in elements (0 is taken as 1)
  uint32_t capacity;         // elements the storage holds
  uint32_t element_size;     // bytes per element
  vx_rsrc_record *resource;  // its heap handle serves every allocation
};

// Vec_AppendAligned's result when the storage cannot grow (nothing changed).
inline constexpr uint32_t kVecNoRoom = 0xFFFFFFFFu;

// Zero-fills the vector, then sets step, element size and resource. Result 0.
uint32_t Vec_Init(Vec *vec, vx_rsrc_record *resource, uint32_t element_size, uint32_t step);
// Copies one element into slot count (growing by step when full). Result 0, or
// 1 when the storage cannot grow (vector unchanged).
uint32_t Vec_Push(Vec *vec, const void *element);
// Pads count up to a multiple of alignment (padding keeps whatever bytes the
// storage held), then copies n elements there. Result: the start index, or
// kVecNoRoom when the storage cannot grow or the count would pass 32 bits
// (vector unchanged). Growth: capacity + step, or the needed count if larger.
uint32_t Vec_AppendAligned(Vec *vec, const void *source, uint32_t n, uint32_t alignment);
// Removes element index, moving the later ones down. Result 0; 1 when index is
// at or past count (nothing changes).
uint32_t Vec_RemoveAt(Vec *vec, uint32_t index);
// Frees the storage; count 0, storage null. Result 0. Vec_Init before reuse.
uint32_t Vec_Free(Vec *vec);
// Elements needed to pad n to a multiple of a: a - (n mod a), or 0.
uint32_t Vec_Padding(uint32_t n, uint32_t a);

// Grows the storage so that it holds at least needed elements, by the rule of
// Vec_AppendAligned. True on success; false leaves the vector unchanged.
bool vec_reserve(Vec *vec, uint32_t needed);
// Grows the storage to hold capacity elements exactly (nothing when it holds
// that many already). True on success; false leaves the vector unchanged.
bool vec_grow_to(Vec *vec, uint32_t capacity);

// ---- node pool and AVL tree ----------------------------------------------------------

struct PoolNode {
  uint32_t item;   // the stored item (the multimap: a record offset)
  uint32_t left;   // left child; in a free node the next free node (0 ends)
  uint32_t right;  // right child
  int8_t balance;  // height(left) - height(right): +1, 0 or -1
};

// Header of the pool block; nodes 1 .. capacity follow it in the same block.
struct NodePool {
  uint32_t capacity;         // nodes in the block
  uint32_t free_head;        // first free node, 0 when none
  uint32_t root;             // root of the tree, 0 when empty
  uint32_t step;             // nodes added by each growth
  vx_rsrc_record *resource;  // its heap handle serves the block
};

// Address of node index (1 .. capacity) of a pool. The address is good only
// until the pool next grows.
inline PoolNode *pool_node(NodePool *pool, uint32_t index) {
  return reinterpret_cast<PoolNode *>(reinterpret_cast<unsigned char *>(pool) + sizeof(NodePool) +
                                      (static_cast<size_t>(index) - 1) * sizeof(PoolNode));
}
inline const PoolNode *pool_node(const NodePool *pool, uint32_t index) {
  return pool_node(const_cast<NodePool *>(pool), index);
}

struct TreeComparator;
// new_item against node_item (insertion): negative, 0 or positive.
typedef int32_t (*TreeItemCompare)(const TreeComparator *comparator, uint32_t new_item,
                                   uint32_t node_item);
// A caller's key against node_item (lookup, removal): negative, 0 or positive.
typedef int32_t (*TreeKeyCompare)(const TreeComparator *comparator, const void *key,
                                  uint32_t node_item);

// Both callbacks get the comparator's own address, so that a comparator
// embedded in a larger record can reach the data laid out behind it.
struct TreeComparator {
  TreeItemCompare item_compare;
  TreeKeyCompare key_compare;
};

// Tree_Insert's and Tree_Remove's result when a node or the removal stack
// cannot be allocated (tree unchanged). Items must therefore stay below it.
inline constexpr uint32_t kTreeNoMemory = 0xFFFFFFFFu;

// A pool with a zero-filled header, grown to initial_capacity nodes (0: one
// step). Null when the header or the first nodes cannot be allocated (nothing
// stays allocated). The caller owns it and ends it with Pool_Destroy.
NodePool *Pool_Create(vx_rsrc_record *resource, uint32_t initial_capacity, uint32_t step);
// Grows to new_capacity nodes (0: capacity + step); not above the current
// capacity does nothing. The new nodes join the free list in ascending order
// and *pool takes the new block address. Result 0; 1 when the block cannot
// grow (pool unchanged).
uint32_t Pool_Grow(NodePool **pool, uint32_t new_capacity);
// Takes a free node (growing by one step when none is free), sets its item,
// no children, balance 0. Result: its index, or 0 when the pool cannot grow.
uint32_t Pool_NodeAlloc(NodePool **pool, uint32_t item);
// Puts node index at the head of the free list.
void Pool_NodeFree(NodePool *pool, uint32_t index);
// Inserts item. Result 0 when inserted; when a node's item compares equal,
// that item is replaced by the new one and the old item is the result;
// kTreeNoMemory when no node can be allocated (tree unchanged).
uint32_t Tree_Insert(NodePool **pool, const TreeComparator *comparator, uint32_t item);
// The item of the node that compares equal with key, or 0.
uint32_t Tree_Find(const NodePool *pool, const TreeComparator *comparator, const void *key);
// Unlinks the node that compares equal with key and rebalances. Result: the
// unlinked node's index (still allocated; the caller may Pool_NodeFree it), 0
// when no node matches, kTreeNoMemory when the removal stack cannot be
// allocated (tree unchanged).
uint32_t Tree_Remove(NodePool *pool, const TreeComparator *comparator, const void *key);
// Indices a removal stack must hold for Tree_Remove on this tree (0 when empty).
uint32_t tree_removal_stack(const NodePool *pool);
// Tree_Remove on a caller's stack that holds tree_removal_stack(pool) indices
// already: the same results, and it never allocates (never kTreeNoMemory).
// The stack's contents are scratch; the caller frees it.
uint32_t tree_remove_reserved(NodePool *pool, const TreeComparator *comparator, const void *key,
                              Vec *stack);
// Returns every tree node to the free list (post-order) and empties the tree.
void Tree_Clear(NodePool *pool);
// Tree_Clear, then frees the block. A null pool is ignored.
void Pool_Destroy(NodePool *pool);
// Height of the subtree at subtree_root (0 for none), walking down the
// taller side (the left one on balance 0).
uint32_t tree_height(const NodePool *pool, uint32_t subtree_root);

// UTF-16 code-unit order of two 0-terminated keys (as wcscmp on 16-bit units).
inline int32_t wide_compare(const vx_wchar *a, const vx_wchar *b) {
  while (*a == *b) {
    if (*a == 0) return 0;
    ++a;
    ++b;
  }
  return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}

// Lookup and insertion specialised to items that are byte offsets of UTF-16
// keys in base (the multimap's records): the same results as Tree_Find and
// Tree_Insert with a comparator comparing those keys in code-unit order,
// without the indirect calls.
uint32_t tree_find_wide(const NodePool *pool, const unsigned char *base, const vx_wchar *key);
uint32_t tree_insert_wide(NodePool **pool, const unsigned char *base, uint32_t item);

// ---- tree cursor (ascending item order) ---------------------------------------------

struct TreeCursor {
  uint32_t current;  // current node index, 0 once ended
  NodePool *pool;
  Vec stack;  // pending node indices (4-byte elements, step 64)
};

// Sets the pool, creates the stack and positions on the smallest item (a null
// pool is an empty tree: the cursor has ended at once). Result 0;
// 1 when the stack cannot be allocated (current 0, nothing allocated). Release
// the cursor with Vec_Free(&cursor->stack) (KeyMapCur_Release does).
uint32_t TreeCur_Open(TreeCursor *cursor, NodePool *pool);
// Positions on the smallest item (current 0 for an empty tree). Result 0; 1
// when the stack cannot grow (current 0). It reserves room for the tree's
// height, so TreeCur_Next never allocates.
uint32_t TreeCur_First(TreeCursor *cursor);
// Moves to the next item; current 0 once the last one was passed.
void TreeCur_Next(TreeCursor *cursor);
// Address of the current node, null once ended.
PoolNode *TreeCur_Node(const TreeCursor *cursor);

// ---- multimap ------------------------------------------------------------------------

// Plain results of the multimap operations.
inline constexpr uint32_t kKeyMapOk = 0;
inline constexpr uint32_t kKeyMapDuplicate = 10;  // KeyMap_Add: key was present already
inline constexpr uint32_t kKeyMapNotFound = 11;   // KeyMap_Get / KeyMap_Remove
// Allocation failed; the multimap is exactly as it was before the call (the
// dictionary callers turn it into 0x801E0086).
inline constexpr uint32_t kKeyMapNoMemory = 12;
// No record is pending.
inline constexpr uint32_t kKeyMapNoPending = 0xFFFFFFFFu;
// What a multimap's pool and byte store hold after their first growth (or
// one step, when the step is smaller).
inline constexpr uint32_t kKeyMapFirstNodes = 16;
inline constexpr uint32_t kKeyMapFirstBytes = 64;

// Record at offset r of the byte store:
//   key       (length + 1) x 2 bytes, UTF-16 with its 0, at an even offset
//   padding   to a multiple of 4
//   length    i32 data size; stored negated when a chain link follows
//   data      size bytes
//   padding   to a multiple of 4 (only with a chain link)
//   link      u32 offset of the previous record of the same key (only when
//             the length is negative)
// Offset 0 holds a filler byte, so no record starts there. Empty data cannot
// say "link follows" by a negated 0, so a linked record of 0 bytes stores
// kKeyMapEmptyLinked as its length (sizes stay below 2^31, so it is free);
// without it a second entry of 0 bytes would cut off the key's older ones.
inline constexpr int32_t kKeyMapEmptyLinked = INT32_MIN;
struct KeyMap {
  NodePool *pool;          // tree of the newest record offset of each key
  TreeComparator compare;  // item and key comparison over the byte store
  Vec bytes;               // packed records, element size 1
  uint32_t pending;        // next record of the key last read, or kKeyMapNoPending
  vx_rsrc_record *resource;
  uint32_t pool_step;  // the pool's step, kept until the first record creates the pool
};

// Delivered record (addresses into the byte store).
struct KeyMapResult {
  const vx_wchar *key;
  const unsigned char *data;
  uint32_t size;  // data bytes (always positive)
  uint32_t more;  // 1 when an older record of the same key follows, else 0
};

// Sets up an empty multimap: the comparisons installed, pending none, no
// pool (null) and an empty byte store. Nothing is allocated: the first
// KeyMap_Add creates the pool and the byte store with its filler byte, so a
// multimap that never holds a record costs no heap. Both start small and
// double while doubling adds less than their step, then grow by the step
// (kKeyMapFirstNodes, kKeyMapFirstBytes): what a multimap takes follows what
// it holds. The pool step must be above 0 (the pool cannot start without
// nodes). Result 0.
uint32_t KeyMap_Create(KeyMap *map, vx_rsrc_record *resource, uint32_t pool_step,
                       uint32_t byte_store_step);
// Appends a record for key (copied) with size bytes of data (copied; data may
// be null when size is 0). Result 0 for a new key, kKeyMapDuplicate when the
// key was present (the entry is added all the same and becomes the newest),
// kKeyMapNoMemory when the store cannot grow (multimap unchanged).
uint32_t KeyMap_Add(KeyMap *map, const vx_wchar *key, const void *data, uint32_t size);
// Delivers the pending record when one is pending (key not used), else the
// newest record of key. Result 0, or kKeyMapNotFound. Never allocates.
// Set map->pending = kKeyMapNoPending before starting a fresh lookup.
uint32_t KeyMap_Get(KeyMap *map, const vx_wchar *key, KeyMapResult *result);
// KeyMap_Get with the caller's own pending word in place of the multimap's:
// it reads the multimap and writes nothing in it, so several threads may walk
// one multimap at once while nothing adds to or removes from it. Start a walk
// with *pending = kKeyMapNoPending.
uint32_t keymap_get(const KeyMap *map, const vx_wchar *key, uint32_t *pending,
                    KeyMapResult *result);
// Whether the multimap holds key. Never allocates and leaves pending as it
// is, so it is no lookup in progress.
bool keymap_contains(const KeyMap *map, const vx_wchar *key);
// The offset of the newest record of key, 0 when the multimap does not hold
// it. Never allocates.
uint32_t keymap_find(const KeyMap *map, const vx_wchar *key);
// The key of the record at offset (one keymap_find gave). Records never move
// or change, so an offset names the same key for the multimap's whole life;
// the address is good until the next KeyMap_Add.
inline const vx_wchar *keymap_key_at(const KeyMap *map, uint32_t offset) {
  return reinterpret_cast<const vx_wchar *>(map->bytes.storage + offset);
}
// Removes key with all its records (their bytes stay as dead space; the tree
// node is reused). Result 0 with the number of records in *count;
// kKeyMapNotFound (count 0); kKeyMapNoMemory (count 0, multimap unchanged).
uint32_t KeyMap_Remove(KeyMap *map, const vx_wchar *key, uint32_t *count);
// Indices a removal stack needs for KeyMap_RemoveReserved of key: 0 when the
// multimap does not hold key (nothing to remove). Never allocates.
uint32_t keymap_removal_stack(const KeyMap *map, const vx_wchar *key);
// KeyMap_Remove on a caller's stack (4-byte elements) that holds
// keymap_removal_stack(map, key) indices already: never allocates, so never
// kKeyMapNoMemory. One stack reserved for the largest of several multimaps
// lets a caller remove a key from all of them or, failing the reservation,
// from none.
uint32_t KeyMap_RemoveReserved(KeyMap *map, const vx_wchar *key, uint32_t *count, Vec *stack);
// Frees the pool and the byte store. Result 0.
uint32_t KeyMap_Free(KeyMap *map);

// Multimap cursor: keys in ascending code-unit order, records of a key newest
// first. Valid only while the multimap does not change.
struct KeyMapCursor {
  KeyMap *map;
  TreeCursor tree;
  uint32_t pending;  // next record of the current key, or kKeyMapNoPending
};

// Positions on the smallest key. Result 0; 1 when the cursor stack cannot be
// allocated (the cursor is then ended; KeyMapCur_Release is harmless).
uint32_t KeyMapCur_Open(KeyMapCursor *cursor, KeyMap *map);
// Delivers the pending record, else the newest record of the current key.
// Result 0, or kKeyMapNotFound once the walk has ended (the tree cursor is
// at 0 and nothing is pending). Call KeyMapCur_NextKey only when more is 0.
uint32_t KeyMapCur_Current(KeyMapResult *result, KeyMapCursor *cursor);
// Moves to the next key.
void KeyMapCur_NextKey(KeyMapCursor *cursor);
// Frees the cursor's stack.
void KeyMapCur_Release(KeyMapCursor *cursor);

}  // namespace vx

#endif  // VXCOM_CORE_CONTAINERS_KEYMAP_H
