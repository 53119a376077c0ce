// Fuzz target for dictionary archive images: arbitrary bytes are opened
// read-only and read-write, every key either reader holds is looked up, and
// a read-write dictionary is archived again and must open once more.
//
// An image carries no length of its own; the caller guarantees that the body
// it declares is readable. The harness keeps that promise by clamping the
// declared size (the body size, or a scrambled image's size word) to the
// input, so every read beyond it is the library's fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/edct/edct_internal.h"
#include "core/edct/image.h"
#include "core/services/services_internal.h"

namespace {

using namespace vx;

// The input in a 4-aligned block of exactly its size, its declared size
// clamped to it.
struct Input {
  unsigned char *bytes;
  size_t size;
  Input(const uint8_t *data, size_t n)
      : bytes(static_cast<unsigned char *>(std::malloc(n))), size(n) {
    std::memcpy(bytes, data, n);
    uint32_t declared;
    std::memcpy(&declared, bytes + 4, 4);
    if (declared > n) {
      declared = static_cast<uint32_t>(n);
      std::memcpy(bytes + 4, &declared, 4);
    }
  }
  ~Input() { std::free(bytes); }
};

void check(bool condition) {
  if (!condition) std::abort();
}

void lookup(vx_handle dct, const vx_wchar *key) {
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  vx_status status = edct_DctGetEntryData(dct, key, nullptr, &entries, &count);
  check(failed(status) || count > 0);
  for (uint32_t i = 0; i < count; ++i) {
    // Touch every byte handed out: it must lie inside the image.
    volatile unsigned char sink = 0;
    const auto *data = static_cast<const unsigned char *>(entries[i].data);
    for (uint32_t j = 0; j < entries[i].size; ++j) sink = sink + data[j];
  }
  check(edct_DctFreeEntryData(dct, entries, count) == VX_OK);
}

// Looks up every stored key of a read-only dictionary (at most limit).
void lookup_read_only(vx_handle dct, uint32_t limit) {
  const auto *record = static_cast<const EdctDct *>(dct.object);
  std::vector<vx_wchar> key;
  for (const EdctView *view = record->views; view != nullptr; view = view->next) {
    for (uint32_t i = 0; i < view->key_count && limit > 0; ++i, --limit) {
      uint32_t offset;
      std::memcpy(&offset, view->key_offsets + size_t{i} * 4, 4);
      if (offset >= view->key_area_size) continue;  // the lookup refuses such a key
      const unsigned char *stored = view->keys + offset;
      if (view->utf16 != 0) {
        if (offset % 2 != 0) continue;
        key.assign(
            reinterpret_cast<const vx_wchar *>(stored),
            reinterpret_cast<const vx_wchar *>(stored) +
                std::char_traits<char16_t>::length(reinterpret_cast<const char16_t *>(stored)) + 1);
      } else {
        key.resize(utf8_wide_length(reinterpret_cast<const char *>(stored)));
        utf8_to_wide(reinterpret_cast<const char *>(stored), key.data());
      }
      lookup(dct, key.data());
    }
  }
}

// The keys of a read-write dictionary, from its multimaps.
std::vector<std::u16string> read_write_keys(vx_handle dct) {
  std::vector<std::u16string> keys;
  auto *record = static_cast<EdctDct *>(dct.object);
  for (EdctSubDct *sub = record->subdcts; sub != nullptr; sub = sub->next) {
    KeyMapCursor cursor;
    if (KeyMapCur_Open(&cursor, &sub->store) == 0) {
      KeyMapResult result;
      while (KeyMapCur_Current(&result, &cursor) == kKeyMapOk) {
        if (result.more == 0) {
          keys.emplace_back(result.key);
          KeyMapCur_NextKey(&cursor);
        }
      }
    }
    KeyMapCur_Release(&cursor);
  }
  return keys;
}

void archive_again(vx_handle dct) {
  for (uint32_t mode : {kImagePlain, kImageScrambled}) {
    uint32_t size = 0;
    vx_status status = edct_DctArchive(dct, nullptr, &size, 0, mode);
    if (failed(status)) {
      check(status == kEdctInvalidData);  // a list entry too large for its size word
      return;
    }
    std::vector<uint32_t> buffer(size / 4 + 1);
    uint32_t written = size;
    check(edct_DctArchive(dct, buffer.data(), &written, 0, mode) == VX_OK && written == size);
    // What this library wrote it must read again, both ways.
    std::vector<uint32_t> copy = buffer;
    for (uint32_t read_only : {1u, 0u}) {
      vx_handle again{};
      std::vector<uint32_t> &image = read_only == 1 ? buffer : copy;
      check(edct_DctOpen(g_vxNullHandle, image.data(), read_only, nullptr, nullptr, &again) ==
            VX_OK);
      check(edct_DctClose(again) == VX_OK);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;  // the version and the size word are always read
  {
    Input input(data, size);
    vx_handle dct{};
    if (edct_DctOpen(g_vxNullHandle, input.bytes, 1, nullptr, nullptr, &dct) == VX_OK) {
      lookup_read_only(dct, 4096);
      lookup(dct, u"");
      lookup(dct, u"\uFFFF");
      check(edct_DctClose(dct) == VX_OK);
    }
  }
  {
    Input input(data, size);
    vx_handle dct{};
    if (edct_DctOpen(g_vxNullHandle, input.bytes, 0, nullptr, nullptr, &dct) == VX_OK) {
      std::vector<std::u16string> keys = read_write_keys(dct);
      if (keys.size() > 4096) keys.resize(4096);
      for (const auto &key : keys) lookup(dct, key.c_str());
      archive_again(dct);
      check(edct_DctClose(dct) == VX_OK);
    }
  }
  return 0;
}
