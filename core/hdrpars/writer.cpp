// The header writer: checks that every DATABLOCK is open, lays out the binary
// section, checks that the reader can read the result back, and writes the
// structure as UTF-16 little-endian text followed by the blocks' bytes. The
// file seam writes to a new file beside the target and renames it over the
// target only when everything was written, so a failed write leaves the old
// file as it was, and a structure can be written over the very file its open
// blocks read from (they keep reading the old file's bytes). Where the seam
// has to write in place, writing over a file the blocks read from is refused.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/hdrpars/hdrpars_internal.h"
#include "core/platform/file.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// Blocks are copied piece by piece, so writing a large block needs no window
// of its whole size.
constexpr uint32_t kCopyPiece = 1u << 16;

// The section marker, which the format cannot escape: the reader takes the
// first one in the file for the start of the blocks.
constexpr vx_wchar kMarker[] = u"<BINARYDATA>";
constexpr uint32_t kMarkerChars = 12;
constexpr char kSectionStart[] = "\r\n<BINARYDATA>";

// Buffered output in which every flush is checked. Without a file it only
// measures: it counts the bytes and watches the text for the marker.
class Output {
 public:
  explicit Output(plat::FileReplace *file) : file_(file) {}
  bool ok() const { return ok_; }
  uint64_t total() const { return total_; }
  bool saw_marker() const { return saw_marker_; }
  bool flush() {
    if (ok_ && used_ > 0 && file_ != nullptr &&
        plat::file_replace_write(file_, buffer_, used_) != 0) {
      ok_ = false;
    }
    used_ = 0;
    return ok_;
  }
  void bytes(const void *data, size_t n) {
    total_ += n;
    if (file_ == nullptr) return;
    if (used_ + n > sizeof buffer_ && !flush()) return;
    if (n > sizeof buffer_) {
      if (ok_ && plat::file_replace_write(file_, data, n) != 0) ok_ = false;
      return;
    }
    std::memcpy(buffer_ + used_, data, n);
    used_ += n;
  }
  void unit(vx_wchar c) {
    if (file_ == nullptr) watch(c);
    uint8_t le[2] = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)};
    bytes(le, 2);
  }
  void text(const vx_wchar *s) {
    for (; s != nullptr && *s != 0; ++s) unit(*s);
  }
  void ascii(const char *s) {
    for (; *s != 0; ++s) unit(static_cast<vx_wchar>(*s));
  }

 private:
  // "<" occurs in the marker only at its start, so a mismatch restarts the
  // match at this unit or at none.
  void watch(vx_wchar c) {
    if (c == kMarker[matched_]) {
      if (++matched_ == kMarkerChars) {
        saw_marker_ = true;
        matched_ = 0;
      }
    } else {
      matched_ = c == kMarker[0] ? 1 : 0;
    }
  }

  plat::FileReplace *file_;
  bool ok_ = true;
  bool saw_marker_ = false;
  uint32_t matched_ = 0;
  uint64_t total_ = 0;
  size_t used_ = 0;
  uint8_t buffer_[1u << 15];
};

void write_tags(Output &out, const vx_hdr_tag *node, uint32_t depth) {
  for (; node != nullptr && out.ok(); node = node->next) {
    for (uint32_t i = 0; i < 2 * depth; ++i) out.unit(u' ');
    out.unit(u'<');
    out.text(node->name);
    out.unit(u'>');
    if (node->children != nullptr) {
      out.ascii("\r\n");
      write_tags(out, node->children, depth + 1);
      for (uint32_t i = 0; i < 2 * depth; ++i) out.unit(u' ');
    } else {
      out.text(node->value);  // as it is: the format has no escaping
    }
    out.ascii("</");
    out.text(node->name);
    out.ascii(">\r\n");
  }
}

// Replaces (or appends) a leaf child's value with a number right-aligned in
// 12 characters. Offsets are formatted unsigned and 64-bit: the same text as
// a signed 32-bit field for every real offset, and no wrap beyond.
vx_status set_number(vx_hdr_tag *block, const vx_wchar *name, uint64_t number) {
  char digits[32];
  snprintf(digits, sizeof digits, "%12llu", static_cast<unsigned long long>(number));
  size_t n = strlen(digits);
  auto *value = static_cast<vx_wchar *>(heap_Alloc(kHdrHeap, (n + 1) * sizeof(vx_wchar)));
  if (value == nullptr) return kHdrNoMemory;
  for (size_t i = 0; i <= n; ++i) value[i] = static_cast<vx_wchar>(digits[i]);
  if (vx_hdr_tag *child = find_child(block->children, name)) {
    heap_Free(kHdrHeap, child->value);
    child->value = value;
    return VX_OK;
  }
  auto *child = static_cast<vx_hdr_tag *>(heap_Calloc(kHdrHeap, 1, sizeof(vx_hdr_tag)));
  if (child == nullptr || (child->name = wstr_dup(kHdrHeap, name)) == nullptr) {
    heap_Free(kHdrHeap, child);
    heap_Free(kHdrHeap, value);
    return kHdrNoMemory;
  }
  child->value = value;
  vx_hdr_tag **link = &block->children;
  while (*link != nullptr) link = &(*link)->next;
  *link = child;
  return VX_OK;
}

vx_status check_blocks(const vx_hdr_file *file) {
  for (vx_hdr_tag *t = file->tags; t != nullptr; t = t->next) {
    if (t->name == nullptr || plat::wstr_cmp(t->name, kTagDatablock) != 0) continue;
    vx_hdr_tag *name = find_child(t->children, kTagBrokerString);
    if (name == nullptr) return kHdrTagMissing;
    if (name->value == nullptr || find_entry(file->data, name->value) == nullptr) {
      return kHdrBlockNotFound;
    }
  }
  return VX_OK;
}

vx_status lay_out_blocks(vx_hdr_file *file) {
  uint64_t running = 0;
  for (vx_hdr_data *e = file->data; e != nullptr; e = e->next) {
    vx_hdr_tag *block = nullptr;
    vx_status s = find_datablock(file->tags, e->broker_string, &block);
    if (s == VX_OK) s = set_number(block, kTagSize, e->size);
    if (s == VX_OK) s = set_number(block, kTagOffset, running);
    if (s != VX_OK) return s;
    running += e->size;
  }
  return VX_OK;
}

vx_status copy_block(Output &out, vx_hdr_data *e) {
  for (uint32_t done = 0; done < e->size;) {
    uint32_t piece = e->size - done < kCopyPiece ? e->size - done : kCopyPiece;
    const void *data = nullptr;
    uint32_t length = 0;
    vx_status s = hdrpars_DataMap(e->resource, done, piece, &data, &length);
    if (s != VX_OK) return s;
    if (length == piece) out.bytes(data, length);
    hdrpars_DataUnMap(e->resource, data);
    if (length != piece) return kHdrFileRead;
    if (!out.ok()) return kHdrFileWrite;
    done += piece;
  }
  return VX_OK;
}

void write_header_text(Output &out, const vx_hdr_file *file) {
  static const uint8_t kMark[2] = {0xFF, 0xFE};
  out.bytes(kMark, 2);
  out.ascii("<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n<HEADER>\r\n");
  write_tags(out, file->tags, 1);
  out.ascii("</HEADER>");
}

// Refuses, before anything is written, what the reader could not read back:
// a text that holds the marker (the blocks would be looked for inside it),
// a header text the reader cannot take in one piece, and a block whose start
// lies past the 32-bit base offset of a parser resource. The layout is
// already in the tree, so the text measured is the text written.
vx_status check_readable(const vx_hdr_file *file) {
  auto *measure = static_cast<Output *>(heap_Alloc(kHdrHeap, sizeof(Output)));
  if (measure == nullptr) return kHdrNoMemory;
  new (measure) Output(nullptr);
  write_header_text(*measure, file);
  const bool marker = measure->saw_marker();
  const uint64_t header_bytes = measure->total();
  heap_Free(kHdrHeap, measure);
  if (marker) return kHdrInvalidArgument;
  if (header_bytes > INT32_MAX) return kHdrOutOfRange;
  const uint64_t section = header_bytes + 2 * (sizeof kSectionStart - 1);
  uint64_t running = 0;
  for (const vx_hdr_data *e = file->data; e != nullptr; e = e->next) {
    if (section + running > kMaxBlockStart || e->size >= kNoLimit) return kHdrOutOfRange;
    running += e->size;
  }
  return VX_OK;
}

vx_status write_body(Output &out, vx_hdr_file *file) {
  write_header_text(out, file);
  if (!out.ok()) return kHdrFileWrite;
  if (file->data != nullptr) {
    out.ascii(kSectionStart);
    for (vx_hdr_data *e = file->data; e != nullptr; e = e->next) {
      vx_status s = copy_block(out, e);
      if (s != VX_OK) return s;
    }
    out.ascii("</BINARYDATA>");
  }
  out.ascii("\r\n</QRN>");
  return out.flush() ? 0 : kHdrFileWrite;
}

// Whether an open block reads its bytes from the file being replaced.
bool reads_from(const vx_hdr_file *file, const plat::FileId &target) {
  for (const vx_hdr_data *e = file->data; e != nullptr; e = e->next) {
    const vx_hdr_resource *r = e->resource;
    if (r != nullptr && r->kind == HDRPARS_RESOURCE_FILE &&
        static_cast<const FileBody *>(r->body)->file.id == target) {
      return true;
    }
  }
  return false;
}

vx_status write_to(const char *target, vx_hdr_file *file) {
  auto *replace = static_cast<plat::FileReplace *>(heap_Alloc(kHdrHeap, sizeof(plat::FileReplace)));
  auto *out =
      replace == nullptr ? nullptr : static_cast<Output *>(heap_Alloc(kHdrHeap, sizeof(Output)));
  vx_status s = kHdrNoMemory;
  if (out != nullptr) {
    new (replace) plat::FileReplace;
    s = plat::file_replace_begin(target, replace) == 0 ? 0 : kHdrFileOpen;
  }
  // In place, the first write would destroy the bytes the blocks still have
  // to give.
  if (s == VX_OK && replace->in_place && replace->had_target &&
      reads_from(file, replace->target_id)) {
    plat::file_replace_abort(replace);
    s = kHdrFileOpen;
  } else if (s == VX_OK) {
    new (out) Output(replace);
    s = write_body(*out, file);
    if (s == VX_OK && plat::file_replace_commit(replace) != 0) s = kHdrFileWrite;
    if (s != VX_OK) plat::file_replace_abort(replace);
  }
  heap_Free(kHdrHeap, out);
  heap_Free(kHdrHeap, replace);
  return s;
}

}  // namespace
}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status hdrpars_WriteFile(vx_hdr_file *file) {
  if (file == nullptr || file->file_name == nullptr) return kHdrInvalidArgument;
  vx_status s = check_blocks(file);
  if (s == VX_OK) s = lay_out_blocks(file);  // stays in the structure even if writing fails
  if (s == VX_OK) s = check_readable(file);
  if (s != VX_OK) return s;

  int needed = plat::wide_to_path(file->file_name, -1, nullptr, 0);
  if (needed <= 0) return kHdrUnexpected;
  char *name = static_cast<char *>(heap_Alloc(kHdrHeap, static_cast<size_t>(needed)));
  if (name == nullptr) return kHdrNoMemory;
  s = plat::wide_to_path(file->file_name, -1, name, needed) > 0 ? write_to(name, file)
                                                                : kHdrUnexpected;
  heap_Free(kHdrHeap, name);
  return s;
}
