// The entry arrays of read-only lookups, kept for the next lookup of the
// same thread instead of going back to the heap: a lookup that finds a key
// and the release of its array then cost no allocation and no free.
//
// Every array a read-only lookup hands out is a heap block (the record's
// resource heap) of at least kSpareEntries records, and of at least as many
// as it holds: its first growth takes a spare or allocates kSpareEntries
// records (more when more are found at once), and later growths reallocate
// only past that. So an array of up to kSpareEntries records, once given
// back (edct_DctFreeEntryData), can serve as the array of any later lookup
// of up to kSpareEntries records. Larger arrays go back to the heap, and so
// does a block too small to hold kSpareEntries records (its size is asked
// of the heap: an array given back with a count not its own, or one that
// no lookup made, is never kept short).
//
// A thread keeps up to kSparesKept such blocks in a per-thread block of the
// platform, which passes to the next thread when it ends (nothing is lost
// or leaked when threads come and go). A kept block counts as freed for
// the heap's leak checks and, in address-sanitizer builds, is poisoned
// while it is kept, so a caller that reads an array after releasing it is
// still caught. The caller of a lookup owns the block as it owns any heap
// block: heap_Free releases it too.
#ifndef VXCOM_CORE_EDCT_ENTRY_SPARE_H
#define VXCOM_CORE_EDCT_ENTRY_SPARE_H

#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>

#include <cstdint>

namespace vx {

inline constexpr uint32_t kSpareEntries = 8;
// Two: a caller that compares the answers of two lookups keeps both arrays
// at once, and a manager's caller may hold one while it looks up again.
inline constexpr uint32_t kSparesKept = 2;

// A block of kSpareEntries records from heap that this thread gave back
// before, or null (none kept, or no per-thread block to be had).
vx_edct_entry *spare_take(vx_heap heap);
// Gives back the array of a read-only lookup that held count records: kept
// for this thread when count is at most kSpareEntries and there is room,
// else freed.
void spare_give_back(vx_heap heap, vx_edct_entry *block, uint32_t count);
// Frees the calling thread's kept blocks, so that its next lookups allocate
// (for tests that count allocations).
void spare_drop();

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_ENTRY_SPARE_H
