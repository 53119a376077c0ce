// The in-memory index of a read-only dictionary: one open-addressing table
// per block, from the hash of a key to its place in the block's areas, built
// over the unchanged image when the caller asks for it (edct_DctBuildIndex).
//
// A table is an array of buckets, each one cache line of four slots: the
// slots' tags (the upper half of the key's hash, 0 for a free slot) and, for
// each key, its offset in the key area and both of its data offset table
// words. A lookup hashes the caller's key once; then per block it reads the
// home bucket and, on a tag that matches, the stored key, whose data it
// starts to load at the same time. So a key found costs the bucket, then the
// key and its data side by side, where the binary search waits for some
// twenty dependent pairs of loads; a key the block does not hold costs the
// bucket, as a rule (its slots fill from the first, so a free slot ends the
// search there; only a full bucket sends it on to the next one).
//
// A slot's key is confirmed with the dictionary's own comparison
// (image_key_order), and the hash runs over the UTF-16 units that the
// dictionary decodes a stored key into, so a caller's key hashes as the
// stored key it equals. The index is built only over blocks in which the
// binary search reaches every key (image_index.cpp): then both find the
// same keys, and no answer depends on the index.
//
// Buckets are at most three quarters full. A table lives in one heap block
// with a copy of its view, which replaces the view opening made.
#ifndef VXCOM_CORE_EDCT_IMAGE_INDEX_H
#define VXCOM_CORE_EDCT_IMAGE_INDEX_H

#include <cstdint>
#include <cstring>

#include "core/edct/image.h"

namespace vx {

// Folds one group of up to four units into the hash.
inline uint64_t index_round(uint64_t hash, uint64_t group) {
  hash = (hash ^ group) * 0x9E3779B97F4A7C15ull;
  return (hash << 31) | (hash >> 33);
}

// The end of the hash: the unit count, then a full mix of the bits, so that
// the home slot (from the low word) and the tag (the top byte) both depend
// on every unit.
inline uint64_t index_finish(uint64_t hash, uint64_t units) {
  hash ^= units;
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  return hash ^ (hash >> 33);
}

// The hash of the units next() gives, up to the first 0 unit (not counted):
// they are taken in groups of four, each 16 bits above the one before, and a
// last shorter group padded with zeros.
template <typename Next>
inline uint64_t index_hash_units(uint64_t seed, Next next) {
  uint64_t hash = seed;
  uint64_t units = 0;
  for (;;) {
    uint64_t group = 0;
    uint32_t j = 0;
    for (; j < 4; ++j) {
      const vx_wchar unit = next();
      if (unit == 0) break;
      group |= uint64_t{unit} << (16 * j);
    }
    units += j;
    if (j != 0) hash = index_round(hash, group);
    if (j < 4) return index_finish(hash, units);
  }
}

// The hash of a caller's key.
inline uint64_t index_key_hash(uint64_t seed, const vx_wchar *key) {
  return index_hash_units(seed, [&key] { return *key++; });  // not called past the 0
}

// The next unit of a stored key as the dictionary decodes it (0 at its end;
// a UTF-8 key's cursor never moves past its terminator).
inline vx_wchar index_stored_unit(const unsigned char **cursor, uint32_t utf16) {
  if (utf16 != 0) {
    vx_wchar unit;
    std::memcpy(&unit, *cursor, sizeof unit);
    if (unit != 0) *cursor += 2;
    return unit;
  }
  return utf8_next_unit(cursor);
}

// The hash of a stored key: the same as that of the caller's key it equals.
inline uint64_t index_stored_hash(uint64_t seed, const void *stored, uint32_t utf16) {
  const auto *p = static_cast<const unsigned char *>(stored);
  return index_hash_units(seed, [&p, utf16] { return index_stored_unit(&p, utf16); });
}

inline uint32_t index_home(uint64_t hash, uint32_t size) {
  return static_cast<uint32_t>(((hash & 0xFFFFFFFFu) * size) >> 32);
}

inline uint32_t index_tag(uint64_t hash) {
  const auto tag = static_cast<uint32_t>(hash >> 32);
  return tag != 0 ? tag : 1;
}

// The slot of key (whose hash under the view's seed is hash) in an indexed
// view, or null when the view does not hold it.
inline const ImageIndexSlot *index_find(const EdctView *view, const vx_wchar *key, uint64_t hash) {
  const uint32_t size = view->index_size;
  uint32_t b = index_home(hash, size);
  const uint32_t tag = index_tag(hash);
  for (;;) {
    const ImageIndexBucket &bucket = view->index[b];
    for (uint32_t s = 0; s < kIndexBucketSlots; ++s) {
      const uint32_t t = bucket.tags[s];
      if (t == 0) return nullptr;
      if (t != tag) continue;
      const ImageIndexSlot *slot = &bucket.slots[s];
      // The caller reads the data next: its load starts beside the key's.
      __builtin_prefetch(view->data + (slot->data_word & 0x7FFFFFFFu));
      if (image_key_order(key, view->keys + slot->key_offset, view->utf16) == 0) return slot;
    }
    if (++b == size) b = 0;
  }
}

// Builds the index of every view of a read-only record, under the
// dictionary's exclusive hold and while no iterator is open on it (the
// views are replaced). A record that has one already is left as it is.
// Refused, the record unchanged: a block whose keys are not strictly
// ascending, a key offset or data outside its area, or entry counts that
// disagree with the header (0x801E0009); allocation (0x801E0086).
vx_status image_build_index(EdctDct *record);
// Whether the record's views have an index.
bool image_has_index(const EdctDct *record);

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_IMAGE_INDEX_H
