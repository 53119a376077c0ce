// The spare entry arrays of each thread (entry_spare.h).
#include "core/edct/entry_spare.h"

#include "core/platform/kept_memory.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

constexpr size_t kSpareBytes = size_t{kSpareEntries} * sizeof(vx_edct_entry);

// Written by its owner thread only; a block passes to another thread only
// after its owner has ended.
struct alignas(plat::kCacheLine) Spares : plat::ThreadBlock {
  vx_edct_entry *blocks[kSparesKept] = {};
  vx_heap heaps[kSparesKept] = {};
  uint32_t kept = 0;
};

constinit plat::ThreadBlocks<Spares> g_spares;

void keep(Spares *spares, vx_heap heap, vx_edct_entry *block) {
  spares->blocks[spares->kept] = block;
  spares->heaps[spares->kept] = heap;
  ++spares->kept;
  heap_count_retired();
  plat::mark_kept(block, kSpareBytes);
}

// The newest kept block of heap, taken out of spares.
vx_edct_entry *take(Spares *spares, vx_heap heap) {
  for (uint32_t i = spares->kept; i-- > 0;) {
    if (spares->heaps[i] != heap) continue;
    vx_edct_entry *block = spares->blocks[i];
    --spares->kept;
    spares->blocks[i] = spares->blocks[spares->kept];
    spares->heaps[i] = spares->heaps[spares->kept];
    plat::mark_taken_back(block, kSpareBytes);
    heap_count_reused();
    return block;
  }
  return nullptr;
}

}  // namespace

vx_edct_entry *spare_take(vx_heap heap) {
  Spares *spares = g_spares.mine();
  return spares != nullptr ? take(spares, heap) : nullptr;
}

void spare_give_back(vx_heap heap, vx_edct_entry *block, uint32_t count) {
  if (block == nullptr) return;
  // The block's own size is asked too: an array given back with a count
  // that is not its own, or one another call made, is never kept short.
  Spares *spares = count <= kSpareEntries ? g_spares.mine() : nullptr;
  if (spares == nullptr || spares->kept == kSparesKept ||
      heap_block_capacity(heap, block) < kSpareBytes) {
    heap_Free(heap, block);
    return;
  }
  keep(spares, heap, block);
}

void spare_drop() {
  Spares *spares = g_spares.mine();
  if (spares == nullptr) return;
  while (spares->kept != 0) {
    const vx_heap heap = spares->heaps[spares->kept - 1];
    heap_Free(heap, take(spares, heap));
  }
}

}  // namespace vx
