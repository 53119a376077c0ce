// Arbitrary bytes as a dictionary text stream. The first byte picks the format
// (0, 2 or 3) and seeds the block sizes the read callback delivers; the rest
// is the stream. Whatever reads without failing is written back and must read
// again into the same text, unless the writer refuses the entry with 0x801E0005.
// The stream is read once more with an observer of the reader set: the status
// and the dictionary must be the same, and every note must name a line of
// the stream.
#include <vxcom/vxedct.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dctstrm/dctstrm_internal.h"

namespace {

struct Feed {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint32_t seed;
  static int32_t read(void *self, void *block, uint32_t *count) {
    auto *f = static_cast<Feed *>(self);
    f->seed = f->seed * 1103515245u + 12345u;
    size_t n = 1 + (f->seed >> 16) % 1024;
    if (n > f->size - f->at) n = f->size - f->at;
    if (n > *count) n = *count;
    std::memcpy(block, f->data + f->at, n);
    f->at += n;
    *count = static_cast<uint32_t>(n);
    return 0;
  }
};

int32_t append(void *out, const void *block, uint32_t count) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(block), count);
  return 0;
}

vx_status read_into(vx_handle *dct, const uint8_t *data, size_t size, uint32_t format,
                    uint32_t seed) {
  if (edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, dct) != 0) std::abort();
  Feed feed{data, size, 0, seed};
  return edct_DctReadStream(*dct, &Feed::read, format, &feed);
}

// Counts the notes and the largest line they name.
struct Notes {
  uint32_t count = 0;
  uint32_t last_line = 0;
  bool line_zero = false;
  static void note(void *self, vx::dctstrm::StrmNote, uint32_t line, const vx_wchar *,
                   const vx_wchar *) {
    auto *n = static_cast<Notes *>(self);
    ++n->count;
    if (line == 0) n->line_zero = true;
    if (line > n->last_line) n->last_line = line;
  }
};

uint32_t entry_count(vx_handle dct) {
  vx_edct_info info{};
  if (edct_DctGetInfo(dct, &info) != 0) std::abort();
  const uint32_t count = info.entry_count;
  edct_DctFreeInfo(dct, &info);
  return count;
}

// The line feeds of the stream, in its units.
uint32_t line_feeds(const uint8_t *data, size_t size, uint32_t format) {
  uint32_t n = 0;
  const size_t width = format == 0 ? 1 : 2;
  for (size_t i = 0; i + width <= size; i += width) {
    const unsigned unit = width == 1    ? data[i]
                          : format == 2 ? data[i] | data[i + 1] << 8
                                        : data[i] << 8 | data[i + 1];
    n += unit == '\n';
  }
  return n;
}

void read_watched(const uint8_t *data, size_t size, uint32_t format, uint32_t seed,
                  vx_status expected, uint32_t expected_entries) {
  Notes notes;
  const vx::dctstrm::StrmWatch watch{&Notes::note, &notes};
  vx::dctstrm::strm_set_watch(&watch);
  vx_handle dct{};
  const vx_status status = read_into(&dct, data, size, format, seed);
  vx::dctstrm::strm_set_watch(nullptr);
  if (status != expected || entry_count(dct) != expected_entries) std::abort();
  if (notes.line_zero || notes.last_line > line_feeds(data, size, format) + 1) std::abort();
  if (edct_DctClose(dct) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint32_t formats[] = {0, 2, 3};
  const uint32_t format = formats[data[0] % 3];
  const uint32_t write_format = format == 0 ? 0 : 2;  // the writer writes the host's order
  vx_handle first{};
  vx_status status = read_into(&first, data + 1, size - 1, format, data[0]);
  read_watched(data + 1, size - 1, format, data[0], status, entry_count(first));
  if (!VX_FAILED(status)) {
    std::string text;
    status = edct_DctWriteStream(first, &append, write_format, &text);
    if (VX_FAILED(status) && status != 0x801E0005u) std::abort();
    if (!VX_FAILED(status)) {
      vx_handle second{};
      const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
      if (VX_FAILED(read_into(&second, bytes, text.size(), write_format, 7))) std::abort();
      std::string again;
      if (VX_FAILED(edct_DctWriteStream(second, &append, write_format, &again))) std::abort();
      if (again != text) std::abort();
      edct_DctClose(second);
    }
  }
  // The dictionary stays usable after any failure.
  const vx_edct_entry entry{1, 1, EDCT_ANY, nullptr, nullptr, nullptr, "x", 1};
  if (edct_DctAddEntry(first, u"probe", &entry, 1) != 0) std::abort();
  if (edct_DctClose(first) != 0) std::abort();
  return 0;
}
