// Multimap from UTF-16 keys to byte strings: records packed back to back in a
// byte store, the newest record of each key indexed in the AVL tree by its
// offset, older records of the key reached through chain links.
#include "core/containers/keymap.h"

#include <cstring>

namespace vx {

namespace {

inline uint64_t align4(uint64_t offset) { return (offset + 3) & ~static_cast<uint64_t>(3); }

inline const vx_wchar *key_at(const Vec *bytes, uint32_t offset) {
  return reinterpret_cast<const vx_wchar *>(bytes->storage +
                                            static_cast<size_t>(offset) * bytes->element_size);
}

inline size_t wide_length(const vx_wchar *text) {
  const vx_wchar *end = text;
  while (*end != 0) ++end;
  return static_cast<size_t>(end - text);
}

// The comparator is embedded in the multimap just before its byte store, so
// the callbacks find the records from the comparator's address.
inline const KeyMap *map_of(const TreeComparator *comparator) {
  return reinterpret_cast<const KeyMap *>(reinterpret_cast<const unsigned char *>(comparator) -
                                          offsetof(KeyMap, compare));
}

int32_t record_item_compare(const TreeComparator *comparator, uint32_t new_item,
                            uint32_t node_item) {
  const Vec *bytes = &map_of(comparator)->bytes;
  return wide_compare(key_at(bytes, new_item), key_at(bytes, node_item));
}

int32_t record_key_compare(const TreeComparator *comparator, const void *key, uint32_t node_item) {
  return wide_compare(static_cast<const vx_wchar *>(key),
                      key_at(&map_of(comparator)->bytes, node_item));
}

// True while the multimap uses its own comparisons, which the tree can then
// run inline.
inline bool own_comparisons(const KeyMap *map) {
  return map->compare.item_compare == record_item_compare &&
         map->compare.key_compare == record_key_compare;
}

uint32_t find_record(const KeyMap *map, const vx_wchar *key) {
  if (map->pool == nullptr) return 0;  // nothing added yet
  if (own_comparisons(map)) return tree_find_wide(map->pool, map->bytes.storage, key);
  return Tree_Find(map->pool, &map->compare, key);
}

// Offsets are reckoned from the storage, whose heap address is at least
// 4-aligned, so an offset that is a multiple of 4 is an aligned address.
// Reads the length word at length_at: the data size, and whether a chain link
// follows the data.
inline bool read_length(const Vec *bytes, uint64_t length_at, uint32_t *size) {
  int32_t length;
  std::memcpy(&length, bytes->storage + length_at, 4);
  if (length >= 0) {
    *size = static_cast<uint32_t>(length);
    return false;
  }
  *size = length == kKeyMapEmptyLinked ? 0 : static_cast<uint32_t>(-length);
  return true;
}

// Fills result from the record at offset and sets *pending to the key's next
// older record, or to none.
void deliver(const Vec *bytes, uint32_t offset, KeyMapResult *result, uint32_t *pending) {
  const vx_wchar *key = key_at(bytes, offset);
  uint64_t length_at = align4(offset + (wide_length(key) + 1) * 2);
  uint64_t data_at = length_at + 4;
  bool linked = read_length(bytes, length_at, &result->size);
  result->key = key;
  result->data = bytes->storage + data_at;
  result->more = linked ? 1 : 0;
  *pending = kKeyMapNoPending;
  if (linked) std::memcpy(pending, bytes->storage + align4(data_at + result->size), 4);
}

// Where a caller's pointer lies in the byte store (a key or data delivered by
// KeyMap_Get may be added again): its offset, or -1 when it is elsewhere.
inline int64_t offset_in_store(const Vec *bytes, const void *address) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  uintptr_t start = reinterpret_cast<uintptr_t>(bytes->storage);
  if (bytes->storage == nullptr || at < start || at - start >= bytes->capacity) return -1;
  return static_cast<int64_t>(at - start);
}

// The capacity after the next growth: the capacity doubled (from first)
// while that adds less than step, else the capacity plus step.
inline uint64_t next_capacity(uint32_t capacity, uint32_t step, uint32_t first) {
  uint32_t add = capacity < first ? first : capacity;
  if (add > step) add = step;
  return static_cast<uint64_t>(capacity) + add;
}

// Room for needed bytes in the byte store (a step of 0 counts as 1, as in
// every vector).
bool reserve_bytes(Vec *bytes, uint32_t needed) {
  if (needed <= bytes->capacity) return true;
  uint64_t grown =
      next_capacity(bytes->capacity, bytes->step == 0 ? 1 : bytes->step, kKeyMapFirstBytes);
  if (grown < needed) grown = needed;
  if (grown > UINT32_MAX) grown = UINT32_MAX;
  return vec_grow_to(bytes, static_cast<uint32_t>(grown));
}

// Everything an add can need, taken before anything is written: room for
// needed bytes, then a free tree node. The first record also creates the
// pool and writes the filler byte, which keeps every record offset above 0
// ("none"); when that fails the byte store goes again, so the multimap is as
// fresh as before. Otherwise a failure leaves only a grown capacity.
bool make_room(KeyMap *map, uint32_t needed) {
  Vec *bytes = &map->bytes;
  if (!reserve_bytes(bytes, needed)) return false;
  if (map->pool == nullptr) {
    const auto first = static_cast<uint32_t>(next_capacity(0, map->pool_step, kKeyMapFirstNodes));
    map->pool = Pool_Create(map->resource, first, map->pool_step);
    if (map->pool == nullptr) {
      const uint32_t step = bytes->step;
      Vec_Free(bytes);
      Vec_Init(bytes, map->resource, 1, step);
      return false;
    }
    bytes->storage[0] = 0;
    bytes->count = 1;
    return true;
  }
  if (map->pool->free_head != 0) return true;
  // Node indices stay below kTreeNoMemory, which is a result of the tree.
  const uint64_t grown = next_capacity(map->pool->capacity, map->pool->step, kKeyMapFirstNodes);
  const uint32_t target = grown >= kTreeNoMemory ? kTreeNoMemory - 1 : static_cast<uint32_t>(grown);
  return Pool_Grow(&map->pool, target) == 0 && map->pool->free_head != 0;
}

}  // namespace

uint32_t KeyMap_Create(KeyMap *map, vx_rsrc_record *resource, uint32_t pool_step,
                       uint32_t byte_store_step) {
  std::memset(map, 0, sizeof(*map));
  map->resource = resource;
  map->pending = kKeyMapNoPending;
  map->compare.item_compare = record_item_compare;
  map->compare.key_compare = record_key_compare;
  map->pool_step = pool_step;
  // The pool and the byte store come with the first record (KeyMap_Add): a
  // dictionary may hold many sub-dictionaries that never receive one.
  Vec_Init(&map->bytes, resource, 1, byte_store_step);
  return kKeyMapOk;
}

uint32_t KeyMap_Add(KeyMap *map, const vx_wchar *key, const void *data, uint32_t size) {
  Vec *bytes = &map->bytes;
  uint64_t key_bytes = (static_cast<uint64_t>(wide_length(key)) + 1) * 2;
  // The whole record, including a chain link in case the key is present,
  // must fit below the 32-bit offset limit and its size in the length word.
  // The first record follows the filler byte that starting the store writes.
  const uint32_t used = map->pool == nullptr ? 1 : bytes->count;
  uint64_t record_at = used + Vec_Padding(used, 2);
  uint64_t length_at = align4(record_at + key_bytes);
  uint64_t end_with_link = align4(length_at + 4 + size) + 4;
  if (end_with_link >= kVecNoRoom || size > static_cast<uint32_t>(INT32_MAX)) {
    return kKeyMapNoMemory;
  }
  // All the memory the add can need is taken first (make_room): a failure
  // returns with the records, the tree and the counts as they were, so the
  // caller can report it and go on.
  int64_t key_in_store = offset_in_store(bytes, key);
  int64_t data_in_store = size != 0 ? offset_in_store(bytes, data) : -1;
  if (!make_room(map, static_cast<uint32_t>(end_with_link))) return kKeyMapNoMemory;
  if (key_in_store >= 0) key = reinterpret_cast<const vx_wchar *>(bytes->storage + key_in_store);
  if (data_in_store >= 0) data = bytes->storage + data_in_store;

  // None of this can fail now. The parts go where appending them one by one
  // at their alignments would put them (padding keeps whatever the storage
  // held), written straight into the room reserved above.
  unsigned char *store = bytes->storage;
  const auto record = static_cast<uint32_t>(record_at);
  int32_t length = static_cast<int32_t>(size);
  std::memcpy(store + record_at, key, static_cast<size_t>(key_bytes));
  std::memcpy(store + length_at, &length, 4);
  if (size != 0) std::memcpy(store + length_at + 4, data, size);
  bytes->count = static_cast<uint32_t>(length_at + 4 + size);
  uint32_t previous = own_comparisons(map) ? tree_insert_wide(&map->pool, store, record)
                                           : Tree_Insert(&map->pool, &map->compare, record);
  if (previous == 0) return kKeyMapOk;
  // The key was present: the tree now points at this record, which links to
  // the previous newest one and says so by a negative length.
  const uint64_t link_at = align4(bytes->count);
  std::memcpy(store + link_at, &previous, 4);
  bytes->count = static_cast<uint32_t>(link_at + 4);
  length = size == 0 ? kKeyMapEmptyLinked : -length;
  std::memcpy(store + length_at, &length, 4);
  return kKeyMapDuplicate;
}

uint32_t KeyMap_Get(KeyMap *map, const vx_wchar *key, KeyMapResult *result) {
  return keymap_get(map, key, &map->pending, result);
}

uint32_t keymap_get(const KeyMap *map, const vx_wchar *key, uint32_t *pending,
                    KeyMapResult *result) {
  uint32_t offset = *pending;
  if (offset == kKeyMapNoPending) {
    offset = find_record(map, key);
    if (offset == 0) return kKeyMapNotFound;
  }
  deliver(&map->bytes, offset, result, pending);
  return kKeyMapOk;
}

bool keymap_contains(const KeyMap *map, const vx_wchar *key) { return find_record(map, key) != 0; }

uint32_t keymap_find(const KeyMap *map, const vx_wchar *key) { return find_record(map, key); }

namespace {

// The records of key, counted along its chain; 0 when the key is absent.
uint32_t count_records(const KeyMap *map, const vx_wchar *key) {
  uint32_t offset = find_record(map, key);
  if (offset == 0) return 0;
  const Vec *bytes = &map->bytes;
  uint32_t records = 0;
  for (;;) {
    records++;
    uint64_t length_at = align4(offset + (wide_length(key_at(bytes, offset)) + 1) * 2);
    uint32_t size;
    if (!read_length(bytes, length_at, &size)) break;
    std::memcpy(&offset, bytes->storage + align4(length_at + 4 + size), 4);
  }
  return records;
}

// Unlinks key's tree node (the result of the tree removal) and hands back the
// node; the records stay as dead bytes (moving them would change the offsets
// the tree holds).
uint32_t finish_removal(KeyMap *map, uint32_t node, uint32_t records, uint32_t *count) {
  if (node == kTreeNoMemory) return kKeyMapNoMemory;
  if (node == 0) return kKeyMapNotFound;
  Pool_NodeFree(map->pool, node);  // reused by the next key
  *count = records;
  return kKeyMapOk;
}

}  // namespace

uint32_t KeyMap_Remove(KeyMap *map, const vx_wchar *key, uint32_t *count) {
  *count = 0;
  uint32_t records = count_records(map, key);
  if (records == 0) return kKeyMapNotFound;
  return finish_removal(map, Tree_Remove(map->pool, &map->compare, key), records, count);
}

uint32_t keymap_removal_stack(const KeyMap *map, const vx_wchar *key) {
  return find_record(map, key) == 0 ? 0 : tree_removal_stack(map->pool);
}

uint32_t KeyMap_RemoveReserved(KeyMap *map, const vx_wchar *key, uint32_t *count, Vec *stack) {
  *count = 0;
  uint32_t records = count_records(map, key);
  if (records == 0) return kKeyMapNotFound;
  uint32_t node = tree_remove_reserved(map->pool, &map->compare, key, stack);
  return finish_removal(map, node, records, count);
}

uint32_t KeyMap_Free(KeyMap *map) {
  Pool_Destroy(map->pool);
  map->pool = nullptr;
  Vec_Free(&map->bytes);
  map->pending = kKeyMapNoPending;
  return kKeyMapOk;
}

uint32_t KeyMapCur_Open(KeyMapCursor *cursor, KeyMap *map) {
  cursor->map = map;
  cursor->pending = kKeyMapNoPending;
  return TreeCur_Open(&cursor->tree, map->pool) == 0 ? 0 : 1;
}

uint32_t KeyMapCur_Current(KeyMapResult *result, KeyMapCursor *cursor) {
  uint32_t offset = cursor->pending;
  if (offset == kKeyMapNoPending) {
    const PoolNode *node = TreeCur_Node(&cursor->tree);
    if (node == nullptr) return kKeyMapNotFound;
    offset = node->item;
  }
  deliver(&cursor->map->bytes, offset, result, &cursor->pending);
  return kKeyMapOk;
}

void KeyMapCur_NextKey(KeyMapCursor *cursor) { TreeCur_Next(&cursor->tree); }

void KeyMapCur_Release(KeyMapCursor *cursor) { Vec_Free(&cursor->tree.stack); }

}  // namespace vx
