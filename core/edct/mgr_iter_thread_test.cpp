// Managers and iterators shared between threads: the manager's lock keeps its
// list whole while lookups run, and an iterator's lock serialises its steps.
// Also run under ThreadSanitizer (make tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"
#include "core/edct/image_testing.h"
#include "core/edct/iter_testing.h"

namespace vx {
namespace {

using testing::Dict;

// Every lookup of "shared" must be answered by one of the three dictionaries
// with its own data, and "stable" by the one dictionary that always stays
// registered, while another thread reorders and re-registers the others.
TEST(SharedManager, LookupsWhileTheListChanges) {
  Dict d[3];
  for (int i = 0; i < 3; ++i)
    d[i].add(u"shared", EDCT_CONTENT_USERWORDS, std::string("d").append(std::to_string(i)));
  d[0].add(u"stable", EDCT_CONTENT_USERWORDS, "stable");
  vx_handle mgr;
  ASSERT_EQ(edct_DctMgrOpen(g_vxNullHandle, &mgr), VX_OK);
  for (const Dict &x : d) ASSERT_EQ(edct_DctMgrRegisterDct(mgr, x.handle, 0), VX_OK);

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  auto look_up = [&] {
    while (!done.load()) {
      for (const char16_t *key : {u"shared", u"stable"}) {
        vx_edct_entry *entries = nullptr;
        uint32_t count = 0;
        vx_handle who{};
        if (edct_DctMgrGetEntryData(mgr, key, nullptr, &entries, &count, &who) != VX_OK) {
          ++bad;
          continue;
        }
        int which = -1;
        for (int i = 0; i < 3; ++i) {
          if (safeh_HandlesEqual(who, d[i].handle)) which = i;
        }
        const std::string want = std::u16string(key) == u"stable"
                                     ? "stable"
                                     : std::string("d").append(std::to_string(which));
        if (which < 0 || count != 1 || testing::data_of(entries[0]) != want) ++bad;
        if (edct_DctFreeEntryData(who, entries, count) != VX_OK) ++bad;
      }
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(look_up);
  for (int round = 0; round < 300; ++round) {
    const Dict &moving = d[1 + round % 2];
    if (edct_DctMgrPromoteDct(mgr, moving.handle) != VX_OK) ++bad;
    if (edct_DctMgrUnregisterDct(mgr, moving.handle) != VX_OK) ++bad;
    if (edct_DctMgrRegisterDct(mgr, moving.handle, round % 3 == 0) != VX_OK) ++bad;
  }
  done = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(edct_DctMgrClose(mgr), VX_OK);
  for (const Dict &x : d) EXPECT_EQ(x.record()->register_count, 0);
}

// One dictionary on two managers: one thread registers it on a manager of its
// own and closes that manager, over and over, while another registers and
// unregisters it on a second manager. No change of the register count is
// lost: once both are done the count is 0 and the dictionary closes.
TEST(SharedManager, TwoManagersOnTwoThreadsKeepTheRegisterCount) {
  constexpr int kRounds = 10000;
  Dict d;
  d.add(u"k", EDCT_CONTENT_USERWORDS, "k");
  std::atomic<int> bad{0};
  std::thread closer([&] {
    for (int round = 0; round < kRounds; ++round) {
      vx_handle mgr;
      if (edct_DctMgrOpen(g_vxNullHandle, &mgr) != VX_OK) {
        ++bad;
        continue;
      }
      if (edct_DctMgrRegisterDct(mgr, d.handle, 0) != VX_OK) ++bad;
      if (edct_DctMgrClose(mgr) != VX_OK) ++bad;
    }
  });
  std::thread registrar([&] {
    vx_handle mgr;
    if (edct_DctMgrOpen(g_vxNullHandle, &mgr) != VX_OK) {
      ++bad;
      return;
    }
    for (int round = 0; round < kRounds; ++round) {
      if (edct_DctMgrRegisterDct(mgr, d.handle, round % 2) != VX_OK) ++bad;
      if (edct_DctMgrUnregisterDct(mgr, d.handle) != VX_OK) ++bad;
    }
    if (edct_DctMgrClose(mgr) != VX_OK) ++bad;
  });
  closer.join();
  registrar.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(d.record()->register_count, 0);
  EXPECT_EQ(edct_DctClose(d.handle), VX_OK);
  d.handle = vx_handle{};
}

// Two threads step one iterator: each step is whole, so together they
// increment exactly once per item, and every Current sees a whole item.
// A third looks keys up in the same dictionary meanwhile.
TEST(SharedIterator, TwoThreadsStepOneIterator) {
  constexpr int kKeys = 2000;
  Dict rw;
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = std::string("k").append(std::to_string(i));
    rw.add(std::u16string(key.begin(), key.end()), EDCT_CONTENT_USERWORDS, key);
  }
  for (bool read_only : {false, true}) {
    testing::ImageBuffer image(rw.archive());
    vx_status status = VX_OK;
    std::unique_ptr<Dict> ro;
    if (read_only) {
      ro = std::make_unique<Dict>(image.data(), 1, &status);
      ASSERT_EQ(status, VX_OK);
    }
    testing::Iter it(read_only ? ro->handle : rw.handle);
    std::atomic<int> increments{0}, bad{0};
    auto step = [&] {
      for (;;) {
        uint32_t count = 0;
        vx_status s = edct_DctItCurrent(it.handle, nullptr, nullptr, &count, nullptr);
        if (s == kEdctIteratorEnded) break;
        if (s != VX_OK || count != 1) ++bad;
        s = edct_DctItIncrement(it.handle);
        if (s == VX_OK) {
          ++increments;
        } else if (s != kEdctIteratorEnded) {
          ++bad;
        }
      }
    };
    // The walk reads the dictionary without its lock; lookups on the same
    // dictionary, which take it, run alongside.
    std::atomic<bool> walking{true};
    auto look_up = [&] {
      for (int i = 0; walking.load(); i = (i + 1) % kKeys) {
        const std::string key = std::string("k").append(std::to_string(i));
        vx_edct_entry *entries = nullptr;
        uint32_t count = 0;
        const vx_handle target = read_only ? ro->handle : rw.handle;
        if (edct_DctGetEntryData(target, std::u16string(key.begin(), key.end()).c_str(), nullptr,
                                 &entries, &count) != VX_OK ||
            count != 1 || testing::data_of(entries[0]) != key) {
          ++bad;
        }
        edct_DctFreeEntryData(target, entries, count);
      }
    };
    std::thread a(step), b(step), c(look_up);
    a.join();
    b.join();
    walking = false;
    c.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(increments.load(), kKeys);
    EXPECT_EQ(it.ended(), 1u);
  }
}

// Four threads walk one iterator over and over while a fifth closes it. The
// close returns after the steps in flight; from the first refusal on, every
// call a thread makes is refused with the closed handle's word, and the
// dictionary can be closed at once afterwards (the iterator is gone).
TEST(SharedIterator, CloseWhileFourThreadsStepIt) {
  constexpr vx_status kClosed = 0x80010189u;
  Dict rw;
  for (int i = 0; i < 100; ++i) {
    const std::string key = std::string("k").append(std::to_string(i));
    rw.add(std::u16string(key.begin(), key.end()), EDCT_CONTENT_USERWORDS, key);
  }
  vx_handle it;
  ASSERT_EQ(edct_DctItOpen(g_vxNullHandle, rw.handle, &it), VX_OK);
  constexpr int kWalkers = 4;
  std::atomic<int> calls{0}, bad{0};
  std::vector<std::thread> walkers;
  for (int w = 0; w < kWalkers; ++w) {
    walkers.emplace_back([&] {
      bool closed = false;
      while (!closed) {
        uint32_t ended = 2, count = 0;
        for (vx_status s : {edct_DctItHasEnded(it, &ended),
                            edct_DctItCurrent(it, nullptr, nullptr, &count, nullptr),
                            edct_DctItIncrement(it), edct_DctItReset(it)}) {
          if (s == kClosed) {
            closed = true;
          } else if (closed || (s != VX_OK && s != kEdctIteratorEnded)) {
            ++bad;  // a failure, or an answer after the handle was refused
          }
        }
        calls.fetch_add(1);
      }
    });
  }
  while (calls.load() < 200) std::this_thread::yield();
  EXPECT_EQ(edct_DctItClose(it), VX_OK);
  for (std::thread &t : walkers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(edct_DctItClose(it), kClosed);
}

}  // namespace
}  // namespace vx
