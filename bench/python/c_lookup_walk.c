/*
 * The C side of bench/python/bench.py: the same image and the same words,
 * through the C API of the shared library as the Python package calls it.
 *
 *   c_lookup_walk IMAGE WORDS ROUNDS
 *
 * maps IMAGE privately and opens it read-only in place, reads WORDS (one
 * UTF-8 word a line, in the order to look them up), and prints per round
 *   lookup_ns <ns per word: edct_DctGetEntryData, a read of each entry's
 *              data, edct_DctFreeEntryData>
 *   walk_ns <ns per key: edct_DctItCurrent with the key and the entries, a
 *            read of the key and each entry's data, edct_DctItIncrement>
 * Exit status 1 with a message when anything fails.
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>
#include <vxcom/vxstatus.h>

static double now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int fail(const char *what) {
  fprintf(stderr, "c_lookup_walk: %s\n", what);
  return 1;
}

/* One UTF-8 word as 0-terminated UTF-16 (malformed bytes are taken as they
 * are: the words come from the image itself). */
static vx_wchar *utf16(const unsigned char *s, size_t n) {
  vx_wchar *out = malloc(sizeof(vx_wchar) * (2 * n + 1));
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    unsigned c = s[i], len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned long cp = len == 1 ? c : c & (0x7F >> len);
    for (unsigned j = 1; j < len && i + j < n; ++j) cp = cp << 6 | (s[i + j] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[k++] = (vx_wchar)(0xD800 + (cp >> 10));
      out[k++] = (vx_wchar)(0xDC00 + (cp & 0x3FF));
    } else {
      out[k++] = (vx_wchar)cp;
    }
  }
  out[k] = 0;
  return out;
}

int main(int argc, char **argv) {
  if (argc != 4) return fail("usage: c_lookup_walk IMAGE WORDS ROUNDS");
  const int rounds = atoi(argv[3]);
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return fail("cannot open the image");
  void *image = mmap(NULL, (size_t)st.st_size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  close(fd);
  if (image == MAP_FAILED) return fail("cannot map the image");
  vx_handle dct;
  if (VX_FAILED(edct_DctOpen(g_vxNullHandle, image, 1, NULL, NULL, &dct))) {
    return fail("cannot open the image read-only");
  }

  FILE *in = fopen(argv[2], "rb");
  if (in == NULL) return fail("cannot open the words");
  size_t count = 0, capacity = 1024;
  vx_wchar **words = malloc(sizeof *words * capacity);
  char *line = NULL;
  size_t line_capacity = 0;
  ssize_t n;
  while ((n = getline(&line, &line_capacity, in)) > 0) {
    if (line[n - 1] == '\n') --n;
    if (count == capacity) words = realloc(words, sizeof *words * (capacity *= 2));
    words[count++] = utf16((const unsigned char *)line, (size_t)n);
  }
  free(line);
  fclose(in);
  if (count == 0) return fail("no words");

  unsigned long sink = 0; /* read, so that nothing is left out */
  for (int round = 0; round < rounds; ++round) {
    double start = now_ns();
    for (size_t i = 0; i < count; ++i) {
      vx_edct_entry *entries;
      uint32_t found;
      if (edct_DctGetEntryData(dct, words[i], NULL, &entries, &found) != VX_OK) {
        return fail("a word of the list is not in the image");
      }
      for (uint32_t e = 0; e < found; ++e) sink += ((const unsigned char *)entries[e].data)[0];
      edct_DctFreeEntryData(dct, entries, found);
    }
    printf("lookup_ns %.1f\n", (now_ns() - start) / (double)count);

    vx_handle it;
    if (VX_FAILED(edct_DctItOpen(g_vxNullHandle, dct, &it))) return fail("cannot open an iterator");
    size_t keys = 0;
    start = now_ns();
    for (;;) {
      const vx_wchar *key;
      const vx_edct_entry *entries;
      uint32_t found;
      vx_status status = edct_DctItCurrent(it, &key, &entries, &found, NULL);
      if (status == VX_EDCT_ITERATOR_ENDED) break;
      if (status != VX_OK) return fail("the walk failed");
      sink += key[0];
      for (uint32_t e = 0; e < found; ++e) sink += ((const unsigned char *)entries[e].data)[0];
      ++keys;
      if (edct_DctItIncrement(it) != VX_OK) return fail("the walk failed");
    }
    printf("walk_ns %.1f\n", (now_ns() - start) / (double)keys);
    edct_DctItClose(it);
  }
  printf("sink %lu\n", sink);
  for (size_t i = 0; i < count; ++i) free(words[i]);
  free(words);
  edct_DctClose(dct);
  munmap(image, (size_t)st.st_size);
  return 0;
}
