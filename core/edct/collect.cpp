// The log of a dictionary that collects its adds (collect.h): adding to it,
// sorting it into the image's order, and replaying it into the multimaps.
#include "core/edct/collect.h"

#include <algorithm>
#include <cstring>

#include "core/edct/dct_frame.h"
#include "core/services/services_internal.h"

namespace vx {

namespace {

constexpr uint32_t kFirstLogBytes = 64 * 1024;
constexpr uint32_t kFirstRefs = 1024;

inline uint32_t round4(uint64_t n) { return static_cast<uint32_t>((n + 3) & ~uint64_t{3}); }

// Bytes at .. at + n - 1 of a UTF-8 key whose 0 lies at or after at, the
// first one highest: comparing two such words as numbers compares those
// bytes, a key that ends among them being the smaller (its 0 and the zeros
// after it).
template <typename Word>
Word key_word(const char *key, int at) {
  constexpr int n = sizeof(Word);
  Word word = 0;
  int i = 0;
  for (; i < n && key[at + i] != 0; ++i) {
    word = static_cast<Word>((word << 8) | static_cast<unsigned char>(key[at + i]));
  }
  return i == 0 ? 0 : static_cast<Word>(word << (8 * (n - i)));
}

// A word whose last byte is 0 holds its key's end.
template <typename Word>
inline bool word_ends_key(Word word) {
  return (word & 0xFFu) == 0;
}

// How two refs' keys compare: < 0, 0, > 0.
inline int compare_keys(const EdctCollect *log, const EdctLogRef &a, const EdctLogRef &b) {
  if (a.head != b.head) return a.head < b.head ? -1 : 1;
  if (word_ends_key(a.head)) return 0;
  if (a.tail != b.tail) return a.tail < b.tail ? -1 : 1;
  if (word_ends_key(a.tail)) return 0;
  return std::strcmp(log_key(log_entry(log, a)) + 12, log_key(log_entry(log, b)) + 12);
}

// Grows a heap array to hold at least wanted elements, doubling from first;
// false when it cannot (the array is as it was). Offsets into the log are
// 32-bit words, so no array passes 2^32 - 1 elements.
template <typename T>
bool grow_to(vx_heap heap, T **array, uint32_t *capacity, uint64_t wanted, uint32_t first) {
  if (wanted <= *capacity) return true;
  if (wanted > UINT32_MAX) return false;
  uint64_t grown = *capacity == 0 ? first : uint64_t{*capacity} * 2;
  if (grown < wanted) grown = wanted;
  if (grown > UINT32_MAX) grown = UINT32_MAX;
  void *block = heap_Realloc(heap, *array, static_cast<size_t>(grown) * sizeof(T));
  if (block == nullptr) return false;
  *array = static_cast<T *>(block);
  *capacity = static_cast<uint32_t>(grown);
  return true;
}

// The image's order: keys ascending, a key's adds newest (furthest in the
// log) first. It is total, so any sort gives the same order.
struct LogOrder {
  const EdctCollect *log;
  bool operator()(const EdctLogRef &a, const EdctLogRef &b) const {
    const int c = compare_keys(log, a, b);
    return c != 0 ? c < 0 : a.offset > b.offset;
  }
};

// Sorts n refs. A large run is first parted in place by its keys' first two
// bytes, so that each part is sorted where it fits the cache; when the
// parts' counters cannot be had, the run is sorted whole all the same.
void sort_refs(vx_heap heap, const EdctCollect *log, EdctLogRef *refs, uint32_t n) {
  constexpr uint32_t kParts = 1u << 16;
  constexpr uint32_t kPartFrom = 1u << 14;
  auto part = [](const EdctLogRef &r) { return static_cast<uint32_t>(r.head >> 48); };
  auto *next = n >= kPartFrom
                   ? static_cast<uint32_t *>(heap_Calloc(heap, 2 * kParts + 1, sizeof(uint32_t)))
                   : nullptr;
  if (next == nullptr) {
    std::sort(refs, refs + n, LogOrder{log});
    return;
  }
  uint32_t *end = next + kParts;  // end[p]: where part p ends
  for (uint32_t i = 0; i < n; ++i) ++end[part(refs[i])];
  for (uint32_t p = 1; p < kParts; ++p) end[p] += end[p - 1];
  for (uint32_t p = 0; p < kParts; ++p) next[p] = p == 0 ? 0 : end[p - 1];
  // Each ref not in its part goes to the next free place of its own part,
  // taking the one there along, until the one in hand belongs here.
  for (uint32_t p = 0; p < kParts; ++p) {
    while (next[p] < end[p]) {
      EdctLogRef r = refs[next[p]];
      for (uint32_t q = part(r); q != p; q = part(r)) std::swap(r, refs[next[q]++]);
      refs[next[p]++] = r;
    }
  }
  for (uint32_t p = 0; p < kParts; ++p) {
    const uint32_t begin = p == 0 ? 0 : end[p - 1];
    std::sort(refs + begin, refs + end[p], LogOrder{log});
  }
  heap_Free(heap, next);
}

// Merges the sorted run [0, left) with the sorted run [left, count).
bool merge_runs(vx_heap heap, EdctCollect *log, uint32_t left) {
  auto *first = static_cast<EdctLogRef *>(heap_Alloc(heap, size_t{left} * sizeof(EdctLogRef)));
  if (first == nullptr) return false;
  std::memcpy(first, log->refs, size_t{left} * sizeof(EdctLogRef));
  // Merged from the front into the refs: the place written never passes
  // the second run's next ref, so nothing is overwritten before it is read.
  const LogOrder before{log};
  uint32_t a = 0, b = left, out = 0;
  while (a < left && b < log->count) {
    log->refs[out++] = before(log->refs[b], first[a]) ? log->refs[b++] : first[a++];
  }
  while (a < left) log->refs[out++] = first[a++];
  heap_Free(heap, first);
  return true;
}

// The entry of the log at offset and the bytes it takes there.
inline const EdctLogEntry *entry_at(const EdctCollect *log, uint32_t offset) {
  return reinterpret_cast<const EdctLogEntry *>(log->bytes + offset);
}
inline uint32_t entry_bytes(const EdctLogEntry *e) {
  return round4(sizeof(EdctLogEntry) + std::strlen(log_key(e)) + 1 + e->size);
}

}  // namespace

bool log_same_key(const EdctCollect *log, const EdctLogRef &a, const EdctLogRef &b) {
  return compare_keys(log, a, b) == 0;
}

vx_status edct_CollectEntry_RWDCT(EdctDct *record, const vx_wchar *key,
                                  const vx_edct_entry *entry) {
  EdctCollect *log = record->collect;
  vx_heap heap = edct_heap(record);
  const uint32_t key_bytes = utf8_size(key);
  const uint64_t need = round4(uint64_t{sizeof(EdctLogEntry)} + key_bytes + entry->size);
  // Room first, so that nothing below can fail once the sub-dictionary is
  // made; the room a failed add took stays for the next one.
  if (!grow_to(heap, &log->bytes, &log->capacity, log->used + need, kFirstLogBytes) ||
      !grow_to(heap, &log->refs, &log->ref_capacity, uint64_t{log->count} + 1, kFirstRefs)) {
    return kEdctNoMemory;
  }
  EdctSubDct *sub = edct_FindSubDct_RWDCT(record, entry);
  if (sub == nullptr) {
    EdctSubDct *const previous = record->index.last;
    vx_status status = edct_NewSubDct_RWDCT(record, entry, &sub);
    if (failed(status)) return status;
    if (failed(status = edct_IndexNewSubDct_RWDCT(record, sub))) {
      edct_DropLastSubDct_RWDCT(record, previous, true);
      return status;
    }
  }
  auto *e = reinterpret_cast<EdctLogEntry *>(log->bytes + log->used);
  e->size = entry->size;
  e->position = sub->position;
  char *text = reinterpret_cast<char *>(e + 1);
  wide_to_utf8(key, text);
  if (entry->size != 0) std::memcpy(text + key_bytes, entry->data, entry->size);
  EdctLogRef &ref = log->refs[log->count++];
  ref.head = key_word<uint64_t>(text, 0);
  ref.tail = word_ends_key(ref.head) ? 0 : key_word<uint32_t>(text, 8);
  ref.offset = log->used;
  ref.size = entry->size;
  // Key sizes are far below 2^31 (a key is a token of a stream or a caller's
  // text that fitted into the log).
  ref.key_bytes = key_bytes;
  for (const vx_wchar *p = key; *p != 0; ++p) {
    if (*p >= 0x80) {
      ref.key_bytes |= kLogWideKey;
      break;
    }
  }
  log->used += static_cast<uint32_t>(need);
  sub->totals_valid = 0;
  ++record->entry_count;
  return VX_OK;
}

vx_status edct_SortCollected_RWDCT(EdctDct *record) {
  EdctCollect *log = record->collect;
  if (log->sorted == log->count) return VX_OK;
  // A caller that asks for the counts while adding (a progress display, say)
  // leaves a sorted run behind: only what came since is sorted, then merged.
  sort_refs(edct_heap(record), log, log->refs + log->sorted, log->count - log->sorted);
  if (log->sorted != 0 && !merge_runs(edct_heap(record), log, log->sorted)) return kEdctNoMemory;
  log->sorted = log->count;
  uint32_t keys = log->count != 0 ? 1 : 0;
  for (uint32_t i = 1; i < log->count; ++i) {
    if (!log_same_key(log, log->refs[i - 1], log->refs[i])) ++keys;
  }
  log->key_count = keys;
  record->key_count = keys;
  return VX_OK;
}

vx_status edct_Settle_RWDCT(EdctDct *record) {
  if (!edct_Collecting(record)) return VX_OK;
  EdctCollect *log = record->collect;
  vx_heap heap = edct_heap(record);
  // The sub-dictionaries by their place in the list, for the entries' words.
  const uint32_t count = record->index.count;
  auto *subdcts =
      static_cast<EdctSubDct **>(heap_Alloc(heap, (size_t{count} + 1) * sizeof(void *)));
  if (subdcts == nullptr) return kEdctNoMemory;
  for (EdctSubDct *sub = record->subdcts; sub != nullptr; sub = sub->next) {
    subdcts[sub->position] = sub;
  }
  // The replay counts every add again, as the adds would have. Should it
  // fail before the first one is in, the log's counts stand as they were.
  const uint32_t keys_before = record->key_count;
  const uint32_t entries_before = record->entry_count;
  if (log->replayed == 0) {
    record->key_count = 0;
    record->entry_count = 0;
  }
  vx_wchar *key = nullptr;
  uint32_t room = 0;
  vx_status status = VX_OK;
  while (log->replayed < log->used) {
    const EdctLogEntry *e = entry_at(log, log->replayed);
    const char *text = log_key(e);
    if (!grow_to(heap, &key, &room, utf8_wide_length(text), 64)) {
      status = kEdctNoMemory;
      break;
    }
    utf8_to_wide(text, key);
    vx_edct_entry entry{};
    entry.data = text + std::strlen(text) + 1;
    entry.size = e->size;
    uint32_t reason = 0;
    status =
        edct_PutEntry_RWDCT(record, subdcts[e->position], false, nullptr, key, &entry, &reason);
    if (failed(status)) break;
    log->replayed += entry_bytes(e);
  }
  heap_Free(heap, key);
  heap_Free(heap, subdcts);
  if (failed(status)) {
    if (log->replayed == 0) {
      record->key_count = keys_before;
      record->entry_count = entries_before;
    }
    return status;
  }
  edct_FreeCollect_RWDCT(record);
  return VX_OK;
}

vx_status edct_SettleHandle(vx_handle dictionary) {
  DctCall call(u"edct_Settle_RWDCT", dictionary);
  vx_status status = call.enter(DctAccess::kAlone);
  if (failed(status)) return status;
  if (call.dct()->kind == kEdctKindReadOnly) return VX_OK;
  return call.check(edct_Settle_RWDCT(call.dct()));
}

void edct_FreeCollect_RWDCT(EdctDct *record) {
  EdctCollect *log = record->collect;
  if (log == nullptr) return;
  vx_heap heap = edct_heap(record);
  heap_Free(heap, log->bytes);
  heap_Free(heap, log->refs);
  heap_Free(heap, log);
  record->collect = nullptr;
  record->collecting.store(0, std::memory_order_release);
}

vx_status edct_DctOpenCollecting(vx_handle resource, vx_handle *dictionary) {
  vx_status status = edct_DctOpen(resource, nullptr, 0, nullptr, nullptr, dictionary);
  if (failed(status)) return status;
  // No other thread knows the handle yet: it is collecting before any call
  // on it can look.
  auto *dct = static_cast<EdctDct *>(dictionary->object);
  dct->collect = static_cast<EdctCollect *>(heap_Calloc(edct_heap(dct), 1, sizeof(EdctCollect)));
  if (dct->collect == nullptr) {
    edct_DctClose(*dictionary);
    *dictionary = g_vxNullHandle;
    return kEdctNoMemory;
  }
  dct->collecting.store(1, std::memory_order_release);
  return VX_OK;
}

}  // namespace vx
