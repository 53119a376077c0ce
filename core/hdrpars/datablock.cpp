// Data blocks: finding a DATABLOCK by its broker string, opening its bytes as
// a file resource over the binary section, and closing it.
#include "core/hdrpars/hdrpars_internal.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

constexpr char kBinaryMarker[] = "<BINARYDATA>";
constexpr uint32_t kMarkerChars = 12;

// OFFSET and SIZE as decimal numbers: leading white space skipped, digits up
// to the first non-digit (a sign is not a digit). Saturates instead of
// wrapping, so a huge value can only fail the check against the file.
uint64_t parse_decimal(const vx_wchar *s) {
  uint64_t v = 0;
  if (s == nullptr) return 0;
  while (*s == u' ' || *s == u'\t' || *s == u'\r' || *s == u'\n' || *s == u'\v' || *s == u'\f') ++s;
  for (; *s >= u'0' && *s <= u'9'; ++s) {
    v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + static_cast<uint64_t>(*s - u'0');
  }
  return v;
}

// Byte offset of the first byte after the first "<BINARYDATA>" of the file,
// and the file's length.
vx_status find_binary_section(const vx_wchar *file_name, uint64_t *start, uint64_t *length) {
  vx_hdr_resource *r = nullptr;
  vx_status s = hdrpars_OpenResource(file_name, 0, kNoLimit, HDRPARS_RESOURCE_FILE, 0, &r);
  if (s != VX_OK) return s;
  uint8_t marker[2 * kMarkerChars];
  ascii_to_le(kBinaryMarker, kMarkerChars, marker);
  uint64_t pos = 0;
  s = text_find(r, 0, marker, kMarkerChars, &pos);
  if (s != VX_OK && s != kHdrNoMemory) s = kHdrNoBinaryData;  // not found, or unreadable
  if (s == VX_OK && !resource_file_length(r, length)) s = kHdrNoBinaryData;
  hdrpars_CloseResource(r);
  *start = pos * 2 + 2 * kMarkerChars;
  return s;
}

}  // namespace

vx_hdr_tag *find_child(vx_hdr_tag *list, const vx_wchar *name) {
  for (; list != nullptr; list = list->next) {
    if (list->name != nullptr && plat::wstr_cmp(list->name, name) == 0) return list;
  }
  return nullptr;
}

vx_hdr_data *find_entry(vx_hdr_data *list, const vx_wchar *broker_string) {
  for (; list != nullptr; list = list->next) {
    if (list->broker_string != nullptr && plat::wstr_cmp(list->broker_string, broker_string) == 0) {
      return list;
    }
  }
  return nullptr;
}

vx_status find_datablock(vx_hdr_tag *tags, const vx_wchar *broker_string, vx_hdr_tag **out) {
  *out = nullptr;
  for (vx_hdr_tag *t = tags; t != nullptr; t = t->next) {
    if (t->name == nullptr || plat::wstr_cmp(t->name, kTagDatablock) != 0) continue;
    vx_hdr_tag *name = find_child(t->children, kTagBrokerString);
    if (name == nullptr) return kHdrTagMissing;  // even if a later block would match
    if (name->value != nullptr && plat::wstr_cmp(name->value, broker_string) == 0) {
      *out = t;
      return VX_OK;
    }
  }
  return kHdrBlockNotFound;
}

}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status hdrpars_OpenData(const vx_wchar *broker_string, vx_hdr_file *file,
                                             vx_hdr_data **out) {
  if (out == nullptr) return kHdrInvalidArgument;
  *out = nullptr;
  if (file == nullptr || file->tags == nullptr || broker_string == nullptr ||
      file->file_name == nullptr) {
    return kHdrInvalidArgument;
  }
  if (vx_hdr_data *open = find_entry(file->data, broker_string)) {
    *out = open;  // no count: one close releases it for every opener
    return VX_OK;
  }
  vx_hdr_tag *block = nullptr;
  vx_status s = find_datablock(file->tags, broker_string, &block);
  if (s != VX_OK) return s;
  vx_hdr_tag *offset_tag = find_child(block->children, kTagOffset);
  vx_hdr_tag *size_tag = find_child(block->children, kTagSize);
  if (offset_tag == nullptr || size_tag == nullptr) return kHdrTagMissing;
  const uint64_t offset = parse_decimal(offset_tag->value);
  const uint64_t size = parse_decimal(size_tag->value);

  uint64_t section = 0, file_length = 0;
  s = find_binary_section(file->file_name, &section, &file_length);
  if (s != VX_OK) return s;
  // The block must lie within the file's bytes: OFFSET and SIZE are outside
  // input, and a block beyond the end could otherwise only be noticed when
  // its bytes are missing.
  if (offset > file_length || size > file_length || section + offset + size > file_length) {
    return kHdrWrongFormat;
  }
  // A sound file whose block starts past what a parser resource can address
  // (or is as large as "everything"): the file is not wrong, it is too large
  // for this reader, and the writer refuses to make such a file.
  if (size >= kNoLimit || section + offset > kMaxBlockStart) return kHdrOutOfRange;

  vx_hdr_resource *r = nullptr;
  s = hdrpars_OpenResource(file->file_name, static_cast<uint32_t>(section + offset),
                           static_cast<uint32_t>(size), HDRPARS_RESOURCE_FILE, 0, &r);
  if (s != VX_OK) return s;
  auto *entry = static_cast<vx_hdr_data *>(heap_Calloc(kHdrHeap, 1, sizeof(vx_hdr_data)));
  if (entry == nullptr || (entry->broker_string = wstr_dup(kHdrHeap, broker_string)) == nullptr) {
    heap_Free(kHdrHeap, entry);
    hdrpars_CloseResource(r);
    return kHdrNoMemory;
  }
  entry->resource = r;
  entry->size = static_cast<uint32_t>(size);
  vx_hdr_data **link = &file->data;
  while (*link != nullptr) link = &(*link)->next;
  *link = entry;
  *out = entry;
  return VX_OK;
}

extern "C" VX_API vx_status hdrpars_CloseData(vx_hdr_data *data, vx_hdr_file *file) {
  if (data == nullptr || file == nullptr) return kHdrInvalidArgument;
  vx_hdr_data **link = &file->data;
  while (*link != nullptr && *link != data) link = &(*link)->next;
  if (*link == nullptr) return kHdrBlockNotFound;
  vx_status s = hdrpars_CloseResource(data->resource);
  if (s != VX_OK) return s;  // still mapped: the entry stays open and listed
  *link = data->next;
  heap_Free(kHdrHeap, data->broker_string);
  heap_Free(kHdrHeap, data);
  return VX_OK;
}
