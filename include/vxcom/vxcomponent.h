/*
 * vxcomponent.h - the contract between the broker of vxcom02W and a component
 * module (an engine, an add-on or a character-set converter): the calls the
 * broker makes into a module it loads, and the layout of the tables a module
 * hands back.
 *
 * Conventions:
 *  - A component is a shared object that exports one entry point under the
 *    name its header file gives in GETINTERFACE. It includes this header (which
 *    brings only vxtypes.h and vxstatus.h) and links nothing of this library.
 *  - Every call returns a status word: bit 31 set means failure (VX_FAILED).
 *    A component builds its words with VX_STATUS_MAKE or, for the general
 *    codes VX_GENERAL_<NAME>, VX_STATUS_MAKE_GENERAL. Calls use the
 *    platform's C calling convention.
 *  - The broker first calls the entry point with id 0 and takes the result as
 *    the module's interface table; slot 2 of it (class-open) is called once per
 *    load, slot 3 (class-close) once before the module is unloaded. Either may
 *    be null. Every other slot, and what ids other than 0 mean, is the
 *    component's own business.
 *  - Interface pointers stay owned by the module; the broker never frees them
 *    and hands the same pointer out again for the same id while the module
 *    stays loaded.
 *  - Threads: the broker calls a module with its class lock held, so the
 *    entry point, class-open and class-close of one class never run at once.
 *    A module loaded by several classes is called under each class's lock.
 *  - The broker object given to class-open is the client's object that caused
 *    the load. It may close while the module stays loaded (another object of
 *    its engine, or of the class, still holds an interface): from then on the
 *    address is no live object, and broker calls given it answer 0x80150182
 *    (brk_DataSizeQuery needs no object, brk_DataUnmap always answers 0).
 *    Do not keep using it: after many later opens the address may be another
 *    object's. The last object on an engine stays open until the modules it
 *    class-opened are unloaded. Class-open may not close that object
 *    (0x80150107) nor query a target whose module is the one being loaded
 *    (0x80150187).
 */
#ifndef VXCOM_VXCOMPONENT_H
#define VXCOM_VXCOMPONENT_H

#include "vxstatus.h"
#include "vxtypes.h"

VX_EXTERN_C_BEGIN

/* The entry point named by GETINTERFACE: id 0 yields the interface table,
 * other ids the module's interfaces. Any failure status refuses the id. */
typedef vx_status (*vx_component_entry)(uint32_t id, void **out_interface);

/* Slot 2: opens the module's own context for a broker class. heap is the
 * class's heap handle (see heap_Alloc); *out_class starts as the null handle
 * and is handed back to the client with every interface of the module. */
typedef vx_status (*vx_component_class_open)(void *broker_object, uint32_t heap,
                                             vx_handle *out_class);

/* Slot 3: closes that context before the module is unloaded; its result is
 * not used. */
typedef vx_status (*vx_component_class_close)(void *class_object, uint32_t class_tag);

/* A slot whose type only the component knows. */
typedef void (*vx_component_slot)(void);

/* Slots of the interface table that the broker and the library use. */
#define VX_COMPONENT_SLOT_CLASS_OPEN 2
#define VX_COMPONENT_SLOT_CLASS_CLOSE 3
#define VX_CONVERTER_SLOT_TO_BYTES 12
#define VX_CONVERTER_SLOT_TO_WIDE 13

/* The start of every interface table. A longer table (a converter's, say)
 * begins with these four slots. */
typedef struct vx_component_table {
  vx_component_slot slot0;              /* the component's */
  vx_component_slot slot1;              /* the component's */
  vx_component_class_open class_open;   /* slot 2, or null */
  vx_component_class_close class_close; /* slot 3, or null */
} vx_component_table;

/* ---- character-set converters ------------------------------------------- */

/* A converter is a component reached by the name of its character set with
 * interface id 0; its interface is a table whose slots 12 and 13 convert.
 * Both take a text ended by a 0 unit and an in/out count in units of the
 * destination (bytes for slot 12, UTF-16 units for slot 13), the terminating
 * 0 included: on entry the room in the destination, on return the units
 * written, or needed when the destination is null. The fourth argument is 0.
 * The library sizes first with a null destination, then converts; for the
 * size query a result whose own code is 5 (buffer too small) counts as
 * success, as VX_CONVERTER_SIZE_OK says, and so does any success word. The
 * general code VX_GENERAL_BUFFER_TOO_SMALL (code 0x85) is no size answer:
 * it refuses a destination that is too small, and in a size answer it fails
 * the conversion.
 *
 * A converter's header file says <COMPTYPE>CHARSET</COMPTYPE>, and only a
 * converter's may. The name of a character set comes from outside input (a
 * stream's CharacterSet line, a dictionary image) and may name any
 * component, so the library asks the catalogue for the component's COMPTYPE
 * before it loads the module, and refuses any other type with 0x80150101
 * (VX_BRK_INVALID_COMPONENT) without calling into it. The table itself
 * carries no size or magic word: the type in the header is what keeps an
 * engine's or an add-on's 4-slot table from being taken for a converter's.
 * A CHARSET component hands out the whole table below for id 0; one whose
 * slot 12 or 13 is null is refused with 0x801E0081. */
typedef vx_status (*vx_converter_to_bytes)(const vx_wchar *text, uint32_t *count, char *dest,
                                           uint32_t flags);
typedef vx_status (*vx_converter_to_wide)(const char *text, uint32_t *count, vx_wchar *dest,
                                          uint32_t flags);

#define VX_CONVERTER_SIZE_OK(s) (!VX_FAILED(s) || ((((vx_status)(s)) & 0xFFu) == 5u))

/* The interface table of a converter. */
typedef struct vx_converter_table {
  vx_component_table head;        /* slots 0 to 3 */
  vx_component_slot slot4[8];     /* slots 4 to 11: the component's */
  vx_converter_to_bytes to_bytes; /* slot 12 */
  vx_converter_to_wide to_wide;   /* slot 13 */
} vx_converter_table;

VX_EXTERN_C_END

#endif /* VXCOM_VXCOMPONENT_H */
