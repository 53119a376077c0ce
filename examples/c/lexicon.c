/*
 * lexicon.c - a small tour of the C API: a resource object, a read-write
 * exception dictionary, an archive image opened read-only in place, a
 * manager that asks a user dictionary before the image, an iterator over
 * the image, a dictionary read from and written as a text stream, and
 * status texts. Built against libvxcom02W.so; `make demo` runs it.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>

/* Prints a UTF-16 text of the library (status texts are ASCII). */
static void print_wide(const vx_wchar *text) {
  for (; *text; ++text) putchar(*text < 0x80 ? (int)*text : '?');
}

static int report(const char *what, vx_status status) {
  printf("%-34s 0x%08X", what, (unsigned)status);
  if (status != VX_OK) {
    printf("  \"");
    print_wide(edct_ErrorGetString(status));
    printf("\"");
  }
  printf("\n");
  return VX_FAILED(status);
}

static void lookup(vx_handle dct, const vx_wchar *key, const char *shown) {
  vx_edct_entry *found = NULL;
  uint32_t count = 0;
  vx_status status = edct_DctGetEntryData(dct, key, NULL, &found, &count);
  if (status != VX_OK) {
    char what[64];
    snprintf(what, sizeof what, "  look up \"%s\"", shown);
    report(what, status);
    return;
  }
  printf("  look up \"%s\": %u entr%s\n", shown, (unsigned)count, count == 1 ? "y" : "ies");
  for (uint32_t i = 0; i < count; ++i) {
    printf("    %s: %s\n", found[i].language ? found[i].language : "(any language)",
           (const char *)found[i].data);
  }
  edct_DctFreeEntryData(dct, found, count);
}

/* A manager asks a small user dictionary before the system image: the
 * user's entry for a key wins, the image answers the rest. */
static void manager_over(vx_handle resource, vx_handle system) {
  vx_handle user, manager;
  if (report("edct_DctOpen (user words)", edct_DctOpen(resource, NULL, 0, NULL, NULL, &user)))
    return;
  static const char mine[] = "kolor";
  vx_edct_entry entry = {
      EDCT_CONTENT_ORTHOGRAPHIC, EDCT_REPR_SZ_STRING, 0, "en-US", NULL, NULL, mine, sizeof mine};
  report("edct_DctAddEntry (user's \"color\")", edct_DctAddEntry(user, u"color", &entry, 1));
  if (!report("edct_DctMgrOpen", edct_DctMgrOpen(resource, &manager))) {
    report("edct_DctMgrRegisterDct (image)", edct_DctMgrRegisterDct(manager, system, 0));
    report("edct_DctMgrRegisterDct (user)", edct_DctMgrRegisterDct(manager, user, 1));
    vx_edct_entry *found = NULL;
    uint32_t count = 0;
    vx_handle answered;
    if (!report("edct_DctMgrGetEntryData \"color\"",
                edct_DctMgrGetEntryData(manager, u"color", NULL, &found, &count, &answered))) {
      printf("  answered by the %s dictionary: %s\n",
             safeh_HandlesEqual(answered, user) ? "user" : "system", (const char *)found[0].data);
      edct_DctFreeEntryData(answered, found, count); /* the answering dictionary frees */
    }
    report("edct_DctMgrClose", edct_DctMgrClose(manager));
  }
  report("edct_DctClose (user words)", edct_DctClose(user));
}

/* An iterator walks a dictionary key by key, every entry of each key; an
 * image is walked in its own order, sub-dictionary by sub-dictionary. */
static void walk(vx_handle resource, vx_handle dct) {
  vx_handle it;
  if (report("edct_DctItOpen", edct_DctItOpen(resource, dct, &it))) return;
  uint32_t ended = 0;
  while (edct_DctItHasEnded(it, &ended) == VX_OK && !ended) {
    const vx_wchar *key = NULL;
    const vx_edct_entry *entries = NULL;
    uint32_t count = 0;
    vx_status status = edct_DctItCurrent(it, &key, &entries, &count, NULL);
    if (status != VX_OK) {
      report("edct_DctItCurrent", status);
      break;
    }
    printf("  key \"");
    print_wide(key);
    printf("\": %u entr%s, first %s\n", (unsigned)count, count == 1 ? "y" : "ies",
           (const char *)entries[0].data);
    edct_DctItIncrement(it);
  }
  report("edct_DctItClose", edct_DctItClose(it));
}

/* Text streams go through callbacks: this reader hands out a string in
 * pieces of at most the block's size, the writer prints what it gets. */
typedef struct text_source {
  const char *text;
  size_t left;
} text_source;

static int32_t read_text(void *user_data, void *block, uint32_t *count) {
  text_source *source = user_data;
  size_t n = source->left < *count ? source->left : *count;
  memcpy(block, source->text, n);
  source->text += n;
  source->left -= n;
  *count = (uint32_t)n; /* 0: the end of the stream */
  return 0;
}

static int32_t write_text(void *user_data, const void *block, uint32_t count) {
  (void)user_data;
  return fwrite(block, 1, count, stdout) == count ? 0 : 1;
}

static void streams(vx_handle resource) {
  static const char text[] =
      "[Header]\nName = Stream example\n"
      "[SubHeader]\nLanguage = en-US\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
      "Representation = EDCT_REPR_SZ_STRING\n"
      "[Data]\ngrey\t\"gray\"\nmould\t\"mold\"\n";
  vx_handle dct;
  if (report("edct_DctOpen (for a stream)", edct_DctOpen(resource, NULL, 0, NULL, NULL, &dct)))
    return;
  text_source source = {text, sizeof text - 1};
  report("edct_DctReadStream (UTF-8)",
         edct_DctReadStream(dct, read_text, EDCT_STREAM_BYTES, &source));
  lookup(dct, u"mould", "mould");
  printf("  written back as a text stream:\n");
  report("edct_DctWriteStream", edct_DctWriteStream(dct, write_text, EDCT_STREAM_BYTES, NULL));
  report("edct_DctClose (stream)", edct_DctClose(dct));
}

int main(void) {
  vx_handle resource, dct, ro;
  if (report("rsrc_Open", rsrc_Open(0, 0, NULL, 0, &resource))) return 1;
  if (report("edct_DctOpen (read-write)", edct_DctOpen(resource, NULL, 0, NULL, NULL, &dct)))
    return 1;

  /* Two spellings under one key, in two sub-dictionaries (by language). */
  static const char gb[] = "colour", us[] = "color";
  vx_edct_entry entries[2] = {
      {EDCT_CONTENT_ORTHOGRAPHIC, EDCT_REPR_SZ_STRING, 0, "en-GB", NULL, NULL, gb, sizeof gb},
      {EDCT_CONTENT_ORTHOGRAPHIC, EDCT_REPR_SZ_STRING, 0, "en-US", NULL, NULL, us, sizeof us},
  };
  report("edct_DctAddEntry (2 entries)", edct_DctAddEntry(dct, u"color", entries, 2));
  lookup(dct, u"color", "color");
  lookup(dct, u"colour", "colour");

  /* Archive: ask the size, then write; open the image read-only in place. */
  uint32_t size = 0;
  report("edct_DctArchive (size query)", edct_DctArchive(dct, NULL, &size, 0, 0));
  void *image = malloc(size);
  if (!image) return 1;
  report("edct_DctArchive (write)", edct_DctArchive(dct, image, &size, 0, 0));
  printf("  image of %u bytes\n", (unsigned)size);
  if (!report("edct_DctOpen (read-only image)",
              edct_DctOpen(resource, image, 1, NULL, NULL, &ro))) {
    lookup(ro, u"color", "color");
    report("edct_DctAddEntry on read-only", edct_DctAddEntry(ro, u"grey", entries, 1));
    manager_over(resource, ro);
    walk(resource, ro);
    report("edct_DctClose (read-only)", edct_DctClose(ro));
  }
  free(image);
  streams(resource);

  report("edct_DctClose", edct_DctClose(dct));
  report("edct_DctClose again (stale)", edct_DctClose(dct));
  report("rsrc_Close", rsrc_Close(resource));
  return 0;
}
