// The header writer: checks that every DATABLOCK is open, lays out the binary
// section, and writes the structure as UTF-16 little-endian text followed by
// the blocks' bytes. It writes to a new file beside the target and renames it
// over the target only when everything was written, so a failed write leaves
// the old file as it was, and a structure can be written over the very file
// its open blocks read from (they keep reading the old file's bytes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/hdrpars/hdrpars_internal.h"
#include "core/platform/platform.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

// Blocks are copied piece by piece, so writing a large block needs no window
// of its whole size.
constexpr uint32_t kCopyPiece = 1u << 16;

// Buffered output in which every flush is checked.
class Output {
 public:
  explicit Output(FILE *f) : f_(f) {}
  bool ok() const { return ok_; }
  bool flush() {
    if (ok_ && used_ > 0 && fwrite(buffer_, 1, used_, f_) != used_) ok_ = false;
    used_ = 0;
    return ok_;
  }
  void bytes(const void *data, size_t n) {
    if (used_ + n > sizeof buffer_ && !flush()) return;
    if (n > sizeof buffer_) {
      if (ok_ && fwrite(data, 1, n, f_) != n) ok_ = false;
      return;
    }
    std::memcpy(buffer_ + used_, data, n);
    used_ += n;
  }
  void unit(vx_wchar c) {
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
  FILE *f_;
  bool ok_ = true;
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
    return 0;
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
  return 0;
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
  return 0;
}

vx_status lay_out_blocks(vx_hdr_file *file) {
  uint64_t running = 0;
  for (vx_hdr_data *e = file->data; e != nullptr; e = e->next) {
    vx_hdr_tag *block = nullptr;
    vx_status s = find_datablock(file->tags, e->broker_string, &block);
    if (s == 0) s = set_number(block, kTagSize, e->size);
    if (s == 0) s = set_number(block, kTagOffset, running);
    if (s != 0) return s;
    running += e->size;
  }
  return 0;
}

vx_status copy_block(Output &out, vx_hdr_data *e) {
  for (uint32_t done = 0; done < e->size;) {
    uint32_t piece = e->size - done < kCopyPiece ? e->size - done : kCopyPiece;
    const void *data = nullptr;
    uint32_t length = 0;
    vx_status s = hdrpars_DataMap(e->resource, done, piece, &data, &length);
    if (s != 0) return s;
    if (length == piece) out.bytes(data, length);
    hdrpars_DataUnMap(e->resource, data);
    if (length != piece) return kHdrFileRead;
    if (!out.ok()) return kHdrFileWrite;
    done += piece;
  }
  return 0;
}

vx_status write_body(Output &out, vx_hdr_file *file) {
  static const uint8_t kMark[2] = {0xFF, 0xFE};
  out.bytes(kMark, 2);
  out.ascii("<QRN>\r\n<VERSION>VX_1.0</VERSION>\r\n<HEADER>\r\n");
  write_tags(out, file->tags, 1);
  out.ascii("</HEADER>");
  if (!out.ok()) return kHdrFileWrite;
  if (file->data != nullptr) {
    out.ascii("\r\n<BINARYDATA>");
    for (vx_hdr_data *e = file->data; e != nullptr; e = e->next) {
      vx_status s = copy_block(out, e);
      if (s != 0) return s;
    }
    out.ascii("</BINARYDATA>");
  }
  out.ascii("\r\n</QRN>");
  return out.flush() ? 0 : kHdrFileWrite;
}

// The name the new file gets beside the target before the rename.
bool temporary_name(const char *target, char *out, size_t capacity) {
  static std::atomic<unsigned> counter{0};
  int n = snprintf(out, capacity, "%s.~%ld-%u", target, static_cast<long>(getpid()),
                   counter.fetch_add(1));
  return n > 0 && static_cast<size_t>(n) < capacity;
}

vx_status write_to(const char *target, vx_hdr_file *file) {
  // A symbolic link is written through, as opening the target would do.
  char resolved[PATH_MAX];
  struct stat st;
  const char *path = target;
  if (lstat(target, &st) == 0 && S_ISLNK(st.st_mode) && realpath(target, resolved) != nullptr) {
    path = resolved;
  }
  bool had_target = stat(path, &st) == 0;
  // Opening the target itself for writing would fail on a file we may not
  // write; the rename would replace it all the same, so refuse it here.
  if (had_target && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return kHdrFileOpen;

  size_t capacity = strlen(path) + 48;
  char *temp = static_cast<char *>(heap_Alloc(kHdrHeap, capacity));
  vx_status s = temp == nullptr ? kHdrNoMemory : kHdrFileOpen;
  int fd = -1;
  for (int attempt = 0; temp != nullptr && attempt < 8 && fd < 0; ++attempt) {
    if (!temporary_name(path, temp, capacity)) break;
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr && fd >= 0) {
    close(fd);
    unlink(temp);
  }
  if (f != nullptr) {
    // The new file keeps the permissions of the one it replaces.
    if (had_target) fchmod(fd, st.st_mode & 07777);
    auto out = static_cast<Output *>(heap_Alloc(kHdrHeap, sizeof(Output)));
    if (out == nullptr) {
      s = kHdrNoMemory;
    } else {
      new (out) Output(f);
      s = write_body(*out, file);
      heap_Free(kHdrHeap, out);
    }
    if (fclose(f) != 0 && s == 0) s = kHdrFileWrite;
    if (s == 0 && rename(temp, path) != 0) s = kHdrFileOpen;
    if (s != 0) unlink(temp);
  }
  heap_Free(kHdrHeap, temp);
  return s;
}

}  // namespace
}  // namespace vx

using namespace vx;

extern "C" VX_API vx_status hdrpars_WriteFile(vx_hdr_file *file) {
  if (file == nullptr || file->file_name == nullptr) return kHdrInvalidArgument;
  vx_status s = check_blocks(file);
  if (s == 0) s = lay_out_blocks(file);  // stays in the structure even if writing fails
  if (s != 0) return s;

  int needed = plat::wide_to_acp(file->file_name, -1, nullptr, 0);
  if (needed <= 0) return kHdrUnexpected;
  char *name = static_cast<char *>(heap_Alloc(kHdrHeap, static_cast<size_t>(needed)));
  if (name == nullptr) return kHdrNoMemory;
  s = plat::wide_to_acp(file->file_name, -1, name, needed) > 0 ? write_to(name, file)
                                                               : kHdrUnexpected;
  heap_Free(kHdrHeap, name);
  return s;
}
