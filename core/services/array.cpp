// Growable arrays: fixed-size elements stored contiguously in storage taken
// from the heap of the array's resource. Storage grows by exactly one element
// per add that finds it full.
#include <vxcom/vxservices.h>

#include <cstring>

#include "core/services/codes.h"

using namespace vx;

namespace {

vx_heap heap_of(const vx_array *array) {
  return array->resource != nullptr ? array->resource->heap : 0;
}

unsigned char *element_at(const vx_array *array, uint32_t index) {
  return static_cast<unsigned char *>(array->storage) + size_t{index} * array->element_size;
}

bool lies_in(const void *address, const void *begin, size_t bytes) {
  auto a = reinterpret_cast<uintptr_t>(address);
  auto b = reinterpret_cast<uintptr_t>(begin);
  return begin != nullptr && a >= b && a - b < bytes;
}

// A null array is a wrong argument, with the element out-parameter set to
// none. (An index without an element gives the bare 6 and writes nothing.)
vx_status no_array(void **element) {
  if (element != nullptr) *element = nullptr;
  return kArrayBadArgument;
}

}  // namespace

extern "C" VX_API vx_status srvspi_ArrayInit(vx_handle resource, uint32_t element_size,
                                             vx_array *array) {
  if (array != nullptr) *array = vx_array{};
  vx_rsrc_record *rsrc = nullptr;
  vx_status status = InitRsrcFunction(resource, &rsrc);
  if (failed(status)) return status;
  if (element_size == 0 || array == nullptr) return kArrayBadArgument;
  *array = vx_array{0, 0, element_size, nullptr, rsrc};
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayDeinit(vx_array *array) {
  if (array == nullptr) return kArrayBadArgument;
  heap_Free(heap_of(array), array->storage);
  array->storage = nullptr;
  array->count = 0;
  array->capacity = 0;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayClear(vx_array *array) {
  if (array == nullptr) return kArrayBadArgument;
  array->count = 0;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayClone(const vx_array *source, vx_array *destination) {
  // A destination that is the source itself is not cleared: it is read below.
  if (destination != nullptr && destination != source) *destination = vx_array{};
  if (source == nullptr || destination == nullptr) return kArrayBadArgument;
  void *storage = nullptr;
  if (source->count != 0) {
    size_t bytes = size_t{source->count} * source->element_size;
    storage = heap_Alloc(heap_of(source), bytes);
    if (storage == nullptr) return kArrayNoMemory;  // the destination stays none
    std::memcpy(storage, source->storage, bytes);
  }
  *destination =
      vx_array{source->count, source->count, source->element_size, storage, source->resource};
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayResize(vx_array *array, int32_t capacity) {
  if (array == nullptr) return kArrayBadArgument;
  if (capacity < -1) return kArrayBadArgument;
  uint32_t wanted = capacity == -1 ? array->count : static_cast<uint32_t>(capacity);
  if (wanted < array->count) return kArrayOutOfRange;
  if (wanted == 0) {
    heap_Free(heap_of(array), array->storage);
    array->storage = nullptr;
  } else if (wanted != array->count) {
    void *storage =
        heap_Realloc(heap_of(array), array->storage, size_t{wanted} * array->element_size);
    if (storage == nullptr) return kArrayNoMemory;
    array->storage = storage;
  }
  array->capacity = wanted;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayAdd(vx_array *array, const void *element) {
  if (array == nullptr) return kArrayBadArgument;
  if (array->count >= array->capacity) {
    if (array->capacity == UINT32_MAX) return kArrayNoMemory;
    size_t old_bytes = size_t{array->capacity} * array->element_size;
    // An element taken from this array's own storage would dangle once the
    // storage moves: remember where it sits and copy it from its new place.
    bool inside = lies_in(element, array->storage, old_bytes);
    size_t offset = inside ? static_cast<size_t>(static_cast<const unsigned char *>(element) -
                                                 static_cast<unsigned char *>(array->storage))
                           : 0;
    void *storage = heap_Realloc(heap_of(array), array->storage, old_bytes + array->element_size);
    if (storage == nullptr) return kArrayNoMemory;
    array->storage = storage;
    array->capacity += 1;
    if (inside) element = static_cast<unsigned char *>(storage) + offset;
  }
  if (element != nullptr)
    std::memcpy(element_at(array, array->count), element, array->element_size);
  array->count += 1;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayPush(vx_array *array, const void *element) {
  return srvspi_ArrayAdd(array, element);
}

extern "C" VX_API vx_status srvspi_ArrayRemove(vx_array *array, uint32_t index) {
  if (array == nullptr) return kArrayBadArgument;
  if (index >= array->count) return kArrayOutOfRange;
  uint32_t later = array->count - index - 1;
  if (later != 0) {
    std::memmove(element_at(array, index), element_at(array, index + 1),
                 size_t{later} * array->element_size);
  }
  array->count -= 1;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayAt(vx_array *array, uint32_t index, void **element) {
  if (array == nullptr) return no_array(element);
  if (index >= array->count) return kArrayNoElement;
  if (element != nullptr) *element = element_at(array, index);
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayPop(vx_array *array, void **element) {
  if (array == nullptr) return no_array(element);
  if (array->count == 0) return kArrayNoElement;
  array->count -= 1;
  // The element's bytes stay in the storage until something overwrites them.
  if (element != nullptr) *element = element_at(array, array->count);
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayTop(vx_array *array, void **element) {
  if (array == nullptr) return no_array(element);
  if (array->count == 0) return kArrayNoElement;
  if (element != nullptr) *element = element_at(array, array->count - 1);
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayBegin(vx_array *array, void **cursor) {
  if (array == nullptr) return no_array(cursor);
  if (cursor != nullptr) *cursor = nullptr;
  if (array->count == 0) return kArrayNotFound;
  if (cursor != nullptr) *cursor = array->storage;
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_ArrayNext(vx_array *array, void **cursor) {
  if (array == nullptr || cursor == nullptr) return kArrayBadArgument;
  // A walk that has already ended stays ended; stepping on from the null
  // cursor would hand out an address just above 0.
  if (*cursor == nullptr) return kArrayEndOfWalk;
  auto next = reinterpret_cast<uintptr_t>(*cursor) + array->element_size;
  auto end =
      reinterpret_cast<uintptr_t>(array->storage) + uintptr_t{array->count} * array->element_size;
  if (static_cast<intptr_t>(next - end) < 0) {
    *cursor = reinterpret_cast<void *>(next);
    return VX_OK;
  }
  *cursor = nullptr;
  return kArrayEndOfWalk;
}

extern "C" VX_API vx_status srvspi_ArrayForEach(vx_array *array, vx_array_visitor visitor,
                                                void *context) {
  if (array == nullptr || visitor == nullptr) return kArrayBadArgument;
  vx_status result = VX_OK;
  for (uint32_t i = 0; i < array->count; ++i) {
    result = visitor(element_at(array, i), context);
    if (failed(result)) break;
  }
  return result;
}

extern "C" VX_API vx_status srvspi_ArrayFind(vx_array *array, uintptr_t key,
                                             vx_array_comparer comparer, void *context,
                                             uint32_t *index) {
  if (index != nullptr) *index = 0;
  if (array == nullptr) return kArrayBadArgument;
  // Without a comparer there is nothing to search with; calling through the
  // null pointer would crash, so it is refused as a wrong argument.
  if (comparer == nullptr) return kArrayBadArgument;
  if (array->count == 0) return kArrayEndOfWalk;
  vx_status result = kArrayEndOfWalk;
  for (uint32_t i = 0; i < array->count; ++i) {
    result = comparer(key, element_at(array, i), context);
    if (result == VX_OK || failed(result)) break;
    if (index != nullptr) *index = i + 1;
  }
  return result;
}
