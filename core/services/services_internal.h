// What the foundation services offer the library's other subsystems beyond
// the public API: the registry of live records behind safe handles, the
// allocation fault-injection switch for tests, heap copies of wide text, and
// the dictionary subsystem's unit-by-unit UTF-8 conversion.
#ifndef VXCOM_CORE_SERVICES_SERVICES_INTERNAL_H
#define VXCOM_CORE_SERVICES_SERVICES_INTERNAL_H

#include <vxcom/vxservices.h>

#include <cstddef>
#include <cstdint>

#include "core/services/status.h"

namespace vx {

// ---- live records ------------------------------------------------------------
//
// Records the library hands out behind safe handles (resource objects,
// dictionaries, managers, iterators) are registered here from open to close.
// A handle whose record is registered under its tag passes the handle check
// without a system call; any other address pays for the pointer probes. The
// subsystems also use live_record_is to refuse a handle whose record has
// been closed instead of reading freed memory.

// A check (live_record_is) takes no lock and may run on any number of threads
// beside registrations and removals.
//
// A record's address does not come back soon after its close: the
// heap_Free of a record that follows its live_record_remove on the same
// thread keeps the block in a quarantine, out of the allocator's reach, until
// kQuarantineOpens further records have been registered. So a closed
// record's handle is refused, without its memory being read, at least until
// then. Close a record by removing it and then freeing its block on the same
// thread; its other blocks are freed as usual.

// False only when the registry has no room and no memory for more: the
// caller then fails its open with its allocation status, since a record
// missing from the registry would be refused as closed.
bool live_record_add(const void *record, uint32_t tag);
void live_record_remove(const void *record);
bool live_record_is(const void *record, uint32_t tag);

inline constexpr uint64_t kQuarantineOpens = 65536;
// How the two meet: live_record_remove tells the heap which block to expect
// (heap_expect_retiring, one per thread); heap_Free of that block hands it to
// live_record_retire, which keeps it and returns true, or returns false when
// it cannot (out of memory) and the heap frees it as usual.
void heap_expect_retiring(const void *record);
bool live_record_retire(void *block);

// ---- allocation fault injection (tests only; not exported) ------------------

// Makes the n-th heap allocation from now (1 = the next one) fail; with
// persistent, every allocation from then on fails too. n = 0 switches the
// injection off.
void fault_fail_nth(uint64_t n, bool persistent);
void fault_reset();
// True once an injected failure has happened since the last arming.
bool fault_triggered();
// Blocks allocated through heap_* and not yet freed (for leak checks).
int64_t heap_outstanding_blocks();

// ---- wide text on the heap ---------------------------------------------------

// Copies a wide string into a new heap block; null when allocation fails.
vx_wchar *wstr_dup(vx_heap heap, const vx_wchar *source);

// ---- UTF-8 by single UTF-16 units --------------------------------------------
//
// The dictionaries encode every UTF-16 unit by itself (surrogates included,
// no pairing) and decode by the lead byte only. None of these allocates or
// fails; the caller sizes destinations with the matching size function.

// Bytes of the UTF-8 form including the terminator (1 for empty text).
uint32_t utf8_size(const vx_wchar *text);
// Writes the UTF-8 form and a terminator; returns bytes written incl. it.
uint32_t wide_to_utf8(const vx_wchar *text, char *destination);
// Units of the wide form including the terminator (1 for empty text).
uint32_t utf8_wide_length(const char *text);
// Writes the wide form and a terminator; returns units written incl. it.
uint32_t utf8_to_wide(const char *text, vx_wchar *destination);
// Decodes the unit at *cursor and advances past it; never moves past the
// terminating 0 byte (returns 0 there). Lets callers compare a wide key with
// a stored UTF-8 key without converting it first. Inline, since key
// comparisons call it for every unit of every probe.
inline vx_wchar utf8_next_unit(const unsigned char **cursor) {
  const unsigned char *p = *cursor;
  const uint32_t lead = *p;
  if (lead < 0x80) {
    if (lead != 0) *cursor = p + 1;
    return static_cast<vx_wchar>(lead);
  }
  ++p;
  // The lead byte alone gives the length: below 0xE0 two bytes, else three.
  const uint32_t length = lead < 0xE0 ? 2 : 3;
  uint32_t unit = length == 2 ? (lead & 0x1F) : (lead & 0x0F);
  for (uint32_t i = 1; i < length; ++i) {
    uint32_t bits = 0;
    if (*p != 0) bits = *p++ & 0x3F;  // never step over the terminator
    unit = (unit << 6) | bits;
  }
  *cursor = p;
  return static_cast<vx_wchar>(unit);
}
// Reverses count bytes in place.
void reverse_bytes(void *address, uint32_t count);

}  // namespace vx

#endif  // VXCOM_CORE_SERVICES_SERVICES_INTERNAL_H
