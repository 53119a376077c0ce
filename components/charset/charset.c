/*
 * Character-set converters for the dictionary text streams: one component
 * module with one entry point per character set. Each entry point hands out,
 * for id 0, an interface table whose slot 12 converts UTF-16 to the
 * character set and slot 13 the character set to UTF-16, through iconv.
 *
 * A character the target cannot hold (a euro sign for ISO-8859-1, a byte
 * WINDOWS-1252 leaves undefined) is a conversion failure, never a
 * replacement character: a dictionary written through a converter reads back
 * as it was, or the write fails.
 *
 * Built against vxcomponent.h only; it links nothing of the library.
 */
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <vxcom/vxcomponent.h>

/* Status words of this module: general codes in words of the "no module"
 * family (module 0, submodule 0). */
#define CS_OK VX_OK
#define CS_ERROR(general) VX_STATUS_MAKE_GENERAL(1, 0, 0, general)
#define CS_INVALID_ARGUMENT CS_ERROR(VX_GENERAL_INVALID_ARGUMENT) /* text the set cannot hold */
#define CS_NULL_POINTER CS_ERROR(VX_GENERAL_NULL_POINTER)
/* A destination too small; a size query (null destination) answers CS_OK. */
#define CS_BUFFER_TOO_SMALL CS_ERROR(VX_GENERAL_BUFFER_TOO_SMALL)
#define CS_NO_MEMORY CS_ERROR(VX_GENERAL_NO_MEMORY)

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CS_UTF16 "UTF-16LE"
#else
#define CS_UTF16 "UTF-16BE"
#endif

/* Converts in_size bytes from one set to the other into a fresh malloc'd
 * buffer; *out_size receives the bytes written. */
static vx_status convert(const char *to, const char *from, const char *in, size_t in_size,
                         char **out, size_t *out_size) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return CS_INVALID_ARGUMENT;
  /* At most 4 bytes per input byte covers UTF-16 from any single-byte set and
   * the other way round. */
  size_t room = in_size * 4 + 4;
  char *buffer = malloc(room);
  if (buffer == NULL) {
    iconv_close(cd);
    return CS_NO_MEMORY;
  }
  char *src = (char *)in;
  char *dst = buffer;
  size_t src_left = in_size, dst_left = room;
  size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
  int error = done == (size_t)-1 ? errno : 0;
  if (error == 0 && iconv(cd, NULL, NULL, &dst, &dst_left) == (size_t)-1) error = errno;
  iconv_close(cd);
  if (error != 0) {
    free(buffer);
    return error == ENOMEM ? CS_NO_MEMORY : CS_INVALID_ARGUMENT;
  }
  *out = buffer;
  *out_size = room - dst_left;
  return CS_OK;
}

static vx_status to_bytes(const char *set, const vx_wchar *text, uint32_t *count, char *dest) {
  if (text == NULL || count == NULL) return CS_NULL_POINTER;
  size_t units = 0;
  while (text[units] != 0) ++units;
  char *bytes = NULL;
  size_t size = 0;
  vx_status status = convert(set, CS_UTF16, (const char *)text, units * 2, &bytes, &size);
  if (status != CS_OK) return status;
  uint32_t needed = (uint32_t)size + 1;
  if (dest == NULL || *count < needed) {
    status = dest == NULL ? CS_OK : CS_BUFFER_TOO_SMALL;
  } else {
    memcpy(dest, bytes, size);
    dest[size] = 0;
  }
  *count = needed;
  free(bytes);
  return status;
}

static vx_status to_wide(const char *set, const char *text, uint32_t *count, vx_wchar *dest) {
  if (text == NULL || count == NULL) return CS_NULL_POINTER;
  char *units = NULL;
  size_t size = 0;
  vx_status status = convert(CS_UTF16, set, text, strlen(text), &units, &size);
  if (status != CS_OK) return status;
  uint32_t needed = (uint32_t)(size / 2) + 1;
  if (dest == NULL || *count < needed) {
    status = dest == NULL ? CS_OK : CS_BUFFER_TOO_SMALL;
  } else {
    memcpy(dest, units, size);
    dest[size / 2] = 0;
  }
  *count = needed;
  free(units);
  return status;
}

/* One table and one entry point per character set. */
#define CS_CONVERTER(ident, iconv_name)                                                    \
  static vx_status ident##_to_bytes(const vx_wchar *text, uint32_t *count, char *dest,     \
                                    uint32_t flags) {                                      \
    (void)flags;                                                                           \
    return to_bytes(iconv_name, text, count, dest);                                        \
  }                                                                                        \
  static vx_status ident##_to_wide(const char *text, uint32_t *count, vx_wchar *dest,      \
                                   uint32_t flags) {                                       \
    (void)flags;                                                                           \
    return to_wide(iconv_name, text, count, dest);                                         \
  }                                                                                        \
  static const vx_converter_table ident##_table = {                                        \
      {NULL, NULL, NULL, NULL}, {NULL}, ident##_to_bytes, ident##_to_wide};                \
  __attribute__((visibility("default"))) vx_status vxcs_##ident(uint32_t id, void **out) { \
    if (out == NULL) return CS_NULL_POINTER;                                               \
    *out = NULL;                                                                           \
    if (id != 0) return CS_INVALID_ARGUMENT;                                               \
    *out = (void *)&ident##_table;                                                         \
    return CS_OK;                                                                          \
  }

CS_CONVERTER(iso_8859_1, "ISO-8859-1")
CS_CONVERTER(iso_8859_15, "ISO-8859-15")
CS_CONVERTER(windows_1252, "WINDOWS-1252")
