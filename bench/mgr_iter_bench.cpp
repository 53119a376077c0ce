// Managers and iterators against their baselines, each pair in one run:
//   BM_MgrLookup / BM_ThreeDirectLookups   a manager over three read-only
//                                          dictionaries, the key held by the
//                                          last only, against three
//                                          edct_DctGetEntryData calls on them
//   BM_IterateRO, BM_IterateRW /           a whole walk of 1 000 000 keys (key
//   BM_StdMapWalk                          and entries asked at every position)
//                                          against a walk of a
//                                          std::map<std::u16string, std::string>
//                                          of the same keys and data
// Keys are generated words of 4 to 12 letters, mostly ASCII (stored as UTF-8
// in an image, so the read-only walk converts each key), every 7th with a
// letter above 0x7F; every 1000th key has two entries.
#include <benchmark/benchmark.h>
#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/dictionaries.h"
#include "bench/words.h"

namespace {

constexpr size_t kWalkKeys = 1000000;
constexpr size_t kLookupKeys = 100000;  // per dictionary of the manager

// n distinct keys, in a fixed random order; seed picks the set.
std::vector<std::u16string> make_keys(size_t n, uint32_t seed) {
  return vx::bench::distinct_words(n, seed, [](std::mt19937 &rng, size_t taken) {
    std::u16string k;
    const size_t length = 4 + rng() % 9;
    for (size_t i = 0; i < length; ++i) k.push_back(static_cast<char16_t>(u'a' + rng() % 26));
    if (taken % 7 == 0) k.push_back(u'\u00E9');
    return k;
  });
}

uint32_t entries_of(size_t i) { return i % 1000 == 0 ? 2 : 1; }
std::string data_of(size_t i, uint32_t e) {
  return "entry " + std::to_string(i) + "." + std::to_string(e);
}

struct Dictionary {
  vx_handle rw{};
  vx::bench::ImageDictionary ro;
};

// A read-write dictionary of keys and a read-only one over its image.
std::unique_ptr<Dictionary> make_dictionary(const std::vector<std::u16string> &keys) {
  auto d = std::make_unique<Dictionary>();
  edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &d->rw);
  for (size_t i = 0; i < keys.size(); ++i) {
    for (uint32_t e = 0; e < entries_of(i); ++e) {
      const std::string data = data_of(i, e);
      vx::bench::add_entry(d->rw, keys[i].c_str(), EDCT_CONTENT_USERWORDS, EDCT_REPR_BINARY,
                           data.data(), static_cast<uint32_t>(data.size()));
    }
  }
  vx::bench::open_image(d->rw, &d->ro);
  return d;
}

// ---- manager lookup ---------------------------------------------------------------

struct LookupSet {
  std::vector<std::unique_ptr<Dictionary>> dcts;
  std::vector<std::u16string> probes;  // keys of the last dictionary only
  vx_handle mgr{};
};

const LookupSet &lookup_set() {
  static const LookupSet set = [] {
    LookupSet s;
    for (uint32_t seed : {11u, 12u, 13u})
      s.dcts.push_back(make_dictionary(make_keys(kLookupKeys, seed)));
    // Keys of the last dictionary that the others do not hold.
    const auto last = make_keys(kLookupKeys, 13);
    for (const auto &k : last) {
      bool elsewhere = false;
      for (int i = 0; i < 2; ++i) {
        vx_edct_entry *e = nullptr;
        uint32_t n = 0;
        if (edct_DctGetEntryData(s.dcts[i]->ro.dct, k.c_str(), nullptr, &e, &n) == VX_OK) {
          elsewhere = true;
          edct_DctFreeEntryData(s.dcts[i]->ro.dct, e, n);
        }
      }
      if (!elsewhere) s.probes.push_back(k);
    }
    std::shuffle(s.probes.begin(), s.probes.end(), std::mt19937(5));
    edct_DctMgrOpen(g_vxNullHandle, &s.mgr);
    for (const auto &d : s.dcts) edct_DctMgrRegisterDct(s.mgr, d->ro.dct, 0);
    return s;
  }();
  return set;
}

void BM_MgrLookup(benchmark::State &state) {
  const LookupSet &s = lookup_set();
  size_t i = 0;
  for (auto _ : state) {
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_handle who{};
    edct_DctMgrGetEntryData(s.mgr, s.probes[i].c_str(), nullptr, &entries, &count, &who);
    benchmark::DoNotOptimize(entries);
    edct_DctFreeEntryData(who, entries, count);
    if (++i == s.probes.size()) i = 0;
  }
}

void BM_ThreeDirectLookups(benchmark::State &state) {
  const LookupSet &s = lookup_set();
  size_t i = 0;
  for (auto _ : state) {
    for (const auto &d : s.dcts) {
      vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      if (edct_DctGetEntryData(d->ro.dct, s.probes[i].c_str(), nullptr, &entries, &count) ==
          VX_OK) {
        benchmark::DoNotOptimize(entries);
        edct_DctFreeEntryData(d->ro.dct, entries, count);
        break;
      }
    }
    if (++i == s.probes.size()) i = 0;
  }
}

// ---- whole walks --------------------------------------------------------------------

struct WalkSet {
  std::unique_ptr<Dictionary> dct;
  std::map<std::u16string, std::string> map;
};

const WalkSet &walk_set() {
  static const WalkSet set = [] {
    WalkSet s;
    const auto keys = make_keys(kWalkKeys, 1);
    s.dct = make_dictionary(keys);
    for (size_t i = 0; i < keys.size(); ++i) s.map.emplace(keys[i], data_of(i, 0));
    return s;
  }();
  return set;
}

void iterate(benchmark::State &state, bool read_only) {
  const WalkSet &s = walk_set();
  const vx_handle dct = read_only ? s.dct->ro.dct : s.dct->rw;
  for (auto _ : state) {
    vx_handle it;
    edct_DctItOpen(g_vxNullHandle, dct, &it);
    uint64_t sum = 0;
    for (;;) {
      const vx_wchar *key = nullptr;
      const vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      if (edct_DctItCurrent(it, &key, &entries, &count, nullptr) != VX_OK) break;
      sum += key[0] + entries[0].size + count;
      edct_DctItIncrement(it);
    }
    benchmark::DoNotOptimize(sum);
    edct_DctItClose(it);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWalkKeys));
}

void BM_IterateRO(benchmark::State &state) { iterate(state, true); }
void BM_IterateRW(benchmark::State &state) { iterate(state, false); }

void BM_StdMapWalk(benchmark::State &state) {
  const WalkSet &s = walk_set();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto &[key, data] : s.map) sum += key[0] + data.size() + 1;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWalkKeys));
}

}  // namespace

// Lookups also at 8 threads sharing the manager and the dictionaries.
BENCHMARK(BM_MgrLookup)->MinTime(1.0)->Threads(1)->Threads(8);
BENCHMARK(BM_ThreeDirectLookups)->MinTime(1.0)->Threads(1)->Threads(8);
// Walks also at 8 threads, each with its own iterator on the one dictionary
// (the walk itself takes no dictionary lock).
BENCHMARK(BM_IterateRO)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Threads(1)->Threads(8);
BENCHMARK(BM_IterateRW)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Threads(1)->Threads(8);
BENCHMARK(BM_StdMapWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Threads(1)->Threads(8);

BENCHMARK_MAIN();
