// Test support for the archive image tests: a read-write dictionary to fill,
// images in exact-size heap buffers (so AddressSanitizer sees any read past
// them), and lookups flattened into comparable values.
#ifndef VXCOM_CORE_EDCT_IMAGE_TESTING_H
#define VXCOM_CORE_EDCT_IMAGE_TESTING_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/edct/collect.h"
#include "core/edct/edct_internal.h"
#include "core/edct/image.h"

namespace vx::testing {

using Bytes = std::vector<unsigned char>;

// An image in a heap block of exactly its size (new[] is 16-aligned).
struct ImageBuffer {
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
  explicit ImageBuffer(const Bytes &b) : bytes(new unsigned char[b.size()]), size(b.size()) {
    if (!b.empty()) std::memcpy(bytes.get(), b.data(), b.size());
  }
  unsigned char *data() { return bytes.get(); }
};

// One entry as it came back, comparable across dictionaries.
struct Found {
  uint32_t content, representation, pos;
  std::string language, model, engine, data;
  bool operator==(const Found &) const = default;
};

inline std::vector<Found> flatten(const vx_edct_entry *entries, uint32_t count) {
  std::vector<Found> out;
  for (uint32_t i = 0; i < count; ++i) {
    const vx_edct_entry &e = entries[i];
    out.push_back(
        {e.content, e.representation, e.pos, e.language ? e.language : "",
         e.model ? std::string(reinterpret_cast<const char *>(e.model), EDCT_MODEL_SIZE) : "",
         e.engine ? e.engine : "", std::string(static_cast<const char *>(e.data), e.size)});
  }
  return out;
}

// A dictionary handle closed at the end of the test.
struct Dict {
  vx_handle handle{};
  Dict() { EXPECT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &handle), VX_OK); }
  // A dictionary that collects its adds (collect.h).
  struct Collecting {};
  explicit Dict(Collecting) { EXPECT_EQ(edct_DctOpenCollecting(g_vxNullHandle, &handle), VX_OK); }
  // Opens over an image: read_only 1 or 0. status receives the result.
  Dict(void *image, uint32_t read_only, vx_status *status) {
    *status = edct_DctOpen(g_vxNullHandle, image, read_only, nullptr, nullptr, &handle);
  }
  ~Dict() {
    if (handle.object != nullptr) {
      EXPECT_EQ(edct_DctClose(handle), VX_OK);
    }
  }
  Dict(const Dict &) = delete;
  Dict &operator=(const Dict &) = delete;
  EdctDct *record() const { return static_cast<EdctDct *>(handle.object); }

  void add(const std::u16string &key, uint32_t content, const std::string &data,
           const char *language = nullptr, const unsigned char *model = nullptr,
           const char *engine = nullptr, uint32_t pos = 0,
           uint32_t representation = EDCT_REPR_BINARY) {
    vx_edct_entry e{content, representation, pos,         language,
                    model,   engine,         data.data(), static_cast<uint32_t>(data.size())};
    ASSERT_EQ(edct_DctAddEntry(handle, key.c_str(), &e, 1), VX_OK);
  }

  std::vector<Found> lookup(const std::u16string &key, const vx_edct_filter *filter = nullptr,
                            vx_status *status = nullptr) const {
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_status s = edct_DctGetEntryData(handle, key.c_str(), filter, &entries, &count);
    if (status != nullptr) *status = s;
    std::vector<Found> out = flatten(entries, count);
    EXPECT_EQ(edct_DctFreeEntryData(handle, entries, count), VX_OK);
    return out;
  }

  // The image, written after a size query that must agree with it.
  Bytes archive(uint32_t swap = 0, uint32_t mode = 0) const {
    uint32_t size = 0;
    EXPECT_EQ(edct_DctArchive(handle, nullptr, &size, swap, mode), VX_OK);
    Bytes image(size);
    uint32_t written = size;
    EXPECT_EQ(edct_DctArchive(handle, image.data(), &written, swap, mode), VX_OK);
    EXPECT_EQ(written, size);
    return image;
  }
};

// A read-only dictionary over the image of a read-write one.
struct ReadOnly {
  ImageBuffer image;
  vx_status status = 0;
  Dict dct;
  explicit ReadOnly(const Dict &rw) : image(rw.archive()), dct(image.data(), 1, &status) {
    EXPECT_EQ(status, VX_OK);
  }
};

inline uint32_t word_at(const Bytes &b, size_t offset) {
  uint32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}
inline void set_word(Bytes &b, size_t offset, uint32_t v) { std::memcpy(b.data() + offset, &v, 4); }

}  // namespace vx::testing

#endif  // VXCOM_CORE_EDCT_IMAGE_TESTING_H
