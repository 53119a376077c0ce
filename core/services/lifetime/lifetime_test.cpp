// The lifetime unit on records of its own: what one registry probe knows, a
// closed record refused without the pointer probe, the counts changed by
// others, and the gate's sequence (announce, resolve, hold, close, retire)
// under a close that races the holders. The stress test runs the path that
// ships (fences and the process barrier) in the plain and address-sanitizer
// builds, and the read-modify-write protocol under ThreadSanitizer.
#include "core/services/lifetime/lifetime.h"

#include <gtest/gtest.h>
#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

constexpr uint32_t kTag = 51234;
constexpr vx_status kClosed = 0x80010189u;  // what these test records give when closed

// A record the way the library's kinds build theirs: a lock, a gate and a
// word that a call reads while it holds the record.
struct TestRecord {
  vx_secobj secure;
  RecordGate gate;
  std::atomic<uint32_t> canary;  // kAlive from open to close
  std::atomic<uint32_t> writer;  // 1 while a call holds the record alone
};

constexpr uint32_t kAlive = 0x600DF00Du;
constexpr uint32_t kDead = 0xDEADu;
constexpr RecordKind kTestKind{kTag, sizeof(TestRecord), kClosed};

TestRecord *open_record(uint32_t rare_writers = 0) {
  auto *record = static_cast<TestRecord *>(heap_Calloc(0, 1, sizeof(TestRecord)));
  if (record == nullptr) return nullptr;
  record->gate.rare_writers = rare_writers;
  if (srvspi_SecOpen(g_vxNullHandle, kTag, &record->secure) != VX_OK) return nullptr;
  record->canary.store(kAlive);
  if (!live_record_add(record, kTag)) return nullptr;
  return record;
}

// Steps 5 and 6 from inside a hold alone: close, then mark the record dead
// (what freeing would do to it) and retire it.
vx_status close_record(Hold *hold, TestRecord *record) {
  vx_status status = hold->close(record, sizeof(TestRecord));
  record->canary.store(kDead);
  srvspi_SecClose(&hold->secure());
  live_record_retire(0, record, sizeof(TestRecord));
  return status;
}

// One call: announce, resolve, hold; then the record's word is read. A
// call that holds the record alone marks it as written while it holds it;
// one that holds it shared sees kWritten in *seen if that mark is there.
constexpr uint32_t kWritten = 0x0BADu;
vx_status call(vx_handle handle, HoldMode mode, uint32_t *seen) {
  Hold hold;
  const bool announced = hold.announce(handle.object, mode);
  void *found = nullptr;
  vx_status status = record_resolve(handle, kTestKind, &found);
  if (failed(status)) return status;
  if (!announced) return VX_SRVSPI_SECURE_NO_MEMORY;
  auto *record = static_cast<TestRecord *>(found);
  if (failed(status = hold.take(&record->gate, record->secure, kClosed))) return status;
  *seen = record->canary.load(std::memory_order_relaxed);
  if (mode == HoldMode::kShared) {
    if (record->writer.load(std::memory_order_relaxed) != 0) *seen = kWritten;
  } else {
    record->writer.store(1, std::memory_order_relaxed);
    // A few reads keep the mark up a little while, as a change would.
    for (int i = 0; i < 8; ++i) static_cast<void>(record->canary.load(std::memory_order_relaxed));
    record->writer.store(0, std::memory_order_relaxed);
  }
  return hold.release();
}

TEST(Lifetime, OneProbeTellsLiveClosedAndUnknownApart) {
  TestRecord *record = open_record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(live_record_state(record, kTag, sizeof(TestRecord)), RecordState::kLive);
  EXPECT_EQ(live_record_state(record, kTag + 1, sizeof(TestRecord)), RecordState::kUnknown);
  {
    Hold hold;
    ASSERT_TRUE(hold.announce(record, HoldMode::kExclusive));
    ASSERT_EQ(hold.take(&record->gate, record->secure, kClosed), VX_OK);
    ASSERT_EQ(close_record(&hold, record), VX_OK);
  }
  // Retired: closed under any tag, but only within the record's own bytes.
  EXPECT_EQ(live_record_state(record, kTag, sizeof(TestRecord)), RecordState::kClosed);
  EXPECT_EQ(live_record_state(record, kTag + 1, 8), RecordState::kClosed);
  EXPECT_EQ(live_record_state(record, kTag, sizeof(TestRecord) + 1), RecordState::kUnknown);
  EXPECT_FALSE(live_record_is(record, kTag));
  // Once its quarantine is over the registry forgets it.
  std::vector<int> storage(kQuarantineOpens);
  for (int &x : storage) ASSERT_TRUE(live_record_add(&x, 7));
  for (int &x : storage) live_record_remove(&x);
  EXPECT_EQ(live_record_state(record, kTag, sizeof(TestRecord)), RecordState::kUnknown);
}

// A stale handle of a closed resource or test record costs no pointer probe;
// an address the registry does not know still pays for them, with the same
// refusal.
TEST(Lifetime, ClosedRecordIsRefusedWithoutThePointerProbe) {
  vx_handle resource;
  ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &resource), VX_OK);
  TestRecord *record = open_record();
  ASSERT_NE(record, nullptr);
  const vx_handle handle{record, kTag};
  static vx_rsrc_record foreign_resource = {7777, 0, 0, 0, nullptr, 0};
  static TestRecord foreign_record;

  struct Case {
    const char *what;
    vx_status (*resolve)(vx_handle);
    vx_handle handle;
    vx_status result;
    bool probes;
  };
  auto resolve_resource = [](vx_handle h) {
    vx_rsrc_record *r = nullptr;
    return InitRsrcFunction(h, &r);
  };
  auto resolve_test = [](vx_handle h) {
    void *r = nullptr;
    return record_resolve(h, kTestKind, &r);
  };
  auto run = [](const Case &c) {
    const uint64_t before = plat::probe_calls();
    EXPECT_EQ(c.resolve(c.handle), c.result) << c.what;
    EXPECT_EQ(plat::probe_calls() != before, c.probes) << c.what;
  };
  for (const Case &c : {Case{"live resource", resolve_resource, resource, VX_OK, false},
                        Case{"live record", resolve_test, handle, VX_OK, false}}) {
    run(c);
  }
  ASSERT_EQ(rsrc_Close(resource), VX_OK);
  {
    Hold hold;
    ASSERT_TRUE(hold.announce(record, HoldMode::kExclusive));
    ASSERT_EQ(hold.take(&record->gate, record->secure, kClosed), VX_OK);
    ASSERT_EQ(close_record(&hold, record), VX_OK);
  }
  for (const Case &c : {
           Case{"closed resource", resolve_resource, resource, 0x80160101u, false},
           Case{"closed record", resolve_test, handle, kClosed, false},
           Case{"foreign resource", resolve_resource, {&foreign_resource, 7777}, 0x80160101u, true},
           Case{"foreign record", resolve_test, {&foreign_record, kTag}, kClosed, true},
       }) {
    run(c);
  }
}

TEST(Lifetime, CountsMoveUnderTheLockAndNotOnceTheCloseBegan) {
  TestRecord *record = open_record();
  ASSERT_NE(record, nullptr);
  int32_t count = 0;
  bool changed = false;
  EXPECT_EQ(count_add(record->gate, record->secure, &count, +2, kClosed, &changed), VX_OK);
  EXPECT_TRUE(changed);
  EXPECT_EQ(count, 2);
  bool lowered = false;
  EXPECT_EQ(count_lower(record->secure, &count, &lowered), VX_OK);
  EXPECT_TRUE(lowered);
  count = 0;
  EXPECT_EQ(count_lower(record->secure, &count, &lowered), VX_OK);
  EXPECT_FALSE(lowered);  // 0 stays 0
  EXPECT_EQ(count, 0);
  // Another thread holds the lock: the count waits for it.
  ASSERT_EQ(srvspi_SecLock(record->secure), VX_OK);
  std::atomic<bool> added{false};
  std::thread other([&] {
    bool moved = false;
    count_add(record->gate, record->secure, &count, +1, kClosed, &moved);
    added = moved;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(added.load());
  ASSERT_EQ(srvspi_SecUnlock(record->secure), VX_OK);
  other.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(count, 1);
  record->gate.closing.store(1);
  EXPECT_EQ(count_add(record->gate, record->secure, &count, +1, kClosed, &changed), kClosed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(count, 1);
  record->gate.closing.store(0);
  Hold hold;
  ASSERT_TRUE(hold.announce(record, HoldMode::kExclusive));
  ASSERT_EQ(hold.take(&record->gate, record->secure, kClosed), VX_OK);
  ASSERT_EQ(close_record(&hold, record), VX_OK);
}

#ifndef NDEBUG
void hold_alone_inside_shared(TestRecord *record) {
  Hold reading;
  reading.announce(record, HoldMode::kShared);
  reading.take(&record->gate, record->secure, kClosed);
  Hold writing;
  writing.announce(record, HoldMode::kExclusive);
  writing.take(&record->gate, record->secure, kClosed);
}
#endif

TEST(Lifetime, HoldingAloneInsideASharedHoldIsCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is an assertion of debug builds";
#else
  TestRecord *record = open_record();
  ASSERT_NE(record, nullptr);
  EXPECT_DEATH(hold_alone_inside_shared(record), "writers != 0 \\|\\| slot->readers == 0");
  // Nested the other way round (a read inside a change) is fine.
  Hold writing;
  ASSERT_TRUE(writing.announce(record, HoldMode::kExclusive));
  ASSERT_EQ(writing.take(&record->gate, record->secure, kClosed), VX_OK);
  {
    Hold reading;
    ASSERT_TRUE(reading.announce(record, HoldMode::kShared));
    EXPECT_EQ(reading.take(&record->gate, record->secure, kClosed), VX_OK);
  }
  ASSERT_EQ(close_record(&writing, record), VX_OK);
#endif
}

// Readers, writers and a closer on records opened one after another: every
// call either is refused with the closed word or holds a record whose word
// is still alive; nothing is read after the close has marked it dead, no
// reader holds a record while a writer does, and every close returns. Both
// ways of the writers: a full fence, and the process barrier of records
// whose writers are rare.
void close_racing_holders(uint32_t rare_writers) {
  constexpr int kThreads = 6, kRecords = 300;
  std::atomic<vx_handle *> current{nullptr};
  std::atomic<bool> done{false};
  std::vector<long> wrong(kThreads, 0), held(kThreads, 0), refused(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const HoldMode mode = t % 3 == 0 ? HoldMode::kExclusive : HoldMode::kShared;
      while (!done.load()) {
        vx_handle *h = current.load();
        if (h == nullptr) continue;
        uint32_t seen = 0;
        vx_status status = call(*h, mode, &seen);
        if (status == VX_OK) {
          ++held[t];
          wrong[t] += seen != kAlive;
        } else {
          ++refused[t];
          wrong[t] += status != kClosed;
        }
        // The lock is not fair: writers let the closer in now and then.
        if (mode == HoldMode::kExclusive) std::this_thread::yield();
      }
    });
  }
  std::vector<vx_handle> handles(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    TestRecord *record = open_record(rare_writers);
    ASSERT_NE(record, nullptr);
    handles[i] = {record, kTag};
    current.store(&handles[i]);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    Hold hold;
    ASSERT_TRUE(hold.announce(record, HoldMode::kExclusive));
    ASSERT_EQ(hold.take(&record->gate, record->secure, kClosed), VX_OK);
    ASSERT_EQ(close_record(&hold, record), VX_OK);
  }
  done.store(true);
  for (auto &t : threads) t.join();
  long holds = 0, refusals = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t], 0) << t << " rare writers " << rare_writers;
    holds += held[t];
    refusals += refused[t];
  }
  EXPECT_GT(holds, 0);
  EXPECT_GT(refusals, 0);
}

TEST(Lifetime, CloseRacingHoldersNeverFreesUnderAHold) {
  for (uint32_t rare_writers : {0u, 1u}) close_racing_holders(rare_writers);
}

}  // namespace
}  // namespace vx
