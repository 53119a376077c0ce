/*
 * hello.c - a program built outside the library's tree against an installed
 * vxcom02W. It opens a broker class on a class directory, an object on the
 * greeter engine, asks the engine for its interface and uses it, then gives
 * everything back in order; a status word that comes back as an error is
 * shown with its text.
 *
 *   hello CLASSDIR [NAME]
 */
#include <stdio.h>
#include <stdlib.h>
#include <vxcom/vxbroker.h>
#include <vxcom/vxservices.h>

#include "greeter.h"

/* Status texts are ASCII; anything else is shown as '?'. */
static void print_wide(const vx_wchar *text) {
  for (; *text; ++text) putchar(*text < 0x80 ? (int)*text : '?');
}

/* Prints the call and, for a failure, its word and text; returns 1 when the
 * call failed. */
static int check(const char *call, vx_status status) {
  if (!VX_FAILED(status)) return 0;
  printf("%s: 0x%08X \"", call, (unsigned)status);
  print_wide(brk_ErrorGetString(status));
  printf("\"\n");
  return 1;
}

/* The class directory's path as UTF-16 (the paths here are ASCII or UTF-8;
 * a byte above 0x7F is kept as a unit of its own, enough for this example). */
static vx_wchar *wide_path(const char *path) {
  size_t n = 0;
  while (path[n]) ++n;
  vx_wchar *out = malloc((n + 1) * sizeof *out);
  if (out == NULL) return NULL;
  for (size_t i = 0; i <= n; ++i) out[i] = (unsigned char)path[i];
  return out;
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: hello CLASSDIR [NAME]\n");
    return 2;
  }
  const char *name = argc == 3 ? argv[2] : "world";
  vx_wchar *dir = wide_path(argv[1]);
  if (dir == NULL) return 1;

  int failed = 0;
  vx_handle resource = g_vxNullHandle;
  vx_brk_class *cls = NULL;
  vx_brk_object *object = NULL;
  vx_handle module_class = g_vxNullHandle;
  void *pointer = NULL;

  failed = check("rsrc_Open", rsrc_Open(0, 0, NULL, 0, &resource)) ||
           check("brk_ClassOpenEx", brk_ClassOpenEx(&cls, dir, 0, 0, resource, NULL)) ||
           check("brk_ObjOpen", brk_ObjOpen(&object, "consumer/greeter", NULL, cls, NULL)) ||
           check("brk_InterfaceQuery",
                 brk_InterfaceQuery(object, "consumer/greeter", GREETER_INTERFACE_ID, &module_class,
                                    &pointer));
  if (!failed) {
    const greeter_interface *greeter = pointer;
    char text[64];
    greeter->greet(name, text, sizeof text);
    printf("%s\n", text);
    printf("module loaded %u time(s)\n", greeter->loads());
    /* An id the component does not have: the broker refuses it. */
    void *other = NULL;
    vx_status refused = brk_InterfaceQuery(object, "consumer/greeter", 7, &module_class, &other);
    check("brk_InterfaceQuery id 7", refused);
    failed = check("brk_InterfaceRelease", brk_InterfaceRelease(object, pointer));
  }
  failed |= check("brk_ObjClose", brk_ObjClose(object));
  failed |= check("brk_ClassClose", brk_ClassClose(cls));
  failed |= check("rsrc_Close", rsrc_Close(resource));
  free(dir);
  return failed ? 1 : 0;
}
