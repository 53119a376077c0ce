// The dictionaries against standard containers, at 100 000 and 1 000 000
// keys of real words (Debian's wamerican, wngerman and wfrench lists,
// extended with generated inflections; every 1000th key has two entries and
// every 3000th three):
//   BM_KeyMapGet / BM_StdMultimapGet     the keyed entry store against
//                                        std::multimap<std::u16string, std::string>
//   BM_KeyMapAdd / BM_StdMultimapAdd     building either from nothing, with the
//                                        bytes each holds per entry as a counter
//   BM_RODictLookup, BM_RWDictLookup /   edct_DctGetEntryData + edct_DctFreeEntryData
//   BM_RawBinarySearch,                  on a read-only image and a read-write
//   BM_StdUnorderedMapGet                dictionary, against a bare binary search
//                                        over the sorted keys and a hash map
//   BM_ROOpen / BM_RWLoad                opening an image read-only against
//                                        loading it into a read-write dictionary
// and, on 1, 2, 4 and 8 threads at 1 000 000 keys (items per second over all
// threads):
//   BM_RODictLookupShared,               lookups on one read-only handle, on a
//   BM_RODictLookupOwn,                  handle per thread, and on one read-write
//   BM_RWDictLookupShared /              handle, against a binary search over
//   BM_FlatBinarySearch                  sorted offsets and the keys' UTF-16
//                                        units in one buffer (the same keys)
// and a lookup at 100 keys, where the call's frame (handle check, hold) is
// most of its cost, and the same lookup refused on a closed handle:
//   BM_RODictLookup/100 / BM_RawBinarySearch/100
//   BM_ClosedDictionaryLookup            refused with 0x80010189 (its record
//                                        in the quarantine)
//   BM_DictCallFrame                     a read-only call's frame alone
//                                        (edct_DctGetCallbackError)
// and, on one thread, where a read-only lookup's time goes:
//   BM_FlatUtf8Search                    the flat search over the keys' UTF-8
//                                        bytes, compared as the image's keys are
//   BM_ROImageSearch                     the binary search over the image alone
//   BM_ROEntryLookup                     the lookup under the API: search, the
//                                        key's data offsets, the entry array
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/containers/keymap.h"
#include "core/edct/edct_internal.h"
#include "core/edct/image.h"
#include "core/services/services_internal.h"

// ---- bytes held --------------------------------------------------------------------------

namespace {

// Bytes the allocator has handed out and not yet taken back, malloc's own
// overhead included; both stores allocate through malloc, so the difference
// across a construction is what each holds.
int64_t live_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);  // heap chunks and mapped blocks
}

}  // namespace

namespace {

using vx::KeyMap;
using vx::KeyMapResult;

// ---- the words ------------------------------------------------------------------------

std::vector<std::u16string> read_words(const char *path) {
  std::vector<std::u16string> words;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.find('\'') != std::string::npos) continue;
    std::u16string w(vx::utf8_wide_length(line.c_str()), u'\0');
    vx::utf8_to_wide(line.c_str(), w.data());
    w.pop_back();
    words.push_back(std::move(w));
  }
  return words;
}

// A million distinct keys: the three word lists, then inflections of their
// words until the count is reached, in a fixed random order.
const std::vector<std::u16string> &all_keys() {
  static const std::vector<std::u16string> keys = [] {
    std::vector<std::u16string> base;
    for (const char *path : {"/usr/share/dict/american-english", "/usr/share/dict/ngerman",
                             "/usr/share/dict/french"}) {
      auto words = read_words(path);
      if (words.empty()) {
        std::fprintf(stderr, "edct_bench: %s is missing (scripts/deps.sh bench)\n", path);
        std::exit(1);
      }
      base.insert(base.end(), words.begin(), words.end());
    }
    std::unordered_set<std::u16string> seen;
    std::vector<std::u16string> out;
    auto take = [&](std::u16string k) {
      if (out.size() < 1000000 && seen.insert(k).second) out.push_back(std::move(k));
    };
    for (const auto &w : base) take(w);
    const char16_t *suffixes[] = {u"s",      u"en",       u"er",    u"ed",   u"ing", u"es",
                                  u"\u00E9", u"\u00E9es", u"ungen", u"ness", u"ly"};
    for (const char16_t *suffix : suffixes) {
      for (size_t i = 0; i < base.size() && out.size() < 1000000; ++i) {
        std::u16string k;
        k.reserve(base[i].size() + 8);
        k.append(base[i]).append(suffix);
        take(std::move(k));
      }
    }
    std::mt19937 rng(20261222);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
  }();
  return keys;
}

// The entries of key i: one, or two for every 1000th key, three for every 3000th.
uint32_t entries_of(size_t i) { return i % 3000 == 0 ? 3 : i % 1000 == 0 ? 2 : 1; }
std::string data_of(size_t i, uint32_t e) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "e%zu.%u", i, e);
  return std::string(text, static_cast<size_t>(n));
}

// Keys 0 .. n-1 of the fixed order, and a probe order over them.
struct KeySet {
  std::vector<std::u16string> keys;
  std::vector<uint32_t> probes;
};

const KeySet &key_set(size_t n) {
  static std::map<size_t, KeySet> sets;
  auto it = sets.find(n);
  if (it != sets.end()) return it->second;
  KeySet s;
  s.keys.assign(all_keys().begin(), all_keys().begin() + static_cast<long>(n));
  s.probes.resize(n);
  for (size_t i = 0; i < n; ++i) s.probes[i] = static_cast<uint32_t>(i);
  std::mt19937 rng(7);
  std::shuffle(s.probes.begin(), s.probes.end(), rng);
  return sets.emplace(n, std::move(s)).first->second;
}

vx_rsrc_record *resource() {
  static vx_rsrc_record *r = [] {
    vx_rsrc_record *rec = nullptr;
    InitRsrcFunction(g_vxNullHandle, &rec);
    return rec;
  }();
  return r;
}

// ---- the containers, built once per size -------------------------------------------------

void fill_keymap(KeyMap *map, const KeySet &s) {
  vx::KeyMap_Create(map, resource(), vx::kEdctPoolStep, vx::kEdctByteStoreStep);
  for (size_t i = 0; i < s.keys.size(); ++i) {
    for (uint32_t e = 0; e < entries_of(i); ++e) {
      std::string d = data_of(i, e);
      vx::KeyMap_Add(map, s.keys[i].c_str(), d.data(), static_cast<uint32_t>(d.size()));
    }
  }
}

using StdMultimap = std::multimap<std::u16string, std::string>;

void fill_multimap(StdMultimap *map, const KeySet &s) {
  for (size_t i = 0; i < s.keys.size(); ++i) {
    for (uint32_t e = 0; e < entries_of(i); ++e) map->emplace(s.keys[i], data_of(i, e));
  }
}

size_t entry_total(const KeySet &s) {
  size_t total = 0;
  for (size_t i = 0; i < s.keys.size(); ++i) total += entries_of(i);
  return total;
}

struct Dictionaries {
  vx_handle rw{};
  std::unique_ptr<uint32_t[]> image;  // 4-aligned image of rw
  uint32_t image_size = 0;
  vx_handle ro{};
};

const Dictionaries &dictionaries(size_t n) {
  static std::map<size_t, Dictionaries> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  const KeySet &s = key_set(n);
  Dictionaries d;
  edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &d.rw);
  for (size_t i = 0; i < s.keys.size(); ++i) {
    for (uint32_t e = 0; e < entries_of(i); ++e) {
      std::string data = data_of(i, e);
      vx_edct_entry entry{EDCT_CONTENT_USERWORDS,
                          EDCT_REPR_BINARY,
                          0,
                          nullptr,
                          nullptr,
                          nullptr,
                          data.data(),
                          static_cast<uint32_t>(data.size())};
      edct_DctAddEntry(d.rw, s.keys[i].c_str(), &entry, 1);
    }
  }
  edct_DctArchive(d.rw, nullptr, &d.image_size, 0, 0);
  d.image.reset(new uint32_t[d.image_size / 4 + 1]);
  uint32_t size = d.image_size;
  edct_DctArchive(d.rw, d.image.get(), &size, 0, 0);
  if (edct_DctOpen(g_vxNullHandle, d.image.get(), 1, nullptr, nullptr, &d.ro) != VX_OK) {
    std::fprintf(stderr, "edct_bench: the image does not open\n");
    std::exit(1);
  }
  return made.emplace(n, std::move(d)).first->second;
}

// ---- lookups ----------------------------------------------------------------------------------

void BM_KeyMapGet(benchmark::State &state) {
  const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
  static std::map<size_t, std::unique_ptr<KeyMap>> maps;
  auto &map = maps[s.keys.size()];
  if (!map) {
    map = std::make_unique<KeyMap>();
    fill_keymap(map.get(), s);
  }
  size_t p = 0;
  for (auto _ : state) {
    const std::u16string &key = s.keys[s.probes[p]];
    if (++p == s.probes.size()) p = 0;
    map->pending = vx::kKeyMapNoPending;
    KeyMapResult r;
    uint32_t found = 0;
    while (vx::KeyMap_Get(map.get(), key.c_str(), &r) == vx::kKeyMapOk) {
      ++found;
      benchmark::DoNotOptimize(r.data);
      if (r.more == 0) break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StdMultimapGet(benchmark::State &state) {
  const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
  static std::map<size_t, std::unique_ptr<StdMultimap>> maps;
  auto &map = maps[s.keys.size()];
  if (!map) {
    map = std::make_unique<StdMultimap>();
    fill_multimap(map.get(), s);
  }
  size_t p = 0;
  for (auto _ : state) {
    const std::u16string &key = s.keys[s.probes[p]];
    if (++p == s.probes.size()) p = 0;
    auto range = map->equal_range(key);
    uint32_t found = 0;
    for (auto it = range.first; it != range.second; ++it) {
      ++found;
      benchmark::DoNotOptimize(it->second.data());
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_KeyMapAdd(benchmark::State &state) {
  const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
  double bytes = 0;
  for (auto _ : state) {
    int64_t before = live_bytes();
    KeyMap map;
    fill_keymap(&map, s);
    state.PauseTiming();
    bytes = static_cast<double>(live_bytes() - before);
    vx::KeyMap_Free(&map);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entry_total(s)));
  state.counters["bytes_per_entry"] = bytes / static_cast<double>(entry_total(s));
}

void BM_StdMultimapAdd(benchmark::State &state) {
  const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
  double bytes = 0;
  for (auto _ : state) {
    int64_t before = live_bytes();
    auto map = std::make_unique<StdMultimap>();
    fill_multimap(map.get(), s);
    state.PauseTiming();
    bytes = static_cast<double>(live_bytes() - before);
    map.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entry_total(s)));
  state.counters["bytes_per_entry"] = bytes / static_cast<double>(entry_total(s));
}

void dict_lookup(benchmark::State &state, bool read_only) {
  const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
  const Dictionaries &d = dictionaries(s.keys.size());
  const vx_handle dct = read_only ? d.ro : d.rw;
  size_t p = 0;
  for (auto _ : state) {
    const std::u16string &key = s.keys[s.probes[p]];
    if (++p == s.probes.size()) p = 0;
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    edct_DctGetEntryData(dct, key.c_str(), nullptr, &entries, &count);
    benchmark::DoNotOptimize(entries);
    edct_DctFreeEntryData(dct, entries, count);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RODictLookup(benchmark::State &state) { dict_lookup(state, true); }

// The frame of a read-only call alone (trace check, announce, resolve, the
// shared hold, leave): the callback word of an open dictionary.
void BM_DictCallFrame(benchmark::State &state) {
  vx_handle dct{};
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct) != VX_OK) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    int32_t result = 0;
    benchmark::DoNotOptimize(edct_DctGetCallbackError(dct, &result));
  }
  edct_DctClose(dct);
}

void BM_ClosedDictionaryLookup(benchmark::State &state) {
  vx_handle dct{};
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct) != VX_OK ||
      edct_DctClose(dct) != VX_OK) {
    state.SkipWithError("open or close failed");
    return;
  }
  for (auto _ : state) {
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    benchmark::DoNotOptimize(edct_DctGetEntryData(dct, u"key", nullptr, &entries, &count));
  }
}
void BM_RWDictLookup(benchmark::State &state) { dict_lookup(state, false); }

void BM_RawBinarySearch(benchmark::State &state) {
  const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
  static std::map<size_t, std::vector<std::u16string>> sorted_sets;
  auto &sorted = sorted_sets[s.keys.size()];
  if (sorted.empty()) {
    sorted = s.keys;
    std::sort(sorted.begin(), sorted.end());  // code-unit order
  }
  size_t p = 0;
  for (auto _ : state) {
    const std::u16string &key = s.keys[s.probes[p]];
    if (++p == s.probes.size()) p = 0;
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key);
    benchmark::DoNotOptimize(it != sorted.end() && *it == key);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StdUnorderedMapGet(benchmark::State &state) {
  const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
  using Map = std::unordered_multimap<std::u16string, std::string>;
  static std::map<size_t, std::unique_ptr<Map>> maps;
  auto &map = maps[s.keys.size()];
  if (!map) {
    map = std::make_unique<Map>();
    map->reserve(entry_total(s));
    for (size_t i = 0; i < s.keys.size(); ++i) {
      for (uint32_t e = 0; e < entries_of(i); ++e) map->emplace(s.keys[i], data_of(i, e));
    }
  }
  size_t p = 0;
  for (auto _ : state) {
    const std::u16string &key = s.keys[s.probes[p]];
    if (++p == s.probes.size()) p = 0;
    auto range = map->equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      benchmark::DoNotOptimize(it->second.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- lookups on several threads -----------------------------------------------------------

constexpr size_t kThreadedKeys = 1000000;

// The containers of the threaded benchmarks, built by whichever thread comes
// first while the others wait.
const KeySet &threaded_keys() {
  static std::once_flag once;
  std::call_once(once, [] { dictionaries(kThreadedKeys); });
  return key_set(kThreadedKeys);
}

// Where each thread starts in the probe order, so threads do not walk the
// same keys in step.
size_t first_probe(const benchmark::State &state, const KeySet &s) {
  return static_cast<size_t>(state.thread_index()) * (s.probes.size() / 8 + 7919) % s.probes.size();
}

void threaded_lookup(benchmark::State &state, vx_handle dct) {
  const KeySet &s = key_set(kThreadedKeys);
  size_t p = first_probe(state, s);
  for (auto _ : state) {
    const std::u16string &key = s.keys[s.probes[p]];
    if (++p == s.probes.size()) p = 0;
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    edct_DctGetEntryData(dct, key.c_str(), nullptr, &entries, &count);
    benchmark::DoNotOptimize(entries);
    edct_DctFreeEntryData(dct, entries, count);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RODictLookupShared(benchmark::State &state) {
  threaded_keys();
  threaded_lookup(state, dictionaries(kThreadedKeys).ro);
}

void BM_RWDictLookupShared(benchmark::State &state) {
  threaded_keys();
  threaded_lookup(state, dictionaries(kThreadedKeys).rw);
}

void BM_RODictLookupOwn(benchmark::State &state) {
  threaded_keys();
  // Each thread opens a read-only dictionary of its own over the one image.
  const Dictionaries &d = dictionaries(kThreadedKeys);
  vx_handle own{};
  if (edct_DctOpen(g_vxNullHandle, d.image.get(), 1, nullptr, nullptr, &own) != VX_OK) {
    state.SkipWithError("open failed");
    return;
  }
  threaded_lookup(state, own);
  edct_DctClose(own);
}

// The same keys sorted in code-unit order, their UTF-16 units one after the
// other (each with its 0) in one buffer, and the offsets of the keys.
struct FlatKeys {
  std::vector<char16_t> units;
  std::vector<uint32_t> offsets;
};

const FlatKeys &flat_keys() {
  static std::once_flag once;
  static FlatKeys flat;
  std::call_once(once, [] {
    std::vector<std::u16string> sorted = key_set(kThreadedKeys).keys;
    std::sort(sorted.begin(), sorted.end());
    for (const std::u16string &k : sorted) {
      flat.offsets.push_back(static_cast<uint32_t>(flat.units.size()));
      flat.units.insert(flat.units.end(), k.begin(), k.end());
      flat.units.push_back(0);
    }
  });
  return flat;
}

void BM_FlatBinarySearch(benchmark::State &state) {
  const KeySet &s = threaded_keys();
  const FlatKeys &flat = flat_keys();
  size_t p = first_probe(state, s);
  for (auto _ : state) {
    const char16_t *key = s.keys[s.probes[p]].c_str();
    if (++p == s.probes.size()) p = 0;
    size_t low = 0, high = flat.offsets.size();
    bool found = false;
    while (low < high) {
      const size_t middle = (low + high) / 2;
      const int order = vx::wide_compare(key, flat.units.data() + flat.offsets[middle]);
      if (order == 0) {
        found = true;
        break;
      }
      if (order < 0) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

// The flat search again, over the keys in the dictionary's UTF-8 in one
// buffer and with the comparison the read-only search uses: what the image's
// search costs for its key encoding alone.
struct FlatUtf8 {
  std::vector<char> bytes;
  std::vector<uint32_t> offsets;
};

const FlatUtf8 &flat_utf8() {
  static std::once_flag once;
  static FlatUtf8 flat;
  std::call_once(once, [] {
    std::vector<std::u16string> sorted = key_set(kThreadedKeys).keys;
    std::sort(sorted.begin(), sorted.end());
    for (const std::u16string &k : sorted) {
      const size_t at = flat.bytes.size();
      flat.offsets.push_back(static_cast<uint32_t>(at));
      flat.bytes.resize(at + vx::utf8_size(k.c_str()));
      vx::wide_to_utf8(k.c_str(), flat.bytes.data() + at);
    }
  });
  return flat;
}

void BM_FlatUtf8Search(benchmark::State &state) {
  const KeySet &s = threaded_keys();
  const FlatUtf8 &flat = flat_utf8();
  size_t p = 0;
  for (auto _ : state) {
    const char16_t *key = s.keys[s.probes[p]].c_str();
    if (++p == s.probes.size()) p = 0;
    size_t low = 0, high = flat.offsets.size();
    bool found = false;
    while (low < high && !found) {
      const size_t middle = (low + high) / 2;
      const int32_t order = vx::image_key_order(key, flat.bytes.data() + flat.offsets[middle], 0);
      found = order == 0;
      if (order < 0) high = middle;
      if (order > 0) low = middle + 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

// The search of BM_RODictLookupShared's image without the rest of the lookup:
// key offsets and key bytes compared as the lookup compares them.
void BM_ROImageSearch(benchmark::State &state) {
  const KeySet &s = threaded_keys();
  const auto *dct = static_cast<const vx::EdctDct *>(dictionaries(kThreadedKeys).ro.object);
  const vx::EdctView *view = dct->views;
  size_t p = 0;
  for (auto _ : state) {
    const char16_t *key = s.keys[s.probes[p]].c_str();
    if (++p == s.probes.size()) p = 0;
    int64_t low = 0, high = int64_t{view->key_count} - 1;
    bool found = false;
    while (low <= high && !found) {
      const auto middle = static_cast<uint32_t>((low + high) / 2);
      const int32_t order =
          vx::image_key_order(key, vx::image_stored_key(view, middle), view->utf16);
      found = order == 0;
      if (order < 0) high = int64_t{middle} - 1;
      if (order > 0) low = int64_t{middle} + 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

// The lookup below the API (no handle check, call frame or gate).
void BM_ROEntryLookup(benchmark::State &state) {
  const KeySet &s = threaded_keys();
  auto *dct = static_cast<vx::EdctDct *>(dictionaries(kThreadedKeys).ro.object);
  size_t p = 0;
  for (auto _ : state) {
    const char16_t *key = s.keys[s.probes[p]].c_str();
    if (++p == s.probes.size()) p = 0;
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx::edct_EntryLookup_In_RODCT(key, nullptr, dct, &entries, &count);
    benchmark::DoNotOptimize(entries);
    heap_Free(vx::edct_heap(dct), entries);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- opening an image ----------------------------------------------------------------------

void open_image(benchmark::State &state, uint32_t read_only) {
  const Dictionaries &d = dictionaries(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    vx_handle dct{};
    if (edct_DctOpen(g_vxNullHandle, d.image.get(), read_only, nullptr, nullptr, &dct) != VX_OK) {
      state.SkipWithError("open failed");
      break;
    }
    edct_DctClose(dct);
  }
  state.counters["image_bytes"] = d.image_size;
}

void BM_ROOpen(benchmark::State &state) { open_image(state, 1); }
void BM_RWLoad(benchmark::State &state) { open_image(state, 0); }

constexpr double kLookupTime = 0.3;  // seconds per lookup benchmark

BENCHMARK(BM_KeyMapGet)->Arg(100000)->Arg(1000000)->MinTime(kLookupTime);
BENCHMARK(BM_StdMultimapGet)->Arg(100000)->Arg(1000000)->MinTime(kLookupTime);
BENCHMARK(BM_KeyMapAdd)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMultimapAdd)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RODictLookup)->Arg(100)->Arg(100000)->Arg(1000000)->MinTime(kLookupTime);
BENCHMARK(BM_DictCallFrame);
BENCHMARK(BM_ClosedDictionaryLookup);
BENCHMARK(BM_RWDictLookup)->Arg(100000)->Arg(1000000)->MinTime(kLookupTime);
BENCHMARK(BM_RawBinarySearch)->Arg(100)->Arg(100000)->Arg(1000000)->MinTime(kLookupTime);
BENCHMARK(BM_StdUnorderedMapGet)->Arg(100000)->Arg(1000000)->MinTime(kLookupTime);
#define VX_THREADED(name)    \
  BENCHMARK(name)            \
      ->MinTime(kLookupTime) \
      ->Threads(1)           \
      ->Threads(2)           \
      ->Threads(4)           \
      ->Threads(8)           \
      ->UseRealTime()
VX_THREADED(BM_RODictLookupShared);
VX_THREADED(BM_RODictLookupOwn);
VX_THREADED(BM_RWDictLookupShared);
VX_THREADED(BM_FlatBinarySearch);
BENCHMARK(BM_FlatUtf8Search)->MinTime(kLookupTime);
BENCHMARK(BM_ROImageSearch)->MinTime(kLookupTime);
BENCHMARK(BM_ROEntryLookup)->MinTime(kLookupTime);
BENCHMARK(BM_ROOpen)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(kLookupTime);
BENCHMARK(BM_RWLoad)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
