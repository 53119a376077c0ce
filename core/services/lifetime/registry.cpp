// The registry of live records behind safe handles, and the quarantine that
// keeps a closed record's address from being handed out again soon (steps 1,
// 3, 5 and 6 of lifetime.h).
//
// The registry is an open-addressing hash set of record addresses with their
// tags; a retired record (one in the quarantine) stays in it with its size,
// as closed. Registration, removal and retirement take one mutex; a probe
// (live_record_state) takes none: it reads the slots with atomic loads, so
// handle checks on several threads never write a shared cache line.
//
// What makes the unlocked read sound:
//  - Within one table a slot's key only ever goes from empty to a key, from a
//    key to the removed mark, and from the removed mark to a key. No slot
//    becomes empty again, so a record always lies between its home slot and
//    the first empty slot, and a probe never misses it. A tag and a size are
//    written before their key is published (release), and read after the key
//    (acquire); the key is read once more after them, so that a slot handed
//    to another key meanwhile is read again rather than mixed.
//  - When the table is rebuilt (to grow, or to clear removed marks) the new
//    table is filled completely before it is published. Tables are never
//    returned to the allocator: a rebuild refills an older table of the same
//    capacity that is no longer current, so a probe still walking such a
//    table reads the registry's own memory, never freed memory. A rebuild
//    moves g_rebuilds before it writes such a table, and a probe that saw the
//    count move while it walked starts again (the pattern of a sequence lock,
//    with release stores and acquire loads in place of fences; probes that
//    overlap no rebuild, the usual case, read it twice and go).
//    At most two tables of each capacity ever exist.
//
// A closed record's address must not come back while its old handle may still
// be passed: the tag of a handle is fixed, so a record the allocator placed at
// the same address would pass every check in the old handle's name. Therefore
// a close hands the record's block to live_record_retire, which keeps it out
// of the allocator's reach (it counts as freed for the leak checks all the
// same) until kQuarantineOpens further records have been registered; only
// then is it really freed. Until then the registry knows the address as
// closed, and its handle is refused without a probe.
//
// The registry's storage (tables, the quarantine ring) is its own, taken
// straight from the C allocator and not through heap_*: it is not allocated
// on any caller's behalf, and keeping it out of the heap keeps the block
// counter and the fault injection about the callers' objects alone. It starts
// in a static table, so a registration never depends on an allocation; when a
// larger table cannot be had the registry goes on filling the one it has, and
// when the quarantine cannot grow the block is freed at once (the one case in
// which the address may come back early: the process is out of memory). A
// retired block for which no slot is left stays in the quarantine unknown to
// the registry: its handle pays for the probe.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "core/platform/kept_memory.h"
#include "core/platform/platform.h"
#include "core/services/lifetime/lifetime.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1;         // no record lives at address 1
constexpr size_t kInitialCapacity = 256;  // a power of two, as every capacity

struct Slot {
  std::atomic<uintptr_t> key{kEmpty};
  std::atomic<uint32_t> tag{0};
  std::atomic<uint32_t> size{0};  // of a retired record (closed); 0 while live
};

struct Table {
  Slot *slots;
  size_t capacity;
  Table *older;  // every table the registry has made, newest first
};

Slot g_initial_slots[kInitialCapacity];
Table g_initial_table{g_initial_slots, kInitialCapacity, nullptr};

// What probes read without the lock.
std::atomic<Table *> g_table{&g_initial_table};
std::atomic<uint64_t> g_rebuilds{0};

struct Retired {
  void *block;
  size_t size;
  uint64_t release_at;  // the registration count that frees it
};

// What registration, removal and retirement change.
struct Registry {
  plat::Mutex mutex;
  Table *tables VX_GUARDED_BY(mutex) = &g_initial_table;  // the current one and every older one
  size_t used VX_GUARDED_BY(mutex) = 0;             // keys in the current table, live or retired
  size_t removed VX_GUARDED_BY(mutex) = 0;          // removed marks in the current table
  uint64_t registrations VX_GUARDED_BY(mutex) = 0;  // records newly registered, ever
  Retired *ring VX_GUARDED_BY(mutex) = nullptr;     // the quarantine, oldest at ring[head]
  size_t ring_capacity VX_GUARDED_BY(mutex) = 0;
  size_t head VX_GUARDED_BY(mutex) = 0;
  size_t retired VX_GUARDED_BY(mutex) = 0;
};

Registry g_registry;

uintptr_t key_of(const void *record) { return reinterpret_cast<uintptr_t>(record); }

bool is_key(uintptr_t key) { return key != kEmpty && key != kRemoved; }

size_t home_of(uintptr_t key, size_t capacity) {
  // Fibonacci hashing of the address; its low bits are alignment zeros.
  uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (capacity - 1);
}

// The slot holding key, or null. Safe on a table that a rebuild is refilling:
// the walk is bounded by the capacity, whatever it reads.
Slot *find(const Table &t, uintptr_t key) {
  size_t mask = t.capacity - 1;
  size_t i = home_of(key, t.capacity);
  for (size_t n = 0; n < t.capacity; ++n, i = (i + 1) & mask) {
    uintptr_t k = t.slots[i].key.load(std::memory_order_acquire);
    if (k == key) return &t.slots[i];
    if (k == kEmpty) return nullptr;
  }
  return nullptr;
}

// Puts a key known to be absent into the first empty or removed slot.
bool insert_absent(const Table &t, uintptr_t key, uint32_t tag, uint32_t size,
                   bool *reused_removed) {
  size_t mask = t.capacity - 1;
  size_t i = home_of(key, t.capacity);
  for (size_t n = 0; n < t.capacity; ++n, i = (i + 1) & mask) {
    Slot &s = t.slots[i];
    uintptr_t k = s.key.load(std::memory_order_relaxed);
    if (k == kEmpty || k == kRemoved) {
      *reused_removed = k == kRemoved;
      s.tag.store(tag, std::memory_order_release);
      s.size.store(size, std::memory_order_release);
      s.key.store(key, std::memory_order_release);
      return true;
    }
  }
  return false;
}

// A table of the capacity that probes are not reading now: an older one of
// that size, or a new one. Null when a new one cannot be allocated.
Table *spare_table(Registry &r, size_t capacity) VX_REQUIRES(r.mutex) {
  Table *current = g_table.load(std::memory_order_relaxed);
  for (Table *t = r.tables; t != nullptr; t = t->older) {
    if (t != current && t->capacity == capacity) return t;
  }
  auto *t = static_cast<Table *>(std::malloc(sizeof(Table)));
  auto *slots = static_cast<Slot *>(std::calloc(capacity, sizeof(Slot)));
  if (t == nullptr || slots == nullptr) {
    std::free(t);
    std::free(slots);
    return nullptr;
  }
  *t = Table{slots, capacity, r.tables};
  r.tables = t;
  return t;
}

// Rebuilds the table at a size that leaves it at most half full, without its
// removed marks; false when no table of that size can be had (the current one
// stays).
bool rebuild(Registry &r) VX_REQUIRES(r.mutex) {
  size_t capacity = kInitialCapacity;
  while ((r.used + 1) * 2 > capacity) capacity *= 2;
  Table *next = spare_table(r, capacity);
  if (next == nullptr) return false;
  // Probes that may still walk `next` see the count move and start again:
  // every store below is a release, so a probe whose acquire load reads one
  // of them also sees the count moved before it.
  g_rebuilds.fetch_add(1, std::memory_order_relaxed);
  for (size_t i = 0; i < next->capacity; ++i) {
    next->slots[i].key.store(kEmpty, std::memory_order_release);
    next->slots[i].tag.store(0, std::memory_order_release);
    next->slots[i].size.store(0, std::memory_order_release);
  }
  const Table &old = *g_table.load(std::memory_order_relaxed);
  bool unused = false;
  for (size_t i = 0; i < old.capacity; ++i) {
    uintptr_t k = old.slots[i].key.load(std::memory_order_relaxed);
    if (is_key(k)) {
      insert_absent(*next, k, old.slots[i].tag.load(std::memory_order_relaxed),
                    old.slots[i].size.load(std::memory_order_relaxed), &unused);
    }
  }
  g_table.store(next, std::memory_order_release);
  g_rebuilds.fetch_add(1, std::memory_order_release);
  r.removed = 0;
  return true;
}

// Puts key into the current table (or gives an existing slot of it the tag
// and size); false only with every slot taken and no memory for more.
bool put(Registry &r, uintptr_t key, uint32_t tag, uint32_t size, bool *added)
    VX_REQUIRES(r.mutex) {
  *added = false;
  const Table *t = g_table.load(std::memory_order_relaxed);
  if (Slot *s = find(*t, key)) {
    // The size first: a probe that reads the new tag also reads the new size.
    s->size.store(size, std::memory_order_release);
    s->tag.store(tag, std::memory_order_release);
    return true;
  }
  // Keep probe sequences short: at most three quarters of the slots taken.
  if ((r.used + r.removed + 1) * 4 > t->capacity * 3 && rebuild(r)) {
    t = g_table.load(std::memory_order_relaxed);
  }
  bool reused = false;
  if (!insert_absent(*t, key, tag, size, &reused)) return false;
  ++r.used;
  if (reused) --r.removed;
  *added = true;
  return true;
}

// Removes key; with only_retired, only while it is known as closed.
void take_out(Registry &r, uintptr_t key, bool only_retired) VX_REQUIRES(r.mutex) {
  Slot *s = find(*g_table.load(std::memory_order_relaxed), key);
  if (s == nullptr) return;
  if (only_retired && s->size.load(std::memory_order_relaxed) == 0) return;
  s->key.store(kRemoved, std::memory_order_release);
  --r.used;
  ++r.removed;
}

void unpoison_and_free(const Retired &retired) {
  plat::mark_taken_back(retired.block, retired.size);
  std::free(retired.block);
}

// Frees the blocks whose quarantine has run out; the registry forgets them
// first.
void release_expired(Registry &r) VX_REQUIRES(r.mutex) {
  while (r.retired > 0 && r.ring[r.head].release_at <= r.registrations) {
    const Retired &expired = r.ring[r.head];
    take_out(r, key_of(expired.block), true);
    unpoison_and_free(expired);
    r.head = (r.head + 1) % r.ring_capacity;
    --r.retired;
  }
}

bool grow_ring(Registry &r) VX_REQUIRES(r.mutex) {
  size_t capacity = r.ring_capacity == 0 ? 64 : r.ring_capacity * 2;
  auto *ring = static_cast<Retired *>(std::malloc(capacity * sizeof(Retired)));
  if (ring == nullptr) return false;
  for (size_t i = 0; i < r.retired; ++i) ring[i] = r.ring[(r.head + i) % r.ring_capacity];
  std::free(r.ring);
  r.ring = ring;
  r.ring_capacity = capacity;
  r.head = 0;
  return true;
}

// The size a closed record's slot keeps: never 0, which stands for live.
uint32_t closed_size(size_t size) {
  return size == 0 || size > UINT32_MAX ? 1 : static_cast<uint32_t>(size);
}

// The block into the quarantine; false when the ring cannot grow.
bool quarantine(void *block, size_t size) {
  const uintptr_t key = key_of(block);
  if (!is_key(key)) return false;
  Registry &r = g_registry;
  plat::MutexLock lock(&r.mutex);
  if (r.retired == r.ring_capacity && !grow_ring(r)) return false;
  // Known as closed (from its close on, usually); without a slot its handle
  // pays for the probe.
  bool added = false;
  put(r, key, 0, closed_size(size), &added);
  // A read of a closed record is a fault the address sanitizer should catch,
  // as it would for freed memory.
  plat::mark_kept(block, size);
  r.ring[(r.head + r.retired) % r.ring_capacity] = {block, size,
                                                    r.registrations + kQuarantineOpens};
  ++r.retired;
  return true;
}

// What one probe read: whether key is there, with its tag and size.
struct Seen {
  bool present;
  uint32_t tag;
  uint32_t size;
};

Seen probe(uintptr_t key) {
  for (;;) {
    uint64_t before = g_rebuilds.load(std::memory_order_acquire);
    const Table *t = g_table.load(std::memory_order_acquire);
    Seen seen{false, 0, 0};
    if (const Slot *s = find(*t, key)) {
      seen.tag = s->tag.load(std::memory_order_acquire);
      seen.size = s->size.load(std::memory_order_acquire);
      // The slot still holds key: the tag and size read are its own.
      seen.present = s->key.load(std::memory_order_relaxed) == key;
      if (!seen.present) continue;
    }
    // The slot loads are acquires, so this load cannot move before them.
    if (g_rebuilds.load(std::memory_order_relaxed) == before) return seen;
  }
}

}  // namespace

bool live_record_add(const void *record, uint32_t tag) {
  const uintptr_t key = key_of(record);
  if (!is_key(key)) return false;
  Registry &r = g_registry;
  plat::MutexLock lock(&r.mutex);
  bool added = false;
  // Fails only with every slot holding a record and no memory for more.
  if (!put(r, key, tag, 0, &added)) return false;
  if (added) {
    ++r.registrations;
    release_expired(r);
  }
  return true;
}

void live_record_remove(const void *record) {
  const uintptr_t key = key_of(record);
  if (!is_key(key)) return;
  Registry &r = g_registry;
  plat::MutexLock lock(&r.mutex);
  take_out(r, key, false);
}

void live_record_close(const void *record, size_t size) {
  const uintptr_t key = key_of(record);
  if (!is_key(key)) return;
  Registry &r = g_registry;
  plat::MutexLock lock(&r.mutex);
  if (find(*g_table.load(std::memory_order_relaxed), key) == nullptr) return;
  bool added = false;
  put(r, key, 0, closed_size(size), &added);
}

RecordState live_record_state(const void *record, uint32_t tag, uint32_t size) {
  const uintptr_t key = key_of(record);
  if (!is_key(key)) return RecordState::kUnknown;
  const Seen seen = probe(key);
  if (!seen.present) return RecordState::kUnknown;
  if (seen.size != 0) return size <= seen.size ? RecordState::kClosed : RecordState::kUnknown;
  return seen.tag == tag ? RecordState::kLive : RecordState::kUnknown;
}

bool live_record_is(const void *record, uint32_t tag) {
  return live_record_state(record, tag, 0) == RecordState::kLive;
}

void live_record_retire(vx_heap heap, void *record, size_t size) {
  if (record == nullptr) return;
  if (quarantine(record, size)) {
    heap_count_retired();
  } else {
    heap_Free(heap, record);
  }
}

}  // namespace vx
