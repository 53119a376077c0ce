// Allocation-failure driver for white-box tests (header only: it is not part
// of the library). It runs one operation again and again, making the 1st,
// then the 2nd, 3rd ... heap allocation of the attempt fail, until an
// attempt succeeds without meeting the injected failure. After every failed
// attempt it checks that
//   - the status is the family's allocation problem (general code 6; with
//     any_module, that of whichever family the operation hands on), or one
//     of the words `accepts` takes when it is given,
//   - the object is as it was before the attempt, and
//   - no heap block leaked: after the caller's cleanup the number of
//     outstanding heap blocks is back at what it was before the attempt.
//
// Use (a test linked to the static library; the fields are named in their
// order of declaration, and those left out keep their defaults):
//
//   TEST(Array, AddThatCannotGrowLeavesTheArrayAsItWas) {
//     vx_array a;
//     ASSERT_EQ(srvspi_ArrayInit(g_vxNullHandle, sizeof(int), &a), 0u);
//     int value = 7;
//     ASSERT_EQ(srvspi_ArrayAdd(&a, &value), 0u);  // count 1, capacity 1: full
//     vx::fault::AllocFailureResult r = vx::fault::run_alloc_failures({
//         .operation = [&] { return srvspi_ArrayAdd(&a, &value); },
//         .expected_status = 0x80010286u,
//         .unchanged = [&] { return a.count == 1 && a.capacity == 1; },
//     });
//     EXPECT_TRUE(r.ok);  // every check held (failures also go to ADD_FAILURE)
//     EXPECT_EQ(r.final_status, 0u);
//     EXPECT_EQ(r.failed_attempts, 1u);  // the add allocates once
//     EXPECT_EQ(srvspi_ArrayDeinit(&a), 0u);
//   }
//
// `accepts` is for an operation whose failure word depends on which
// allocation failed (a copy or a conversion that reports its own word, say):
//
//   .accepts = vx::fault::one_of({VX_BRK_NO_MEMORY, VX_BRK_UNEXPECTED}),
//
// `cleanup` runs after each failed attempt, before the leak check: give it
// when a failed attempt legitimately leaves something the test owns (a
// partially filled out-parameter it must close, say). `unchanged` and
// `cleanup` may be left empty. An attempt that succeeds although the
// injected failure happened (the operation recovered) is accepted and the
// driver goes on with the next allocation. The operation must be repeatable:
// after a failure the object is unchanged, so trying again is the same test.
#ifndef VXCOM_TESTS_SUPPORT_FAULT_DRIVER_H
#define VXCOM_TESTS_SUPPORT_FAULT_DRIVER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "core/services/services_internal.h"

namespace vx::fault {

struct AllocFailureRun {
  std::function<vx_status()> operation = {};
  vx_status expected_status = 0;
  // When given, the failure words to accept instead of expected_status.
  std::function<bool(vx_status)> accepts = {};
  std::function<bool()> unchanged = {};  // true when the object is as it was
  std::function<void()> cleanup = {};    // runs after each failed attempt
  // Also accept the allocation problem (general code 6) of any other module:
  // for operations that hand on a lower family's word unchanged.
  bool any_module = false;
  bool persistent = false;         // fail every allocation from the N-th on
  uint64_t max_attempts = 100000;  // guards against an endless run
};

struct AllocFailureResult {
  bool ok = true;                // every check held
  uint64_t failed_attempts = 0;  // attempts that returned an error
  vx_status final_status = 0;    // status of the last attempt
};

// A predicate for `accepts`: the words given, and no other.
inline std::function<bool(vx_status)> one_of(std::initializer_list<vx_status> words) {
  return [list = std::vector<vx_status>(words)](vx_status status) {
    return std::find(list.begin(), list.end(), status) != list.end();
  };
}

inline AllocFailureResult run_alloc_failures(const AllocFailureRun &run) {
  AllocFailureResult result;
  for (uint64_t n = 1; n <= run.max_attempts; ++n) {
    int64_t blocks_before = heap_outstanding_blocks();
    fault_fail_nth(n, run.persistent);
    vx_status status = run.operation();
    bool hit = fault_triggered();
    fault_reset();
    result.final_status = status;
    if (!failed(status)) {
      if (!hit) return result;  // the operation needs fewer than n allocations
      continue;                 // it recovered from the failure
    }
    ++result.failed_attempts;
    if (!hit) {
      ADD_FAILURE() << "attempt " << n << " failed without an injected failure: 0x" << std::hex
                    << status;
      result.ok = false;
      return result;
    }
    bool lower_family =
        run.any_module && is_general(status) && general_index(status) == kGenNoMemory;
    bool accepted = run.accepts ? run.accepts(status) : status == run.expected_status;
    if (!accepted && !lower_family) {
      if (run.accepts) {
        ADD_FAILURE() << "allocation " << n << " failing gave 0x" << std::hex << status
                      << ", which is not among the accepted words";
      } else {
        ADD_FAILURE() << "allocation " << n << " failing gave 0x" << std::hex << status
                      << " instead of 0x" << run.expected_status;
      }
      result.ok = false;
    }
    if (run.unchanged && !run.unchanged()) {
      ADD_FAILURE() << "allocation " << n << " failing changed the object";
      result.ok = false;
    }
    if (run.cleanup) run.cleanup();
    int64_t leaked = heap_outstanding_blocks() - blocks_before;
    if (leaked != 0) {
      ADD_FAILURE() << "allocation " << n << " failing leaked " << leaked << " block(s)";
      result.ok = false;
    }
    if (!result.ok) return result;
  }
  ADD_FAILURE() << "no attempt succeeded within " << run.max_attempts << " attempts";
  result.ok = false;
  return result;
}

}  // namespace vx::fault

#endif  // VXCOM_TESTS_SUPPORT_FAULT_DRIVER_H
