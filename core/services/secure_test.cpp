// Secure objects: the plain reader/writer table, the extended transitions,
// validation and closing, failures inside open, and two threads on one lock.
#include <gtest/gtest.h>
#include <vxcom/vxservices.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/services/services_internal.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

constexpr uint32_t kFree = VX_SEC_STATE_FREE, kBusy = VX_SEC_STATE_BUSY;

// The shared block as the library lays it out: lock, state, holders.
struct SharedView {
  vx_critsec lock;
  uint32_t state;
  uint32_t holders;
};

const SharedView &shared(const vx_secobj &s) { return *static_cast<SharedView *>(s.shared); }

class PlainSecure : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(srvspi_SecOpen(g_vxNullHandle, 44892, &sec_), 0u); }
  void TearDown() override {
    if (sec_.magic != 0) {
      EXPECT_EQ(srvspi_SecClose(&sec_), 0u);
    }
  }
  vx_secobj sec_{};
};

enum Event { kToBusy, kToReadOnly, kToFree };

vx_status fire(const vx_secobj &s, Event e) {
  switch (e) {
    case kToBusy:
      return srvspi_SecToBusy(s);
    case kToReadOnly:
      return srvspi_SecToReadOnly(s);
    case kToFree:
      return srvspi_SecToFree(s);
  }
  return 0;
}

struct Row {
  uint32_t state;
  uint32_t holders;
  Event event;
  vx_status result;
  uint32_t next_state;
  uint32_t next_holders;
};

TEST_F(PlainSecure, FollowsTheReaderWriterTable) {
  const Row rows[] = {
      {kFree, 0, kToBusy, 0, kBusy, 1},
      {kFree, 0, kToReadOnly, 0, kFree, 1},
      {kFree, 2, kToBusy, 0x8001018Au, kFree, 2},
      {kFree, 2, kToReadOnly, 0, kFree, 3},
      {kFree, 2, kToFree, 0, kFree, 1},
      {kBusy, 1, kToBusy, 0x8001018Au, kBusy, 1},
      {kBusy, 1, kToReadOnly, 0x8001018Au, kBusy, 1},
      {kBusy, 1, kToFree, 0, kFree, 0},
      // A release that matches no earlier take is refused, not wrapped round.
      {kFree, 0, kToFree, 0x80010109u, kFree, 0},
  };
  for (const Row &row : rows) {
    vx_secobj s;
    ASSERT_EQ(srvspi_SecOpen(g_vxNullHandle, 44892, &s), 0u);
    if (row.state == kBusy) {
      ASSERT_EQ(srvspi_SecToBusy(s), 0u);
    }
    for (uint32_t i = 0; row.state == kFree && i < row.holders; ++i) {
      ASSERT_EQ(srvspi_SecToReadOnly(s), 0u);
    }
    ASSERT_EQ(shared(s).state, row.state);
    ASSERT_EQ(shared(s).holders, row.holders);
    SCOPED_TRACE(::testing::Message()
                 << "state " << row.state << " holders " << row.holders << " event " << row.event);
    EXPECT_EQ(fire(s, row.event), row.result);
    EXPECT_EQ(shared(s).state, row.next_state);
    EXPECT_EQ(shared(s).holders, row.next_holders);
    EXPECT_EQ(srvspi_SecClose(&s), 0u);
  }
}

TEST_F(PlainSecure, ReadersBlockAWriterUntilAllHaveLeft) {
  EXPECT_EQ(srvspi_SecToReadOnly(sec_), 0u);
  EXPECT_EQ(srvspi_SecToReadOnly(sec_), 0u);
  EXPECT_EQ(srvspi_SecToBusy(sec_), 0x8001018Au);
  EXPECT_EQ(srvspi_SecToFree(sec_), 0u);
  EXPECT_EQ(srvspi_SecToFree(sec_), 0u);
  EXPECT_EQ(srvspi_SecToBusy(sec_), 0u);
  EXPECT_EQ(srvspi_SecToBusy(sec_), 0x8001018Au);
  EXPECT_EQ(srvspi_SecToFree(sec_), 0u);
  EXPECT_EQ(shared(sec_).state, kFree);
  EXPECT_EQ(shared(sec_).holders, 0u);
}

TEST_F(PlainSecure, EveryTransitionLeavesTheLock) {
  // Success and error paths alike: afterwards another thread can take it.
  EXPECT_EQ(srvspi_SecToBusy(sec_), 0u);
  EXPECT_EQ(srvspi_SecToBusy(sec_), 0x8001018Au);
  EXPECT_EQ(srvspi_SecToReadOnly(sec_), 0x8001018Au);
  EXPECT_EQ(srvspi_SecToFree(sec_), 0u);
  EXPECT_EQ(srvspi_SecToFree(sec_), 0x80010109u);
  vx_secobj ext = sec_;
  ext.magic = 0x0F0F0000u;
  const uint32_t five = 5;
  EXPECT_EQ(srvspi_SecExToState(ext, &five, 1, 9, nullptr), 0x80010109u);
  bool taken = false;
  std::thread other([&] {
    taken = srvspi_SecLock(sec_) == 0;
    srvspi_SecUnlock(sec_);
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST_F(PlainSecure, ValidateAndCloseCheckTheRecord) {
  EXPECT_EQ(srvspi_SecValidate(sec_, 44892), 0u);
  EXPECT_EQ(srvspi_SecValidate(sec_, 44893), 0x80010189u);
  EXPECT_EQ(srvspi_SecExValidate(sec_, 44892), 0x80010189u);  // plain magic
  vx_secobj no_block = sec_;
  no_block.shared = nullptr;
  EXPECT_EQ(srvspi_SecValidate(no_block, 44892), 0x80010189u);
  EXPECT_EQ(srvspi_SecLock(no_block), 0x80010189u);
  EXPECT_EQ(srvspi_SecToBusy(no_block), 0x80010189u);
  EXPECT_EQ(srvspi_SecClose(nullptr), 0x80010183u);
  // Plain operations refuse an extended record and the reverse.
  vx_secobj ext = sec_;
  ext.magic = 0x0F0F0000u;
  EXPECT_EQ(srvspi_SecToBusy(ext), 0x80010189u);
  EXPECT_EQ(srvspi_SecClose(&ext), 0x80010189u);
  EXPECT_EQ(srvspi_SecExClose(&sec_), 0x80010189u);
  EXPECT_EQ(srvspi_SecExLock(sec_), 0x80010189u);
  uint32_t state = 0;
  EXPECT_EQ(srvspi_SecExGetState(sec_, &state), 0x80010189u);

  vx_rsrc_record *rsrc = sec_.resource;
  int64_t before = heap_outstanding_blocks();
  ASSERT_EQ(srvspi_SecClose(&sec_), 0u);
  EXPECT_EQ(heap_outstanding_blocks(), before - 2);  // shared block and lock
  EXPECT_EQ(sec_.magic, 0u);
  EXPECT_EQ(sec_.identifier, 0u);
  EXPECT_EQ(sec_.shared, nullptr);
  EXPECT_EQ(sec_.resource, rsrc);
  EXPECT_EQ(srvspi_SecClose(&sec_), 0x80010189u);
}

TEST(ExtendedSecure, OpensWithTheResourceAndChecksOut) {
  vx_handle h;
  ASSERT_EQ(rsrc_Open(3, 0, nullptr, 0, &h), 0u);
  vx_secobj s;
  ASSERT_EQ(srvspi_SecExOpen(h, 56613, 7, &s), 0u);
  EXPECT_EQ(s.magic, 0x0F0F0000u);
  EXPECT_EQ(s.identifier, 56613u);
  EXPECT_EQ(s.resource, h.object);
  EXPECT_EQ(srvspi_SecExValidate(s, 56613), 0u);
  EXPECT_EQ(srvspi_SecValidate(s, 56613), 0x80010189u);
  uint32_t state = 0;
  EXPECT_EQ(srvspi_SecExGetState(s, nullptr), 0x80010183u);
  EXPECT_EQ(srvspi_SecExGetState(s, &state), 0u);
  EXPECT_EQ(state, 7u);
  EXPECT_EQ(srvspi_SecExOpen(h, 1, 0, nullptr), 0x80010183u);
  vx_secobj refused = s;
  EXPECT_EQ(srvspi_SecExOpen({h.object, 1}, 1, 0, &refused), 0x80160101u);
  EXPECT_EQ(refused.magic, 0u);  // the out record was cleared on entry
  EXPECT_EQ(srvspi_SecExClose(&s), 0u);
  EXPECT_EQ(srvspi_SecExClose(nullptr), 0x80010183u);
  EXPECT_EQ(rsrc_Close(h), 0u);
}

struct ToStateCase {
  const char *what;
  uint32_t state;
  std::vector<uint32_t> allowed;
  bool null_list;
  uint32_t count;
  vx_status result;
  uint32_t next_state;
};

TEST(ExtendedSecure, ToStateMovesOnlyFromAnAllowedState) {
  const ToStateCase cases[] = {
      {"listed", 5, {3, 5}, false, 2, 0, 9},
      {"not listed", 7, {5}, false, 1, 0x80010109u, 7},
      {"listed beyond the count", 5, {3, 5}, false, 1, 0x80010109u, 5},
      {"empty list allows nothing", 5, {5}, false, 0, 0x80010109u, 5},
      {"no list allows everything", 5, {}, true, 0, 0, 9},
      {"no list with a count", 5, {}, true, 1, 0x80010182u, 5},
  };
  for (const auto &c : cases) {
    vx_secobj s;
    ASSERT_EQ(srvspi_SecExOpen(g_vxNullHandle, 1, c.state, &s), 0u);
    uint32_t previous = 0xDEAD;
    const uint32_t *list = c.null_list ? nullptr : c.allowed.data();
    EXPECT_EQ(srvspi_SecExToState(s, list, c.count, 9, &previous), c.result) << c.what;
    uint32_t now = 0;
    EXPECT_EQ(srvspi_SecExGetState(s, &now), 0u);
    EXPECT_EQ(now, c.next_state) << c.what;
    // The previous state is reported whenever the lock was reached; a call
    // refused before that leaves it none.
    EXPECT_EQ(previous, c.result == 0x80010182u ? 0u : c.state) << c.what;
    EXPECT_EQ(srvspi_SecExClose(&s), 0u);
  }
  vx_secobj bad{};
  EXPECT_EQ(srvspi_SecExToState(bad, nullptr, 0, 1, nullptr), 0x80010189u);
}

TEST(SecureOpen, AllocationFailureLeavesNothingAllocated) {
  for (bool plain : {false, true}) {
    vx_secobj s{};
    auto r = fault::run_alloc_failures({
        .operation =
            [&] {
              return plain ? srvspi_SecOpen(g_vxNullHandle, 44892, &s)
                           : srvspi_SecExOpen(g_vxNullHandle, 44892, kFree, &s);
            },
        .expected_status = 0x80010186u,
        .unchanged = [&] { return s.magic == 0 && s.shared == nullptr; },
        .any_module = true,  // the lock's own allocation gives critsec's word
    });
    EXPECT_TRUE(r.ok) << plain;
    EXPECT_EQ(r.failed_attempts, 2u) << plain;  // shared block, then lock
    ASSERT_EQ(r.final_status, 0u);
    EXPECT_EQ(plain ? srvspi_SecClose(&s) : srvspi_SecExClose(&s), 0u);
  }
  // The first allocation is the shared block: its failure is srvspi's own.
  fault_fail_nth(1, false);
  vx_secobj s;
  EXPECT_EQ(srvspi_SecExOpen(g_vxNullHandle, 1, 0, &s), 0x80010186u);
  fault_fail_nth(2, false);
  EXPECT_EQ(srvspi_SecExOpen(g_vxNullHandle, 1, 0, &s), 0x80140186u);
  fault_reset();
}

TEST(SecureThreads, LockSerialisesTwoThreads) {
  vx_secobj s;
  ASSERT_EQ(srvspi_SecOpen(g_vxNullHandle, 44892, &s), 0u);
  long counter = 0;  // guarded by the secure lock only
  constexpr int kRounds = 20000;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      srvspi_SecLock(s);
      srvspi_SecLock(s);  // re-entrant
      long seen = counter;
      counter = seen + 1;
      srvspi_SecUnlock(s);
      srvspi_SecUnlock(s);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 2L * kRounds);
  EXPECT_EQ(srvspi_SecClose(&s), 0u);
}

TEST(SecureThreads, WriterAndReadersNeverOverlap) {
  vx_secobj s;
  ASSERT_EQ(srvspi_SecOpen(g_vxNullHandle, 44892, &s), 0u);
  std::atomic<int> writers{0}, readers{0}, overlaps{0}, writes{0};
  // Each writer goes on until it has written 500 times: the readers may
  // hold the object for all of their attempts on a loaded machine, and they
  // stop after 5000, so the writers always get their turn.
  auto writer = [&] {
    for (int done = 0; done < 500;) {
      if (srvspi_SecToBusy(s) != 0) continue;
      ++done;
      if (writers.fetch_add(1) != 0 || readers.load() != 0) ++overlaps;
      ++writes;
      writers.fetch_sub(1);
      EXPECT_EQ(srvspi_SecToFree(s), 0u);
    }
  };
  auto reader = [&] {
    for (int i = 0; i < 5000; ++i) {
      if (srvspi_SecToReadOnly(s) != 0) continue;
      readers.fetch_add(1);
      if (writers.load() != 0) ++overlaps;
      readers.fetch_sub(1);
      EXPECT_EQ(srvspi_SecToFree(s), 0u);
    }
  };
  std::thread w1(writer), w2(writer), r1(reader), r2(reader);
  for (auto *t : {&w1, &w2, &r1, &r2}) t->join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(writes.load(), 1000);
  EXPECT_EQ(shared(s).holders, 0u);
  EXPECT_EQ(shared(s).state, kFree);
  EXPECT_EQ(srvspi_SecClose(&s), 0u);
}

// Both layers: the plain record and its extended twin reach the same checks.
struct Layer {
  const char *name;
  vx_status (*open)(vx_secobj *);
  vx_status (*close)(vx_secobj *);
  vx_status (*lock)(vx_secobj);
  vx_status (*unlock)(vx_secobj);
};
const Layer kLayers[] = {
    {"plain", [](vx_secobj *s) { return srvspi_SecOpen(g_vxNullHandle, 44892, s); },
     srvspi_SecClose, srvspi_SecLock, srvspi_SecUnlock},
    {"extended", [](vx_secobj *s) { return srvspi_SecExOpen(g_vxNullHandle, 44892, 7, s); },
     srvspi_SecExClose, srvspi_SecExLock, srvspi_SecExUnlock},
};

// Holds a secure object's lock on a thread of its own until release().
class OtherHolder {
 public:
  OtherHolder(const Layer &layer, vx_secobj s) {
    std::promise<void> taken;
    std::future<void> is_taken = taken.get_future();
    thread_ = std::thread([&layer, s, &taken, this] {
      locked_ = layer.lock(s);
      taken.set_value();
      go_.get_future().wait();
      unlocked_ = layer.unlock(s);
    });
    is_taken.wait();
  }
  // The other thread's own unlock, which must still work.
  vx_status release() {
    go_.set_value();
    thread_.join();
    return unlocked_;
  }
  vx_status locked() const { return locked_; }

 private:
  std::promise<void> go_;
  std::thread thread_;
  vx_status locked_ = 1, unlocked_ = 1;
};

TEST(SecureLockMisuse, UnlockWithoutHoldingIsRefused) {
  for (const Layer &layer : kLayers) {
    SCOPED_TRACE(layer.name);
    vx_secobj s;
    ASSERT_EQ(layer.open(&s), 0u);
    EXPECT_EQ(layer.unlock(s), 0x80010109u);  // nobody holds it
    EXPECT_EQ(layer.lock(s), 0u);
    EXPECT_EQ(layer.lock(s), 0u);
    EXPECT_EQ(layer.unlock(s), 0u);
    EXPECT_EQ(layer.unlock(s), 0u);
    EXPECT_EQ(layer.unlock(s), 0x80010109u);  // one more than it entered

    OtherHolder other(layer, s);
    ASSERT_EQ(other.locked(), 0u);
    EXPECT_EQ(layer.unlock(s), 0x80010109u);  // another thread's hold
    // The refused unlock released nothing: the other thread still holds it.
    EXPECT_EQ(layer.close(&s), 0x80010187u);
    EXPECT_EQ(other.release(), 0u);
    EXPECT_EQ(layer.close(&s), 0u);
  }
}

TEST(SecureLockMisuse, CloseOfAHeldLockIsRefusedAndFreesNothing) {
  for (const Layer &layer : kLayers) {
    SCOPED_TRACE(layer.name);
    vx_secobj s;
    ASSERT_EQ(layer.open(&s), 0u);
    const vx_secobj before = s;
    const int64_t blocks = heap_outstanding_blocks();

    ASSERT_EQ(layer.lock(s), 0u);  // held by the caller itself
    EXPECT_EQ(layer.close(&s), 0x80010187u);
    EXPECT_EQ(s.magic, before.magic);
    EXPECT_EQ(s.shared, before.shared);
    EXPECT_EQ(heap_outstanding_blocks(), blocks);
    EXPECT_EQ(layer.unlock(s), 0u);  // the lock still works after the refusal

    {
      OtherHolder other(layer, s);
      ASSERT_EQ(other.locked(), 0u);
      EXPECT_EQ(layer.close(&s), 0x80010187u);
      EXPECT_EQ(s.shared, before.shared);
      EXPECT_EQ(heap_outstanding_blocks(), blocks);
      EXPECT_EQ(other.release(), 0u);  // its block was not freed under it
    }
    EXPECT_EQ(layer.close(&s), 0u);
    EXPECT_EQ(heap_outstanding_blocks(), blocks - 2);
  }
}

}  // namespace
}  // namespace vx
