// Read-only lookups of the library beside general-purpose key-value stores
// from Debian's archive (the library never links them) and a hash map, each
// loaded with the same keys and values:
//   BM_LookupHits/<store>/<set>    every key of the set once, in a fixed
//                                  random order
//   BM_LookupMixed/<store>/<set>   as many probes in a fixed random order, half
//                                  of them keys of the same shape that the set
//                                  does not hold
// Every store hands back the value and the benchmark reads its first byte.
// Keys are prepared before the timed loop: UTF-16 for the library, UTF-8 for
// the others, each held as std::string holds a key (WideKeys). The stores:
//   library   a read-only dictionary opened in the archive image of a
//             read-write one, the values as ORTHOGRAPHIC texts:
//             edct_DctGetEntryData, the first data byte, edct_DctFreeEntryData
//   library_indexed  the same dictionary with its index (edct_DctBuildIndex)
//   tinycdb   a constant database file, mapped: cdb_find, then the data in
//             the map
//   marisa    a trie of the keys (built as it comes) whose key ids index the
//             values in one buffer
//   lmdb      one database loaded in key order; the lookups of a benchmark
//             share one read-only transaction
//   flat      std::unordered_map<std::string, std::string>
// The sets:
//   cmu       the 125 945 words of the CMU pronouncing dictionary, each with
//             its first pronunciation
//   1m        1 000 000 generated lexicon-shaped words with phone strings
// The library's lookups (both rows) also run on 1 and 8 threads sharing the
// dictionary (.../threads:N/real_time, items per second over all threads), and
//   BM_ManagerLookupHits/<library row>/<set>,  the same probes through a
//   BM_ManagerLookupMixed/<library row>/<set>  manager over three read-only
//                                              dictionaries, key i held by
//                                              dictionary i % 3
// Each benchmark first checks that its first probes give the right first
// byte or none, and counts the share of probes found ("found").
//   BM_PairedLookupHits/<library row>_vs_tinycdb/<set>,   the library's row
//   BM_PairedLookupMixed/<library row>_vs_tinycdb/<set>   and tinycdb in
//                                                         alternating batches:
//                                                         "ratio" is the first's
//                                                         time over the second's
//   BM_BuildIndex/library/<set>  the time edct_DctBuildIndex takes
#include <benchmark/benchmark.h>
#include <cdb.h>
#include <fcntl.h>
#include <lmdb.h>
#include <marisa.h>
#include <unistd.h>
#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/dictionaries.h"
#include "bench/words.h"
#include "tests/support/text.h"

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "peers_bench: %s\n", what);
  std::exit(1);
}

// ---- the sets ---------------------------------------------------------------------------

enum Set { kCmu, kMillion, kSets };
constexpr const char *kSetNames[kSets] = {"cmu", "1m"};
enum Probes { kHits, kMixed };

// The keys in UTF-16, held as std::string holds the UTF-8 keys of the other
// stores: up to 15 units in a 32-byte slot of one array (std::string keeps
// up to 15 bytes in its 32-byte object), longer keys on the heap. So a probe
// reads its key from the same kind of place whichever store it asks.
class WideKeys {
 public:
  void push_back(const std::u16string &key) {
    Slot slot{};
    if (key.size() < kInline) {
      std::copy(key.begin(), key.end(), slot.units);
    } else {  // units[0] stays 0: the key is in long_, at the index after it
      const auto index = static_cast<uint32_t>(long_.size());
      std::memcpy(&slot.units[2], &index, sizeof index);
      long_.push_back(key);
    }
    slots_.push_back(slot);
  }
  const char16_t *operator[](size_t i) const {
    const Slot &slot = slots_[i];
    if (slot.units[0] != 0) return slot.units;
    uint32_t index;
    std::memcpy(&index, &slot.units[2], sizeof index);
    return long_[index].c_str();
  }

 private:
  static constexpr size_t kInline = 16;  // units a slot holds, the terminator among them
  struct alignas(32) Slot {
    char16_t units[kInline];
  };
  std::vector<Slot> slots_;
  std::vector<std::u16string> long_;
};

struct LookupSet {
  std::vector<std::string> keys;    // the held keys, then the misses
  WideKeys wide;                    // the same keys in UTF-16, for the library
  std::vector<std::string> values;  // the values of the held keys
  std::vector<uint32_t> hits;       // every held key once
  std::vector<uint32_t> mixed;      // as many probes, half of them misses
  size_t held() const { return values.size(); }
};

std::string lexicon_word(std::mt19937 &rng, size_t) { return vx::bench::lexicon_word(rng); }

// The set of keys and values with misses after them (half as many as keys)
// and both probe orders.
LookupSet make_set(std::vector<std::string> keys, std::vector<std::string> values,
                   const std::vector<std::string> &misses) {
  LookupSet s;
  s.values = std::move(values);
  s.keys = std::move(keys);
  s.keys.insert(s.keys.end(), misses.begin(), misses.end());
  for (const std::string &k : s.keys) s.wide.push_back(vx::test::utf16(k));
  const auto held = static_cast<uint32_t>(s.held());
  std::mt19937 rng(7);
  s.hits.resize(held);
  std::iota(s.hits.begin(), s.hits.end(), 0);
  std::shuffle(s.hits.begin(), s.hits.end(), rng);
  std::vector<uint32_t> some = s.hits;
  std::shuffle(some.begin(), some.end(), rng);
  s.mixed.assign(some.begin(), some.begin() + static_cast<long>(misses.size()));
  for (uint32_t i = 0; i < misses.size(); ++i) s.mixed.push_back(held + i);
  std::shuffle(s.mixed.begin(), s.mixed.end(), rng);
  return s;
}

LookupSet cmu_set() {
  std::vector<std::string> keys, values;
  std::unordered_set<std::string> held;
  for (auto &[word, phones] : vx::bench::read_cmu_lexicon()) {
    if (phones.empty() || !held.insert(word).second) continue;
    keys.push_back(std::move(word));
    values.push_back(std::move(phones));
  }
  if (keys.empty()) fail("the CMU dictionary is missing (scripts/deps.sh installs it)");
  const auto misses = vx::bench::distinct_words(keys.size() / 2, 2, lexicon_word, std::move(held));
  return make_set(std::move(keys), std::move(values), misses);
}

constexpr size_t kMillionKeys = 1000000;

LookupSet million_set() {
  std::vector<std::string> keys =
      vx::bench::distinct_words(kMillionKeys + kMillionKeys / 2, 1, lexicon_word);
  const std::vector<std::string> misses(keys.begin() + kMillionKeys, keys.end());
  keys.resize(kMillionKeys);
  std::vector<std::string> values;
  std::mt19937 rng(3);
  for (const std::string &k : keys) values.push_back(vx::bench::lexicon_phones(rng, k.size()));
  return make_set(std::move(keys), std::move(values), misses);
}

// Each set is made once, by the first benchmark that wants it.
const LookupSet &lookup_set(Set set) {
  if (set == kCmu) {
    static const LookupSet cmu = cmu_set();
    return cmu;
  }
  static const LookupSet million = million_set();
  return million;
}

// A directory of its own under the temporary directory for a store's files.
std::string scratch_dir() {
  std::string path = (std::filesystem::temp_directory_path() / "peers_bench.XXXXXX").string();
  if (mkdtemp(path.data()) == nullptr) fail("no scratch directory");
  return path;
}

// ---- the stores -------------------------------------------------------------------------
//
// Each store is built from a set once; a Reader, made by each benchmark
// thread before its timed loop, looks a key up and gives the first byte of
// its value, or -1 when the store does not hold it.

// How the library's read-only dictionaries are opened: as they open, or
// with their index built (edct_DctBuildIndex) once open.
enum Opening { kPlain, kIndexed };

// A read-only dictionary opened in the image of a read-write one that holds
// every parts-th key from first on.
vx::bench::ImageDictionary library_image(const LookupSet &s, size_t first, size_t parts,
                                         Opening opening) {
  vx_handle rw{};
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &rw) != VX_OK)
    fail("no read-write dictionary");
  for (size_t i = first; i < s.held(); i += parts) {
    if (vx::bench::add_entry(rw, s.wide[i], EDCT_CONTENT_ORTHOGRAPHIC, EDCT_REPR_SZ_STRING,
                             s.values[i].c_str(),
                             static_cast<uint32_t>(s.values[i].size() + 1)) != VX_OK)
      fail("an entry was refused");
  }
  vx::bench::ImageDictionary d;
  if (!vx::bench::open_image(rw, &d)) fail("the library's image does not open");
  edct_DctClose(rw);
  if (opening == kIndexed && edct_DctBuildIndex(d.dct, 0) != VX_OK) fail("no index");
  return d;
}

// The first data byte of a found key's entries, which it then releases.
int take_first_byte(vx_handle dct, vx_edct_entry *entries, uint32_t count) {
  const int byte = *static_cast<const unsigned char *>(entries[0].data);
  edct_DctFreeEntryData(dct, entries, count);
  return byte;
}

template <Opening kOpening>
struct Library {
  explicit Library(const LookupSet &s) : dictionary(library_image(s, 0, 1, kOpening)) {}
  vx::bench::ImageDictionary dictionary;

  struct Reader {
    explicit Reader(const Library &store) : dct(store.dictionary.dct) {}
    int first_byte(const LookupSet &s, uint32_t key) const {
      vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      if (edct_DctGetEntryData(dct, s.wide[key], nullptr, &entries, &count) != VX_OK) return -1;
      return take_first_byte(dct, entries, count);
    }
    vx_handle dct;
  };
};

template <Opening kOpening>
struct Manager {
  static constexpr size_t kParts = 3;
  explicit Manager(const LookupSet &s) {
    if (edct_DctMgrOpen(g_vxNullHandle, &manager) != VX_OK) fail("no manager");
    for (size_t i = 0; i < kParts; ++i) {
      parts[i] = library_image(s, i, kParts, kOpening);
      if (edct_DctMgrRegisterDct(manager, parts[i].dct, 0) != VX_OK) fail("register refused");
    }
  }
  vx::bench::ImageDictionary parts[kParts];
  vx_handle manager{};

  struct Reader {
    explicit Reader(const Manager &store) : manager(store.manager) {}
    int first_byte(const LookupSet &s, uint32_t key) const {
      vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      vx_handle holder{};
      if (edct_DctMgrGetEntryData(manager, s.wide[key], nullptr, &entries, &count, &holder) !=
          VX_OK)
        return -1;
      return take_first_byte(holder, entries, count);
    }
    vx_handle manager;
  };
};

struct Tinycdb {
  explicit Tinycdb(const LookupSet &s) {
    const std::string dir = scratch_dir();
    const std::string path = dir + "/set.cdb";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    struct cdb_make make;
    if (fd < 0 || cdb_make_start(&make, fd) != 0) fail("no cdb file");
    for (size_t i = 0; i < s.held(); ++i) {
      if (cdb_make_add(&make, s.keys[i].data(), static_cast<unsigned>(s.keys[i].size()),
                       s.values[i].data(), static_cast<unsigned>(s.values[i].size())) != 0)
        fail("cdb_make_add failed");
    }
    if (cdb_make_finish(&make) != 0 || cdb_init(&db, fd) != 0) fail("the cdb file does not open");
    std::filesystem::remove_all(dir);  // the open file and its map stay
  }
  struct cdb db;

  struct Reader {
    // cdb_find leaves the found value's place in the struct, so each reader
    // has a copy of its own (the map is shared).
    explicit Reader(const Tinycdb &store) : db(store.db) {}
    int first_byte(const LookupSet &s, uint32_t key) {
      const std::string &k = s.keys[key];
      if (cdb_find(&db, k.data(), static_cast<unsigned>(k.size())) <= 0) return -1;
      return *static_cast<const unsigned char *>(cdb_getdata(&db));
    }
    struct cdb db;
  };
};

struct Marisa {
  explicit Marisa(const LookupSet &s) {
    marisa::Keyset keyset;
    for (size_t i = 0; i < s.held(); ++i) keyset.push_back(s.keys[i].data(), s.keys[i].size());
    trie.build(keyset);
    // The trie numbers the keys itself; the values go into the buffer in the
    // order of those ids.
    std::vector<uint32_t> key_of_id(trie.size());
    for (size_t i = 0; i < keyset.size(); ++i) key_of_id[keyset[i].id()] = static_cast<uint32_t>(i);
    for (uint32_t key : key_of_id) {
      offsets.push_back(static_cast<uint32_t>(bytes.size()));
      bytes += s.values[key];
    }
    offsets.push_back(static_cast<uint32_t>(bytes.size()));
  }
  marisa::Trie trie;
  std::string bytes;              // the values one after the other
  std::vector<uint32_t> offsets;  // where the value of key id i starts; one more at the end

  struct Reader {
    explicit Reader(const Marisa &store) : store(store) {}
    int first_byte(const LookupSet &s, uint32_t key) {
      agent.set_query(s.keys[key].data(), s.keys[key].size());
      if (!store.trie.lookup(agent)) return -1;
      const char *value = store.bytes.data() + store.offsets[agent.key().id()];
      return static_cast<unsigned char>(*value);
    }
    const Marisa &store;
    marisa::Agent agent;
  };
};

struct Lmdb {
  explicit Lmdb(const LookupSet &s) {
    const std::string dir = scratch_dir();
    MDB_txn *txn = nullptr;
    if (mdb_env_create(&env) != 0 || mdb_env_set_mapsize(env, size_t{1} << 30) != 0 ||
        mdb_env_open(env, dir.c_str(), MDB_NOSYNC, 0600) != 0 ||
        mdb_txn_begin(env, nullptr, 0, &txn) != 0 || mdb_dbi_open(txn, nullptr, 0, &dbi) != 0)
      fail("no lmdb environment");
    // In key order, so that each put appends (LMDB orders keys by their bytes).
    std::vector<uint32_t> order(s.held());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return s.keys[a] < s.keys[b]; });
    for (uint32_t i : order) {
      MDB_val key{s.keys[i].size(), const_cast<char *>(s.keys[i].data())};
      MDB_val value{s.values[i].size(), const_cast<char *>(s.values[i].data())};
      if (mdb_put(txn, dbi, &key, &value, MDB_APPEND) != 0) fail("mdb_put failed");
    }
    if (mdb_txn_commit(txn) != 0) fail("the lmdb load does not commit");
    std::filesystem::remove_all(dir);  // the open files and their maps stay
  }
  MDB_env *env = nullptr;
  MDB_dbi dbi = 0;

  struct Reader {
    explicit Reader(const Lmdb &store) : dbi(store.dbi) {
      if (mdb_txn_begin(store.env, nullptr, MDB_RDONLY, &txn) != 0) fail("no read transaction");
    }
    ~Reader() { mdb_txn_abort(txn); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    int first_byte(const LookupSet &s, uint32_t key) {
      MDB_val k{s.keys[key].size(), const_cast<char *>(s.keys[key].data())};
      MDB_val value;
      if (mdb_get(txn, dbi, &k, &value) != 0) return -1;
      return *static_cast<const unsigned char *>(value.mv_data);
    }
    MDB_txn *txn = nullptr;
    MDB_dbi dbi;
  };
};

struct Flat {
  explicit Flat(const LookupSet &s) {
    map.reserve(s.held());
    for (size_t i = 0; i < s.held(); ++i) map.emplace(s.keys[i], s.values[i]);
  }
  std::unordered_map<std::string, std::string> map;

  struct Reader {
    explicit Reader(const Flat &store) : map(store.map) {}
    int first_byte(const LookupSet &s, uint32_t key) const {
      const auto it = map.find(s.keys[key]);
      if (it == map.end()) return -1;
      return static_cast<unsigned char>(it->second[0]);
    }
    const std::unordered_map<std::string, std::string> &map;
  };
};

// Each store is built once per set, by the first benchmark thread that wants
// it while the others wait.
template <class Store>
const Store &store_of(Set set) {
  static std::once_flag once[kSets];
  static std::unique_ptr<Store> made[kSets];
  std::call_once(once[set], [set] { made[set] = std::make_unique<Store>(lookup_set(set)); });
  return *made[set];
}

// ---- the benchmark --------------------------------------------------------------------

constexpr size_t kChecked = 1000;  // probes checked before the timed loop

// Whether the first probes of order give the right first byte, or none,
// from reader; otherwise the benchmark is skipped with an error.
template <class Reader>
bool first_probes_right(benchmark::State &state, const LookupSet &s,
                        const std::vector<uint32_t> &order, Reader &reader) {
  for (size_t i = 0; i < kChecked && i < order.size(); ++i) {
    const uint32_t key = order[i];
    const int want = key < s.held() ? static_cast<unsigned char>(s.values[key][0]) : -1;
    if (reader.first_byte(s, key) != want) {
      state.SkipWithError("a lookup gave the wrong value");
      return false;
    }
  }
  return true;
}

template <class Store>
void lookups(benchmark::State &state, Set set, Probes probes) {
  const LookupSet &s = lookup_set(set);
  typename Store::Reader reader(store_of<Store>(set));
  const std::vector<uint32_t> &order = probes == kHits ? s.hits : s.mixed;
  if (!first_probes_right(state, s, order, reader)) return;
  // Threads start at their own places in the order, so that they do not walk
  // the same keys in step.
  size_t p = static_cast<size_t>(state.thread_index()) * (order.size() / 8 + 7919) % order.size();
  int64_t found = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    const int byte = reader.first_byte(s, order[p]);
    if (++p == order.size()) p = 0;
    found += byte >= 0;
    sum += static_cast<uint64_t>(byte);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  state.counters["found"] =
      benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()),
                         benchmark::Counter::kAvgThreads);
}

// Two stores timed against each other in alternating batches over the same
// probe order, each at its own place in it (so neither finds the other's
// keys in the cache): on a machine whose speed drifts from second to second
// the ratio of the two is steadier than that of two benchmarks run one
// after the other. Reported as counters: the ratio of the first store's time
// to the second's, and each one's time per lookup (ns).
template <class First, class Second>
void paired(benchmark::State &state, Set set, Probes probes) {
  const LookupSet &s = lookup_set(set);
  typename First::Reader first(store_of<First>(set));
  typename Second::Reader second(store_of<Second>(set));
  const std::vector<uint32_t> &order = probes == kHits ? s.hits : s.mixed;
  if (!first_probes_right(state, s, order, first) || !first_probes_right(state, s, order, second))
    return;
  constexpr size_t kBatch = 2048;
  size_t at[2] = {0, order.size() / 2};
  double seconds[2] = {0, 0};
  uint64_t sum = 0;
  auto batch = [&](auto &reader, int which) {
    size_t p = at[which];
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kBatch; ++i) {
      sum += static_cast<uint64_t>(reader.first_byte(s, order[p]));
      if (++p == order.size()) p = 0;
    }
    seconds[which] +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    at[which] = p;
  };
  bool first_leads = true;
  for (auto _ : state) {
    if (first_leads) {
      batch(first, 0);
      batch(second, 1);
    } else {
      batch(second, 1);
      batch(first, 0);
    }
    first_leads = !first_leads;
  }
  benchmark::DoNotOptimize(sum);
  const double lookups = static_cast<double>(state.iterations()) * kBatch;
  state.SetItemsProcessed(static_cast<int64_t>(2 * lookups));
  state.counters["ratio"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0;
  state.counters["first_ns"] = seconds[0] * 1e9 / lookups;
  state.counters["second_ns"] = seconds[1] * 1e9 / lookups;
}

// The index built anew in each iteration, in a read-only dictionary opened
// on the library's image for it (the open and the close are not timed).
void build_index(benchmark::State &state, Set set) {
  const vx::bench::ImageDictionary &image = store_of<Library<kPlain>>(set).dictionary;
  for (auto _ : state) {
    state.PauseTiming();
    vx_handle dct{};
    if (edct_DctOpen(g_vxNullHandle, image.image.get(), 1, nullptr, nullptr, &dct) != VX_OK)
      fail("the library's image does not open again");
    state.ResumeTiming();
    if (edct_DctBuildIndex(dct, 0) != VX_OK) fail("no index");
    state.PauseTiming();
    edct_DctClose(dct);
    state.ResumeTiming();
  }
  state.counters["keys"] = static_cast<double>(lookup_set(set).held());
}

using Run = void (*)(benchmark::State &, Set, Probes);
struct StoreRow {
  const char *name;
  Run run;
  Run manager;  // the library's rows: the same dictionaries through a manager
};

// The stores side by side, in the order they run. Another way of opening the
// library's dictionaries is another row here, named for it after "library";
// the library's rows also run on 1 and 8 threads and through a manager.
constexpr StoreRow kStores[] = {
    {"library", lookups<Library<kPlain>>, lookups<Manager<kPlain>>},
    {"library_indexed", lookups<Library<kIndexed>>, lookups<Manager<kIndexed>>},
    {"tinycdb", lookups<Tinycdb>, nullptr},
    {"marisa", lookups<Marisa>, nullptr},
    {"lmdb", lookups<Lmdb>, nullptr},
    {"flat", lookups<Flat>, nullptr},
};

// Registered without a minimum time of their own, so that each name stays as
// it is written here (Google Benchmark's default time per benchmark applies).
benchmark::internal::Benchmark *add(const std::string &name, Run run, Set set, Probes probes) {
  return benchmark::RegisterBenchmark(
      name.c_str(), [run, set, probes](benchmark::State &state) { run(state, set, probes); });
}

}  // namespace

int main(int argc, char **argv) {
  for (Set set : {kCmu, kMillion}) {
    benchmark::RegisterBenchmark((std::string("BM_BuildIndex/library/") + kSetNames[set]).c_str(),
                                 [set](benchmark::State &state) { build_index(state, set); })
        ->Unit(benchmark::kMillisecond);
    for (Probes probes : {kHits, kMixed}) {
      const std::string kind = probes == kHits ? "Hits" : "Mixed";
      const std::string tail = std::string("/") + kSetNames[set];
      for (const StoreRow &row : kStores)
        add("BM_Lookup" + kind + "/" + row.name + tail, row.run, set, probes);
      // The library on 1 and 8 threads sharing one dictionary, timed by the
      // clock on the wall, and through a manager.
      for (const StoreRow &row : kStores) {
        if (row.manager == nullptr) continue;
        add("BM_Lookup" + kind + "/" + row.name + tail, row.run, set, probes)
            ->Threads(1)
            ->Threads(8)
            ->UseRealTime();
        add("BM_ManagerLookup" + kind + "/" + row.name + tail, row.manager, set, probes);
      }
      // The library's rows against tinycdb, batch by batch.
      add("BM_PairedLookup" + kind + "/library_vs_tinycdb" + tail, paired<Library<kPlain>, Tinycdb>,
          set, probes);
      add("BM_PairedLookup" + kind + "/library_indexed_vs_tinycdb" + tail,
          paired<Library<kIndexed>, Tinycdb>, set, probes);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
