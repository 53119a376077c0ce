// What the dictionary subsystem shares between its files: the dictionary and
// sub-dictionary records, the family's status words and trace labels, and the
// internal operations on both kinds of dictionary. The keyed entry store is
// declared in keymap.h, the archive image (writer, loaders, read-only views and
// lookup) in image.h.
#ifndef VXCOM_CORE_EDCT_EDCT_INTERNAL_H
#define VXCOM_CORE_EDCT_EDCT_INTERNAL_H

#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

#include <cstddef>
#include <cstdint>

#include "core/debug/callframe.h"
#include "core/edct/keymap.h"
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
inline constexpr const vx_wchar *kEdctspiFile = u"core/edctspi/src/edctspi";
inline constexpr const vx_wchar *kEdctHlpFile = u"core/edctspi/src/edct_hlp";

// ---- records ---------------------------------------------------------------------

inline constexpr uint32_t kEdctKindReadWrite = 0;
inline constexpr uint32_t kEdctKindReadOnly = 1;

// Multimap steps of every read-write sub-dictionary.
inline constexpr uint32_t kEdctPoolStep = 10000;
inline constexpr uint32_t kEdctByteStoreStep = 50000;

struct EdctView;  // read-only sub-dictionary view over an image (image.h)

// Read-write sub-dictionary: the entries that share all six attributes.
struct EdctSubDct {
  uint32_t key_count;    // distinct keys here
  uint32_t entry_count;  // entries here
  uint32_t content;
  uint32_t representation;
  uint32_t pos;
  char *language;        // owned heap copy or null
  unsigned char *model;  // owned heap copy of 128 bytes plus a 0 byte, or null
  char *engine;          // owned heap copy or null
  KeyMap store;          // pool step kEdctPoolStep, byte-store step kEdctByteStoreStep
  EdctSubDct *next;      // next in creation order, null at the end
};

// The dictionary record behind a handle {record, VX_TAG_DICTIONARY}. Both kinds
// share the fields up to and including callback_result (the part the handle
// check covers); a read-only record ends after the sub-dictionary list.
struct EdctDct {
  vx_wchar *name;         // read-write: owned heap copy; read-only: into the image
  vx_wchar *description;  // as name
  vx_wchar *charset;      // as name
  uint32_t key_count;     // distinct keys over all sub-dictionaries
  uint32_t entry_count;   // entries over all sub-dictionaries
  uint32_t kind;          // kEdctKindReadOnly or kEdctKindReadWrite
  vx_handle resource_handle;
  vx_rsrc_record *resource;  // its heap serves every allocation; its tag must stay 7777
  int32_t register_count;    // managers holding this dictionary
  uint32_t open_iterators;   // read-write iterators open on it
  uint32_t scrambled;        // 1 when opened from a scrambled image
  vx_secobj secure;          // plain secure object, identifier VX_TAG_DICTIONARY
  int32_t callback_result;   // latest result of a caller's callback on it
  // Calls on it in progress: counted under its lock by the call frame
  // (dct_frame.h), so above 1 only while a callback of a call re-enters it.
  uint32_t calls_in_progress;
  union {
    EdctView *views;      // read-only: first view
    EdctSubDct *subdcts;  // read-write: first sub-dictionary
  };
  vx_edct_notify notify;  // read-write only
  void *notify_data;      // read-write only
};

// Bytes the handle check covers.
inline constexpr uint32_t kEdctSharedSize =
    static_cast<uint32_t>(offsetof(EdctDct, callback_result) + sizeof(int32_t));
// Bytes of a read-only record (it ends after the sub-dictionary list).
inline constexpr size_t kEdctReadOnlySize = offsetof(EdctDct, notify);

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
vx_status edct_KeyPresent_RWDCT(EdctDct *record, const vx_wchar *key);
EdctSubDct *edct_FindSubDct_RWDCT(EdctDct *record, const vx_edct_entry *entry);
// Allocates a zero-filled sub-dictionary and appends it to the list (the image
// loader uses it too).
vx_status edct_AppendSubDct_RWDCT(EdctDct *record, EdctSubDct **subdct);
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
vx_status edct_EntryFree_In_RWDCT(vx_rsrc_record *resource, EdctDct *record, vx_edct_entry *entries,
                                  uint32_t count);

// ---- from the archive image (image.h) ---------------------------------------------
//
// The dictionary functions call, with the record's lock held where a handle
// exists:
//   edct_WriteImage(record, buffer, size, swap, header_mode)      edct_DctArchive
//   edct_UnscrambleImage(&image, &scrambled)                      edct_DctOpen
//   edct_LoadImage_RWDCT(record, image)                           edct_CreateDct_RWDCT
//   edct_OpenImage_RODCT(resource, image, &record)                edct_DctOpen
//   edct_EntryLookup_In_RODCT(key, filter, record, &array, &n)    edct_DctGetEntryData
// and walk the views through their next field in edct_CloseDct_RODCT.

}  // namespace vx

#endif  // VXCOM_CORE_EDCT_EDCT_INTERNAL_H
