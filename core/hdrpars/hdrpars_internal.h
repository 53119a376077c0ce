// What the header-file parts share inside the family: the records behind a
// parser resource, text access over a resource, the element reader and the
// tree helpers the data blocks and the writer use.
#ifndef VXCOM_CORE_HDRPARS_HDRPARS_INTERNAL_H
#define VXCOM_CORE_HDRPARS_HDRPARS_INTERNAL_H

#include <vxcom/vxhdrpars.h>
#include <vxcom/vxservices.h>

#include <cstddef>
#include <cstdint>

#include "core/hdrpars/hdrpars_codes.h"
#include "core/platform/file.h"

// ---- parser resources ---------------------------------------------------------

namespace vx {

inline constexpr vx_heap kHdrHeap = 0;
inline constexpr uint32_t kDefaultWindow = 1024;
inline constexpr uint32_t kNoLimit = HDRPARS_WHOLE;
// A block's first byte must lie at or below this file offset: a parser
// resource takes its base offset as a 32-bit word.
inline constexpr uint64_t kMaxBlockStart = UINT32_MAX;

// A window that was replaced while mappings still pointed into it.
struct RetiredWindow {
  uint32_t map_count;
  uint8_t *buffer;
  uint32_t capacity;
  RetiredWindow *next;
};

struct FileBody {
  plat::ReadFile file;
  uint8_t *window;
  uint32_t valid;          // bytes of the window that hold file data
  uint64_t window_offset;  // file offset of the window's first byte
  uint32_t capacity;
  uint32_t limit;  // bytes covered from the base offset, or kNoLimit
  uint32_t map_count;
  uint32_t min_window;
  RetiredWindow *retired;
};

struct MemoryBody {
  uint8_t *buffer;
  uint32_t size;
};

}  // namespace vx

struct vx_hdr_resource {
  uint32_t kind;
  void *body;  // vx::FileBody or vx::MemoryBody
  uint32_t base;
};

namespace vx {

// Opens a file resource over a file name in the platform's bytes; the wide
// entry converts (plat::wide_to_path) and calls this one.
vx_status resource_open_file(const char *name, uint32_t base, uint32_t limit, uint32_t min_window,
                             vx_hdr_resource **out);
// Opens a memory resource over a private copy of count UTF-16 units, stored
// little-endian whatever the host's order.
vx_status resource_open_text(const vx_wchar *text, size_t count, vx_hdr_resource **out);
// Length of the file under a file resource now (0 for memory resources).
bool resource_file_length(const vx_hdr_resource *resource, uint64_t *length);
// Releases a resource even with mappings outstanding (the file structure's
// deletion: the structure owns its blocks and nothing may outlive it).
void resource_destroy(vx_hdr_resource *resource);

// ---- text over a resource ---------------------------------------------------

// The character at character position pos; false when fewer than 2 bytes are
// left or the mapping fails (status then holds the failure, else 0).
bool text_char_at(vx_hdr_resource *resource, uint64_t pos, vx_wchar *out, vx_status *status);
// Finds the first character position >= from where the count units of
// pattern (little-endian bytes, 2 per unit) stand. kHdrNoElement when fewer
// characters remain than the pattern has; a mapping failure as it is.
vx_status text_find(vx_hdr_resource *resource, uint64_t from, const uint8_t *pattern_le,
                    uint32_t count, uint64_t *found);

// Reads one element at *pos: the name and the stripped value as new heap
// strings (released by the caller), and, when value_at is given, the
// character position where the stripped value starts. kHdrNoElement when
// there is none; kHdrWrongFormat when its closing tag is missing.
vx_status read_element(vx_hdr_resource *resource, uint64_t *pos, vx_wchar **name, vx_wchar **value,
                       uint64_t *value_at = nullptr);

// ---- tree helpers -------------------------------------------------------------

void free_tags(vx_hdr_tag *first);
// The DATABLOCK of a broker string (kHdrTagMissing, kHdrBlockNotFound).
vx_status find_datablock(vx_hdr_tag *tags, const vx_wchar *broker_string, vx_hdr_tag **out);
vx_hdr_tag *find_child(vx_hdr_tag *list, const vx_wchar *name);
// The data-block entry with exactly this broker string, or null.
vx_hdr_data *find_entry(vx_hdr_data *list, const vx_wchar *broker_string);

inline constexpr const vx_wchar *kTagDatablock = u"DATABLOCK";
inline constexpr const vx_wchar *kTagBrokerString = u"BROKERSTRING";
inline constexpr const vx_wchar *kTagOffset = u"OFFSET";
inline constexpr const vx_wchar *kTagSize = u"SIZE";

// Little-endian UTF-16 bytes of ASCII text (count units), for patterns.
void ascii_to_le(const char *text, uint32_t count, uint8_t *out);
inline vx_wchar le_unit(const uint8_t *p) {
  return static_cast<vx_wchar>(p[0] | (static_cast<unsigned>(p[1]) << 8));
}

}  // namespace vx

#endif  // VXCOM_CORE_HDRPARS_HDRPARS_INTERNAL_H
