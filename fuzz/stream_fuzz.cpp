// Arbitrary bytes as a dictionary text stream. The first byte picks the format
// (0, 2 or 3) and seeds the block sizes the read callback delivers; the rest
// is the stream. Whatever reads without failing is written back and must read
// again into the same text, unless the writer refuses the entry with 0x801E0005.
#include <vxcom/vxedct.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint32_t formats[] = {0, 2, 3};
  const uint32_t format = formats[data[0] % 3];
  const uint32_t write_format = format == 0 ? 0 : 2;  // the writer writes the host's order
  vx_handle first{};
  vx_status status = read_into(&first, data + 1, size - 1, format, data[0]);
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
