// Finding the sub-dictionaries of a read-write dictionary: the list with its
// tail, walked for its first kEdctWalkedSubDcts members, and two hash tables
// for the members after them, by attributes and by key. A stream of
// thousands of sub-headers makes thousands of sub-dictionaries; every add
// looks for the entry's sub-dictionary and for the key in all the others, so
// walking the list would make building such a dictionary quadratic.
#include <cstring>

#include "core/edct/edct_internal.h"

namespace vx {

namespace {

constexpr uint32_t kFirstSlots = 16;

// FNV-1a, continued from h.
constexpr uint32_t kHashStart = 2166136261u;
inline uint32_t hash_bytes(uint32_t h, const void *data, size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// Spreads every bit into the low ones, which pick the slot.
inline uint32_t finish(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return h ^ (h >> 16);
}

// An absent field hashes apart from every present one, even an empty text.
inline uint32_t hash_field(uint32_t h, const void *field, size_t size) {
  const unsigned char present = field != nullptr ? 1 : 0;
  h = hash_bytes(h, &present, 1);
  return field != nullptr ? hash_bytes(h, field, size) : h;
}

inline size_t text_size(const char *text) { return text != nullptr ? std::strlen(text) : 0; }

// FNV-1a over the four bytes of a word, low byte first.
inline uint32_t hash_word(uint32_t h, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) h = (h ^ ((word >> shift) & 0xFFu)) * 16777619u;
  return h;
}

// The hash of the six attributes of a sub-dictionary or an entry.
template <typename Attributes>
uint32_t attribute_hash(const Attributes *a) {
  uint32_t h = hash_word(hash_word(hash_word(kHashStart, a->content), a->representation), a->pos);
  h = hash_field(h, a->language, text_size(a->language));
  h = hash_field(h, a->model, EDCT_MODEL_SIZE);
  return finish(hash_field(h, a->engine, text_size(a->engine)));
}

uint32_t key_hash(const vx_wchar *key) {
  uint32_t h = kHashStart;
  for (; *key != 0; ++key) h = (h ^ *key) * 16777619u;
  return finish(h);
}

bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool same_model(const unsigned char *a, const unsigned char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::memcmp(a, b, EDCT_MODEL_SIZE) == 0;
}

// Whether a sub-dictionary has the attributes of another or of an entry.
template <typename Attributes>
bool same_attributes(const EdctSubDct *sub, const Attributes *a) {
  return sub->content == a->content && sub->pos == a->pos &&
         sub->representation == a->representation && same_text(sub->language, a->language) &&
         same_text(sub->engine, a->engine) && same_model(sub->model, a->model);
}

inline bool indexed(const EdctSubDct *subdct) { return subdct->position >= kEdctWalkedSubDcts; }

// ---- both tables ----------------------------------------------------------------

inline bool in_use(const EdctSubDct *slot) { return slot != nullptr; }
inline bool in_use(const EdctKeySlot &slot) { return slot.subdct != nullptr; }
inline uint32_t hash_of(const EdctSubDct *slot) { return slot->attribute_hash; }
inline uint32_t hash_of(const EdctKeySlot &slot) { return slot.hash; }

// Puts an entry into the first free slot from its hash on.
template <typename Slot>
void put_slot(Slot *slots, uint32_t mask, const Slot &entry) {
  uint32_t at = hash_of(entry) & mask;
  while (in_use(slots[at])) at = (at + 1) & mask;
  slots[at] = entry;
}

// Room for one more entry in a table of count entries, at most three
// quarters full: its slots when they have it, else twice as many (at least
// kFirstSlots) with every entry put again. False when the slots cannot be
// allocated (the table is as it was).
template <typename Slot>
bool reserve_slot(EdctDct *record, Slot **table, uint32_t *slots, uint32_t count) {
  if ((static_cast<uint64_t>(count) + 1) * 4 <= static_cast<uint64_t>(*slots) * 3) return true;
  const uint64_t wanted = *slots == 0 ? kFirstSlots : static_cast<uint64_t>(*slots) * 2;
  if (wanted > UINT32_MAX) return false;
  // A slot is a pointer (to a sub-dictionary or a stored record).
  auto *grown =
      static_cast<Slot *>(heap_Calloc(edct_heap(record), static_cast<size_t>(wanted),
                                      sizeof(Slot)));  // NOLINT(bugprone-sizeof-expression)
  if (grown == nullptr) return false;
  for (uint32_t i = 0; i < *slots; ++i) {
    if (in_use((*table)[i])) put_slot(grown, static_cast<uint32_t>(wanted - 1), (*table)[i]);
  }
  heap_Free(edct_heap(record), *table);
  *table = grown;
  *slots = static_cast<uint32_t>(wanted);
  return true;
}

// Frees a table that holds nothing.
template <typename Slot>
void free_if_empty(EdctDct *record, Slot **table, uint32_t *slots, uint32_t count) {
  if (count != 0 || *table == nullptr) return;
  heap_Free(edct_heap(record), *table);
  *table = nullptr;
  *slots = 0;
}

// ---- the attribute table -----------------------------------------------------------

bool reserve_attribute_slot(EdctDct *record) {
  EdctSubDctIndex &index = record->index;
  return reserve_slot(record, &index.by_attributes, &index.attribute_slots, index.attribute_count);
}

template <typename Attributes>
EdctSubDct *find_by_attributes(const EdctSubDctIndex &index, uint32_t hash,
                               const Attributes *attributes) {
  if (index.attribute_count == 0) return nullptr;
  const uint32_t mask = index.attribute_slots - 1;
  for (uint32_t at = hash & mask; in_use(index.by_attributes[at]); at = (at + 1) & mask) {
    EdctSubDct *sub = index.by_attributes[at];
    if (sub->attribute_hash == hash && same_attributes(sub, attributes)) return sub;
  }
  return nullptr;
}

// Enters subdct unless an earlier sub-dictionary of equal attributes is
// there (an image may hold two): the first in list order is the one found.
void enter_subdct(EdctDct *record, EdctSubDct *subdct) {
  subdct->attribute_hash = attribute_hash(subdct);
  EdctSubDctIndex &index = record->index;
  if (find_by_attributes(index, subdct->attribute_hash, subdct) != nullptr) return;
  put_slot(index.by_attributes, index.attribute_slots - 1, subdct);
  ++index.attribute_count;
}

// ---- the key table -----------------------------------------------------------------

bool reserve_key_slot(EdctDct *record) {
  EdctSubDctIndex &index = record->index;
  return reserve_slot(record, &index.by_key, &index.key_slots, index.key_count);
}

// The slot holding key, or null.
EdctKeySlot *find_key(const EdctSubDctIndex &index, const vx_wchar *key, uint32_t hash) {
  if (index.key_count == 0) return nullptr;
  const uint32_t mask = index.key_slots - 1;
  for (uint32_t at = hash & mask; in_use(index.by_key[at]); at = (at + 1) & mask) {
    EdctKeySlot &slot = index.by_key[at];
    if (slot.hash == hash &&
        wide_compare(key, keymap_key_at(&slot.subdct->store, slot.record)) == 0) {
      return &slot;
    }
  }
  return nullptr;
}

// Enters key unless it is there; offset() gives its newest record in subdct
// (asked only when the key goes in).
template <typename Offset>
void enter_key(EdctDct *record, EdctSubDct *subdct, const vx_wchar *key, Offset offset) {
  EdctSubDctIndex &index = record->index;
  const uint32_t hash = key_hash(key);
  if (find_key(index, key, hash) != nullptr) return;
  put_slot(index.by_key, index.key_slots - 1, EdctKeySlot{hash, offset(), subdct});
  ++index.key_count;
}

}  // namespace

EdctSubDct *edct_FindSubDct_RWDCT(EdctDct *record, const vx_edct_entry *entry) {
  EdctSubDct *sub = record->subdcts;
  for (; sub != nullptr && !indexed(sub); sub = sub->next) {
    if (same_attributes(sub, entry)) return sub;
  }
  return sub == nullptr ? nullptr : find_by_attributes(record->index, attribute_hash(entry), entry);
}

vx_status edct_AppendSubDct_RWDCT(EdctDct *record, EdctSubDct **subdct) {
  auto *sub = static_cast<EdctSubDct *>(heap_Calloc(edct_heap(record), 1, sizeof(EdctSubDct)));
  if (sub == nullptr) return kEdctNoMemory;
  EdctSubDctIndex &index = record->index;
  sub->position = index.count;
  (index.last != nullptr ? index.last->next : record->subdcts) = sub;
  index.last = sub;
  ++index.count;
  *subdct = sub;
  return VX_OK;
}

void edct_DropLastSubDct_RWDCT(EdctDct *record, EdctSubDct *previous, bool initialised) {
  EdctSubDctIndex &index = record->index;
  EdctSubDct *sub = index.last;
  (previous != nullptr ? previous->next : record->subdcts) = nullptr;
  index.last = previous;
  --index.count;
  if (initialised) edct_FreeSubDct_RWDCT(record->resource, sub);
  heap_Free(edct_heap(record), sub);
}

bool edct_KeyHeldElsewhere_RWDCT(const EdctDct *record, const EdctSubDct *except,
                                 const vx_wchar *key) {
  const EdctSubDct *sub = record->subdcts;
  for (; sub != nullptr && !indexed(sub); sub = sub->next) {
    if (sub != except && keymap_contains(&sub->store, key)) return true;
  }
  return sub != nullptr && find_key(record->index, key, key_hash(key)) != nullptr;
}

vx_status edct_ReserveIndex_RWDCT(EdctDct *record, const EdctSubDct *subdct, bool new_subdct) {
  if (!indexed(subdct)) return VX_OK;
  if (new_subdct && !reserve_attribute_slot(record)) return kEdctNoMemory;
  return reserve_key_slot(record) ? VX_OK : kEdctNoMemory;
}

void edct_UnreserveIndex_RWDCT(EdctDct *record) {
  EdctSubDctIndex &index = record->index;
  free_if_empty(record, &index.by_attributes, &index.attribute_slots, index.attribute_count);
  free_if_empty(record, &index.by_key, &index.key_slots, index.key_count);
}

void edct_IndexEntry_RWDCT(EdctDct *record, EdctSubDct *subdct, bool new_subdct,
                           const vx_wchar *key) {
  if (!indexed(subdct)) return;
  if (new_subdct) enter_subdct(record, subdct);
  enter_key(record, subdct, key, [&] { return keymap_find(&subdct->store, key); });
}

vx_status edct_IndexNewSubDct_RWDCT(EdctDct *record, EdctSubDct *subdct) {
  if (!indexed(subdct)) return VX_OK;
  if (!reserve_attribute_slot(record)) return kEdctNoMemory;
  enter_subdct(record, subdct);
  return VX_OK;
}

vx_status edct_IndexLoadedSubDct_RWDCT(EdctDct *record, EdctSubDct *subdct) {
  if (!indexed(subdct)) return VX_OK;
  if (!reserve_attribute_slot(record)) return kEdctNoMemory;
  enter_subdct(record, subdct);
  // Every node of the tree is one key; its item is the key's newest record.
  TreeCursor cursor;
  if (TreeCur_Open(&cursor, subdct->store.pool) != 0) return kEdctNoMemory;
  vx_status status = VX_OK;
  for (; cursor.current != 0; TreeCur_Next(&cursor)) {
    if (!reserve_key_slot(record)) {
      status = kEdctNoMemory;
      break;
    }
    const uint32_t offset = TreeCur_Node(&cursor)->item;
    enter_key(record, subdct, keymap_key_at(&subdct->store, offset), [=] { return offset; });
  }
  Vec_Free(&cursor.stack);
  return status;
}

void edct_UnindexKey_RWDCT(EdctDct *record, const vx_wchar *key) {
  EdctSubDctIndex &index = record->index;
  EdctKeySlot *slot = find_key(index, key, key_hash(key));
  if (slot == nullptr) return;
  // Linear probing: each later key of the run moves into the gap unless its
  // own slot lies cyclically after the gap and up to where it stands.
  const uint32_t mask = index.key_slots - 1;
  auto gap = static_cast<uint32_t>(slot - index.by_key);
  for (uint32_t at = (gap + 1) & mask; in_use(index.by_key[at]); at = (at + 1) & mask) {
    const uint32_t home = index.by_key[at].hash & mask;
    const bool stays = gap < at ? (gap < home && home <= at) : (gap < home || home <= at);
    if (stays) continue;
    index.by_key[gap] = index.by_key[at];
    gap = at;
  }
  index.by_key[gap] = EdctKeySlot{};
  --index.key_count;
}

void edct_FreeIndex_RWDCT(EdctDct *record) {
  EdctSubDctIndex &index = record->index;
  heap_Free(edct_heap(record), index.by_attributes);
  heap_Free(edct_heap(record), index.by_key);
  index = EdctSubDctIndex{};
}

}  // namespace vx
