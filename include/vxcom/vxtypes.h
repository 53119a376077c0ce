/*
 * vxtypes.h - types shared by every family of the vxcom02W API.
 *
 * Conventions of the whole API:
 *  - Every operation that can fail returns a vx_status: bit 31 set means
 *    failure, bits 16..30 the module, bits 8..15 the submodule, bits 0..7 the
 *    code (bit 7 set: a general code). Test failure with VX_FAILED().
 *  - Wide text is UTF-16 (vx_wchar), ended by a 0 unit; never wchar_t.
 *  - Objects handed out as safe handles (resource objects, dictionaries,
 *    managers, iterators) are passed by value as a vx_handle.
 *  - Out-parameters are set to none (or the null handle) on entry and filled
 *    on success.
 */
#ifndef VXCOM_VXTYPES_H
#define VXCOM_VXTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VX_EXTERN_C_BEGIN extern "C" {
#define VX_EXTERN_C_END }
typedef char16_t vx_wchar;
#else
#include <uchar.h>
#define VX_EXTERN_C_BEGIN
#define VX_EXTERN_C_END
typedef char16_t vx_wchar;
#endif

/* Marks a function or object of the public API: the only symbols the shared
 * library exports. */
#define VX_API __attribute__((visibility("default")))

VX_EXTERN_C_BEGIN

/* Status word of every operation that can fail. */
typedef uint32_t vx_status;

#define VX_OK ((vx_status)0)
#define VX_FAILED(s) ((((vx_status)(s)) & 0x80000000u) != 0)
#define VX_STATUS_MODULE(s) ((((vx_status)(s)) >> 16) & 0x7FFFu)
#define VX_STATUS_SUBMODULE(s) ((((vx_status)(s)) >> 8) & 0xFFu)
#define VX_STATUS_CODE(s) (((vx_status)(s)) & 0xFFu)
#define VX_STATUS_IS_GENERAL(s) ((((vx_status)(s)) & 0x80u) != 0)

/* Builds a word from its parts: error is 1 for an error word, 0 for a
 * success word; code is the whole code field (an own code is 0..127). A word
 * with a general code (VX_GENERAL_<NAME> of vxstatus.h) is
 * VX_STATUS_MAKE_GENERAL, which sets bit 7 of the code. Both are constant
 * expressions. */
#define VX_STATUS_MAKE(error, module, submodule, code)                                    \
  ((vx_status)(((error) ? 0x80000000u : 0u) | ((((vx_status)(module)) & 0x7FFFu) << 16) | \
               ((((vx_status)(submodule)) & 0xFFu) << 8) | (((vx_status)(code)) & 0xFFu)))
#define VX_STATUS_MAKE_GENERAL(error, module, submodule, index) \
  VX_STATUS_MAKE(error, module, submodule, 0x80u | (((vx_status)(index)) & 0x7Fu))

/* Safe handle: the object's record address and its type tag. */
typedef struct vx_handle {
  void *object;
  uint32_t tag;
} vx_handle;

/* Type tags of the objects handed out as safe handles. */
#define VX_TAG_RESOURCE 7777u
#define VX_TAG_DICTIONARY 44892u
#define VX_TAG_ITERATOR 44893u
#define VX_TAG_MANAGER 56613u

/* The null handle (0, 0); passed where no resource object is meant. */
extern VX_API const vx_handle g_vxNullHandle;

VX_EXTERN_C_END

#endif /* VXCOM_VXTYPES_H */
