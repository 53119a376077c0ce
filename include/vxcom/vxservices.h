/*
 * vxservices.h - foundation services of vxcom02W: status texts, heap, pointer
 * checks, critical sections, version queries, safe handles, resource objects,
 * secure objects, growable arrays and memory blocks.
 *
 * Conventions:
 *  - The text functions return constant UTF-16 strings owned by the library;
 *    never free them. They never fail and may be called from any thread.
 *  - Heap blocks are released with heap_Free; critical sections with
 *    critsec_ObjClose; resource objects with rsrc_Close; secure objects with
 *    srvspi_SecClose / srvspi_SecExClose; array storage with
 *    srvspi_ArrayDeinit. Memory blocks never own their buffer.
 *  - A resource handle may be g_vxNullHandle: it stands for a built-in default
 *    resource (heap handle 0) that is never freed.
 *  - Records the caller owns (vx_secobj, vx_array, vx_memblock) are plain
 *    structs; the caller keeps them alive while they are in use.
 *  - Everything here is safe to call from any thread; arrays and memory blocks
 *    are not locked (one thread at a time per record).
 */
#ifndef VXCOM_VXSERVICES_H
#define VXCOM_VXSERVICES_H

#include "vxtypes.h"

VX_EXTERN_C_BEGIN

/* ---- status texts ------------------------------------------------------ */

VX_API const vx_wchar *vx_ErrorGetString(vx_status status);
VX_API const vx_wchar *vx_ErrorGetModuleName(vx_status status);

/* The same function as vx_ErrorGetModuleName, under each family's name. */
VX_API const vx_wchar *critsec_ErrorGetModuleName(vx_status status);
VX_API const vx_wchar *edct_ErrorGetModuleName(vx_status status);
VX_API const vx_wchar *hdrpars_ErrorGetModuleName(vx_status status);
VX_API const vx_wchar *heap_ErrorGetModuleName(vx_status status);
VX_API const vx_wchar *osspi_ErrorGetModuleName(vx_status status);
VX_API const vx_wchar *rsrc_ErrorGetModuleName(vx_status status);
VX_API const vx_wchar *safeh_ErrorGetModuleName(vx_status status);
VX_API const vx_wchar *srvspi_ErrorGetModuleName(vx_status status);

/* Message text of a status word, by each family's rules. */
VX_API const vx_wchar *brk_ErrorGetString(vx_status status);
VX_API const vx_wchar *critsec_ErrorGetString(vx_status status);
VX_API const vx_wchar *edct_ErrorGetString(vx_status status);
VX_API const vx_wchar *hdrpars_ErrorGetString(vx_status status);
VX_API const vx_wchar *heap_ErrorGetString(vx_status status);
VX_API const vx_wchar *osspi_ErrorGetString(vx_status status);
VX_API const vx_wchar *rsrc_ErrorGetString(vx_status status);
VX_API const vx_wchar *safeh_ErrorGetString(vx_status status);
VX_API const vx_wchar *srvspi_ErrorGetString(vx_status status);

/* Submodule name of a status word; each family answers for its own module. */
VX_API const vx_wchar *brk_ErrorGetSubModuleName(vx_status status);
VX_API const vx_wchar *critsec_ErrorGetSubModuleName(vx_status status);
VX_API const vx_wchar *edct_ErrorGetSubModuleName(vx_status status);
VX_API const vx_wchar *hdrpars_ErrorGetSubModuleName(vx_status status);
VX_API const vx_wchar *heap_ErrorGetSubModuleName(vx_status status);
VX_API const vx_wchar *osspi_ErrorGetSubModuleName(vx_status status);
VX_API const vx_wchar *rsrc_ErrorGetSubModuleName(vx_status status);
VX_API const vx_wchar *safeh_ErrorGetSubModuleName(vx_status status);
VX_API const vx_wchar *srvspi_ErrorGetSubModuleName(vx_status status);

/* ---- heap ---------------------------------------------------------------- */

/* Opaque heap handle; this library has one process-wide heap and ignores it. */
typedef uint32_t vx_heap;

/* Standard allocate / zero-allocate / reallocate / free; null on failure.
 * heap_Realloc leaves the old block valid when it fails. */
VX_API void *heap_Alloc(vx_heap heap, size_t size);
VX_API void *heap_Calloc(vx_heap heap, size_t count, size_t size);
VX_API void *heap_Realloc(vx_heap heap, void *block, size_t size);
VX_API void heap_Free(vx_heap heap, void *block);
VX_API vx_status heap_GetVersion(uint32_t *version);

/* ---- pointer checks (module 6) ------------------------------------------ */

/* 0 when the whole range is readable / writable; 0x80060183 for null,
 * 0x80060104 / 0x80060105 otherwise. Never faults. */
VX_API vx_status osspi_IsGoodReadPtr(const void *address, uint32_t size);
VX_API vx_status osspi_IsGoodWritePtr(void *address, uint32_t size);
/* 0 when the string is readable up to its terminator or max_length units. */
VX_API vx_status osspi_IsGoodStringPtr(const vx_wchar *string, uint32_t max_length);
VX_API vx_status osspi_SpiGetVersion(uint32_t *version);

/* ---- critical sections (module 20) -------------------------------------- */

/* Re-entrant lock; the handle is the address of its heap block. */
typedef void *vx_critsec;

VX_API vx_status critsec_ObjOpen(uintptr_t instance, vx_heap heap, uint32_t flags, vx_critsec *out);
/* Close, Enter and Leave do not check their handle: pass only an open one. */
VX_API vx_status critsec_ObjClose(vx_critsec cs);
VX_API vx_status critsec_Enter(vx_critsec cs);
VX_API vx_status critsec_Leave(vx_critsec cs);
VX_API vx_status critsec_GetVersion(uint32_t *version);

/* ---- safe handles (module 23) ------------------------------------------- */

/* Handles of the library's own objects (resource objects, dictionaries,
 * dictionary managers, iterators):
 *  - A handle of an object that is still open passes the check without a
 *    system call and without a lock; checks run in parallel on any number of
 *    threads.
 *  - A closed object's handle is refused (its object's own invalid-handle
 *    status), without its memory being read, for at least the next 65 536
 *    objects the library opens after the close, of any kind: until then no
 *    object the library opens, and no block the heap hands out, lies at the
 *    closed object's address. Only when the process runs out of memory at the
 *    close itself may the address come back sooner. After that the address
 *    may be reused and an old handle may name the new object: do not keep
 *    closed handles.
 *  - A check that runs while another thread closes the same object sees it
 *    either open or closed. */

/* Checks the tag, then that the object's size bytes are readable and
 * writable. */
VX_API vx_status safeh_HandleCheck(vx_handle handle, uint32_t expected_tag, uint32_t size);
/* 1 when both addresses and both tags are equal, else 0. */
VX_API int safeh_HandlesEqual(vx_handle a, vx_handle b);

/* ---- resource objects (module 22) --------------------------------------- */

/* The record behind a resource handle. */
typedef struct vx_rsrc_record {
  uint16_t tag;      /* 7777 while alive, 0 once closed */
  uint16_t reserved; /* always 0 */
  vx_heap heap;      /* heap handle for every allocation made with it */
  uintptr_t word2;   /* instance word given to critsec_ObjOpen */
  void *broker;      /* broker object used by the dictionary text streams */
  uintptr_t word4;   /* caller's value, stored only */
} vx_rsrc_record;

VX_API vx_status rsrc_Open(vx_heap heap, uintptr_t word2, void *broker, uintptr_t word4,
                           vx_handle *out);
VX_API vx_status rsrc_Close(vx_handle resource);
/* Resolves a resource handle to its record; the null handle gives the
 * built-in default record. */
VX_API vx_status InitRsrcFunction(vx_handle resource, vx_rsrc_record **out);

/* ---- secure objects (module 1, submodule 1) ----------------------------- */

typedef struct vx_secobj {
  uint32_t magic;           /* 0x0E0E0000 plain, 0x0F0F0000 extended */
  uint32_t identifier;      /* owner's type number */
  void *shared;             /* shared block: lock, state, holders */
  vx_rsrc_record *resource; /* resource it was opened with */
} vx_secobj;

#define VX_SEC_STATE_FREE 0xFFFEu
#define VX_SEC_STATE_BUSY 0xFFFFu

/* Lock misuse is reported, never acted on: unlocking a secure object whose
 * lock the calling thread does not hold (another thread holds it, or nobody)
 * gives VX_SRVSPI_SECURE_WRONG_STATE (0x80010109) and leaves the lock as it
 * is; closing one whose lock any thread holds, the caller included, gives
 * VX_SRVSPI_SECURE_BUSY (0x80010187, object busy) and frees nothing, so the
 * object stays usable and can be closed once it has been left. */

VX_API vx_status srvspi_SecExOpen(vx_handle resource, uint32_t identifier, uint32_t initial_state,
                                  vx_secobj *out);
VX_API vx_status srvspi_SecExClose(vx_secobj *record);
VX_API vx_status srvspi_SecExValidate(vx_secobj record, uint32_t identifier);
VX_API vx_status srvspi_SecExGetState(vx_secobj record, uint32_t *state);
VX_API vx_status srvspi_SecExLock(vx_secobj record);
VX_API vx_status srvspi_SecExUnlock(vx_secobj record);
VX_API vx_status srvspi_SecExToState(vx_secobj record, const uint32_t *allowed,
                                     uint32_t allowed_count, uint32_t new_state,
                                     uint32_t *previous);

VX_API vx_status srvspi_SecOpen(vx_handle resource, uint32_t identifier, vx_secobj *out);
VX_API vx_status srvspi_SecClose(vx_secobj *record);
VX_API vx_status srvspi_SecValidate(vx_secobj record, uint32_t identifier);
VX_API vx_status srvspi_SecLock(vx_secobj record);
VX_API vx_status srvspi_SecUnlock(vx_secobj record);
VX_API vx_status srvspi_SecToBusy(vx_secobj record);
VX_API vx_status srvspi_SecToReadOnly(vx_secobj record);
VX_API vx_status srvspi_SecToFree(vx_secobj record);
VX_API vx_status srvspi_SpiGetVersion(uint32_t *version);

/* ---- growable arrays (module 1, submodule 2) ---------------------------- */

typedef struct vx_array {
  uint32_t count;           /* elements in use */
  uint32_t capacity;        /* elements the storage was last sized for */
  uint32_t element_size;    /* bytes per element */
  void *storage;            /* element storage or null */
  vx_rsrc_record *resource; /* whose heap handle is used */
} vx_array;

/* Visitor: return an error word to stop the walk. */
typedef vx_status (*vx_array_visitor)(void *element, void *context);
/* Comparer: 0 for a match, another success word to go on, an error to abort.
 * The key is an opaque word handed through unchanged. */
typedef vx_status (*vx_array_comparer)(uintptr_t key, void *element, void *context);

VX_API vx_status srvspi_ArrayInit(vx_handle resource, uint32_t element_size, vx_array *array);
VX_API vx_status srvspi_ArrayDeinit(vx_array *array);
VX_API vx_status srvspi_ArrayClear(vx_array *array);
VX_API vx_status srvspi_ArrayClone(const vx_array *source, vx_array *destination);
VX_API vx_status srvspi_ArrayResize(vx_array *array, int32_t capacity);
VX_API vx_status srvspi_ArrayAdd(vx_array *array, const void *element);
VX_API vx_status srvspi_ArrayPush(vx_array *array, const void *element);
VX_API vx_status srvspi_ArrayRemove(vx_array *array, uint32_t index);
/* At, Pop and Top return the bare value 6 (not an error word) when there is
 * no such element: compare their result with 0. */
VX_API vx_status srvspi_ArrayAt(vx_array *array, uint32_t index, void **element);
VX_API vx_status srvspi_ArrayPop(vx_array *array, void **element);
VX_API vx_status srvspi_ArrayTop(vx_array *array, void **element);
VX_API vx_status srvspi_ArrayCount(const vx_array *array, uint32_t *count);
VX_API vx_status srvspi_ArrayBegin(vx_array *array, void **cursor);
VX_API vx_status srvspi_ArrayNext(vx_array *array, void **cursor);
VX_API vx_status srvspi_ArrayForEach(vx_array *array, vx_array_visitor visitor, void *context);
VX_API vx_status srvspi_ArrayFind(vx_array *array, uintptr_t key, vx_array_comparer comparer,
                                  void *context, uint32_t *index);

/* ---- memory blocks (module 1, submodule 2) ------------------------------ */

/* A bump cursor over a caller's buffer; with a null buffer it only counts. */
typedef struct vx_memblock {
  uint32_t used; /* bytes taken from the start of the buffer */
  uint32_t size; /* bytes available (ignored when counting) */
  void *begin;   /* buffer or null */
} vx_memblock;

VX_API vx_status srvspi_MemblockInit(vx_memblock *block, uint32_t size, void *buffer);
VX_API vx_status srvspi_MemblockAlign(vx_memblock *block, uint32_t alignment);
VX_API vx_status srvspi_MemblockAlloc(vx_memblock *block, uint32_t count, void **address);
VX_API vx_status srvspi_MemblockRead(vx_memblock *block, uint32_t count, void **address);
/* One function with srvspi_ArrayCount: both read the record's first word. */
VX_API vx_status srvspi_MemblockGetUsed(const vx_memblock *block, uint32_t *used);
VX_API vx_status srvspi_MemblockGetBegin(const vx_memblock *block, void **begin);

VX_EXTERN_C_END

#endif /* VXCOM_VXSERVICES_H */
