/*
 * minimal.c - the smallest useful component module: one entry point that
 * hands the broker an interface table for id 0 and one interface of its own
 * for id 1. It needs vxcomponent.h and nothing else of the library:
 *
 *   cc -std=c11 -shared -fPIC -I include minimal.c -o minimal.so
 *
 * Its header file (minimal.txt, built with `vxtool hdr build`) names the file
 * in DLL and the entry point in GETINTERFACE.
 */
#include <stddef.h>
#include <vxcom/vxcomponent.h>

/* Interface 1: what the component offers. Its layout is the component's
 * business; clients include a header of the component's that declares it. */
typedef struct minimal_greeter {
  const char *(*greeting)(void);
} minimal_greeter;

static const char *greeting(void) { return "hello from a component"; }
static minimal_greeter g_greeter = {greeting};

/* Called once per load, before the first interface goes out, and once before
 * the module is unloaded. class_open fills the handle the client gets with
 * every interface of the module. */
static uint32_t g_opened;
static vx_status class_open(void *broker_object, uint32_t heap, vx_handle *out_class) {
  (void)broker_object;
  (void)heap;
  out_class->object = &g_opened;
  out_class->tag = ++g_opened;
  return VX_OK;
}
static vx_status class_close(void *class_object, uint32_t class_tag) {
  (void)class_object;
  (void)class_tag;
  return VX_OK;
}

static vx_component_table g_table = {NULL, NULL, class_open, class_close};

/* The entry point: exported under the name GETINTERFACE gives. A failure
 * word (bit 31 set) refuses the id. */
__attribute__((visibility("default"))) vx_status MinimalGetInterface(uint32_t id,
                                                                     void **out_interface) {
  switch (id) {
    case 0:
      *out_interface = &g_table;
      return VX_OK;
    case 1:
      *out_interface = &g_greeter;
      return VX_OK;
    default:
      /* an id this component does not have: "object not present" */
      return VX_STATUS_MAKE_GENERAL(1, 0x7Fu, 0, VX_GENERAL_NOT_PRESENT);
  }
}
