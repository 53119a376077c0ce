// The registry of live records behind safe handles: an open-addressing hash
// set of record addresses with their tags, under one mutex (held for a few
// dozen instructions, so it is practically never contended).
//
// Its storage is the registry's own, taken straight from the C allocator and
// not through heap_*: it is not allocated on any caller's behalf, and keeping
// it out of the heap keeps the block counter and the fault injection about
// the callers' objects alone. It starts in a static table, so a registration
// never depends on an allocation; when a larger table cannot be had the
// registry goes on filling the one it has.
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/services/services_internal.h"

namespace vx {
namespace {

struct Slot {
  const void *key;  // null: never used; kTombstone: removed
  uint32_t tag;
};

const void *const kTombstone = reinterpret_cast<const void *>(uintptr_t{1});
constexpr size_t kInitialCapacity = 256;  // a power of two, as every capacity

Slot g_initial[kInitialCapacity];

struct Registry {
  std::mutex mutex;
  Slot *slots = g_initial;
  size_t capacity = kInitialCapacity;
  size_t used = 0;        // live keys
  size_t tombstones = 0;  // removed keys still occupying slots
};

Registry g_registry;

size_t home_of(const void *key, size_t capacity) {
  // Fibonacci hashing of the address; its low bits are alignment zeros.
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (capacity - 1);
}

Slot *find(Registry &r, const void *key) {
  size_t mask = r.capacity - 1;
  size_t i = home_of(key, r.capacity);
  for (size_t n = 0; n < r.capacity; ++n, i = (i + 1) & mask) {
    Slot &s = r.slots[i];
    if (s.key == key) return &s;
    if (s.key == nullptr) return nullptr;
  }
  return nullptr;
}

// Puts a key known to be absent into the first empty or removed slot.
bool insert_absent(Slot *slots, size_t capacity, const void *key, uint32_t tag,
                   size_t *reused_tombstones) {
  size_t mask = capacity - 1;
  size_t i = home_of(key, capacity);
  for (size_t n = 0; n < capacity; ++n, i = (i + 1) & mask) {
    Slot &s = slots[i];
    if (s.key == nullptr || s.key == kTombstone) {
      if (s.key == kTombstone) ++*reused_tombstones;
      s.key = key;
      s.tag = tag;
      return true;
    }
  }
  return false;
}

// Rebuilds the table at a size that leaves it at most half full; false when
// the new table cannot be allocated (the old one stays).
bool rehash(Registry &r) {
  size_t capacity = kInitialCapacity;
  while ((r.used + 1) * 2 > capacity) capacity *= 2;
  auto *slots = static_cast<Slot *>(std::calloc(capacity, sizeof(Slot)));
  if (slots == nullptr) return false;
  size_t unused = 0;
  for (size_t i = 0; i < r.capacity; ++i) {
    const Slot &s = r.slots[i];
    if (s.key != nullptr && s.key != kTombstone)
      insert_absent(slots, capacity, s.key, s.tag, &unused);
  }
  if (r.slots != g_initial) std::free(r.slots);
  r.slots = slots;
  r.capacity = capacity;
  r.tombstones = 0;
  return true;
}

}  // namespace

bool live_record_add(const void *record, uint32_t tag) {
  if (record == nullptr || record == kTombstone) return false;
  Registry &r = g_registry;
  std::lock_guard<std::mutex> guard(r.mutex);
  if (Slot *s = find(r, record)) {
    s->tag = tag;
    return true;
  }
  // Keep probe sequences short: at most three quarters of the slots taken.
  if ((r.used + r.tombstones + 1) * 4 > r.capacity * 3) rehash(r);
  size_t reused = 0;
  // Fails only with every slot holding a live record and no memory for more.
  if (!insert_absent(r.slots, r.capacity, record, tag, &reused)) return false;
  ++r.used;
  r.tombstones -= reused;
  return true;
}

void live_record_remove(const void *record) {
  if (record == nullptr) return;
  Registry &r = g_registry;
  std::lock_guard<std::mutex> guard(r.mutex);
  if (Slot *s = find(r, record)) {
    s->key = kTombstone;
    s->tag = 0;
    --r.used;
    ++r.tombstones;
  }
}

bool live_record_is(const void *record, uint32_t tag) {
  if (record == nullptr || record == kTombstone) return false;
  Registry &r = g_registry;
  std::lock_guard<std::mutex> guard(r.mutex);
  const Slot *s = find(r, record);
  return s != nullptr && s->tag == tag;
}

}  // namespace vx
