/*
 * vxedct.h - exception dictionaries of vxcom02W: typed entries looked up by a
 * wide-string key, kept read-write in memory or read-only over an archive
 * image.
 *
 * Conventions:
 *  - A dictionary is a safe handle (tag VX_TAG_DICTIONARY) made by
 *    edct_DctOpen and ended by edct_DctClose. Every allocation a dictionary
 *    makes uses the heap handle of the resource object it was opened with, so
 *    that resource must stay open until the dictionary is closed.
 *  - Entry arrays from edct_DctGetEntryData belong to the caller until they
 *    are released with edct_DctFreeEntryData on the same dictionary with the
 *    same count. They stay valid after later changes of the dictionary
 *    (read-write: they hold copies; read-only: they point into the image).
 *  - Texts from edct_DctGetInfo are released with edct_DctFreeInfo on the same
 *    dictionary (read-write: heap copies; read-only: they point into the
 *    image and nothing is freed).
 *  - edct_DctAddEntry copies the key, the attributes and the data; the
 *    caller keeps its records and buffers.
 *  - A read-only dictionary works in the caller's image buffer, which must
 *    stay alive and unchanged until edct_DctClose. A scrambled image is
 *    unscrambled in place by a successful edct_DctOpen, so it cannot be
 *    opened twice; an open that fails leaves the buffer as it was given.
 *  - Null pointers: the filter of edct_DctGetEntryData, the image, the Notify
 *    callback and the texts of an info record may be null; any other null
 *    pointer gives 0x801E0083. Out-parameters are set to none first.
 *  - Threads: one dictionary may be used from several threads. Calls that
 *    only read it (edct_DctGetEntryData, edct_DctFreeEntryData,
 *    edct_DctGetInfo, edct_DctFreeInfo, edct_DctGetCallbackError) run side
 *    by side: on a read-only dictionary always, on a read-write one while no
 *    call changes it. Calls that change it (add, remove, set info) and
 *    edct_DctArchive, edct_DctBuildIndex and edct_DctClose run alone, each
 *    after the calls in progress; calls that arrive meanwhile wait for them.
 *    The Notify callback runs inside the change that calls it; it may call
 *    back into the same dictionary, but must not wait for another thread
 *    that uses it.
 *  - Closing while other threads use the dictionary is the caller's fault,
 *    but it is safe: edct_DctClose waits for the calls already in progress
 *    on it (a lookup finishes on the whole dictionary), and every call that
 *    arrives while it closes, or later, is refused as a closed handle
 *    (0x80010189) without reading the dictionary. Entry arrays and info
 *    texts that a caller still holds cannot be released through the closed
 *    handle, so release them before the close.
 *  - Not found is the error word 0x801E0000; status texts come from
 *    edct_ErrorGetString (vxservices.h).
 *  - A dictionary manager (tag VX_TAG_MANAGER) only holds the handles of the
 *    dictionaries registered on it; it never opens, closes or copies one. A
 *    registered dictionary cannot be closed (0x801E0006) until every manager
 *    holding it has unregistered it or been closed. The entries a manager's
 *    lookup returns belong to the dictionary that answered: release them with
 *    edct_DctFreeEntryData on the returned dictionary handle.
 *  - An iterator (tag VX_TAG_ITERATOR) walks one dictionary key by key. While
 *    one is open its dictionary cannot be closed (0x801E000E), and a
 *    read-write one refuses to add or remove entries (0x801E000E). The key and
 *    entries edct_DctItCurrent hands out belong to the iterator and stay valid
 *    until its next Increment, Reset or Close.
 *  - Lock order: manager before dictionary, iterator before dictionary.
 *    Lookups through one manager run side by side; registering and
 *    unregistering run alone. Calls on one iterator run one at a time. The
 *    close of a manager or an iterator, like that of a dictionary, waits for
 *    the calls in progress on it and refuses later ones (0x80010189); racing
 *    it remains the caller's fault.
 */
#ifndef VXCOM_VXEDCT_H
#define VXCOM_VXEDCT_H

#include "vxtypes.h"

VX_EXTERN_C_BEGIN

/* ---- entry contents and representations --------------------------------- */

/* What an entry's data means (Content). */
#define EDCT_CONTENT_BROAD_NARROWS 0u /* with EDCT_REPR_SZZ_STRING */
#define EDCT_CONTENT_USERWORDS 1u     /* with EDCT_REPR_BINARY */
#define EDCT_CONTENT_ORTHOGRAPHIC 2u  /* with EDCT_REPR_SZ_STRING or _WSZ_STRING */

/* How an entry's data is laid out (Representation). The dictionary stores any
 * pair and never interprets the data. */
#define EDCT_REPR_SZZ_STRING 0u /* 0-terminated narrow texts ended by an empty one */
#define EDCT_REPR_BINARY 1u     /* raw bytes */
#define EDCT_REPR_SZ_STRING 2u  /* one 0-terminated narrow text */
#define EDCT_REPR_WSZ_STRING 3u /* one 0-terminated UTF-16 text */

/* Filter word that matches any Content or POS. */
#define EDCT_ANY 0xFFFFFFFFu
/* Bytes of a Model block; Models compare over all of them. */
#define EDCT_MODEL_SIZE 128u

/* Reasons passed to the Notify callback. */
#define EDCT_NOTIFY_NEW_KEY 0u /* entry added under a key no sub-dictionary held */
#define EDCT_NOTIFY_REMOVED 1u /* key removed; the entry argument is null */
#define EDCT_NOTIFY_ADDED 2u   /* entry added under a key already present */

/* ---- records ---------------------------------------------------------------- */

/* One entry: input of edct_DctAddEntry, output of edct_DctGetEntryData.
 * Language and Engine are 0-terminated UTF-8 texts, Model a block of
 * EDCT_MODEL_SIZE bytes; each may be null. */
typedef struct vx_edct_entry {
  uint32_t content;        /* EDCT_CONTENT_ value */
  uint32_t representation; /* EDCT_REPR_ value */
  uint32_t pos;            /* further class word of the entry */
  const char *language;
  const unsigned char *model;
  const char *engine;
  const void *data; /* the entry's data bytes */
  uint32_t size;    /* number of data bytes */
} vx_edct_entry;

/* Narrows a lookup to matching sub-dictionaries. EDCT_ANY or null fields match
 * anything. Representation is not filtered. In a read-write dictionary a
 * sub-dictionary without Language, Model or Engine matches any value of that
 * field; in a read-only one it does not. */
typedef struct vx_edct_filter {
  uint32_t content; /* EDCT_ANY or an EDCT_CONTENT_ value */
  uint32_t pos;     /* EDCT_ANY or a POS word */
  const char *language;
  const unsigned char *model;
  const char *engine;
} vx_edct_filter;

/* Descriptive information of a dictionary (edct_DctGetInfo, edct_DctSetInfo).
 * The counts and the scrambled flag are output only. */
typedef struct vx_edct_info {
  const vx_wchar *name;
  const vx_wchar *description;
  const vx_wchar *character_set;
  uint32_t scrambled;   /* 1 when the dictionary was opened from a scrambled image */
  uint32_t key_count;   /* distinct keys */
  uint32_t entry_count; /* entries */
} vx_edct_info;

/* Called by a read-write dictionary after every change, inside that change:
 * the dictionary, an EDCT_NOTIFY_ reason, the key, the entry added (null on
 * removal) and the caller's data given to edct_DctOpen. Return 0 to accept;
 * any other value makes the change call fail with 0x801E000C (the change
 * stays made) and is kept for edct_DctGetCallbackError. */
typedef int32_t (*vx_edct_notify)(vx_handle dictionary, uint32_t reason, const vx_wchar *key,
                                  const vx_edct_entry *entry, void *data);

/* ---- dictionaries ------------------------------------------------------------ */

/* Opens a dictionary with the resource object's heap (g_vxNullHandle for the
 * default). Without an image: an empty read-write dictionary (read_only must
 * not be 1). With an image written by edct_DctArchive: read_only 1 works in
 * the caller's buffer, any other value copies everything into a read-write
 * dictionary. Notify is for read-write dictionaries only. A read-only
 * dictionary hands out UTF-16 texts, keys and data inside the image, so its
 * image must lie at an even address: an odd one gives 0x801E0082 (invalid
 * argument). */
VX_API vx_status edct_DctOpen(vx_handle resource, void *image, uint32_t read_only,
                              vx_edct_notify notify, void *notify_data, vx_handle *dictionary);
/* Closes a dictionary. Refused, leaving it open, in this order: while an
 * iterator is open on it (0x801E000E), while another call on it is in
 * progress on this thread, as when a Notify callback closes its own
 * dictionary (0x801E0087, object busy), or while a dictionary manager holds
 * it (0x801E0006). Calls on it in progress on other threads finish first,
 * and the close returns after them; calls that arrive during the close or
 * after it are refused with 0x80010189. */
VX_API vx_status edct_DctClose(vx_handle dictionary);
/* Writes a read-write dictionary as an archive image. With a null buffer only
 * the size is stored in *size; otherwise *size gives the capacity and
 * receives the image size. swap 1 writes the other byte order; header_mode 0
 * is plain, 1 scrambled. An image the format cannot describe is refused on
 * both calls with 0x80010285, *size unchanged: one past 4 GiB, or one whose
 * sub-dictionary (entries of equal attributes) holds more than 2^31 - 1 bytes
 * of entry data and layout. */
VX_API vx_status edct_DctArchive(vx_handle dictionary, void *buffer, uint32_t *size, uint32_t swap,
                                 uint32_t header_mode);
/* Fills *info with the dictionary's texts and counts; release it with
 * edct_DctFreeInfo. */
VX_API vx_status edct_DctGetInfo(vx_handle dictionary, vx_edct_info *info);
VX_API vx_status edct_DctFreeInfo(vx_handle dictionary, vx_edct_info *info);
/* Replaces Name, Description and CharacterSet of a read-write dictionary with
 * copies of the record's texts (null clears one); the counts are not read. */
VX_API vx_status edct_DctSetInfo(vx_handle dictionary, const vx_edct_info *info);
/* The value the latest caller callback on this dictionary returned (Notify or
 * a text stream's callback); 0 after opening. */
VX_API vx_status edct_DctGetCallbackError(vx_handle dictionary, int32_t *result);
/* Stores the dictionary family's version word. */
VX_API vx_status edct_GetVersion(uint32_t *version);

/* ---- entries ------------------------------------------------------------------- */

/* Adds count entries under key, in array order. A failing entry ends the call;
 * those added before it stay. An entry larger than 0x7FFFFFFF bytes is
 * refused with 0x801E0005. Once a Notify has opened an iterator on the
 * dictionary, the entries left are refused with 0x801E000E. */
VX_API vx_status edct_DctAddEntry(vx_handle dictionary, const vx_wchar *key,
                                  const vx_edct_entry *entries, uint32_t count);
/* Removes every entry of key; 0x801E0000 when no sub-dictionary holds it.
 * All or nothing: when memory runs out (0x801E0086) no entry is removed and
 * Notify is not called. */
VX_API vx_status edct_DctRemoveEntry(vx_handle dictionary, const vx_wchar *key);
/* Looks key up in the sub-dictionaries that match filter (null: all). The
 * array lists them in creation order and, within one, newest entries first.
 * Nothing found: 0x801E0000 with a null array and count 0. Any failure
 * (read-only: also a corrupt image part found on the way, 0x801E0009) leaves
 * a null array and count 0: nothing is to be released. */
VX_API vx_status edct_DctGetEntryData(vx_handle dictionary, const vx_wchar *key,
                                      const vx_edct_filter *filter, vx_edct_entry **entries,
                                      uint32_t *count);
/* Releases an array from edct_DctGetEntryData; count 0 does nothing. A
 * read-only dictionary's array of up to eight entries is kept for the
 * calling thread's next lookup (two at most per thread), so that a lookup
 * and its release usually cost no allocation; it counts as released. */
VX_API vx_status edct_DctFreeEntryData(vx_handle dictionary, vx_edct_entry *entries,
                                       uint32_t count);
/* Builds an in-memory index of a read-only dictionary's keys over its image
 * as it is (nothing in the image changes), so that a lookup reads a hash
 * table's bucket and the key instead of binary searching: a key found costs
 * about two memory reads one after the other, a key not held about one. Every
 * lookup gives the answer it gives without the index. Opening never builds
 * it; once built it stays until the close, and a later call does nothing. It
 * takes about 21 bytes per key from the resource's heap and one walk over
 * every key (some 60 ms for a million). The build holds the dictionary alone,
 * as a change does: lookups on other threads wait for it. flags must be 0
 * (else 0x801E0082). Refused, the dictionary unchanged and its lookups as
 * before: a read-write dictionary (0x801E0081; its lookups go through its
 * tree), while an iterator is open on it (0x801E000E), an image whose keys do
 * not ascend strictly, or whose offsets or entry counts do not fit, which a
 * lookup need not meet (0x801E0009, as a read-write open gives), out of
 * memory (0x801E0086). */
VX_API vx_status edct_DctBuildIndex(vx_handle dictionary, uint32_t flags);

/* ---- dictionary managers -------------------------------------------------------- */

/* Opens an empty manager with the resource object's heap. */
VX_API vx_status edct_DctMgrOpen(vx_handle resource, vx_handle *manager);
/* Unregisters every dictionary still registered (from the tail of the list
 * towards its head) and closes the manager. */
VX_API vx_status edct_DctMgrClose(vx_handle manager);
/* Puts the dictionary at the head (at_front not 0) or the tail of the search
 * list and raises its register count. A dictionary already in the list gives
 * 0x801E0007 and nothing changes. */
VX_API vx_status edct_DctMgrRegisterDct(vx_handle manager, vx_handle dictionary, uint32_t at_front);
/* Takes the dictionary out of the list and lowers its register count;
 * 0x801E0008 when the list does not hold it. */
VX_API vx_status edct_DctMgrUnregisterDct(vx_handle manager, vx_handle dictionary);
/* Moves the dictionary to the head of the list, keeping the order of the
 * others; 0x801E0008 when the list does not hold it. */
VX_API vx_status edct_DctMgrPromoteDct(vx_handle manager, vx_handle dictionary);
/* With a null array, stores the number of registered dictionaries in *count.
 * Otherwise *count is the array's capacity in handles: the handles are
 * copied head first and *count receives their number, or 0x801E0085 leaves
 * both as they were when the capacity is too small. */
VX_API vx_status edct_DctMgrGetRegisteredDcts(vx_handle manager, vx_handle *dictionaries,
                                              uint32_t *count);
/* Asks the registered dictionaries in list order; the first that holds key
 * (with filter, which may be null) answers with its entries and its handle.
 * None does: 0x801E0000, a null array, count 0 and the null handle. */
VX_API vx_status edct_DctMgrGetEntryData(vx_handle manager, const vx_wchar *key,
                                         const vx_edct_filter *filter, vx_edct_entry **entries,
                                         uint32_t *count, vx_handle *dictionary);

/* ---- iterators ------------------------------------------------------------------- */

/* Opens an iterator on the dictionary, positioned on its first key (ended at
 * once when the dictionary holds no entries). */
VX_API vx_status edct_DctItOpen(vx_handle resource, vx_handle dictionary, vx_handle *iterator);
VX_API vx_status edct_DctItClose(vx_handle iterator);
/* Goes back to the first key. */
VX_API vx_status edct_DctItReset(vx_handle iterator);
/* Stores 1 in *ended when no item is left, else 0. */
VX_API vx_status edct_DctItHasEnded(vx_handle iterator, uint32_t *ended);
/* The item at the present position: its key, its entries (sub-dictionaries
 * in list order; read-write: keys ascending in UTF-16 code-unit order,
 * entries newest first; read-only: the image's order), their count, and 1 in
 * *new_subdct on the first item of a sub-dictionary. Every out-parameter may
 * be null; the count is always computed. The item is built once per
 * position: later calls there return the same key and entries, building only
 * a part that no earlier call asked for, and report *new_subdct 0. An ended
 * iterator gives 0x801E000D. */
VX_API vx_status edct_DctItCurrent(vx_handle iterator, const vx_wchar **key,
                                   const vx_edct_entry **entries, uint32_t *count,
                                   uint32_t *new_subdct);
/* Moves to the next key; 0x801E000D on an ended iterator. */
VX_API vx_status edct_DctItIncrement(vx_handle iterator);

/* ---- text streams ------------------------------------------------------------- */

/* Stream formats. EDCT_STREAM_BYTES (or 1) is UTF-8, or the character set the
 * header's CharacterSet names, converted by the converter component of that
 * name on the resource object's broker object. The UTF-16 formats read an
 * optional byte-order mark; the writer writes only the host's byte order. */
#define EDCT_STREAM_BYTES 0u
#define EDCT_STREAM_UTF16LE 2u
#define EDCT_STREAM_UTF16BE 3u

/* Fills block (1024 bytes) with up to *count bytes (1024 on entry) and stores
 * their number in *count; 0 bytes end the stream. Return 0 on success. */
typedef int32_t (*vx_edct_read_callback)(void *user_data, void *block, uint32_t *count);
/* Takes count bytes (1 to 1024; 1024 while more follows). Return 0 on
 * success. */
typedef int32_t (*vx_edct_write_callback)(void *user_data, const void *block, uint32_t count);

/* Reads a text stream into a read-write dictionary, adding one entry per data
 * line; the consecutive lines of one key are found by a lookup in stream
 * order. A failure leaves the entries of the lines read before it, and the
 * dictionary usable. Name, Description and CharacterSet are taken from the
 * stream, at its end, only where the dictionary has none. The callback's
 * latest result is kept for edct_DctGetCallbackError; a non-zero one fails
 * the read with 0x801E0002. A format other than 0 to 3 gives 0x801E0003. */
VX_API vx_status edct_DctReadStream(vx_handle dictionary, vx_edct_read_callback read,
                                    uint32_t format, void *user_data);
/* Writes the dictionary as a text stream that edct_DctReadStream reads back
 * as the same dictionary (see the README for the attributes the text form
 * does not carry). An entry the text form cannot carry (an empty key, a key
 * with a carriage return, 0 data bytes ...) is refused with 0x801E0005. A
 * non-zero callback result fails the write with 0x801E0001. The dictionary
 * is not changed. */
VX_API vx_status edct_DctWriteStream(vx_handle dictionary, vx_edct_write_callback write,
                                     uint32_t format, void *user_data);

VX_EXTERN_C_END

#endif /* VXCOM_VXEDCT_H */
