// Memory blocks: a bump cursor over a caller's buffer, or, with no buffer, a
// counter of the bytes a layout would take. Alignment is relative to the
// start of the buffer.
#include <vxcom/vxservices.h>

#include "core/services/codes.h"

using namespace vx;

namespace {

// Moves the cursor on by count bytes; the size test applies to real buffers
// only. A total beyond 32 bits cannot be described by the block at all and is
// refused in both modes instead of wrapping round.
vx_status take(vx_memblock *block, uint32_t count, void **address) {
  if (address != nullptr) {
    *address = block->begin != nullptr ? static_cast<unsigned char *>(block->begin) + block->used
                                       : nullptr;
  }
  uint64_t used = uint64_t{block->used} + count;
  if (used > UINT32_MAX) return kArrayBufferTooSmall;
  block->used = static_cast<uint32_t>(used);
  if (block->begin != nullptr && block->used > block->size) return kArrayBufferTooSmall;
  return VX_OK;
}

// A null record is a wrong argument, with the address out-parameter set to
// none (with a record, take() stores the address first).
vx_status no_block(void **address) {
  if (address != nullptr) *address = nullptr;
  return kArrayBadArgument;
}

}  // namespace

extern "C" VX_API vx_status srvspi_MemblockInit(vx_memblock *block, uint32_t size, void *buffer) {
  if (block == nullptr) return kArrayBadArgument;
  *block = vx_memblock{0, size, buffer};
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_MemblockAlign(vx_memblock *block, uint32_t alignment) {
  if (block == nullptr) return kArrayBadArgument;
  // Alignment 0 would divide by zero: refused as a wrong argument.
  if (alignment == 0) return kArrayBadArgument;
  uint32_t gap = (alignment - block->used % alignment) % alignment;
  uint64_t used = uint64_t{block->used} + gap;
  if (used > UINT32_MAX || (block->begin != nullptr && used > block->size)) {
    return kArrayBufferTooSmall;
  }
  block->used = static_cast<uint32_t>(used);
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_MemblockAlloc(vx_memblock *block, uint32_t count,
                                                 void **address) {
  if (block == nullptr) return no_block(address);
  return take(block, count, address);
}

extern "C" VX_API vx_status srvspi_MemblockRead(vx_memblock *block, uint32_t count,
                                                void **address) {
  if (block == nullptr) return no_block(address);
  return take(block, count, address);
}

extern "C" VX_API vx_status srvspi_MemblockGetBegin(const vx_memblock *block, void **begin) {
  if (block == nullptr || begin == nullptr) return no_block(begin);
  *begin = block->begin;
  return VX_OK;
}
