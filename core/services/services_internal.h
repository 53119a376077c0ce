// What the foundation services offer the library's other subsystems beyond
// the public API: the allocation fault-injection switch for tests, heap
// copies of wide text, and the dictionary subsystem's unit-by-unit UTF-8
// conversion. The lifetime of records behind handles (live records,
// quarantine, call gate) is its own unit: lifetime/lifetime.h.
#ifndef VXCOM_CORE_SERVICES_SERVICES_INTERNAL_H
#define VXCOM_CORE_SERVICES_SERVICES_INTERNAL_H

#include <vxcom/vxservices.h>

#include <cstddef>
#include <cstdint>

#include "core/services/status.h"

namespace vx {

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
// Counts a block as freed that the library keeps instead (the quarantine,
// lifetime.h; a spare entry array, entry_spare.h), and one such block as
// allocated again when it is handed out anew.
void heap_count_retired();
void heap_count_reused();
// The bytes a block of heap_* can hold (at least what was asked for).
size_t heap_block_capacity(vx_heap heap, void *block);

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
