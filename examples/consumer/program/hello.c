/*
 * hello.c - a program built outside the library's tree against an installed
 * vxcom02W. It opens a broker class on a class directory, an object on the
 * greeter engine, asks the engine for its interface and uses it, then gives
 * everything back in order; a status word that comes back as an error is
 * shown with its text. Given the installed components directory as well, it
 * converts a text to ISO-8859-1 through the converter component there.
 *
 *   hello CLASSDIR [NAME [COMPONENTS_DIR]]
 */
#include <stdio.h>
#include <stdlib.h>
#include <vxcom/vxbroker.h>
#include <vxcom/vxcomponent.h>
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

/* Asks the shipped iso-8859-1 converter for the bytes of a text: first the
 * size, then the conversion. */
static int convert_latin1(const char *components_dir) {
  vx_wchar *dir = wide_path(components_dir);
  if (dir == NULL) return 1;
  vx_brk_class *cls = NULL;
  vx_brk_object *object = NULL;
  void *pointer = NULL;
  vx_handle module_class;
  int failed = check("brk_ClassOpenEx", brk_ClassOpenEx(&cls, dir, 0, 0, g_vxNullHandle, NULL)) ||
               /* no engine: the shared add-ons, where the converters are */
               check("brk_ObjOpen", brk_ObjOpen(&object, NULL, NULL, cls, NULL)) ||
               check("brk_InterfaceQuery iso-8859-1",
                     brk_InterfaceQuery(object, "iso-8859-1", 0, &module_class, &pointer));
  if (!failed) {
    const vx_converter_table *converter = pointer;
    static const vx_wchar text[] = u"Gr\u00FC\u00DFe";
    char bytes[16];
    uint32_t count = 0;
    vx_status s = converter->to_bytes(text, &count, NULL, 0);
    failed = !VX_CONVERTER_SIZE_OK(s) || count > sizeof bytes;
    count = sizeof bytes; /* the room, terminator included */
    if (!failed) failed = check("to_bytes", converter->to_bytes(text, &count, bytes, 0));
    if (!failed) {
      printf("iso-8859-1:");
      for (uint32_t i = 0; i + 1 < count; ++i) printf(" %02X", (unsigned char)bytes[i]);
      printf("\n");
    }
    failed |= check("brk_InterfaceRelease", brk_InterfaceRelease(object, pointer));
  }
  failed |= check("brk_ObjClose", brk_ObjClose(object));
  failed |= check("brk_ClassClose", brk_ClassClose(cls));
  free(dir);
  return failed;
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 4) {
    fprintf(stderr, "usage: hello CLASSDIR [NAME [COMPONENTS_DIR]]\n");
    return 2;
  }
  const char *name = argc >= 3 ? argv[2] : "world";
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
  if (argc == 4) failed |= convert_latin1(argv[3]);
  return failed ? 1 : 0;
}
