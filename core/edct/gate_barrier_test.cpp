// The call gate when the kernel refuses a close's barrier after calls came to
// rely on it; the platform's barrier hook stands in for the kernel. The
// switch to calls that fence is for good, so each case runs in a child
// process. Also run under ThreadSanitizer (make tsan) and the address
// sanitizer, where a closed record is poisoned.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"
#include "core/platform/platform.h"
#include "core/services/lifetime/lifetime.h"

namespace vx {
namespace {

// In a child: ends it with exit status 1 and the check on stderr.
void require(bool holds, const char *what) {
  if (holds) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::_Exit(1);
}

// A dictionary with one entry (the first call through the gate registers
// the process for the barrier).
vx_handle open_dictionary(vx_edct_notify notify = nullptr) {
  vx_handle dct{};
  require(edct_DctOpen(g_vxNullHandle, nullptr, 0, notify, nullptr, &dct) == VX_OK, "open");
  vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, "data");
  require(edct_DctAddEntry(dct, u"first", &entry, 1) == VX_OK, "add");
  return dct;
}

bool barrier_offered() { return plat::process_barrier_register(); }

// One refused barrier: the close still succeeds, every later call fences
// itself, and later closes no longer ask for the barrier.
void refuse_one_barrier() {
  vx_handle first = open_dictionary();
  require(!gate_calls_fence(), "calls leave their fence to the barrier before");
  plat::barrier_fault_set(1, false);
  require(edct_DctClose(first) == VX_OK, "the close whose barrier is refused");
  require(plat::barrier_fault_triggered(), "the barrier was refused");
  require(gate_calls_fence(), "later calls fence themselves");
  plat::barrier_fault_set(1, true);
  vx_handle second = open_dictionary();  // its add is a call after the switch
  require(edct_DctClose(second) == VX_OK, "a close after the switch");
  require(!plat::barrier_fault_triggered(), "a close after the switch asked for the barrier");
  std::_Exit(0);
}

TEST(RefusedBarrier, SwitchesEveryLaterCallToItsOwnFence) {
  if (!barrier_offered()) GTEST_SKIP() << "the kernel offers no private expedited barrier";
  EXPECT_EXIT(refuse_one_barrier(), ::testing::ExitedWithCode(0), "");
}

void refuse_every_barrier() {
  vx_handle dct = open_dictionary();
  plat::barrier_fault_set(1, true);
  edct_DctClose(dct);
  std::_Exit(0);
}

// A close cannot be ordered against the calls in flight without a barrier:
// when every attempt is refused, the process stops and says why.
TEST(RefusedBarrier, StopsTheProcessWhenEveryAttemptIsRefused) {
  if (!barrier_offered()) GTEST_SKIP() << "the kernel offers no private expedited barrier";
  EXPECT_EXIT(refuse_every_barrier(), ::testing::KilledBySignal(SIGABRT),
              "refuses the process barrier .*Cannot allocate memory");
}

std::atomic<int> g_inside{0};  // Notify callbacks running

int32_t notify_inside(vx_handle, uint32_t, const vx_wchar *, const vx_edct_entry *, void *) {
  g_inside.fetch_add(1);
  for (int i = 0; i < 20; ++i) std::this_thread::yield();
  g_inside.fetch_sub(1);
  return 0;
}

// Six threads add and remove keys (calls whose announcement leaves its fence
// to the barrier) and two register the dictionary with a manager each and
// unregister it, while the close's barrier is refused once. The close still
// waits for the calls in flight: none is inside when it returns, and every
// call after it is refused.
void close_while_calls_rely_on_a_refused_barrier() {
  vx_handle dct = open_dictionary(notify_inside);
  require(!gate_calls_fence(), "calls leave their fence to the barrier before");
  constexpr int kAdders = 6, kRegistrars = 2;
  vx_handle managers[kRegistrars];
  for (vx_handle &mgr : managers)
    require(edct_DctMgrOpen(g_vxNullHandle, &mgr) == VX_OK, "manager");
  std::vector<int> bad(kAdders + kRegistrars, 0);
  std::atomic<int> calls{0};
  std::atomic<bool> closed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kAdders; ++t) {
    threads.emplace_back([&, t] {
      const std::u16string key = u"key" + std::u16string(1, static_cast<char16_t>(u'a' + t));
      vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, "data");
      for (bool refused = false; !refused;) {
        const bool after_close = closed.load();
        for (vx_status s : {edct_DctAddEntry(dct, key.c_str(), &entry, 1),
                            edct_DctRemoveEntry(dct, key.c_str())}) {
          if (s == kEdctStaleHandle) {
            refused = true;
          } else if (s != VX_OK || after_close || refused) {
            ++bad[t];  // a failure, or an answer after the close
          }
        }
        calls.fetch_add(1);
      }
    });
  }
  for (int t = kAdders; t < kAdders + kRegistrars; ++t) {
    threads.emplace_back([&, t] {
      const vx_handle mgr = managers[t - kAdders];
      for (;;) {
        const bool after_close = closed.load();
        vx_status s = edct_DctMgrRegisterDct(mgr, dct, 0);
        if (s == kEdctStaleHandle) return;
        if (s != VX_OK || after_close) ++bad[t];
        if (edct_DctMgrUnregisterDct(mgr, dct) != VX_OK) ++bad[t];
        calls.fetch_add(1);
      }
    });
  }
  while (calls.load() < 400) std::this_thread::yield();
  plat::barrier_fault_set(1, false);
  vx_status s;
  while ((s = edct_DctClose(dct)) == 0x801E0006u) std::this_thread::yield();  // registered
  const int inside = g_inside.load();
  closed.store(true);
  require(s == VX_OK, "the close");
  require(inside == 0, "a call was inside when the close returned");
  for (std::thread &t : threads) t.join();
  for (int n : bad) require(n == 0, "a call failed or answered after the close");
  require(plat::barrier_fault_triggered(), "the barrier was refused");
  require(gate_calls_fence(), "later calls fence themselves");
  for (vx_handle mgr : managers) require(edct_DctMgrClose(mgr) == VX_OK, "manager close");
  std::_Exit(0);
}

TEST(RefusedBarrier, CloseStillWaitsForTheCallsInFlight) {
  if (!barrier_offered()) GTEST_SKIP() << "the kernel offers no private expedited barrier";
  for (int round = 0; round < 3; ++round) {
    EXPECT_EXIT(close_while_calls_rely_on_a_refused_barrier(), ::testing::ExitedWithCode(0), "")
        << round;
  }
}

// A read-only dictionary is held alone so rarely that its writer passes the
// barrier in place of its fence, and its lookups fence no more than an
// announcement does. Six threads look its keys up while its index is built
// (a hold alone that replaces the views they read and frees the old ones)
// and the build's barrier is refused once: the build still waits for the
// lookups in flight, every lookup answers right, and later calls fence.
void index_built_while_lookups_rely_on_a_refused_barrier() {
  constexpr int kKeys = 300, kReaders = 6;
  vx_handle rw = open_dictionary();
  auto key_of = [](int i) { return u"key" + std::u16string(1, static_cast<char16_t>(u'A' + i)); };
  auto data_of = [](int i) { return "data " + std::to_string(i); };
  for (int i = 0; i < kKeys; ++i) {
    const std::string data = data_of(i);
    vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, data.c_str());
    require(edct_DctAddEntry(rw, key_of(i).c_str(), &entry, 1) == VX_OK, "add");
  }
  uint32_t size = 0;
  require(edct_DctArchive(rw, nullptr, &size, 0, 0) == VX_OK, "size");
  std::vector<uint16_t> image((size + 1) / 2);
  require(edct_DctArchive(rw, image.data(), &size, 0, 0) == VX_OK, "archive");
  require(edct_DctClose(rw) == VX_OK, "close the read-write dictionary");
  vx_handle ro{};
  require(edct_DctOpen(g_vxNullHandle, image.data(), 1, nullptr, nullptr, &ro) == VX_OK, "open");
  require(!gate_calls_fence(), "calls leave their fence to the barrier before");

  std::vector<int> bad(kReaders, 0);
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; !stop.load(); i = (i + 7) % kKeys) {
        vx_edct_entry *entries = nullptr;
        uint32_t count = 0;
        if (edct_DctGetEntryData(ro, key_of(i).c_str(), nullptr, &entries, &count) != VX_OK ||
            count != 1 || testing::data_of(entries[0]) != data_of(i) ||
            edct_DctFreeEntryData(ro, entries, count) != VX_OK) {
          ++bad[t];
        }
        calls.fetch_add(1);
      }
    });
  }
  while (calls.load() < 400) std::this_thread::yield();
  plat::barrier_fault_set(1, false);
  require(edct_DctBuildIndex(ro, 0) == VX_OK, "the build whose barrier is refused");
  const int built_at = calls.load();
  while (calls.load() < built_at + 400) std::this_thread::yield();
  stop.store(true);
  for (std::thread &t : threads) t.join();
  for (int n : bad) require(n == 0, "a lookup failed or answered wrong");
  require(plat::barrier_fault_triggered(), "the barrier was refused");
  require(gate_calls_fence(), "later calls fence themselves");
  require(edct_DctClose(ro) == VX_OK, "close");
  std::_Exit(0);
}

TEST(RefusedBarrier, IndexBuildStillWaitsForTheLookupsInFlight) {
  if (!barrier_offered()) GTEST_SKIP() << "the kernel offers no private expedited barrier";
  for (int round = 0; round < 3; ++round) {
    EXPECT_EXIT(index_built_while_lookups_rely_on_a_refused_barrier(), ::testing::ExitedWithCode(0),
                "")
        << round;
  }
}

}  // namespace
}  // namespace vx
