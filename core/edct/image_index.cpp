// Building the in-memory index of a read-only dictionary (image_index.h).
//
// Building walks every key of every block once, as the read-write loader
// does, and refuses what the loader refuses: a key offset outside the key
// area, keys that do not ascend strictly in the order of their decoded
// units, data offsets or lists that do not fit the data area, and a block
// whose keys hold another number of entries than its header says. So an
// index exists only over blocks in which the binary search reaches every
// key, and it finds exactly the keys the search finds; an image it refuses
// keeps its lookups by binary search.
//
// Each view is copied into a new block with its table after it; only once
// every table is complete do the copies replace the views (and the old views
// go), so a failure leaves the dictionary as it was.
#include "core/edct/image_index.h"

#include <cstring>

#include "core/edct/image.h"
#include "core/edct/image_bytes.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// Compares two stored keys of one view in the order of their decoded units:
// < 0, 0 or > 0.
int32_t stored_order(const void *a, const void *b, uint32_t utf16) {
  const auto *p = static_cast<const unsigned char *>(a);
  const auto *q = static_cast<const unsigned char *>(b);
  for (;;) {
    const vx_wchar u = index_stored_unit(&p, utf16);
    const vx_wchar v = index_stored_unit(&q, utf16);
    if (u != v) return static_cast<int32_t>(u) - static_cast<int32_t>(v);
    if (u == 0) return 0;
  }
}

// Buckets for n keys: at most three quarters of their slots taken, and at
// least one free, which ends every probe.
uint64_t buckets_for(uint32_t n) {
  return n == 0 ? 0 : (uint64_t{n} * 4 / 3 + kIndexBucketSlots) / kIndexBucketSlots;
}

// A key on its way into the buckets.
struct Pending {
  uint64_t hash;
  ImageIndexSlot slot;
};

// Enters a key in the first free slot from its home bucket on.
void enter(ImageIndexBucket *buckets, uint32_t size, const Pending &key) {
  uint32_t b = index_home(key.hash, size);
  uint32_t s = 0;
  for (;;) {
    while (s < kIndexBucketSlots && buckets[b].tags[s] != 0) ++s;
    if (s < kIndexBucketSlots) break;
    s = 0;
    if (++b == size) b = 0;
  }
  buckets[b].tags[s] = index_tag(key.hash);
  buckets[b].slots[s] = key.slot;
}

// Keys are checked and hashed a batch at a time, their home buckets fetched
// meanwhile, and then entered: the buckets' cache misses overlap instead of
// coming one after the other.
constexpr uint32_t kBatch = 64;

// Fills the buckets of copy (cleared) from the keys of its view, checking
// each key on the way.
vx_status fill_index(EdctView *copy, ImageIndexBucket *buckets) {
  const uint32_t size = copy->index_size;
  uint64_t entries = 0;
  const void *previous = nullptr;
  Pending batch[kBatch];
  for (uint32_t first = 0; first < copy->key_count; first += kBatch) {
    const uint32_t n = copy->key_count - first < kBatch ? copy->key_count - first : kBatch;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t k = first + j;
      const void *stored = image_stored_key(copy, k);
      if (stored == nullptr) return kEdctCorrupt;
      // Strictly ascending, as the binary search needs to reach every key.
      if (previous != nullptr && stored_order(previous, stored, copy->utf16) >= 0) {
        return kEdctCorrupt;
      }
      previous = stored;
      const uint32_t word = load_word(copy->data_offsets, k);
      const uint32_t next_word = load_word(copy->data_offsets, k + 1);
      ImageKeyData data;
      vx_status status = image_key_data_at(copy, word, next_word, &data);
      if (failed(status)) return status;
      entries += data.count;
      const uint64_t hash = index_stored_hash(copy->index_seed, stored, copy->utf16);
      const auto offset =
          static_cast<uint32_t>(static_cast<const unsigned char *>(stored) - copy->keys);
      batch[j] = {hash, {offset, word, next_word}};
      __builtin_prefetch(&buckets[index_home(hash, size)], 1);
    }
    for (uint32_t j = 0; j < n; ++j) enter(buckets, size, batch[j]);
  }
  return entries == copy->entry_count ? VX_OK : kEdctCorrupt;
}

// A copy of view with its index, in one new heap block (the view, then the
// buckets on their own cache lines); *copy stays null on failure.
vx_status indexed_copy(vx_heap heap, const EdctView *view, uint64_t seed, EdctView **copy) {
  const uint64_t size = buckets_for(view->key_count);
  constexpr size_t kLine = alignof(ImageIndexBucket);
  const uint64_t bytes =
      size == 0 ? sizeof(EdctView) : sizeof(EdctView) + kLine - 1 + size * sizeof(ImageIndexBucket);
  auto *block = static_cast<unsigned char *>(heap_Alloc(heap, static_cast<size_t>(bytes)));
  if (block == nullptr) return kEdctNoMemory;
  auto *made = reinterpret_cast<EdctView *>(block);
  std::memcpy(made, view, sizeof(EdctView));
  made->next = nullptr;
  if (size != 0) {
    const uintptr_t at = align_up(reinterpret_cast<uintptr_t>(block) + sizeof(EdctView), kLine);
    auto *buckets = reinterpret_cast<ImageIndexBucket *>(at);
    std::memset(buckets, 0, static_cast<size_t>(size * sizeof(ImageIndexBucket)));
    made->index_size = static_cast<uint32_t>(size);
    made->index_seed = seed;
    vx_status status = fill_index(made, buckets);
    if (failed(status)) {
      heap_Free(heap, block);
      return status;
    }
    made->index = buckets;
  }
  *copy = made;
  return VX_OK;
}

void free_views(vx_heap heap, EdctView *view) {
  while (view != nullptr) {
    EdctView *next = view->next;
    heap_Free(heap, view);
    view = next;
  }
}

// A seed of the key hash that changes from dictionary to dictionary and run
// to run (the moment and the record's address, mixed), so that an image
// cannot be made ahead whose keys all meet in the same buckets.
uint64_t index_seed_for(const EdctDct *record) {
  const uint64_t moment = plat::tick_count();
  return index_finish((moment << 32) ^ reinterpret_cast<uintptr_t>(record), moment);
}

}  // namespace

bool image_has_index(const EdctDct *record) {
  for (const EdctView *view = record->views; view != nullptr; view = view->next) {
    if (view->index != nullptr) return true;
  }
  return false;
}

vx_status image_build_index(EdctDct *record) {
  if (image_has_index(record)) return VX_OK;
  const vx_heap heap = edct_heap(record);
  const uint64_t seed = index_seed_for(record);
  EdctView *copies = nullptr;
  EdctView **link = &copies;
  for (const EdctView *view = record->views; view != nullptr; view = view->next) {
    vx_status status = indexed_copy(heap, view, seed, link);
    if (failed(status)) {
      free_views(heap, copies);
      return status;
    }
    link = &(*link)->next;
  }
  EdctView *old = record->views;
  record->views = copies;
  free_views(heap, old);
  return VX_OK;
}

}  // namespace vx
