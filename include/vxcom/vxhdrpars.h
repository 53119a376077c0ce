/*
 * vxhdrpars.h - header files of vxcom02W (family hdrpars_): a UTF-16 text of
 * nested tags with an optional binary section of named data blocks; the
 * reader into a tag tree, data blocks, the writer and the parser resources
 * (buffered read-only byte sources) they run on.
 *
 * Conventions:
 *  - A file structure made by hdrpars_ReadFileHeader belongs to the caller and
 *    is released with hdrpars_DeleteFileStructure, which also releases every
 *    tag node, string and open data block it holds.
 *  - The records are plain structs that callers walk directly. A caller may
 *    also edit or extend a tree (or link data-block entries of its own)
 *    before hdrpars_WriteFile; every record and string it links in must then
 *    be allocated with heap_Alloc / heap_Calloc on heap 0, because the
 *    structure releases them with heap_Free.
 *  - A data-block entry from hdrpars_OpenData belongs to its file structure:
 *    opening the same broker string again returns the same entry (no count),
 *    and one hdrpars_CloseData (or the structure's deletion) releases it.
 *  - A parser resource belongs to whoever opened it and is released with
 *    hdrpars_CloseResource, which refuses (0x8022010A) while mappings are
 *    outstanding. A pointer from hdrpars_DataMap stays valid until its
 *    mapping is undone; its bytes stay readable after the undo until the next
 *    mapping on the same resource.
 *  - Null pointers: hdrpars_FindTag's list, hdrpars_DeleteFileStructure's and
 *    hdrpars_CloseResource's argument and hdrpars_DataUnMap's pointer may be
 *    null; a null resource maps nothing. Other null arguments give 0x80220182.
 *    Out-parameters are set to none first and filled on success.
 *  - Any bytes may be given as a header file: bad input gives a status word,
 *    never a read outside the file.
 *  - File names are the platform's bytes seen as UTF-16: valid UTF-8 as it
 *    is, and each byte that is not part of valid UTF-8 as the lone surrogate
 *    U+DC00 + byte (U+DC80..U+DCFF), which is turned back into that byte when
 *    the file is opened. Any other unpaired surrogate gives 0x80220180.
 *  - Limits of the format as read here: a data block must start at most
 *    4294967295 bytes (2^32 - 1) into the file and be smaller than
 *    0xFFFFFFFF bytes, and the text before the binary section must stay
 *    below 2^31 bytes. The writer refuses a layout past these limits
 *    (0x80220184) and opening such a block in a sound file gives 0x80220184.
 *  - Threads: nothing here locks. A file structure, its blocks and a parser
 *    resource are used by one thread at a time.
 *  - Status texts come from hdrpars_ErrorGetString (vxservices.h).
 */
#ifndef VXCOM_VXHDRPARS_H
#define VXCOM_VXHDRPARS_H

#include "vxtypes.h"

VX_EXTERN_C_BEGIN

/* Kinds of parser resources. */
#define HDRPARS_RESOURCE_FILE 0u   /* source: a wide file name; size: the size limit */
#define HDRPARS_RESOURCE_MEMORY 1u /* source: bytes, copied; size: their number */

/* "No size limit" for a file resource; "everything to the end" for a mapping. */
#define HDRPARS_WHOLE 0xFFFFFFFFu

/* A buffered read-only byte source (opaque). */
typedef struct vx_hdr_resource vx_hdr_resource;

/* One tag of the tree. value is never null after reading (it may be empty);
 * for a parent it holds the raw text of its children. */
typedef struct vx_hdr_tag {
  vx_wchar *name;
  vx_wchar *value;
  struct vx_hdr_tag *children; /* first child, or null */
  struct vx_hdr_tag *next;     /* following sibling, or null */
} vx_hdr_tag;

/* One open data block: the handle hdrpars_OpenData returns. Map its bytes
 * through resource (offset 0 is the block's first byte). */
typedef struct vx_hdr_data {
  vx_hdr_resource *resource;
  uint32_t size;           /* the block's SIZE */
  vx_wchar *broker_string; /* the block's name */
  struct vx_hdr_data *next;
} vx_hdr_data;

/* A header file in memory. */
typedef struct vx_hdr_file {
  vx_wchar *file_name; /* the file it was read from and is written to */
  vx_hdr_tag *tags;    /* top level of the HEADER element, or null */
  vx_hdr_data *data;   /* open data blocks in the order of opening, or null */
} vx_hdr_file;

/* ---- reader ------------------------------------------------------------- */

/* Reads a header file into a new file structure. 0x80220102 when the file is
 * not a header file; 0x8022018B when it cannot be opened. */
VX_API vx_status hdrpars_ReadFileHeader(const vx_wchar *file_name, vx_hdr_file **out);
/* The first node named exactly name in the sibling list starting at list (one
 * level only); *out is null when none matches. Always returns 0. */
VX_API vx_status hdrpars_FindTag(vx_hdr_tag *list, const vx_wchar *name, vx_hdr_tag **out);
/* Prints the tag tree on standard output, one line per node, "..." per level,
 * and flushes it. 0x8022018E when a write or the flush fails. */
VX_API vx_status hdrpars_PrintFileStructure(const vx_hdr_file *file);
/* Releases the structure and everything it owns; null is allowed. */
VX_API vx_status hdrpars_DeleteFileStructure(vx_hdr_file *file);

/* ---- data blocks and writer ----------------------------------------------- */

/* Opens the DATABLOCK whose BROKERSTRING equals broker_string; an already open
 * one is returned again. A block whose OFFSET and SIZE reach beyond the file
 * gives 0x80220102; one inside the file that starts past the limits above
 * gives 0x80220184. */
VX_API vx_status hdrpars_OpenData(const vx_wchar *broker_string, vx_hdr_file *file,
                                  vx_hdr_data **out);
/* Closes an entry of the structure; 0x8022010A (and it stays open) while its
 * bytes are mapped. */
VX_API vx_status hdrpars_CloseData(vx_hdr_data *data, vx_hdr_file *file);
/* Writes the structure, its tags and its open blocks, to its file_name. Every
 * DATABLOCK must be open. Refused before anything is written: a name or value
 * whose written text would hold "<BINARYDATA>" (the format cannot escape the
 * section marker; 0x80220182) and a layout past the limits above
 * (0x80220184). The file is normally replaced only when everything was
 * written: a failure leaves the old file as it was. A symbolic link is
 * written through to its target, even a target that does not exist yet. A
 * file with more than one hard link, or in a directory the caller may not
 * write, is written in place: a failure then leaves a partial file, and a
 * structure whose open blocks read from that very file is refused
 * (0x8022018B). A target the caller may not write, or one that is not a
 * regular file (a device, a FIFO), gives 0x8022018B. */
VX_API vx_status hdrpars_WriteFile(vx_hdr_file *file);

/* ---- parser resources -------------------------------------------------------- */

/* Opens a resource of the given kind; base is added to every mapped offset.
 * min_window 0 means 1024 bytes. */
VX_API vx_status hdrpars_OpenResource(const void *source, uint32_t base, uint32_t size,
                                      uint32_t kind, uint32_t min_window, vx_hdr_resource **out);
/* Closes a resource; null gives 0. */
VX_API vx_status hdrpars_CloseResource(vx_hdr_resource *resource);
/* Maps size bytes (HDRPARS_WHOLE: to the end) at offset. *data is null and
 * *length 0 whenever nothing was mapped; a file mapping of length 0 at or
 * past the end must still be undone. */
VX_API vx_status hdrpars_DataMap(vx_hdr_resource *resource, uint32_t offset, uint32_t size,
                                 const void **data, uint32_t *length);
/* Undoes one mapping; any pointer inside the mapped bytes will do. */
VX_API vx_status hdrpars_DataUnMap(vx_hdr_resource *resource, const void *pointer);

VX_EXTERN_C_END

#endif /* VXCOM_VXHDRPARS_H */
