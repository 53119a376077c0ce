// Dictionaries shared between threads: adds against lookups, lookups beside
// changes, archives and a final close, and a close racing with the calls of
// eight threads. Also run under ThreadSanitizer (make tsan), and under the
// address sanitizer, where a closed record is poisoned: a call that read one
// after its close would stop the test.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"

namespace vx {
namespace {

constexpr int kKeysPerThread = 400;

std::u16string key_of(int thread, int i) {
  std::string narrow = std::to_string(thread) + "-" + std::to_string(i);
  return std::u16string(narrow.begin(), narrow.end());
}

std::string data_of(int thread, int i) { return "data " + std::to_string(thread * 100000 + i); }

// Adds this thread's keys, and after each add looks up its own key (must be
// there) and the partner's key of the same number (there or not, never torn).
void work(vx_handle dct, int self, int partner, int *bad) {
  for (int i = 0; i < kKeysPerThread; ++i) {
    std::string data = data_of(self, i);
    vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, data);
    if (edct_DctAddEntry(dct, key_of(self, i).c_str(), &entry, 1) != VX_OK) ++*bad;
    for (int who : {self, partner}) {
      vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      vx_status s = edct_DctGetEntryData(dct, key_of(who, i).c_str(), nullptr, &entries, &count);
      if (s == VX_OK) {
        if (count != 1 || testing::data_of(entries[0]) != data_of(who, i)) ++*bad;
        if (edct_DctFreeEntryData(dct, entries, count) != VX_OK) ++*bad;
      } else if (who == self || s != kEdctNotFound) {
        ++*bad;
      }
    }
  }
}

TEST(SharedDictionary, TwoThreadsAddAndLookUp) {
  vx_handle dct;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct), VX_OK);
  int bad0 = 0, bad1 = 0;
  std::thread t0(work, dct, 0, 1, &bad0);
  std::thread t1(work, dct, 1, 0, &bad1);
  t0.join();
  t1.join();
  EXPECT_EQ(bad0, 0);
  EXPECT_EQ(bad1, 0);
  vx_edct_info info;
  ASSERT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  EXPECT_EQ(info.key_count, 2u * kKeysPerThread);
  EXPECT_EQ(info.entry_count, 2u * kKeysPerThread);
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

// ---- lookups beside changes, and the close ------------------------------------------

constexpr vx_status kClosed = 0x80010189;  // a closed dictionary's handle
constexpr int kStableKeys = 64;

std::u16string stable_key(int i) { return key_of(9, i); }

// A read-write dictionary holding the stable keys, and a read-only one over
// its image.
struct Pair {
  vx_handle rw{};
  vx_handle ro{};
  std::vector<uint32_t> image;
};

void open_pair(Pair *p) {
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &p->rw), VX_OK);
  for (int i = 0; i < kStableKeys; ++i) {
    std::string data = data_of(9, i);
    vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, data);
    ASSERT_EQ(edct_DctAddEntry(p->rw, stable_key(i).c_str(), &entry, 1), VX_OK);
  }
  uint32_t size = 0;
  ASSERT_EQ(edct_DctArchive(p->rw, nullptr, &size, 0, 0), VX_OK);
  p->image.resize(size / 4 + 1);
  ASSERT_EQ(edct_DctArchive(p->rw, p->image.data(), &size, 0, 0), VX_OK);
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, p->image.data(), 1, nullptr, nullptr, &p->ro), VX_OK);
}

// What a reader saw: lookups answered, and anything it did not expect.
struct Seen {
  int answered = 0;
  int bad = 0;
};

// Looks key up; false once the dictionary is closed. A stable key must be
// there with its data; any other key may be there (with its data) or not.
bool look_up(vx_handle dct, bool read_only, const std::u16string &key, const std::string *want,
             Seen *seen) {
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  vx_status s = edct_DctGetEntryData(dct, key.c_str(), nullptr, &entries, &count);
  if (s == kClosed) return false;
  ++seen->answered;
  if (s == VX_OK) {
    if (want != nullptr && (count != 1 || testing::data_of(entries[0]) != *want)) ++seen->bad;
    vx_status freed = edct_DctFreeEntryData(dct, entries, count);
    if (freed == kClosed) {
      // Closed between the lookup and the release: the records are still the
      // caller's, on the resource's heap, and go the way the dictionary would
      // have released them.
      vx_rsrc_record *resource = nullptr;
      InitRsrcFunction(g_vxNullHandle, &resource);
      if (read_only) {
        heap_Free(resource->heap, entries);
      } else {
        edct_EntryFree_In_RWDCT(resource, nullptr, entries, count);
      }
    } else if (freed != VX_OK) {
      ++seen->bad;
    }
  } else if (want != nullptr || s != kEdctNotFound) {
    ++seen->bad;
  }
  return true;
}

// Many threads look keys up in both dictionaries, and one opens and closes
// iterators on the read-only one, while one thread adds and removes keys of
// its own, archives and finally closes both: refused while a manager holds
// them or an iterator is open, then closing. Every lookup answers as the
// dictionary stood, and once a dictionary is closed its handle is refused;
// nothing reads a record after its close.
TEST(SharedDictionary, LookupsRunBesideChangesAndEndWithTheClose) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(open_pair(&pair));
  vx_handle mgr;
  ASSERT_EQ(edct_DctMgrOpen(g_vxNullHandle, &mgr), VX_OK);
  ASSERT_EQ(edct_DctMgrRegisterDct(mgr, pair.ro, 0), VX_OK);
  ASSERT_EQ(edct_DctMgrRegisterDct(mgr, pair.rw, 0), VX_OK);
  int iterator_bad = 0;
  std::thread walker([&] {
    for (;;) {
      vx_handle it;
      vx_status s = edct_DctItOpen(g_vxNullHandle, pair.ro, &it);
      if (s == kClosed) return;
      uint32_t ended = 1;
      if (s != VX_OK || edct_DctItHasEnded(it, &ended) != VX_OK || ended != 0 ||
          edct_DctItClose(it) != VX_OK) {
        ++iterator_bad;
      }
    }
  });
  constexpr int kReaders = 6;
  std::vector<Seen> seen(kReaders);
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      started.fetch_add(1);
      bool ro_open = true, rw_open = true;
      for (int i = 0; ro_open || rw_open; ++i) {
        const int k = (i * 7 + r) % kStableKeys;
        const std::string want = data_of(9, k);
        if (ro_open) ro_open = look_up(pair.ro, true, stable_key(k), &want, &seen[r]);
        if (rw_open) {
          rw_open = look_up(pair.rw, false, stable_key(k), &want, &seen[r]) &&
                    look_up(pair.rw, false, key_of(1, k), nullptr, &seen[r]);
        }
      }
    });
  }
  while (started.load() < kReaders) std::this_thread::yield();

  int writer_bad = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < kStableKeys; ++i) {
      std::string data = data_of(1, i);
      vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, data);
      if (edct_DctAddEntry(pair.rw, key_of(1, i).c_str(), &entry, 1) != VX_OK) ++writer_bad;
    }
    uint32_t size = 0;
    if (edct_DctArchive(pair.rw, nullptr, &size, 0, 0) != VX_OK) ++writer_bad;
    for (int i = 0; i < kStableKeys; ++i) {
      if (edct_DctRemoveEntry(pair.rw, key_of(1, i).c_str()) != VX_OK) ++writer_bad;
    }
  }
  // An open iterator refuses the close first; between iterators, the
  // manager does, until it is closed.
  auto close_ro = [&] {
    vx_status s;
    while ((s = edct_DctClose(pair.ro)) == 0x801E000Eu) std::this_thread::yield();
    return s;
  };
  EXPECT_EQ(close_ro(), 0x801E0006u);
  EXPECT_EQ(edct_DctMgrClose(mgr), VX_OK);
  EXPECT_EQ(close_ro(), VX_OK);
  EXPECT_EQ(edct_DctClose(pair.rw), VX_OK);
  for (std::thread &t : readers) t.join();
  walker.join();
  EXPECT_EQ(writer_bad, 0);
  EXPECT_EQ(iterator_bad, 0);
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_GT(seen[r].answered, 0) << r;
    EXPECT_EQ(seen[r].bad, 0) << r;
  }
  EXPECT_EQ(edct_DctClose(pair.rw), kClosed);
}

// Eight threads add, look up and remove keys of their own, the dictionary's
// Notify looking the key up again through its handle, while a ninth closes
// it. The close returns after the calls in flight; every call after it is
// refused, and none hangs.
TEST(SharedDictionary, CloseWhileEightThreadsCallIt) {
  auto notify = [](vx_handle dct, uint32_t reason, const vx_wchar *key, const vx_edct_entry *,
                   void *) -> int32_t {
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_status s = edct_DctGetEntryData(dct, key, nullptr, &entries, &count);
    if (s == VX_OK) edct_DctFreeEntryData(dct, entries, count);
    // Inside the call that notifies, the dictionary cannot be closed yet.
    const bool found = s == VX_OK;
    return found == (reason != EDCT_NOTIFY_REMOVED) ? 0 : 1;
  };
  vx_handle dct;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, notify, nullptr, &dct), VX_OK);
  constexpr int kWorkers = 8;
  std::vector<int> bad(kWorkers, 0);
  std::atomic<int> calls{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      bool closed = false;
      for (int i = 0; !closed; ++i) {
        const std::u16string key = key_of(w, i % 50);
        std::string data = data_of(w, i);
        vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, data);
        Seen seen;
        for (vx_status s : {edct_DctAddEntry(dct, key.c_str(), &entry, 1),
                            look_up(dct, false, key, &data, &seen) ? VX_OK : kClosed,
                            edct_DctRemoveEntry(dct, key.c_str())}) {
          if (s == kClosed) {
            closed = true;
          } else if (s != VX_OK || closed) {
            ++bad[w];  // a failure, or an answer after the handle was refused
          }
        }
        bad[w] += seen.bad;
        calls.fetch_add(1);
      }
    });
  }
  while (calls.load() < 200) std::this_thread::yield();
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
  for (std::thread &t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(bad[w], 0) << w;
  EXPECT_EQ(edct_DctClose(dct), kClosed);
}

}  // namespace
}  // namespace vx
