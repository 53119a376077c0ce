// Resource objects: open, resolve, close, the default record.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vxcom/vxservices.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/services/lifetime/lifetime.h"
#include "core/services/services_internal.h"
#include "tests/support/fault_driver.h"

namespace vx {
namespace {

TEST(ResourceObject, OpenFillsRecordAndHandle) {
  int broker = 0;
  vx_handle h = {reinterpret_cast<void *>(1), 1};
  ASSERT_EQ(rsrc_Open(5, 0x1234, &broker, 0x5678, &h), 0u);
  EXPECT_EQ(h.tag, 7777u);
  vx_rsrc_record *r = nullptr;
  ASSERT_EQ(InitRsrcFunction(h, &r), 0u);
  ASSERT_EQ(r, h.object);
  EXPECT_EQ(r->tag, 7777u);
  EXPECT_EQ(r->reserved, 0u);
  EXPECT_EQ(r->heap, 5u);
  EXPECT_EQ(r->word2, 0x1234u);
  EXPECT_EQ(r->broker, &broker);
  EXPECT_EQ(r->word4, 0x5678u);
  EXPECT_TRUE(live_record_is(r, 7777));
  EXPECT_EQ(rsrc_Close(h), 0u);
  EXPECT_FALSE(live_record_is(h.object, 7777));
}

TEST(ResourceObject, NullHandleResolvesToTheDefaultRecordAndSurvivesClose) {
  vx_rsrc_record *r = nullptr;
  ASSERT_EQ(InitRsrcFunction(g_vxNullHandle, &r), 0u);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tag, 7777u);
  EXPECT_EQ(r->heap, 0u);
  EXPECT_EQ(r->word2, 0u);
  EXPECT_EQ(r->broker, nullptr);
  EXPECT_EQ(rsrc_Close(g_vxNullHandle), 0u);
  vx_rsrc_record *again = nullptr;
  ASSERT_EQ(InitRsrcFunction(g_vxNullHandle, &again), 0u);
  EXPECT_EQ(again, r);
  EXPECT_EQ(again->tag, 7777u);
}

TEST(ResourceObject, BadHandlesAreRefused) {
  vx_handle h;
  ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &h), 0u);
  void *none = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(none, MAP_FAILED);
  // A page holding a record-like first word that cannot be written.
  void *read_only = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(read_only, MAP_FAILED);
  static_cast<vx_rsrc_record *>(read_only)->tag = 7777;
  ASSERT_EQ(mprotect(read_only, 4096, PROT_READ), 0);
  vx_rsrc_record foreign = {7777, 0, 0, 0, nullptr, 0};
  struct Case {
    const char *what;
    vx_handle handle;
    vx_status result;
  } cases[] = {
      {"wrong tag", {h.object, 7778}, 0x80160101u},
      {"null address", {nullptr, 7777}, 0x80160101u},
      // The probes answer before the registry is asked: their words stay.
      {"unreadable", {none, 7777}, 0x80060104u},
      {"unwritable", {read_only, 7777}, 0x80060105u},
      // Resource records come only from rsrc_Open: a look-alike is refused.
      {"not opened here", {&foreign, 7777}, 0x80160101u},
  };
  for (const auto &c : cases) {
    vx_rsrc_record *r = nullptr;
    EXPECT_EQ(InitRsrcFunction(c.handle, &r), c.result) << c.what;
    EXPECT_EQ(rsrc_Close(c.handle), c.result) << c.what;
  }
  munmap(none, 4096);
  munmap(read_only, 4096);
  EXPECT_EQ(rsrc_Close(h), 0u);
}

TEST(ResourceObject, LiveRecordWithItsTagOverwrittenIsRefused) {
  vx_handle h;
  ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &h), 0u);
  auto *record = static_cast<vx_rsrc_record *>(h.object);
  record->tag = 0;
  vx_rsrc_record *r = nullptr;
  EXPECT_EQ(InitRsrcFunction(h, &r), 0x80160101u);
  record->tag = 7777;
  EXPECT_EQ(rsrc_Close(h), 0u);
}

TEST(ResourceObject, ClosedHandleIsRefusedWithoutReadingTheRecord) {
  vx_handle h;
  ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &h), 0u);
  ASSERT_EQ(rsrc_Close(h), 0u);
  vx_rsrc_record *r = nullptr;
  // Under the address sanitizer a read of the freed record would stop here.
  EXPECT_EQ(InitRsrcFunction(h, &r), 0x80160101u);
  EXPECT_EQ(rsrc_Close(h), 0x80160101u);
}

// The allocator hands a freed block of the same size straight back, so
// without the quarantine the resources opened after the closes would sit at
// the closed ones' addresses and their old handles would pass again.
TEST(ResourceObject, ClosedHandlesStayRefusedWhileNewResourcesOpen) {
  constexpr int kFew = 8;
  vx_handle stale[kFew], fresh[kFew];
  for (auto &h : stale) ASSERT_EQ(rsrc_Open(1, 0, nullptr, 0, &h), 0u);
  for (auto &h : stale) ASSERT_EQ(rsrc_Close(h), 0u);
  for (int i = 0; i < kFew; ++i) ASSERT_EQ(rsrc_Open(2, 0, nullptr, 0, &fresh[i]), 0u);
  for (const auto &old : stale) {
    vx_rsrc_record *r = nullptr;
    EXPECT_EQ(InitRsrcFunction(old, &r), 0x80160101u);
    EXPECT_EQ(rsrc_Close(old), 0x80160101u);
    for (const auto &now : fresh) EXPECT_NE(now.object, old.object);
  }
  for (const auto &h : fresh) {
    vx_rsrc_record *r = nullptr;
    ASSERT_EQ(InitRsrcFunction(h, &r), 0u);
    EXPECT_EQ(r->heap, 2u);  // still intact after the refused close
    EXPECT_EQ(rsrc_Close(h), 0u);
  }
}

// Handles closed while other threads check them: a check that ends before a
// close begins accepts the handle, one that begins after the close has
// returned refuses it, and none reads freed memory (under the thread
// sanitizer a race on the record would stop the test). The closer opens new
// resources as it goes, which the allocator would place at closed addresses.
TEST(ResourceObject, HandlesClosedWhileOtherThreadsCheckThem) {
  constexpr int kHandles = 200, kCheckers = 4;
  std::vector<vx_handle> handles(kHandles), fresh(kHandles);
  for (auto &h : handles) ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &h), 0u);
  std::atomic<int> closing{-1}, closed{0};
  std::vector<long> wrong(kCheckers, 0), checks(kCheckers, 0);
  std::vector<std::thread> checkers;
  for (int t = 0; t < kCheckers; ++t) {
    checkers.emplace_back([&, t] {
      for (int j = t; closed.load() < kHandles; j = (j + 7) % kHandles) {
        bool already_closed = j < closed.load();
        vx_rsrc_record *r = nullptr;
        vx_status s = InitRsrcFunction(handles[j], &r);
        bool not_yet_closing = j > closing.load();
        if (already_closed) wrong[t] += s != 0x80160101u;
        if (not_yet_closing) wrong[t] += s != 0u;
        if (!already_closed && !not_yet_closing) wrong[t] += s != 0u && s != 0x80160101u;
        ++checks[t];
      }
    });
  }
  for (int j = 0; j < kHandles; ++j) {
    closing.store(j);
    ASSERT_EQ(rsrc_Close(handles[j]), 0u);
    closed.store(j + 1);
    ASSERT_EQ(rsrc_Open(0, 0, nullptr, 0, &fresh[j]), 0u);
  }
  for (auto &t : checkers) t.join();
  for (int t = 0; t < kCheckers; ++t) {
    EXPECT_EQ(wrong[t], 0) << t;
    EXPECT_GT(checks[t], 0) << t;
  }
  for (const auto &h : fresh) EXPECT_EQ(rsrc_Close(h), 0u);
}

TEST(ResourceObject, OpenChecksTheOutParameterFirst) {
  int64_t before = heap_outstanding_blocks();
  EXPECT_EQ(rsrc_Open(0, 0, nullptr, 0, nullptr), 0x80060183u);
  void *read_only = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(read_only, MAP_FAILED);
  EXPECT_EQ(rsrc_Open(0, 0, nullptr, 0, static_cast<vx_handle *>(read_only)), 0x80060105u);
  munmap(read_only, 4096);
  EXPECT_EQ(heap_outstanding_blocks(), before);
}

TEST(ResourceObject, AllocationFailureGivesItsCodeAndNoHandle) {
  vx_handle h = {nullptr, 0};
  auto r = fault::run_alloc_failures({
      .operation = [&] { return rsrc_Open(0, 1, nullptr, 2, &h); },
      .expected_status = 0x80160186u,
      .unchanged = [&] { return safeh_HandlesEqual(h, g_vxNullHandle) == 1; },
  });
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.failed_attempts, 1u);
  ASSERT_EQ(r.final_status, 0u);
  EXPECT_EQ(rsrc_Close(h), 0u);
}

}  // namespace
}  // namespace vx
