/*
 * vxbroker.h - the broker of vxcom02W (family brk_): the catalogue of the
 * speech components installed below a class directory, broker classes and
 * objects, loading of component modules and their interfaces, and the data,
 * tag and information queries on the components.
 *
 * Conventions:
 *  - A class directory holds one subdirectory per engine, each with the
 *    engine's "*.hdr" header; its add-ons lie in subdirectories below it; the
 *    add-ons every engine may use lie below the subdirectory "shared".
 *  - Broker strings, default languages and component types are 8-bit strings
 *    in UTF-8; directories, tag names, tag values and component names are
 *    UTF-16. Broker strings compare without regard to case. "prefix/def"
 *    names the best add-on whose broker string begins with prefix.
 *  - Class, object and data handles are record addresses. The caller owns what
 *    it opened and closes it; a closed or foreign handle gives 0x80150182.
 *    A close that finds something still open (objects, interfaces, data) is
 *    refused with 0x80150107 and the handle stays usable.
 *  - Memory handed out is released by its paired call on the same object:
 *    brk_ComponentListRelease, brk_BrokerStringRelease, brk_InfoRelease.
 *    Tag values and component NAMEs are borrowed from the catalogue and stay
 *    valid while the component is in it.
 *  - Interfaces are released with brk_InterfaceRelease on the object that
 *    queried them or on another object of its engine (a shared add-on's own
 *    module: on any object of the class); the module is unloaded when its
 *    last interface goes.
 *  - Out-parameters are set to none first and filled on success. Null
 *    handles given to the close calls are no-ops.
 *  - Threads: each class has one re-entrant lock that serialises its lists,
 *    resolutions, callbacks, module loading and data operations; objects of
 *    one class may be used from several threads. brk_ClassClose takes no
 *    lock: no other thread may use the class while it is closed.
 *  - Component modules build against vxcomponent.h.
 *  - Status texts come from brk_ErrorGetString (vxservices.h).
 */
#ifndef VXCOM_VXBROKER_H
#define VXCOM_VXBROKER_H

#include "vxservices.h"
#include "vxtypes.h"

VX_EXTERN_C_BEGIN

/* Opaque records behind the handles. */
typedef struct vx_brk_class vx_brk_class;
typedef struct vx_brk_object vx_brk_object;
typedef struct vx_brk_data vx_brk_data;

/* Asked when a broker string resolves to nothing, with the class lock held:
 * (the 8-bit broker string, 0, a replacement pointer that starts as null).
 * Answer 1 with *replacement set to have that string resolved instead (the
 * callback keeps owning it), 1 without a replacement to have the add-on
 * lists rescanned and the string resolved again, anything else to give up.
 * The object's callback is asked before the class's. */
typedef int32_t (*vx_brk_callback)(const char *broker_string, uint32_t reserved,
                                   char **replacement);

/* One component of a list from brk_ComponentListQuery. */
typedef struct vx_brk_component {
  char *broker_string;  /* copy */
  const vx_wchar *name; /* NAME, borrowed from the catalogue */
  char *version;        /* copy of VERSION, or null */
  char *language;       /* copy of LANGUAGE, or null (always null for engines) */
  uint32_t priority;    /* PRIORITY (0 for engines) */
} vx_brk_component;

typedef struct vx_brk_component_list {
  uint32_t count;
  vx_brk_component *entries;
} vx_brk_component_list;

/* ---- classes and objects ------------------------------------------------- */

/* Opens the catalogue of directory with the caller's heap handle and lock (the
 * caller keeps the lock and closes it after the class). A missing directory
 * gives an empty catalogue. *out is written only on success. */
VX_API vx_status brk_ClassOpen(vx_brk_class **out, const vx_wchar *directory, vx_heap heap,
                               vx_critsec lock, vx_brk_callback callback);
/* As brk_ClassOpen, with the heap of a resource object and a lock of the
 * class's own; reserved1 and reserved2 are not used. */
VX_API vx_status brk_ClassOpenEx(vx_brk_class **out, const vx_wchar *directory, uint32_t reserved1,
                                 uint32_t reserved2, vx_handle resource, vx_brk_callback callback);
/* Closes a class; 0x80150107 while objects, interfaces or data are open. */
VX_API vx_status brk_ClassClose(vx_brk_class *cls);

/* Opens an object on the engine named engine (null or "" for none: only the
 * shared add-ons are reached). language, when given, steers "/def" names.
 * An unknown engine gives 0x80150103. reserved is not used. */
VX_API vx_status brk_ObjOpenEx(vx_brk_object **out, const char *engine, const char *language,
                               vx_brk_class *cls, vx_brk_callback callback, uint32_t reserved);
VX_API vx_status brk_ObjOpen(vx_brk_object **out, const char *engine, const char *language,
                             vx_brk_class *cls, vx_brk_callback callback);
/* Closes an object; 0x80150107 while a module load runs for it (a class-open
 * may not close the object it was handed). An object that is not the last on
 * its engine (or has none) closes while it holds interfaces: they stay
 * counted and are released through another object. The last object on an
 * engine stays open (0x80150107) while it holds interfaces, while a module
 * whose class-open it was given is loaded, or while one of the engine's
 * interfaces or data is out. reserved is not used. */
VX_API vx_status brk_ObjCloseEx(vx_brk_object *object, uint32_t reserved);
VX_API vx_status brk_ObjClose(vx_brk_object *object);

/* ---- modules and interfaces ----------------------------------------------- */

/* Loads the module of the engine or add-on named broker_string (if not loaded
 * yet) and asks it for interface id (low 8 bits); returns the interface and
 * the module's class handle. 0x80150104 for an unknown name, 0x80150106 when
 * the module cannot be loaded or refuses to open, 0x80150108 when it refuses
 * the id, 0x80150187 (busy) when a class-open asks for a target whose module
 * is the one being loaded (its own engine, an add-on in that library). */
VX_API vx_status brk_InterfaceQuery(vx_brk_object *object, const char *broker_string, uint32_t id,
                                    vx_handle *out_class, void **out_interface);
/* Gives back an interface: one this object queried, else one queried through
 * another object of its engine (also one since closed), or through any object
 * for a shared add-on's own module. The count that goes down is that of the
 * record that handed the pointer out. 0x80150108 for a pointer none of these
 * holds. */
VX_API vx_status brk_InterfaceRelease(vx_brk_object *object, void *interface_pointer);

/* ---- data ---------------------------------------------------------------- */

/* Opens the data block "addon:name" ("addon" alone: the block "data") of an
 * add-on's header file; opening it again counts and returns the same handle. */
VX_API vx_status brk_DataOpen(vx_brk_object *object, const char *broker_string, vx_brk_data **out);
/* Lowers the count; the last close closes the block (0x8022010A, and it stays
 * open, while a mapping is outstanding). */
VX_API vx_status brk_DataClose(vx_brk_object *object, vx_brk_data *data);
/* Maps size bytes at offset (size 0: the whole block); 0x80150105 and a null
 * pointer when the block holds fewer bytes. Undo with brk_DataUnmap. */
VX_API vx_status brk_DataMap(vx_brk_object *object, vx_brk_data *data, uint32_t offset,
                             uint32_t size, const void **out);
/* Undoes a mapping; always 0. */
VX_API vx_status brk_DataUnmap(vx_brk_object *object, vx_brk_data *data, const void *pointer);
/* The size of the block in bytes, from the data handle alone: object may be
 * null, and no lock is taken. */
VX_API vx_status brk_DataSizeQuery(vx_brk_object *object, vx_brk_data *data, uint32_t *out);

/* ---- tags and information ------------------------------------------------------ */

/* The value of tag at the top of the header of any engine of the class, or
 * of an add-on ("addon:block" looks among that DATABLOCK's children). The
 * value is borrowed; 0x80150109 when the tag is missing. */
VX_API vx_status brk_TagQuery(vx_brk_object *object, const char *broker_string, const vx_wchar *tag,
                              const vx_wchar **out);
/* Releases nothing; 0 when both arguments are given, else 0x80150182. */
VX_API vx_status brk_TagRelease(vx_brk_object *object, const vx_wchar *value);

/* Lists the engines whose COMPTYPE is type, or, when there are none, the
 * add-ons of that type: the object's engine's first, then the shared ones. */
VX_API vx_status brk_ComponentListQuery(vx_brk_object *object, const char *type,
                                        vx_brk_component_list **out);
VX_API vx_status brk_ComponentListRelease(vx_brk_object *object, vx_brk_component_list *list);

/* The broker string of the first component of type whose NAME is name;
 * 0x8015010A when none. Release with brk_BrokerStringRelease. */
VX_API vx_status brk_BrokerStringQuery(vx_brk_object *object, const char *type,
                                       const vx_wchar *name, char **out);
VX_API vx_status brk_BrokerStringRelease(vx_brk_object *object, char *string);

/* The module path of an engine or add-on; for a "/def" name the broker string
 * of the add-on it chose. The form of the name asked decides, also when a
 * callback named a replacement of the other form. Release with
 * brk_InfoRelease. */
VX_API vx_status brk_InfoQuery(vx_brk_object *object, const char *broker_string, vx_wchar **out);
VX_API vx_status brk_InfoRelease(vx_brk_object *object, vx_wchar *string);

/* ---- resolution ------------------------------------------------------------------ */

/* What a "/def" search made of an add-on whose broker string begins with the
 * prefix (vx_brk_step.verdict). */
#define BRK_STEP_OTHER_LANGUAGE 0u /* its LANGUAGE is not the object's: no candidate */
#define BRK_STEP_TAKEN 1u          /* the best so far: higher, or equal and later in the list */
#define BRK_STEP_PASSED_OVER 2u    /* a lower PRIORITY than the best so far */

/* Where brk_ResolveQuery found the component. */
#define BRK_FOUND_ENGINE 0u       /* the object's engine */
#define BRK_FOUND_ENGINE_ADDON 1u /* among the add-ons of the object's engine */
#define BRK_FOUND_SHARED_ADDON 2u /* among the shared add-ons */

/* One add-on a "/def" search looked at; the texts are borrowed from the
 * catalogue for the length of the visit. */
typedef struct vx_brk_step {
  uint32_t pass;    /* 1: the object's engine's add-ons, 2: the shared ones */
  uint32_t verdict; /* BRK_STEP_ value */
  const vx_wchar *broker_string;
  const vx_wchar *language; /* or null */
  uint32_t priority;
} vx_brk_step;

/* Called with the class lock held; it must not call the broker. */
typedef void (*vx_brk_step_visitor)(void *context, const vx_brk_step *step);

/* Resolves broker_string for the object as brk_InterfaceQuery does, loading
 * nothing: the object's engine, else the add-on that the exact or "/def" name
 * names (the callbacks included). Each add-on a "/def" search looks at is
 * handed to visitor (may be null) in the order the search meets it. *where
 * receives a BRK_FOUND_ value and *out the broker string found, as the
 * catalogue holds it; release it with brk_InfoRelease. 0x80150104 when the
 * name resolves to nothing. */
VX_API vx_status brk_ResolveQuery(vx_brk_object *object, const char *broker_string,
                                  vx_brk_step_visitor visitor, void *context, uint32_t *where,
                                  vx_wchar **out);

VX_EXTERN_C_END

#endif /* VXCOM_VXBROKER_H */
