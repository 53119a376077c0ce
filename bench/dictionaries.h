// Benchmark support: read-only dictionaries made as an application makes
// them, through the public API: entries added to a read-write dictionary, its
// archive image, and a read-only dictionary opened in that image. Header only,
// for the programs of bench/.
#ifndef VXCOM_BENCH_DICTIONARIES_H
#define VXCOM_BENCH_DICTIONARIES_H

#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>

#include <cstdint>
#include <memory>

namespace vx::bench {

// Adds one entry of the given content and representation holding size bytes
// of data under key.
inline vx_status add_entry(vx_handle rw, const vx_wchar *key, uint32_t content,
                           uint32_t representation, const void *data, uint32_t size) {
  const vx_edct_entry entry{content, representation, 0, nullptr, nullptr, nullptr, data, size};
  return edct_DctAddEntry(rw, key, &entry, 1);
}

// An archive image, 4-aligned (a read-only dictionary wants it at an even
// address), and the read-only dictionary opened in it.
struct ImageDictionary {
  std::unique_ptr<uint32_t[]> image;
  uint32_t size = 0;
  vx_handle dct{};
};

// Archives rw and opens the image read-only; false when either fails.
inline bool open_image(vx_handle rw, ImageDictionary *out) {
  uint32_t size = 0;
  if (edct_DctArchive(rw, nullptr, &size, 0, 0) != VX_OK) return false;
  out->image.reset(new uint32_t[size / 4 + 1]);
  out->size = size;
  if (edct_DctArchive(rw, out->image.get(), &size, 0, 0) != VX_OK) return false;
  return edct_DctOpen(g_vxNullHandle, out->image.get(), 1, nullptr, nullptr, &out->dct) == VX_OK;
}

}  // namespace vx::bench

#endif  // VXCOM_BENCH_DICTIONARIES_H
