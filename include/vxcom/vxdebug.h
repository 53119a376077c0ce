/*
 * vxdebug.h - the trace service of vxcom02W (family dbg_): trace records with
 * levels, module filters and timing, and capture and replay of named arrays.
 *
 * Conventions:
 *  - The service is configured once per process by environment variables read
 *    at the first successful dbg_Init: VX_TRACELEVEL, VX_TRACEINFO,
 *    VX_MODULES, VX_SUBMODULES and VX_LOGFILE; VX_OUTPATH and VX_INPATH (the
 *    capture and replay directories) are read at every dbg_Init.
 *  - Records go to the log file named by VX_LOGFILE (opened "w+" once) or,
 *    without one, to the debugger output (standard error). Each record is one
 *    line, written whole even when several threads trace at once.
 *  - Call dbg_Init and dbg_Terminate while no other thread traces; the other
 *    functions may be called from any thread at any time. Records written
 *    before dbg_Init or after dbg_Terminate are dropped.
 *  - Texts are UTF-16 (const vx_wchar *), ended by a 0 unit; a null text is
 *    shown as an empty one. Instance words are pointer-sized (the address of
 *    the object a call works on, or 0) and are shown in hex with all their
 *    digits; the 10-column instance fields widen for longer addresses.
 *  - dbg_Trace writes its text unchanged: never pass a message as a format.
 *    The *Arg functions take a UTF-16 printf-style format (%s = UTF-16 text).
 *  - Variable descriptors given to dbg_Init are copied by their four
 *    pointers: the strings must stay valid until dbg_Terminate.
 *  - Nothing here returns memory to release.
 */
#ifndef VXCOM_VXDEBUG_H
#define VXCOM_VXDEBUG_H

#include "vxtypes.h"

VX_EXTERN_C_BEGIN

/* Level bits of a record (one per record) and of the level mask. */
#define VX_DBG_LEVEL_ERR 0x01u  /* errors: always part of a mask set by dbg_TraceSetLevel */
#define VX_DBG_LEVEL_FUNC 0x02u /* function entry and exit */
#define VX_DBG_LEVEL_0 0x04u    /* caller's detail levels 0, 1 and 2 */
#define VX_DBG_LEVEL_1 0x08u
#define VX_DBG_LEVEL_2 0x10u

/* Value types of dbg_Output and dbg_Input. */
#define VX_DBG_TYPE_INT8 0u
#define VX_DBG_TYPE_UINT8 1u
#define VX_DBG_TYPE_INT16 2u
#define VX_DBG_TYPE_UINT16 3u
#define VX_DBG_TYPE_INT32 6u
#define VX_DBG_TYPE_UINT32 7u
#define VX_DBG_TYPE_BOOL 18u  /* 32-bit truth value, captured as "1" or "0" */
#define VX_DBG_TYPE_CHARS 19u /* 16-bit characters, captured as one line */
#define VX_DBG_TYPE_WORD 20u  /* 32-bit word, captured only */

/* A variable that is captured or replayed: its file is
 * <directory><submodule>_<function>_<variable>.out (capture) or .in (replay). */
typedef struct vx_dbg_var {
  const vx_wchar *module;
  const vx_wchar *submodule;
  const vx_wchar *function;
  const vx_wchar *variable;
} vx_dbg_var;

/* ---- configuration ------------------------------------------------------ */

/* Registers replay and capture variables and, the first time it succeeds,
 * reads the environment and opens the log. Returns 0, or 2 when a capture or
 * replay file could not be opened (files opened before stay in use). */
VX_API uint32_t dbg_Init(uint32_t replay_count, const vx_dbg_var *replay, uint32_t capture_count,
                         const vx_dbg_var *capture);
/* Finishes the capture files (banner, or deletion when empty), closes the
 * replay files and empties both tables. The log stays open. */
VX_API void dbg_Terminate(void);
/* 1 when both names pass the VX_MODULES and VX_SUBMODULES filters, else 0. */
VX_API int dbg_SubModActive(const vx_wchar *module, const vx_wchar *submodule);
/* Always 1 (taken by the text streams as "16-bit units are little-endian"). */
VX_API int dbg_EntryActive(void);
/* Kept for callers of old; they ignore their arguments and do nothing. */
VX_API void dbg_RegisterModule(uintptr_t instance, const vx_wchar *module);
VX_API void dbg_UnRegisterModule(uintptr_t instance, const vx_wchar *module);
/* The constant text "XXXX", whatever the instance. */
VX_API const vx_wchar *dbg_GetRegisteredModule(uintptr_t instance);
VX_API void dbg_TraceEnable(void);
VX_API void dbg_TraceDisable(void);
/* Sets the level mask to mask | VX_DBG_LEVEL_ERR. */
VX_API void dbg_TraceSetLevel(uint32_t mask);
/* Stores the service's version word (0x01010001); a null pointer is ignored. */
VX_API void dbg_GetVersion(uint32_t *version);

/* ---- records ---------------------------------------------------------------
 * Written when the service is initialised, tracing is enabled and the level
 * shares a bit with the level mask. The module filters are not consulted:
 * ask dbg_SubModActive first. */

VX_API void dbg_Trace(uint32_t level, const vx_wchar *module, const vx_wchar *submodule,
                      uintptr_t instance, const vx_wchar *function, const vx_wchar *file,
                      int32_t line, const vx_wchar *text);
VX_API void dbg_TraceArg(uint32_t level, const vx_wchar *module, const vx_wchar *submodule,
                         uintptr_t instance, const vx_wchar *function, const vx_wchar *file,
                         int32_t line, const vx_wchar *format, ...);
/* Entry ("> ") and exit ("< ") records; they always show the function. */
VX_API void dbg_TraceIn(uint32_t level, const vx_wchar *module, const vx_wchar *submodule,
                        uintptr_t instance, const vx_wchar *function, const vx_wchar *file,
                        int32_t line);
VX_API void dbg_TraceOut(uint32_t level, const vx_wchar *module, const vx_wchar *submodule,
                         uintptr_t instance, const vx_wchar *function, const vx_wchar *file,
                         int32_t line);

/* Timing and assertion records: written whenever the service is initialised,
 * whatever the level mask and the enabled switch say. The first word is
 * ignored. */
VX_API void dbg_Time(uint32_t unused, const vx_wchar *module, uintptr_t instance,
                     const vx_wchar *text);
VX_API void dbg_TimeIn(uint32_t unused, const vx_wchar *module, uintptr_t instance,
                       const vx_wchar *function);
VX_API void dbg_TimeOut(uint32_t unused, const vx_wchar *module, uintptr_t instance,
                        const vx_wchar *function);
/* Before dbg_Init: returns 0. Otherwise writes the record and ends the
 * process with exit status -1; it does not return. */
VX_API int dbg_Assert(uint32_t unused, const vx_wchar *module, uintptr_t instance,
                      const vx_wchar *function, const vx_wchar *file, int32_t line,
                      const vx_wchar *text);

/* ---- capture and replay ----------------------------------------------------
 * Capture goes to every registered capture variable whose four names equal
 * the arguments; replay reads from every replay variable whose module,
 * function and variable names equal them. */

VX_API void dbg_Output(const vx_wchar *module, const vx_wchar *submodule, uintptr_t instance,
                       const vx_wchar *function, const vx_wchar *variable, const void *data,
                       uint16_t count, uint32_t type);
VX_API void dbg_OutputArg(const vx_wchar *module, const vx_wchar *submodule, uintptr_t instance,
                          const vx_wchar *function, const vx_wchar *variable,
                          const vx_wchar *format, ...);
VX_API void dbg_Input(const vx_wchar *module, const vx_wchar *submodule, uintptr_t instance,
                      const vx_wchar *function, const vx_wchar *variable, void *data,
                      uint16_t count, uint32_t type);

VX_EXTERN_C_END

#endif /* VXCOM_VXDEBUG_H */
