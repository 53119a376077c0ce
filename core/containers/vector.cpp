// Growable vector of fixed-size elements: the multimap's byte store and the
// index stacks of tree removal and cursors.
#include <cstring>

#include "core/containers/keymap.h"

namespace vx {

namespace {

// Reallocates the storage to hold capacity elements. On failure the old
// storage stays valid and the vector is untouched.
bool vec_resize_storage(Vec *vec, uint32_t capacity) {
  size_t bytes = static_cast<size_t>(capacity) * vec->element_size;
  vx_heap heap = vec->resource->heap;
  void *grown =
      vec->storage == nullptr ? heap_Alloc(heap, bytes) : heap_Realloc(heap, vec->storage, bytes);
  if (grown == nullptr) return false;
  vec->storage = static_cast<unsigned char *>(grown);
  vec->capacity = capacity;
  return true;
}

// A step of 0 would never make room; it counts as 1.
inline uint32_t vec_step(const Vec *vec) { return vec->step == 0 ? 1 : vec->step; }

}  // namespace

uint32_t Vec_Init(Vec *vec, vx_rsrc_record *resource, uint32_t element_size, uint32_t step) {
  std::memset(vec, 0, sizeof(*vec));
  vec->step = step;
  vec->element_size = element_size;
  vec->resource = resource;
  return 0;
}

bool vec_reserve(Vec *vec, uint32_t needed) {
  if (needed <= vec->capacity) return true;
  uint64_t grown = static_cast<uint64_t>(vec->capacity) + vec_step(vec);
  if (grown < needed) grown = needed;
  if (grown > UINT32_MAX) grown = UINT32_MAX;
  return vec_resize_storage(vec, static_cast<uint32_t>(grown));
}

bool vec_grow_to(Vec *vec, uint32_t capacity) {
  return capacity <= vec->capacity || vec_resize_storage(vec, capacity);
}

uint32_t Vec_Push(Vec *vec, const void *element) {
  if (vec->count == UINT32_MAX) return 1;
  if (vec->count >= vec->capacity) {
    uint64_t grown = static_cast<uint64_t>(vec->capacity) + vec_step(vec);
    if (grown > UINT32_MAX) grown = UINT32_MAX;
    if (!vec_resize_storage(vec, static_cast<uint32_t>(grown))) return 1;
  }
  std::memcpy(vec->storage + static_cast<size_t>(vec->count) * vec->element_size, element,
              vec->element_size);
  vec->count++;
  return 0;
}

uint32_t Vec_AppendAligned(Vec *vec, const void *source, uint32_t n, uint32_t alignment) {
  uint64_t start = static_cast<uint64_t>(vec->count) + Vec_Padding(vec->count, alignment);
  uint64_t needed = start + n;
  // kVecNoRoom doubles as the failure result, so the count stays below it.
  if (needed >= kVecNoRoom) return kVecNoRoom;
  if (!vec_reserve(vec, static_cast<uint32_t>(needed))) return kVecNoRoom;
  if (n != 0) {
    std::memcpy(vec->storage + static_cast<size_t>(start) * vec->element_size, source,
                static_cast<size_t>(n) * vec->element_size);
  }
  vec->count = static_cast<uint32_t>(needed);
  return static_cast<uint32_t>(start);
}

uint32_t Vec_RemoveAt(Vec *vec, uint32_t index) {
  if (index >= vec->count) return 1;
  size_t size = vec->element_size;
  std::memmove(vec->storage + index * size, vec->storage + (static_cast<size_t>(index) + 1) * size,
               (static_cast<size_t>(vec->count) - index - 1) * size);
  vec->count--;
  return 0;
}

uint32_t Vec_Free(Vec *vec) {
  if (vec->storage != nullptr) heap_Free(vec->resource->heap, vec->storage);
  vec->storage = nullptr;
  vec->count = 0;
  vec->capacity = 0;
  return 0;
}

uint32_t Vec_Padding(uint32_t n, uint32_t a) {
  // An alignment of 0 or 1 needs no padding.
  if (a <= 1) return 0;
  uint32_t rest = n % a;
  return rest == 0 ? 0 : a - rest;
}

}  // namespace vx
