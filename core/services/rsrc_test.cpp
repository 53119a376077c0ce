// Resource objects: open, resolve, close, the default record.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vxcom/vxservices.h>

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
