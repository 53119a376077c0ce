/*
 * families.c - one short use of each family of the foundation services,
 * trace and header files, as the README shows them. Each function is one
 * example; main runs them all and prints what they found. A failure ends
 * the program with status 1.
 *
 *   families HEADER_FILE
 */
#include <stdio.h>
#include <string.h>
#include <vxcom/vxdebug.h>
#include <vxcom/vxhdrpars.h>
#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

static int g_failed;

/* Status texts are ASCII; anything else is shown as '?'. */
static void print_wide(const vx_wchar *text) {
  for (; text != NULL && *text; ++text) putchar(*text < 0x80 ? (int)*text : '?');
}

static void expect(const char *what, int ok) {
  printf("  %-44s %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) g_failed = 1;
}

/* Status words: the family that made a word explains it. */
static void status_texts(void) {
  vx_status s = VX_EDCT_NOT_FOUND; /* 0x801E0000 */
  printf("status 0x%08X, module \"", (unsigned)s);
  print_wide(vx_ErrorGetModuleName(s));
  printf("\", text \"");
  print_wide(edct_ErrorGetString(s));
  printf("\"\n");
  expect("VX_FAILED(VX_EDCT_NOT_FOUND)", VX_FAILED(s));
}

/* Heap, locks and pointer checks. */
static void heap_locks_pointers(void) {
  char *block = heap_Alloc(0, 64);
  expect("heap_Alloc 64 bytes", block != NULL);
  vx_critsec lock = NULL;
  expect("critsec_ObjOpen", critsec_ObjOpen(0, 0, 0, &lock) == VX_OK);
  critsec_Enter(lock);
  critsec_Enter(lock); /* re-entrant */
  critsec_Leave(lock);
  critsec_Leave(lock);
  critsec_ObjClose(lock);
  expect("osspi_IsGoodWritePtr on the block", osspi_IsGoodWritePtr(block, 64) == VX_OK);
  expect("osspi_IsGoodReadPtr(NULL) refused", VX_FAILED(osspi_IsGoodReadPtr(NULL, 1)));
  heap_Free(0, block);
}

/* Resource objects and safe handles: a closed handle is refused. */
static void resources_and_handles(void) {
  vx_handle resource;
  expect("rsrc_Open", rsrc_Open(0, 0, NULL, 0, &resource) == VX_OK);
  vx_rsrc_record *record = NULL;
  expect("InitRsrcFunction resolves it", InitRsrcFunction(resource, &record) == VX_OK);
  expect("safeh_HandleCheck with tag 7777",
         safeh_HandleCheck(resource, 7777, sizeof(vx_rsrc_record)) == VX_OK);
  expect("rsrc_Close", rsrc_Close(resource) == VX_OK);
  expect("rsrc_Close again refused", VX_FAILED(rsrc_Close(resource)));
}

/* Secure objects: a guard with a lock and a free / busy state. */
static void secure_objects(void) {
  vx_secobj guard;
  expect("srvspi_SecOpen", srvspi_SecOpen(g_vxNullHandle, 42, &guard) == VX_OK);
  expect("srvspi_SecToBusy from free", srvspi_SecToBusy(guard) == VX_OK);
  expect("srvspi_SecToBusy again refused", VX_FAILED(srvspi_SecToBusy(guard)));
  expect("srvspi_SecToFree", srvspi_SecToFree(guard) == VX_OK);
  expect("srvspi_SecClose", srvspi_SecClose(&guard) == VX_OK);
}

static vx_status is_key(uintptr_t key, void *element, void *context) {
  (void)context;
  return *(const int *)element == (int)key ? VX_OK : 1; /* 1: go on */
}

/* Growable arrays and memory blocks. */
static void arrays_and_blocks(void) {
  vx_array numbers;
  expect("srvspi_ArrayInit", srvspi_ArrayInit(g_vxNullHandle, sizeof(int), &numbers) == VX_OK);
  for (int i = 10; i <= 50; i += 10) srvspi_ArrayAdd(&numbers, &i);
  uint32_t count = 0, index = 0;
  srvspi_ArrayCount(&numbers, &count);
  expect("5 elements", count == 5);
  expect("srvspi_ArrayFind 30 at index 2",
         srvspi_ArrayFind(&numbers, 30, is_key, NULL, &index) == VX_OK && index == 2);
  srvspi_ArrayDeinit(&numbers);

  /* Two passes over one layout: count with no buffer, then lay it out. */
  vx_memblock block;
  void *at = NULL;
  srvspi_MemblockInit(&block, 0, NULL);
  srvspi_MemblockAlloc(&block, 3, &at);
  srvspi_MemblockAlign(&block, 8);
  srvspi_MemblockAlloc(&block, 8, &at);
  uint32_t used = 0;
  srvspi_MemblockGetUsed(&block, &used);
  expect("memory block counts 3 + pad + 8 = 16 bytes", used == 16);
}

/* Trace: one record of our own, if the environment selects it. */
static void trace(void) {
  dbg_Init(0, NULL, 0, NULL);
  if (dbg_SubModActive(u"FAMILIES", u"DEMO")) {
    dbg_Trace(0x01, u"FAMILIES", u"DEMO", 0, u"trace", u"families.c", __LINE__,
              u"a record of our own");
  }
  dbg_Terminate();
  expect("dbg_Init and dbg_Terminate", 1);
}

/* Header files: read one, find a tag, map a data block. */
static void header_file(const char *path) {
  vx_wchar wide[512];
  size_t n = strlen(path);
  if (n >= 512) n = 511;
  for (size_t i = 0; i < n; ++i) wide[i] = (unsigned char)path[i];
  wide[n] = 0;
  vx_hdr_file *file = NULL;
  vx_status s = hdrpars_ReadFileHeader(wide, &file);
  expect("hdrpars_ReadFileHeader", s == VX_OK);
  if (s != VX_OK) return;
  vx_hdr_tag *name = NULL;
  if (hdrpars_FindTag(file->tags, u"NAME", &name) == VX_OK) {
    printf("  NAME is \"");
    print_wide(name->value);
    printf("\"\n");
  }
  vx_hdr_data *greeting = NULL;
  s = hdrpars_OpenData(u"demo-voice/greeting", file, &greeting);
  expect("hdrpars_OpenData demo-voice/greeting", s == VX_OK);
  if (s == VX_OK) {
    const void *bytes = NULL;
    uint32_t length = 0;
    s = hdrpars_DataMap(greeting->resource, 0, HDRPARS_WHOLE, &bytes, &length);
    expect("hdrpars_DataMap the whole block", s == VX_OK && length == greeting->size);
    if (s == VX_OK) printf("  block: %.*s", (int)length, (const char *)bytes);
    hdrpars_DataUnMap(greeting->resource, bytes);
  }
  hdrpars_DeleteFileStructure(file);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: families HEADER_FILE\n");
    return 2;
  }
  status_texts();
  heap_locks_pointers();
  resources_and_handles();
  secure_objects();
  arrays_and_blocks();
  trace();
  header_file(argv[1]);
  return g_failed;
}
