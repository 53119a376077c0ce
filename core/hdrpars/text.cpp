// Text over a parser resource: UTF-16 little-endian characters addressed by
// character position, a pattern search, and the element reader. Every look
// goes through a mapping, so a file is read window by window, never per
// character.
#include <algorithm>
#include <cstring>

#include "core/hdrpars/hdrpars_internal.h"

namespace vx {
namespace {

// Bytes asked for per look of a search, beyond the pattern itself. Memory
// resources are searched in one look.
constexpr uint32_t kScanBytes = 4096;
// A name has at most 256 characters: the start tag's look covers 257.
constexpr uint32_t kNameLookBytes = 514;
constexpr uint32_t kMaxName = 256;

bool is_space(vx_wchar c) { return c == u' ' || c == u'\n' || c == u'\r'; }

// One mapping that is always undone when it goes out of scope.
class Mapping {
 public:
  explicit Mapping(vx_hdr_resource *r) : r_(r) {}
  ~Mapping() { undo(); }
  Mapping(const Mapping &) = delete;
  Mapping &operator=(const Mapping &) = delete;
  vx_status map(uint64_t byte_offset, uint32_t size) {
    undo();
    if (byte_offset > UINT32_MAX) return 0;  // beyond any resource: nothing mapped
    return hdrpars_DataMap(r_, static_cast<uint32_t>(byte_offset), size, &data_, &length_);
  }
  void undo() {
    if (data_ != nullptr) hdrpars_DataUnMap(r_, data_);
    data_ = nullptr;
    length_ = 0;
  }
  const uint8_t *bytes() const { return static_cast<const uint8_t *>(data_); }
  uint32_t length() const { return length_; }

 private:
  vx_hdr_resource *r_;
  const void *data_ = nullptr;
  uint32_t length_ = 0;
};

vx_wchar *copy_units(const uint8_t *le, size_t count) {
  auto *s = static_cast<vx_wchar *>(heap_Alloc(kHdrHeap, (count + 1) * sizeof(vx_wchar)));
  if (s == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) s[i] = le_unit(le + 2 * i);
  s[count] = 0;
  return s;
}

}  // namespace

void ascii_to_le(const char *text, uint32_t count, uint8_t *out) {
  for (uint32_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<uint8_t>(text[i]);
    out[2 * i + 1] = 0;
  }
}

bool text_char_at(vx_hdr_resource *resource, uint64_t pos, vx_wchar *out, vx_status *status) {
  Mapping m(resource);
  *status = m.map(pos * 2, 2);
  if (*status != VX_OK || m.length() < 2) return false;
  *out = le_unit(m.bytes());
  return true;
}

vx_status text_find(vx_hdr_resource *resource, uint64_t from, const uint8_t *pattern_le,
                    uint32_t count, uint64_t *found) {
  const uint32_t need = count * 2;
  const uint32_t look =
      resource->kind == HDRPARS_RESOURCE_MEMORY ? HDRPARS_WHOLE : kScanBytes + need;
  Mapping m(resource);
  for (uint64_t p = from;;) {
    vx_status s = m.map(p * 2, look);
    if (s != VX_OK) return s;
    if (m.length() < need) return kHdrNoElement;
    const uint8_t *bytes = m.bytes();
    const uint32_t last = m.length() / 2 - count;  // last character position to test
    // memmem is linear in the bytes searched; only matches at even byte
    // offsets start a character.
    const uint32_t end_byte = 2 * last + need;
    for (uint32_t at = 0; at + need <= end_byte;) {
      const void *hit = memmem(bytes + at, end_byte - at, pattern_le, need);
      if (hit == nullptr) break;
      at = static_cast<uint32_t>(static_cast<const uint8_t *>(hit) - bytes);
      if (at % 2 == 0) {
        *found = p + at / 2;
        return VX_OK;
      }
      ++at;
    }
    p += last + 1;
  }
}

vx_status read_element(vx_hdr_resource *resource, uint64_t *pos, vx_wchar **name, vx_wchar **value,
                       uint64_t *value_at) {
  *name = nullptr;
  *value = nullptr;
  uint64_t p = *pos;
  for (;;) {
    vx_wchar c = 0;
    vx_status s = 0;
    if (!text_char_at(resource, p, &c, &s)) return s != VX_OK ? s : kHdrNoElement;
    if (c == u'<') break;
    if (!is_space(c)) return kHdrNoElement;  // a tab, too, ends the list
    ++p;
  }

  // Start tag: the name is everything up to the first '>' of the next 257
  // characters, verbatim.
  uint8_t closing[2 * (kMaxName + 3)];
  uint32_t name_length = 0;
  {
    Mapping m(resource);
    vx_status s = m.map((p + 1) * 2, kNameLookBytes);
    if (s != VX_OK) return s;
    const uint32_t chars = m.length() / 2;
    while (name_length < chars && le_unit(m.bytes() + 2 * name_length) != u'>') ++name_length;
    if (name_length == chars || name_length > kMaxName) return kHdrNoElement;
    *name = copy_units(m.bytes(), name_length);
    if (*name == nullptr) return kHdrNoMemory;
    ascii_to_le("</", 2, closing);
    std::memcpy(closing + 4, m.bytes(), 2 * name_length);
    ascii_to_le(">", 1, closing + 4 + 2 * name_length);
  }
  p += 1 + name_length + 1;

  // The content runs to the first occurrence of the closing tag.
  const uint32_t closing_count = name_length + 3;
  uint64_t end = 0;
  vx_status s = text_find(resource, p, closing, closing_count, &end);
  if (s == kHdrNoElement) s = kHdrWrongFormat;
  if (s == VX_OK) {
    uint64_t first = p, last = end;  // [first, last) after stripping
    Mapping m(resource);
    if (last > first) {
      uint64_t bytes = (last - first) * 2;
      s = bytes > INT32_MAX ? kHdrFileRead : m.map(first * 2, static_cast<uint32_t>(bytes));
      if (s == VX_OK && m.length() != bytes) s = kHdrFileRead;
    }
    if (s == VX_OK) {
      const uint8_t *b = m.bytes();
      size_t lo = 0, hi = static_cast<size_t>(last - first);
      while (lo < hi && is_space(le_unit(b + 2 * lo))) ++lo;
      while (hi > lo && is_space(le_unit(b + 2 * (hi - 1)))) --hi;
      *value = copy_units(b == nullptr ? nullptr : b + 2 * lo, hi - lo);
      if (*value == nullptr) s = kHdrNoMemory;
      if (value_at != nullptr) *value_at = first + lo;
    }
  }
  if (s != VX_OK) {
    heap_Free(kHdrHeap, *name);
    *name = nullptr;
    return s;
  }
  *pos = end + closing_count;
  return VX_OK;
}

}  // namespace vx
