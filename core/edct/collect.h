// A read-write dictionary that collects its adds. Built to be archived: a
// text compiled into an image is added entry by entry and then written once,
// and a multimap that takes every entry into its tree only to be walked in
// order costs more than the image itself. While the dictionary collects,
// every add goes into a flat log in the order of the adds (the entry's
// sub-dictionary is found or created as usual, its multimap stays empty);
// archiving sorts the log once and lays the image out from it. The first call
// that needs the entries in the multimaps (a lookup, a removal, an iterator)
// replays the log into them, add by add in the order of the adds, and the
// dictionary is an ordinary read-write one from then on. Either way every
// call answers as it would on a dictionary that had taken each add at once:
// the image is the same byte for byte, and so are the counts, lookups and
// walks.
//
// Conventions:
//  - A dictionary collects from edct_DctOpenCollecting (no Notify: the reason
//    of an add would need the multimaps) until its log is replayed, and never
//    again, so a call that finds it not collecting may hold it shared. A call
//    that finds it collecting holds it alone (dct_frame.h), since sorting or
//    replaying the log changes the record.
//  - Keys are kept in the dictionary's UTF-8 (every UTF-16 unit encoded by
//    itself), whose byte order is the UTF-16 code-unit order the image sorts
//    by, and which is what a block with UTF-8 keys stores.
//  - Every allocation goes through the dictionary's heap; a failure leaves
//    the log as it was (0x801E0086).
#ifndef VXCOM_CORE_EDCT_COLLECT_H
#define VXCOM_CORE_EDCT_COLLECT_H

#include <cstdint>

#include "core/edct/edct_internal.h"

namespace vx {

// One add in the log's bytes (4-aligned): this header, the key in the
// dictionary's UTF-8 with its 0, then the data bytes.
struct EdctLogEntry {
  uint32_t size;      // data bytes
  uint32_t position;  // of the entry's sub-dictionary in the list
};

inline const char *log_key(const EdctLogEntry *e) { return reinterpret_cast<const char *>(e + 1); }

// An add in the sorted order: the first 12 bytes of its UTF-8 key, as
// big-endian words with 0 after the key's end, and its sizes, so that most
// comparisons and the writer's count need not read the log, which the sorted
// order visits all over.
struct EdctLogRef {
  uint64_t head;       // bytes 0 to 7 of the key
  uint32_t tail;       // bytes 8 to 11
  uint32_t offset;     // of its entry in the log's bytes; later adds lie further on
  uint32_t size;       // data bytes
  uint32_t key_bytes;  // of the UTF-8 key, its 0 included; kLogWideKey marks one
                       // with bytes above 0x7F (whose UTF-16 units are fewer)
};
inline constexpr uint32_t kLogWideKey = 0x80000000u;
inline uint32_t log_key_bytes(const EdctLogRef &ref) { return ref.key_bytes & ~kLogWideKey; }

struct EdctCollect {
  unsigned char *bytes;  // the entries back to back, in the order of the adds
  uint32_t used;
  uint32_t capacity;
  EdctLogRef *refs;  // one per add; [0, sorted) in key order, a key's adds newest first
  uint32_t count;
  uint32_t ref_capacity;
  uint32_t sorted;
  uint32_t key_count;  // distinct keys of the sorted refs
  uint32_t replayed;   // bytes of the log already put into the multimaps
};

inline const EdctLogEntry *log_entry(const EdctCollect *log, const EdctLogRef &ref) {
  return reinterpret_cast<const EdctLogEntry *>(log->bytes + ref.offset);
}

// Whether two refs name the same key.
bool log_same_key(const EdctCollect *log, const EdctLogRef &a, const EdctLogRef &b);

// Adds one entry to the log of a collecting dictionary (edct_AddEntry_RWDCT
// passes every add of one here): its sub-dictionary is found or created as an
// add would, the entry count moves; the key count is known once the log is
// sorted.
vx_status edct_CollectEntry_RWDCT(EdctDct *record, const vx_wchar *key, const vx_edct_entry *entry);
// Sorts the log (what was sorted before is merged with what came since) and
// counts its distinct keys into record->key_count. Called with the
// dictionary held alone; a failure leaves the log as it was.
vx_status edct_SortCollected_RWDCT(EdctDct *record);
// Replays the log into the multimaps and ends collecting. A failure
// (0x801E0086) keeps the rest of the log, and the next call that needs the
// multimaps goes on from there. Called with the dictionary held alone; does
// nothing for a dictionary that does not collect.
vx_status edct_Settle_RWDCT(EdctDct *record);
// edct_Settle_RWDCT for a call that holds no call on the dictionary (an
// iterator's open): it holds the dictionary alone for the replay.
vx_status edct_SettleHandle(vx_handle dictionary);
// Frees the log (edct_CloseDct_RWDCT).
void edct_FreeCollect_RWDCT(EdctDct *record);

// Opens an empty read-write dictionary without Notify that collects its adds
// until they are needed elsewhere than in an image. Otherwise as edct_DctOpen
// of no image.
vx_status edct_DctOpenCollecting(vx_handle resource, vx_handle *dictionary);

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_COLLECT_H
