// Parser resources: a read-only byte source over a file region or a private
// copy of memory, read by mapping byte ranges. A file resource keeps one
// window over the part of the file read last and refills it only when a
// request leaves it; a window replaced while mapped is retired, not moved, so
// outstanding pointers stay valid.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "core/hdrpars/hdrpars_internal.h"
#include "core/platform/platform.h"
#include "core/services/out_params.h"

namespace vx {
namespace {

// r->body carries no type of its own; r->kind tells which struct it holds. These casts check
// nothing, so test kind before calling either one, as hdrpars_DataMap, hdrpars_DataUnMap and
// resource_destroy do.
FileBody *file_body(vx_hdr_resource *r) { return static_cast<FileBody *>(r->body); }
MemoryBody *memory_body(vx_hdr_resource *r) { return static_cast<MemoryBody *>(r->body); }

bool current_file_length(const plat::ReadFile &file, uint64_t *length) {
  return plat::file_size(file, length) == 0;
}

// Drops only the current window and leaves the retired list alone. map_file also calls it when
// window is already null, on the first mapping and after a retirement, so it relies on heap_Free
// accepting null.
void release_window(FileBody *b) {
  heap_Free(kHdrHeap, b->window);
  b->window = nullptr;
  b->capacity = 0;
  b->valid = 0;
  b->map_count = 0;
}

// Memory mappings are not counted, because the copy stays in place until the resource is
// destroyed. With 10 bytes, base 2 and offset 1, the position is 3 and at most 7 bytes can be
// given.
vx_status map_memory(vx_hdr_resource *r, uint32_t offset, uint32_t size, const void **data,
                     uint32_t *length) {
  MemoryBody *m = memory_body(r);
  // The sum is taken in 64 bits, since two 32-bit values could wrap round to a low position that
  // looks valid.
  uint64_t pos = static_cast<uint64_t>(r->base) + offset;
  if (pos >= m->size) return VX_OK;
  uint64_t left = m->size - pos;
  uint64_t want = size == kNoLimit ? left : std::min<uint64_t>(size, left);
  if (want == 0) return VX_OK;
  *data = m->buffer + pos;
  *length = static_cast<uint32_t>(want);
  return VX_OK;
}

// Settles the length first, then serves the request from the current window if it can, and
// otherwise refills that window or replaces it. Each path that hands out a pointer adds one to
// map_count, which hdrpars_DataUnMap takes off again.
vx_status map_file(vx_hdr_resource *r, uint32_t offset, uint32_t size, const void **data,
                   uint32_t *length) {
  FileBody *b = file_body(r);
  uint64_t pos = static_cast<uint64_t>(r->base) + offset;
  int64_t effective;
  if (size == kNoLimit) {
    if (b->limit != kNoLimit) {
      // The limit counts from base, so only offset is subtracted. With limit 50, offset 40 leaves
      // 10 bytes and offset 60 gives -10, which is why the arithmetic is signed and 64 bits wide.
      effective = static_cast<int64_t>(b->limit) - offset;
    } else {
      uint64_t file_length = 0;
      if (!current_file_length(b->file, &file_length)) return kHdrFileRead;
      // This is the length of the whole file, with base and offset not yet taken off. The clip to
      // the remaining bytes further down does that: 5000 bytes mapped from position 1500 end up as
      // 3500.
      effective = static_cast<int64_t>(std::min<uint64_t>(file_length, kNoLimit));
    }
  } else {
    effective = size;
    if (b->limit != kNoLimit) {
      effective = std::min<int64_t>(effective, static_cast<int64_t>(b->limit) - offset);
    }
  }
  // A size that is 0 or less, read as a signed 32-bit number, maps nothing;
  // this also keeps any single window below 2 GB.
  if (effective <= 0 || effective > INT32_MAX) return VX_OK;
  uint64_t want = static_cast<uint64_t>(effective);

  // The request must lie wholly within valid, not capacity, because a short read leaves the tail
  // of the block unfilled.
  if (b->window != nullptr && b->window_offset <= pos &&
      pos + want <= b->window_offset + b->valid) {
    b->map_count++;
    *data = b->window + (pos - b->window_offset);
    *length = static_cast<uint32_t>(want);
    return VX_OK;
  }

  // The window never grows beyond the bytes the file can still give: a block
  // whose SIZE claims more than the file holds cannot make us allocate it.
  uint64_t file_length = 0;
  // The length is asked for again at each refill, so a file that has grown or shrunk since it was
  // opened is measured as it is now.
  if (!current_file_length(b->file, &file_length)) return kHdrFileRead;
  uint64_t remaining = file_length > pos ? file_length - pos : 0;
  want = std::min(want, remaining);
  // The floor of 1 keeps the block real when pos is past the end. With min_window 64 in a
  // 5000-byte file, 100 bytes at 1000 need capacity 100, 16 bytes at 0 need 64, and 10 bytes at
  // 6000 need 1.
  uint64_t floor = std::min<uint64_t>(b->min_window, std::max<uint64_t>(remaining, 1));
  uint32_t capacity = static_cast<uint32_t>(std::max(want, floor));

  // An unmapped window that is large enough is refilled in place. A mapped one must not be
  // overwritten, since callers still hold pointers into it.
  if (b->window == nullptr || b->map_count > 0 || b->capacity < capacity) {
    // Both allocations come first, so that a failure leaves the resource as
    // it was.
    auto *fresh = static_cast<uint8_t *>(heap_Alloc(kHdrHeap, capacity));
    RetiredWindow *old = nullptr;
    if (fresh != nullptr && b->window != nullptr && b->map_count > 0) {
      old = static_cast<RetiredWindow *>(heap_Alloc(kHdrHeap, sizeof(RetiredWindow)));
      if (old == nullptr) {
        heap_Free(kHdrHeap, fresh);
        fresh = nullptr;
      }
    }
    if (fresh == nullptr) return kHdrNoMemory;
    // The retired entry takes over the buffer together with its count. The window pointer must be
    // null before release_window runs, or the block that callers still use would be freed.
    if (old != nullptr) {
      *old = RetiredWindow{b->map_count, b->window, b->capacity, b->retired};
      b->retired = old;
      b->window = nullptr;
    }
    release_window(b);
    b->window = fresh;
    b->capacity = capacity;
  }

  size_t got = 0;
  b->window_offset = pos;
  // Reads the full capacity rather than just the bytes wanted, so that later requests close by can
  // be served without another read. On failure valid becomes 0, and no later request can match the
  // stale contents.
  if (plat::file_read_at(b->file, pos, b->window, b->capacity, &got) != 0) {
    b->valid = 0;
    return kHdrFileRead;
  }
  b->valid = static_cast<uint32_t>(got);
  // Counted even when the read gave no bytes: a position past the end yields a pointer with length
  // 0 that must still be unmapped.
  b->map_count++;
  *data = b->window;
  *length = static_cast<uint32_t>(std::min<uint64_t>(want, got));
  return VX_OK;
}

}  // namespace

vx_status resource_open_file(const char *name, uint32_t base, uint32_t limit, uint32_t min_window,
                             vx_hdr_resource **out) {
  *out = nullptr;
  auto *r = static_cast<vx_hdr_resource *>(heap_Calloc(kHdrHeap, 1, sizeof(vx_hdr_resource)));
  if (r == nullptr) return kHdrNoMemory;
  // The zeroed body is the starting state map_file expects: no window, nothing retired and a count
  // of 0. The first window is allocated by the first mapping, not here.
  auto *b = static_cast<FileBody *>(heap_Calloc(kHdrHeap, 1, sizeof(FileBody)));
  if (b == nullptr) {
    heap_Free(kHdrHeap, r);
    return kHdrNoMemory;
  }
  // Only regular files are header files or data; the seam refuses the rest.
  if (plat::file_open_read(name, &b->file) != 0) {
    heap_Free(kHdrHeap, b);
    heap_Free(kHdrHeap, r);
    return kHdrFileOpen;
  }
  b->limit = limit;
  b->min_window = min_window == 0 ? kDefaultWindow : min_window;
  r->kind = HDRPARS_RESOURCE_FILE;
  r->body = b;
  r->base = base;
  *out = r;
  return VX_OK;
}

vx_status resource_open_text(const vx_wchar *text, size_t count, vx_hdr_resource **out) {
  *out = nullptr;
  // Keeps count * 2 within the 32-bit size that hdrpars_OpenResource takes.
  if (count > kNoLimit / 2) return kHdrNoMemory;
  if constexpr (std::endian::native == std::endian::little) {
    return hdrpars_OpenResource(text, 0, static_cast<uint32_t>(count * 2), HDRPARS_RESOURCE_MEMORY,
                                0, out);
  } else {
    // The parser reads characters low byte first, so 0x0041 has to be stored as 41 00. The buffer
    // is temporary: the memory resource makes its own copy, so it is freed whether or not the open
    // succeeds.
    auto *bytes = static_cast<uint8_t *>(heap_Alloc(kHdrHeap, count * 2 + 1));
    if (bytes == nullptr) return kHdrNoMemory;
    for (size_t i = 0; i < count; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    vx_status s = hdrpars_OpenResource(bytes, 0, static_cast<uint32_t>(count * 2),
                                       HDRPARS_RESOURCE_MEMORY, 0, out);
    heap_Free(kHdrHeap, bytes);
    return s;
  }
}

// Gives the length of the whole file, regardless of base and limit. A memory resource gives false
// and length 0.
bool resource_file_length(const vx_hdr_resource *resource, uint64_t *length) {
  *length = 0;
  if (resource == nullptr || resource->kind != HDRPARS_RESOURCE_FILE) return false;
  return current_file_length(static_cast<const FileBody *>(resource->body)->file, length);
}

// Frees everything without looking at the counts, so any pointer still mapped becomes invalid.
// hdrpars_CloseResource makes that check before it calls this.
void resource_destroy(vx_hdr_resource *resource) {
  if (resource == nullptr) return;
  if (resource->kind == HDRPARS_RESOURCE_FILE) {
    FileBody *b = file_body(resource);
    while (b->retired != nullptr) {
      RetiredWindow *next = b->retired->next;
      heap_Free(kHdrHeap, b->retired->buffer);
      heap_Free(kHdrHeap, b->retired);
      b->retired = next;
    }
    release_window(b);
    plat::file_close(&b->file);
  } else {
    heap_Free(kHdrHeap, memory_body(resource)->buffer);
  }
  heap_Free(kHdrHeap, resource->body);
  heap_Free(kHdrHeap, resource);
}

}  // namespace vx

using namespace vx;

// The meaning of source and size depends on kind. For a file, source is a wide name and size is
// the limit counted from base; for memory, they are the bytes to copy and their number, and
// min_window is not used.
extern "C" VX_API vx_status hdrpars_OpenResource(const void *source, uint32_t base, uint32_t size,
                                                 uint32_t kind, uint32_t min_window,
                                                 vx_hdr_resource **out) {
  if (out == nullptr) return kHdrInvalidArgument;
  *out = nullptr;
  if (kind != HDRPARS_RESOURCE_FILE && kind != HDRPARS_RESOURCE_MEMORY) return kHdrUnexpected;
  if (source == nullptr && (kind == HDRPARS_RESOURCE_FILE || size > 0)) {
    return kHdrInvalidArgument;
  }
  if (kind == HDRPARS_RESOURCE_FILE) {
    const auto *wide = static_cast<const vx_wchar *>(source);
    // The first call only measures, and the second converts into the block of that size. If the
    // second fails, s keeps its initial kHdrUnexpected.
    int needed = plat::wide_to_path(wide, -1, nullptr, 0);
    if (needed <= 0) return kHdrUnexpected;
    char *name = static_cast<char *>(heap_Alloc(kHdrHeap, static_cast<size_t>(needed)));
    if (name == nullptr) return kHdrNoMemory;
    vx_status s = kHdrUnexpected;
    if (plat::wide_to_path(wide, -1, name, needed) > 0) {
      s = resource_open_file(name, base, size, min_window, out);
    }
    heap_Free(kHdrHeap, name);
    return s;
  }

  auto *r = static_cast<vx_hdr_resource *>(heap_Calloc(kHdrHeap, 1, sizeof(vx_hdr_resource)));
  if (r == nullptr) return kHdrNoMemory;
  auto *m = static_cast<MemoryBody *>(heap_Calloc(kHdrHeap, 1, sizeof(MemoryBody)));
  // One spare byte so that an empty copy is still a real block.
  uint8_t *copy =
      m == nullptr ? nullptr : static_cast<uint8_t *>(heap_Alloc(kHdrHeap, size + 1ull));
  if (copy == nullptr) {
    heap_Free(kHdrHeap, m);
    heap_Free(kHdrHeap, r);
    return kHdrNoMemory;
  }
  // With size 0 the source may be null, and memcpy must not be given a null pointer even for no
  // bytes.
  if (size > 0) std::memcpy(copy, source, size);
  m->buffer = copy;
  m->size = size;
  r->kind = HDRPARS_RESOURCE_MEMORY;
  r->body = m;
  r->base = base;
  *out = r;
  return VX_OK;
}

extern "C" VX_API vx_status hdrpars_CloseResource(vx_hdr_resource *resource) {
  if (resource == nullptr) return VX_OK;
  if (resource->kind == HDRPARS_RESOURCE_FILE) {
    const FileBody *b = static_cast<const FileBody *>(resource->body);
    // An entry leaves the retired list when its count reaches 0, so a list that is not empty means
    // that mappings are outstanding.
    if (b->retired != nullptr || b->map_count > 0) return kHdrNotReleased;
  }
  resource_destroy(resource);
  return VX_OK;
}

extern "C" VX_API vx_status hdrpars_DataMap(vx_hdr_resource *resource, uint32_t offset,
                                            uint32_t size, const void **data, uint32_t *length) {
  // Clearing comes first because the early returns and both map helpers leave the outputs
  // untouched when nothing is mapped.
  set_none(data, length);
  if (data == nullptr || length == nullptr) return kHdrInvalidArgument;
  if (resource == nullptr || size == 0) return VX_OK;
  if (resource->kind == HDRPARS_RESOURCE_MEMORY) {
    return map_memory(resource, offset, size, data, length);
  }
  return map_file(resource, offset, size, data, length);
}

// Any address inside a block identifies its window, not just the one that was handed out. Each
// call undoes one mapping, and the current window is tried before the retired ones.
extern "C" VX_API vx_status hdrpars_DataUnMap(vx_hdr_resource *resource, const void *pointer) {
  if (pointer == nullptr) return VX_OK;
  if (resource == nullptr) return kHdrInvalidArgument;
  if (resource->kind == HDRPARS_RESOURCE_MEMORY) return VX_OK;
  FileBody *b = file_body(resource);
  const auto *p = static_cast<const uint8_t *>(pointer);
  // Pointers are compared as addresses: a pointer of another block can never
  // be taken for one of ours.
  auto inside = [p](const uint8_t *buffer, uint32_t capacity) {
    auto a = reinterpret_cast<uintptr_t>(p);
    auto lo = reinterpret_cast<uintptr_t>(buffer);
    return buffer != nullptr && a >= lo && a < lo + capacity;
  };
  if (inside(b->window, b->capacity)) {
    if (b->map_count == 0) return kHdrUnexpected;
    b->map_count--;
    return VX_OK;
  }
  // Walking by the address of the link lets an entry be taken out without tracking the one before
  // it, the head included.
  for (RetiredWindow **link = &b->retired; *link != nullptr; link = &(*link)->next) {
    RetiredWindow *w = *link;
    if (!inside(w->buffer, w->capacity)) continue;
    // The last unmap frees the retired block at once, so its pointers must not be used afterwards.
    if (--w->map_count == 0) {
      *link = w->next;
      heap_Free(kHdrHeap, w->buffer);
      heap_Free(kHdrHeap, w);
    }
    return VX_OK;
  }
  return kHdrUnexpected;
}
