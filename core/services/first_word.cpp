// srvspi_ArrayCount and srvspi_MemblockGetUsed are one function under two
// exported names: both records keep their count of elements / bytes used in
// the first 32-bit word, and both refuse a null record or out-parameter with
// the same word.
#include <vxcom/vxservices.h>

#include <cstring>

#include "core/services/codes.h"

using namespace vx;

extern "C" VX_API vx_status srvspi_ArrayCount(const vx_array *array, uint32_t *count) {
  if (array == nullptr || count == nullptr) {
    // Set to none on this failure only: clearing it first would zero a
    // record whose own first word is asked for.
    if (count != nullptr) *count = 0;
    return kArrayBadArgument;
  }
  std::memcpy(count, array, sizeof(uint32_t));  // the record's first word
  return VX_OK;
}

extern "C" VX_API vx_status srvspi_MemblockGetUsed(const vx_memblock *block, uint32_t *used)
    __attribute__((alias("srvspi_ArrayCount")));
