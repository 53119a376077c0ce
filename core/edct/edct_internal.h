// What the dictionary subsystem shares between its files: the dictionary and
// sub-dictionary records, the family's status words and trace labels, and the
// internal operations on both kinds of dictionary. The keyed entry store is
// declared in core/containers/keymap.h, the archive image (writer, loaders,
// read-only views and lookup) in image.h.
#ifndef VXCOM_CORE_EDCT_EDCT_INTERNAL_H
#define VXCOM_CORE_EDCT_EDCT_INTERNAL_H

#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/containers/keymap.h"
#include "core/debug/callframe.h"
#include "core/services/lifetime/lifetime.h"
#include "core/services/status.h"

namespace vx {

// ---- status words of the dictionary family (module 30, submodule 0) ---------
// The public names of vxstatus.h under the family's short names.

inline constexpr vx_status kEdctNotFound = VX_EDCT_NOT_FOUND;
inline constexpr vx_status kEdctWriteCallbackError = VX_EDCT_WRITE_CALLBACK;
inline constexpr vx_status kEdctReadCallbackError = VX_EDCT_READ_CALLBACK;
inline constexpr vx_status kEdctUnknownFormat = VX_EDCT_UNKNOWN_FORMAT;
inline constexpr vx_status kEdctReadOnly = VX_EDCT_READ_ONLY;
inline constexpr vx_status kEdctInvalidData = VX_EDCT_INVALID_ENTRY_DATA;
inline constexpr vx_status kEdctStillRegistered = VX_EDCT_STILL_REGISTERED;
inline constexpr vx_status kEdctAlreadyRegistered = VX_EDCT_ALREADY_REGISTERED;
inline constexpr vx_status kEdctNotRegistered = VX_EDCT_NOT_REGISTERED;
inline constexpr vx_status kEdctCorrupt = VX_EDCT_CORRUPT_BUFFER;
inline constexpr vx_status kEdctRegisterCount = VX_EDCT_REGISTER_COUNT;
inline constexpr vx_status kEdctInvalidResource = VX_EDCT_INVALID_RESOURCE;
inline constexpr vx_status kEdctNotifyError = VX_EDCT_NOTIFY_CALLBACK;
inline constexpr vx_status kEdctIteratorEnded = VX_EDCT_ITERATOR_ENDED;
inline constexpr vx_status kEdctIteratorOpen = VX_EDCT_ITERATOR_OPEN;
inline constexpr vx_status kEdctInvalidArgument = VX_EDCT_INVALID_ARGUMENT;
inline constexpr vx_status kEdctNullPointer = VX_EDCT_NULL_POINTER;
inline constexpr vx_status kEdctBufferTooSmall = VX_EDCT_BUFFER_TOO_SMALL;
inline constexpr vx_status kEdctNoMemory = VX_EDCT_NO_MEMORY;
// edct_DctClose from within a call on the same dictionary (a Notify that
// closes its own dictionary): the record is still in use by that call.
inline constexpr vx_status kEdctBusy = VX_EDCT_BUSY;

// A handle whose record is no longer live (closed, freed) is refused with the
// word a closed secure object gives (0x80010189): it is what validating the
// record's secure object would have said had its memory been kept, and it is
// never read instead.
inline constexpr vx_status kEdctStaleHandle = VX_SRVSPI_SECURE_INVALID_HANDLE;

// The version word edct_GetVersion stores.
inline constexpr uint32_t kEdctVersion = 0xFFFFFFFFu;

// ---- trace labels --------------------------------------------------------------

extern const TraceFamily kEdctTrace;     // "EDCTSPI" / "Edctspi"
extern const TraceFamily kDctStrmTrace;  // "EDCTSPI" / "DctStrm" (text streams)
// The source paths the family's trace records name. They are labels, not
// files of this tree (there is no core/edctspi): they are part of what the
// traces show, so they stay as they are when files move.
inline constexpr const vx_wchar *kEdctspiFile = u"core/edctspi/src/edctspi";
inline constexpr const vx_wchar *kEdctHlpFile = u"core/edctspi/src/edct_hlp";
inline constexpr const vx_wchar *kEdctIteratorFile = u"core/edctspi/src/iterator";
inline constexpr const vx_wchar *kEdctIterHlpFile = u"core/edctspi/src/iter_hlp";

// ---- records ---------------------------------------------------------------------

inline constexpr uint32_t kEdctKindReadWrite = 0;
inline constexpr uint32_t kEdctKindReadOnly = 1;

// Multimap steps of every read-write sub-dictionary.
inline constexpr uint32_t kEdctPoolStep = 10000;
inline constexpr uint32_t kEdctByteStoreStep = 50000;

struct EdctView;     // read-only sub-dictionary view over an image (image.h)
struct EdctCollect;  // the log of a dictionary that collects its adds (collect.h)

// What the writer learns from one walk over a block's keys before it lays the
// block out (image_write.cpp). A sub-dictionary keeps the last one until its
// entries change, so that a size query and the writing call that follows it
// walk the keys once each.
struct EdctBlockTotals {
  uint32_t keys;
  uint32_t entries;
  uint64_t utf16;      // bytes of all keys as UTF-16, terminators included
  uint64_t utf8;       // bytes of all keys as UTF-8, terminators included
  uint64_t data_area;  // bytes of the data area, its filler byte included
};

// Read-write sub-dictionary: the entries that share all six attributes.
struct EdctSubDct {
  uint32_t key_count;    // distinct keys here
  uint32_t entry_count;  // entries here
  uint32_t content;
  uint32_t representation;
  uint32_t pos;
  char *language;           // owned heap copy or null
  unsigned char *model;     // owned heap copy of 128 bytes plus a 0 byte, or null
  char *engine;             // owned heap copy or null
  KeyMap store;             // pool step kEdctPoolStep, byte-store step kEdctByteStoreStep
  EdctSubDct *next;         // next in creation order, null at the end
  uint32_t position;        // place in the list, 0 for the first
  uint32_t attribute_hash;  // of the six attributes, once it is in the attribute table
  // The writer's totals of the entries as they are, valid while totals_valid
  // is 1; every change of the entries sets it to 0.
  EdctBlockTotals totals;
  uint32_t totals_valid;
};

// The first kEdctWalkedSubDcts sub-dictionaries of a list are found by walking
// them, which costs a few comparisons; those after them through two tables
// (subdct_index.cpp), so that a list of thousands is never walked for an add.
// A dictionary of few sub-dictionaries has no tables.
inline constexpr uint32_t kEdctWalkedSubDcts = 8;

// A key held by a sub-dictionary of the tables: its hash and its newest record
// there when it was entered (records never move, so the offset keeps naming
// the key).
struct EdctKeySlot {
  uint32_t hash;
  uint32_t record;
  EdctSubDct *subdct;  // null: the slot is free
};

// The list's tail and count, and two open-addressing tables (linear probing,
// a power of 2 slots, at most three quarters full) over the sub-dictionaries
// from position kEdctWalkedSubDcts on: one by their attributes, one by the
// keys they hold (each key once, whichever of them holds it).
struct EdctSubDctIndex {
  EdctSubDct *last;  // null while the list is empty
  uint32_t count;    // sub-dictionaries in the list
  uint32_t attribute_slots;
  uint32_t attribute_count;
  EdctSubDct **by_attributes;  // a null slot is free
  uint32_t key_slots;
  uint32_t key_count;
  EdctKeySlot *by_key;
};

// The dictionary record behind a handle {record, VX_TAG_DICTIONARY}. Both kinds
// share the fields up to and including callback_result (the part the handle
// check covers); a read-only record uses none after the sub-dictionary list,
// which stay 0, but is allocated whole like a read-write one.
struct EdctDct {
  vx_wchar *name;         // read-write: owned heap copy; read-only: into the image
  vx_wchar *description;  // as name
  vx_wchar *charset;      // as name
  uint32_t key_count;     // distinct keys over all sub-dictionaries
  uint32_t entry_count;   // entries over all sub-dictionaries
  uint32_t kind;          // kEdctKindReadOnly or kEdctKindReadWrite
  vx_handle resource_handle;
  vx_rsrc_record *resource;  // its heap serves every allocation; its tag must stay 7777
  // Both counts are changed by calls on other objects (managers,
  // iterators), only through the lifetime unit's count_add and count_lower
  // under this record's lock; the record's own calls read them holding it
  // alone.
  int32_t register_count;   // managers holding this dictionary
  uint32_t open_iterators;  // iterators open on it
  uint32_t scrambled;       // 1 when opened from a scrambled image
  vx_secobj secure;         // plain secure object, identifier VX_TAG_DICTIONARY
  int32_t callback_result;  // latest result of a caller's callback on it
  // Calls in progress on it pass this gate (lifetime.h): lookups side by
  // side, changes alone, a close after all of them.
  RecordGate gate;
  union {
    EdctView *views;      // read-only: first view
    EdctSubDct *subdcts;  // read-write: first sub-dictionary
  };
  vx_edct_notify notify;  // read-write only
  void *notify_data;      // read-write only
  EdctSubDctIndex index;  // read-write only: finds sub-dictionaries (subdct_index.cpp)
  // Read-write only: 1 from an open with edct_DctOpenCollecting until the
  // log is replayed into the multimaps, then 0 for good (collect.h). Read
  // without the lock by the call frame, which holds such a dictionary alone.
  std::atomic<uint32_t> collecting;
  EdctCollect *collect;  // the log while collecting, else null
};

// Whether the dictionary still collects its adds (collect.h). Once it reads
// 0 it stays 0.
inline bool edct_Collecting(const EdctDct *dct) {
  return dct->collecting.load(std::memory_order_acquire) != 0;
}

// Bytes the handle check covers.
inline constexpr uint32_t kEdctSharedSize =
    static_cast<uint32_t>(offsetof(EdctDct, callback_result) + sizeof(int32_t));

inline vx_heap edct_heap(const EdctDct *dct) { return dct->resource->heap; }

// ---- dictionary operations (edctspi.cpp) -----------------------------------------

// Resolves a dictionary handle to its live record.
vx_status edct_InitDctFunction(vx_handle handle, EdctDct **record);
// A zero-filled read-write record (kind 0) and, for an image, a full copy of it.
vx_status edct_CreateDct_RWDCT(vx_rsrc_record *resource, const void *image, EdctDct **record);
// Frees everything a read-write record owns, then the record.
vx_status edct_CloseDct_RWDCT(EdctDct *record);
// Frees the chain of views and the record; the caller's image is untouched.
vx_status edct_CloseDct_RODCT(EdctDct *record);
// Number of sub-dictionaries (views for a read-only record).
uint32_t edct_CountSubDcts(const EdctDct *record);

// ---- read-write entry operations (edct_hlp.cpp, subdct.cpp) ---------------------

vx_status edct_AddEntry_RWDCT(EdctDct *record, const vx_wchar *key, const vx_edct_entry *entry,
                              uint32_t *reason);
// The part of adding after the sub-dictionary is found: the entry goes into
// subdct's multimap and the tables, and the counts move. created says subdct
// was appended for this entry (previous is the list's tail before it); a
// failure then drops it again.
vx_status edct_PutEntry_RWDCT(EdctDct *record, EdctSubDct *subdct, bool created,
                              EdctSubDct *previous, const vx_wchar *key, const vx_edct_entry *entry,
                              uint32_t *reason);
vx_status edct_KeyPresent_RWDCT(EdctDct *record, const vx_wchar *key);
// The first sub-dictionary in list order whose six attributes are the
// entry's, or null.
EdctSubDct *edct_FindSubDct_RWDCT(EdctDct *record, const vx_edct_entry *entry);
// Appends a sub-dictionary with the entry's attributes (edct_AppendSubDct_RWDCT,
// edct_InitSubDct_RWDCT); a failure keeps nothing of it.
vx_status edct_NewSubDct_RWDCT(EdctDct *record, const vx_edct_entry *entry, EdctSubDct **subdct);
// Allocates a zero-filled sub-dictionary and appends it to the list (the image
// loader uses it too). It is not in the tables yet (edct_IndexEntry_RWDCT).
vx_status edct_AppendSubDct_RWDCT(EdctDct *record, EdctSubDct **subdct);
// Unlinks and frees the last sub-dictionary (freeing its store and attributes
// too when initialised); previous is the one before it, or null. It must not
// be in the tables.
void edct_DropLastSubDct_RWDCT(EdctDct *record, EdctSubDct *previous, bool initialised);

// ---- the sub-dictionary tables (subdct_index.cpp) ------------------------------

// Whether key is held by a walked sub-dictionary other than except (which may
// be null), or by any sub-dictionary of the tables. Never allocates.
bool edct_KeyHeldElsewhere_RWDCT(const EdctDct *record, const EdctSubDct *except,
                                 const vx_wchar *key);
// Room in the tables for what adding an entry of key to subdct may enter
// there: subdct itself when it is new, and the key. Failure: 0x801E0086 with
// the tables as they were (their room aside).
vx_status edct_ReserveIndex_RWDCT(EdctDct *record, const EdctSubDct *subdct, bool new_subdct);
// After an add that reserved room and then failed: frees a table that the
// reservation made and nothing was entered into.
void edct_UnreserveIndex_RWDCT(EdctDct *record);
// After an entry of key went into subdct: enters subdct (when new) and the
// key into the tables where they belong there. It uses the room reserved
// before and never fails.
void edct_IndexEntry_RWDCT(EdctDct *record, EdctSubDct *subdct, bool new_subdct,
                           const vx_wchar *key);
// Enters a sub-dictionary just appended, before any key is in it (a
// collecting dictionary's, whose keys go into the tables when the log is
// replayed). Failure: 0x801E0086 with the tables as they were.
vx_status edct_IndexNewSubDct_RWDCT(EdctDct *record, EdctSubDct *subdct);
// Enters a sub-dictionary just loaded from an image, with all its keys.
// Failure: 0x801E0086 (the caller discards the dictionary).
vx_status edct_IndexLoadedSubDct_RWDCT(EdctDct *record, EdctSubDct *subdct);
// Takes key out of the key table, once it is removed from every
// sub-dictionary.
void edct_UnindexKey_RWDCT(EdctDct *record, const vx_wchar *key);
// Frees the tables (edct_CloseDct_RWDCT, after the sub-dictionaries).
void edct_FreeIndex_RWDCT(EdctDct *record);
vx_status edct_InitSubDct_RWDCT(EdctSubDct *subdct, const vx_edct_entry *entry,
                                vx_rsrc_record *resource);
vx_status edct_AddToSubDct_RWDCT(EdctSubDct *subdct, const vx_wchar *key,
                                 const vx_edct_entry *entry);
// Frees the multimap and the attribute copies (not the record itself).
vx_status edct_FreeSubDct_RWDCT(vx_rsrc_record *resource, EdctSubDct *subdct);
vx_status edct_RemoveEntry_RWDCT(EdctDct *record, const vx_wchar *key);
vx_status edct_EntryLookup_In_RWDCT(vx_rsrc_record *resource, const vx_wchar *key,
                                    const vx_edct_filter *filter, EdctDct *record,
                                    vx_edct_entry **entries, uint32_t *count);
int edct_FilterMatch_RWDCT(const EdctSubDct *subdct, const vx_edct_filter *filter);
// Fills *out with the sub-dictionary's attributes and a copy of the record's
// data; on failure nothing stays allocated.
vx_status edct_CopyEntry_RWDCT(vx_rsrc_record *resource, vx_edct_entry *out,
                               const EdctSubDct *subdct, const KeyMapResult *result);
// Frees what edct_CopyEntry_RWDCT made for each of count records (not the
// array itself).
void edct_FreeEntryCopies_RWDCT(vx_rsrc_record *resource, vx_edct_entry *entries, uint32_t count);
vx_status edct_EntryFree_In_RWDCT(vx_rsrc_record *resource, EdctDct *record, vx_edct_entry *entries,
                                  uint32_t count);

// Adds delta to one of the dictionary's counters (register count, open
// iterators) through the lifetime unit (count_add): under the dictionary's
// lock, and not once a close of the dictionary has begun (the closed
// handle's word, 0x80010189): the close has already found the counters 0.
// The status of the unlock is the result; *changed tells whether the counter
// moved. The caller has announced its use of the dictionary to the
// dictionary's gate (GateProtect), so that the record outlives the call.
template <typename Count>
vx_status edct_LockedAdd(EdctDct *dct, Count *counter, int32_t delta, bool *changed) {
  return count_add(dct->gate, dct->secure, counter, delta, kEdctStaleHandle, changed);
}

// The body of edct_InitDctFunction, edct_InitDctMgrFunction and
// edct_InitDctItFunction: the handle resolved with one registry probe (a
// failure of the handle check returned unchanged, a record that is not live
// refused unread with the closed handle's word), the record's secure object
// validated, the out-parameter, and the resource it was opened with still
// open with its tag (the registry asked only after a resource has closed
// somewhere): dictionaries, managers and iterators refuse calls once it is
// not.
template <typename Record>
vx_status edct_ResolveRecord(vx_handle handle, uint32_t tag, uint32_t size, Record **out) {
  void *found = nullptr;
  vx_status status = record_resolve(handle, RecordKind{tag, size, kEdctStaleHandle}, &found);
  if (failed(status)) return status;
  auto *record = static_cast<Record *>(found);
  status = srvspi_SecValidate(record->secure, tag);
  if (failed(status)) return status;
  if (out == nullptr) return kEdctNullPointer;
  if (!resource_still_open(record->resource_handle, record->resource, &record->gate.owner)) {
    return kEdctInvalidResource;
  }
  *out = record;
  return VX_OK;
}

// ---- dictionary managers (manager.cpp) ---------------------------------------------

// One registered dictionary: the handle as the caller passed it.
struct EdctMgrNode {
  vx_handle dct;
  EdctMgrNode *next;  // null at the tail
};

// The manager record behind a handle {record, VX_TAG_MANAGER}; the handle
// check covers all of it.
struct EdctMgr {
  vx_rsrc_record *resource;  // its heap serves the record and the nodes
  EdctMgrNode *list;         // head: searched first; null while empty
  vx_secobj secure;          // plain secure object, identifier VX_TAG_MANAGER
  RecordGate gate;           // calls on it pass this gate (lifetime.h)
  vx_handle resource_handle;
};

// Resolves a manager handle to its live record.
vx_status edct_InitDctMgrFunction(vx_handle handle, EdctMgr **record);
// Unregisters the dictionaries of *list from its tail towards its head,
// freeing each node; each count changes under its dictionary's lock. The
// first failure (0x801E000A for a register count of 0 or below, or the
// failure of edct_InitDctFunction or of that lock) stops the release: *list
// then holds the nodes not yet released, in their order.
vx_status edct_FreeDctList(vx_heap heap, EdctMgrNode **list);

// ---- iterators (iterator.cpp, iter_hlp.cpp) ----------------------------------------

// The iterator record behind a handle {record, VX_TAG_ITERATOR}. The handle
// check covers the common part, up to and including want_entries; the part
// of the dictionary's kind follows it.
struct EdctIt {
  vx_rsrc_record *resource;  // its heap serves every allocation of the iterator
  vx_secobj secure;          // plain secure object, identifier VX_TAG_ITERATOR
  EdctDct *dct;
  vx_edct_entry *entries;  // entries of the current item, or null
  uint32_t count;          // entries of the current item (always computed)
  vx_wchar *key;           // key of the current item, or null
  uint32_t ended;          // 1 when no item is left
  uint32_t item_ready;     // 1 once Current has built the item at this position
  uint32_t new_subdct;     // 1 on the first position of a sub-dictionary not yet reported
  uint32_t want_key;       // what the Current being served asks for
  uint32_t want_entries;
  RecordGate gate;  // calls on it pass this gate (lifetime.h)
  vx_handle resource_handle;
  // Storage kept from position to position, so that a walk allocates only
  // when an item needs more room than any before it. entries and a converted
  // key live in it; it is freed with the iterator.
  vx_edct_entry *entry_room;
  uint32_t entry_capacity;  // records entry_room holds
  vx_wchar *key_room;
  uint32_t key_capacity;  // units key_room holds
  union {
    struct {
      const EdctView *view;  // current view; null at the end
      uint32_t index;        // key within the view
    } ro;
    struct {
      EdctSubDct *subdct;  // current sub-dictionary; null at the end
      KeyMapCursor cursor;
    } rw;
  };
};

// Bytes the handle check covers.
inline constexpr uint32_t kEdctItCommonSize =
    static_cast<uint32_t>(offsetof(EdctIt, want_entries) + sizeof(uint32_t));

vx_status edct_InitDctItFunction(vx_handle handle, EdctIt **record);

// The variant operations. Open allocates the zero-filled record; HasEnded
// settles the position (skipping empty views and sub-dictionaries) and sets
// ended when none is left; Current builds what want_key and want_entries ask
// for and the item does not hold yet, and always the count.
vx_status DctIt_RO_Open(vx_rsrc_record *resource, EdctDct *dct, EdctIt **record);
vx_status DctIt_RO_HasEnded(EdctIt *it);
vx_status DctIt_RO_Increment(EdctIt *it);
vx_status DctIt_RO_Current(EdctIt *it);
vx_status DctIt_RO_FreeLastItem(EdctIt *it);
vx_status DctIt_RO_Reset(EdctIt *it);
vx_status DctIt_RW_Open(vx_rsrc_record *resource, EdctDct *dct, EdctIt **record);
vx_status DctIt_RW_HasEnded(EdctIt *it);
vx_status DctIt_RW_Increment(EdctIt *it);
vx_status DctIt_RW_Current(EdctIt *it);
vx_status DctIt_RW_FreeLastItem(EdctIt *it);
vx_status DctIt_RW_Reset(EdctIt *it);
vx_status DctIt_RW_Close(EdctIt *it);
// Frees the record and its kept storage (the item must be released first);
// the record's block retires at its close (lifetime.h).
void edct_FreeIt(EdctIt *it, RecordEnd end);

// A walk that the iterator's opener alone makes, holding the dictionary (the
// text stream writer's): what edct_DctItCurrent with every out-parameter and
// edct_DctItIncrement do to the record, without resolving and taking the
// iterator on each call. No other call can reach the iterator or change the
// dictionary meanwhile; only the resource can be closed (by a callback the
// opener runs), and iter_walk_next refuses to go on without it
// (0x801E000B), as the exported call would.
vx_status iter_walk_current(EdctIt *it, const vx_wchar **key, const vx_edct_entry **entries,
                            uint32_t *count, uint32_t *new_subdct);
vx_status iter_walk_next(EdctIt *it);

// ---- from the archive image (image.h) ---------------------------------------------
//
// The dictionary functions call, with the record's lock held where a handle
// exists:
//   edct_WriteImage(record, buffer, size, swap, header_mode)      edct_DctArchive
//   edct_UnscrambleImage(&image, &scrambled)                      edct_DctOpen
//   edct_LoadImage_RWDCT(record, image)                           edct_CreateDct_RWDCT
//   edct_OpenImage_RODCT(resource, image, &record)                edct_DctOpen
//   edct_EntryLookup_In_RODCT(key, filter, record, &array, &n)    edct_DctGetEntryData
//   image_build_index(record) (image_index.h)                     edct_DctBuildIndex
// and walk the views through their next field in edct_CloseDct_RODCT.

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_EDCT_INTERNAL_H
