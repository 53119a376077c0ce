/*
 * greeter.c - a component module built outside the library's tree: an
 * engine whose entry point hands the broker its interface table for id 0
 * and a greeter (greeter.h) for id 1. Like every component it includes
 * vxcom/vxcomponent.h and links nothing of the library.
 */
#include "greeter.h"

#include <stdio.h>
#include <vxcom/vxcomponent.h>

static unsigned g_loads;

static size_t greet(const char *name, char *out, size_t size) {
  int n = snprintf(out, size, "Hello, %s!", name);
  return n < 0 ? 0 : (size_t)n;
}
static unsigned loads(void) { return g_loads; }

static greeter_interface g_greeter = {greet, loads};

/* The broker calls class_open once per load, before the first interface goes
 * out, and class_close before it unloads the module. */
static vx_status class_open(void *broker_object, uint32_t heap, vx_handle *out_class) {
  (void)broker_object;
  (void)heap;
  ++g_loads;
  out_class->object = &g_greeter;
  out_class->tag = g_loads;
  return VX_OK;
}
static vx_status class_close(void *class_object, uint32_t class_tag) {
  (void)class_object;
  (void)class_tag;
  return VX_OK;
}

static vx_component_table g_table = {NULL, NULL, class_open, class_close};

/* Exported under the name GETINTERFACE gives in greeter.txt. A failure word
 * (bit 31 set) refuses an id. */
__attribute__((visibility("default"))) vx_status GreeterGetInterface(uint32_t id,
                                                                     void **out_interface) {
  if (id == 0) {
    *out_interface = &g_table;
    return VX_OK;
  }
  if (id == GREETER_INTERFACE_ID) {
    *out_interface = &g_greeter;
    return VX_OK;
  }
  /* not an interface of this component: "object not present" */
  return VX_STATUS_MAKE_GENERAL(1, 0x7Fu, 0, VX_GENERAL_NOT_PRESENT);
}
