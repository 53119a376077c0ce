/*
 * A component module for the broker's tests, built against vxcomponent.h
 * alone. It reports what happens to it (load, unload, entry point calls,
 * class-open and class-close) to an event sink that the test program may
 * export, so tests watch the real loader at work. Built several times with
 * different switches:
 *   TC_NAME           the name it reports under
 *   TC_FAIL_ENTRY     the entry point refuses id 0 (no interface table)
 *   TC_FAIL_OPEN      class-open fails
 *   TC_MISSING_SYMBOL calls a function nobody defines (the load must fail)
 *   TC_CRASH_ENTRY    the entry point traps (the process dies of a signal)
 *   TC_HANG_ENTRY     the entry point never returns
 *   TC_TRAILING_SLOTS the 4-slot table is followed, in the same object, by
 *                     functions where a converter's slots 12 and 13 would be
 *                     (a library that took the table for a converter's would
 *                     call them: they report "converter_call")
 * Two entry points share one table and one set of interfaces, so an inline
 * add-on and an engine using this library get equal pointers for an id.
 * Class-open also hands the broker object to the test program's hook, when
 * it has one, so a test can call back into the broker from inside a load.
 */
#include <stddef.h>
#include <vxcom/vxcomponent.h>

#ifndef TC_NAME
#define TC_NAME "tc"
#endif

/* Ids from TC_FIRST_EMPTY on are answered with success but no interface,
 * ids from TC_FIRST_REFUSED on are refused. */
#define TC_FIRST_EMPTY 190u
#define TC_FIRST_REFUSED 200u

/* The test program's sink, when it has one. */
extern void vx_test_component_event(const char *module, const char *event, uintptr_t value)
    __attribute__((weak));

#ifdef TC_MISSING_SYMBOL
extern void vx_test_function_nobody_defines(void);
#endif

/* The test program's class-open hook, when it has one. */
extern void vx_test_component_class_open(const char *module, void *broker_object)
    __attribute__((weak));

static void report(const char *event, uintptr_t value) {
  if (vx_test_component_event != NULL) vx_test_component_event(TC_NAME, event, value);
}

__attribute__((constructor)) static void on_load(void) { report("load", 0); }
__attribute__((destructor)) static void on_unload(void) { report("unload", 0); }

static unsigned char g_interfaces[TC_FIRST_REFUSED];

static vx_status class_open(void *broker_object, uint32_t heap, vx_handle *out_class) {
  (void)heap;
  report("class_open", (uintptr_t)broker_object);
  if (vx_test_component_class_open != NULL) vx_test_component_class_open(TC_NAME, broker_object);
#ifdef TC_FAIL_OPEN
  (void)out_class;
  return 0x80000001u;
#else
  /* Each open gets its own tag, so tests can tell which close is whose. */
  static uint32_t next_class_tag = 1;
  out_class->object = g_interfaces;
  out_class->tag = next_class_tag++;
  return 0;
#endif
}

static vx_status class_close(void *class_object, uint32_t class_tag) {
  (void)class_object;
  report("class_close", class_tag);
  return 0;
}

#ifdef TC_TRAILING_SLOTS
static vx_status trailing_to_bytes(const vx_wchar *text, uint32_t *count, char *dest,
                                   uint32_t flags) {
  (void)text, (void)count, (void)dest, (void)flags;
  report("converter_call", 12);
  return 0x80000001u;
}

static vx_status trailing_to_wide(const char *text, uint32_t *count, vx_wchar *dest,
                                  uint32_t flags) {
  (void)text, (void)count, (void)dest, (void)flags;
  report("converter_call", 13);
  return 0x80000001u;
}

/* Handed out as the component's 4-slot table: its head. */
static vx_converter_table g_tables = {
    {NULL, NULL, class_open, class_close}, {NULL}, trailing_to_bytes, trailing_to_wide};
#define TC_TABLE (&g_tables.head)
#else
static vx_component_table g_table = {NULL, NULL, class_open, class_close};
#define TC_TABLE (&g_table)
#endif

static vx_status get_interface(uint32_t id, void **out_interface) {
  report("entry", id);
#ifdef TC_MISSING_SYMBOL
  vx_test_function_nobody_defines();
#endif
#ifdef TC_CRASH_ENTRY
  __builtin_trap();
#endif
#ifdef TC_HANG_ENTRY
  {
    volatile int forever = 1;
    while (forever) {
    }
  }
#endif
  if (id == 0) {
    *out_interface = TC_TABLE;
#ifdef TC_FAIL_ENTRY
    return 0x80000001u; /* the table is handed out, but with a failure */
#else
    return 0;
#endif
  }
  if (id >= TC_FIRST_REFUSED) return 0x80000002u;
  *out_interface = id >= TC_FIRST_EMPTY ? NULL : &g_interfaces[id];
  return 0;
}

__attribute__((visibility("default"))) vx_status EngineGetInterface(uint32_t id,
                                                                    void **out_interface) {
  return get_interface(id, out_interface);
}

__attribute__((visibility("default"))) vx_status AddonGetInterface(uint32_t id,
                                                                   void **out_interface) {
  return get_interface(id, out_interface);
}
