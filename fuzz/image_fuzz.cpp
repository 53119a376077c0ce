// Fuzz target for dictionary archive images: arbitrary bytes are opened
// read-only and read-write, every key either reader holds is looked up, both
// are walked with an iterator, and a read-write dictionary is archived again
// and must open once more. The two readers must agree: the same word for an
// image both refuse, and the same entries for every key of an image the
// loader takes. A read-only dictionary with its index must answer every key
// as one without it.
//
// An image carries no length of its own; the caller guarantees that the body
// it declares is readable. The harness keeps that promise by clamping the
// declared size (the body size, or a scrambled image's size word) to the
// input, so every read beyond it is the library's fault.
#include <algorithm>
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

void touch(const void *bytes, size_t n) {
  volatile unsigned char sink = 0;
  for (size_t j = 0; j < n; ++j) sink = sink + static_cast<const unsigned char *>(bytes)[j];
}

void lookup(vx_handle dct, const vx_wchar *key) {
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  vx_status status = edct_DctGetEntryData(dct, key, nullptr, &entries, &count);
  check(failed(status) || count > 0);
  for (uint32_t i = 0; i < count; ++i) {
    // Touch every byte handed out: it must lie inside the image.
    touch(entries[i].data, entries[i].size);
  }
  check(edct_DctFreeEntryData(dct, entries, count) == VX_OK);
}

// The stored keys of a read-only dictionary (at most limit), as wide keys.
std::vector<std::vector<vx_wchar>> stored_keys(vx_handle dct, uint32_t limit) {
  const auto *record = static_cast<const EdctDct *>(dct.object);
  std::vector<std::vector<vx_wchar>> keys;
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
      keys.push_back(key);
    }
  }
  keys.push_back({0});
  keys.push_back({0xFFFF, 0});
  return keys;
}

// Walks the dictionary with an iterator (at most limit items), touching every
// key and entry it hands out. A read-only walk may meet a corrupt offset and
// stop with 0x801E0009; a read-write one never fails.
void walk(vx_handle dct, uint32_t limit) {
  vx_handle it{};
  check(edct_DctItOpen(g_vxNullHandle, dct, &it) == VX_OK);
  const bool read_only = static_cast<const EdctDct *>(dct.object)->kind == kEdctKindReadOnly;
  uint32_t ended = 0;
  for (; limit > 0 && edct_DctItHasEnded(it, &ended) == VX_OK && ended == 0; --limit) {
    const vx_wchar *key = nullptr;
    const vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_status status = edct_DctItCurrent(it, &key, &entries, &count, nullptr);
    if (failed(status)) {
      check(read_only && status == kEdctCorrupt);
      break;
    }
    check(key != nullptr && entries != nullptr && count > 0);
    touch(key, (std::char_traits<char16_t>::length(key) + 1) * 2);
    for (uint32_t i = 0; i < count; ++i) touch(entries[i].data, entries[i].size);
    check(edct_DctItIncrement(it) == VX_OK);
  }
  check(edct_DctItClose(it) == VX_OK);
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

// A lookup's entries as comparable values, in the order they came (none
// after a failure); *status receives the lookup's word.
std::vector<std::string> answer(vx_handle dct, const vx_wchar *key, vx_status *status) {
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  std::vector<std::string> values;
  *status = edct_DctGetEntryData(dct, key, nullptr, &entries, &count);
  if (failed(*status)) return values;
  for (uint32_t i = 0; i < count; ++i) {
    const vx_edct_entry &e = entries[i];
    std::string v(reinterpret_cast<const char *>(&e.content), 12);
    v += e.language != nullptr ? std::string("L") + e.language : "-";
    v += e.model != nullptr ? "M" + std::string(reinterpret_cast<const char *>(e.model), 128) : "-";
    v += e.engine != nullptr ? std::string("E") + e.engine : "-";
    v += std::string(static_cast<const char *>(e.data), e.size);
    values.push_back(v);
  }
  check(edct_DctFreeEntryData(dct, entries, count) == VX_OK);
  return values;
}

// The readers must agree on everything but the order of a key's entries
// (the loader reverses it).
std::vector<std::string> entry_values(vx_handle dct, const std::u16string &key) {
  vx_status status;
  std::vector<std::string> values = answer(dct, key.c_str(), &status);
  std::sort(values.begin(), values.end());
  return values;
}

// A read-only dictionary over another copy of the image, with its index:
// built wherever the loader takes the image (both walk every key and refuse
// the same defects), refused only as corrupt otherwise; either way it
// answers every key exactly as the binary search of ro does.
void check_index(const uint8_t *data, size_t size, vx_handle ro, bool loaded,
                 const std::vector<std::vector<vx_wchar>> &keys) {
  Input input(data, size);
  vx_handle indexed{};
  check(edct_DctOpen(g_vxNullHandle, input.bytes, 1, nullptr, nullptr, &indexed) == VX_OK);
  const vx_status built = edct_DctBuildIndex(indexed, 0);
  check(built == VX_OK || (built == kEdctCorrupt && !loaded));
  for (const std::vector<vx_wchar> &key : keys) {
    vx_status want, got;
    const std::vector<std::string> expected = answer(ro, key.data(), &want);
    check(answer(indexed, key.data(), &got) == expected && got == want);
  }
  walk(indexed, 4096);
  check(edct_DctClose(indexed) == VX_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;  // the version and the size word are always read
  Input ro_input(data, size), rw_input(data, size);
  vx_handle ro{}, rw{};
  const vx_status ro_status =
      edct_DctOpen(g_vxNullHandle, ro_input.bytes, 1, nullptr, nullptr, &ro);
  const vx_status rw_status =
      edct_DctOpen(g_vxNullHandle, rw_input.bytes, 0, nullptr, nullptr, &rw);
  // Both readers decode the layout alike: what the read-only open refuses,
  // the loader refuses with the same word; what the loader takes, the
  // read-only open takes.
  if (failed(ro_status)) check(rw_status == ro_status);
  if (!failed(rw_status)) check(!failed(ro_status));
  if (!failed(ro_status)) {
    const std::vector<std::vector<vx_wchar>> keys = stored_keys(ro, 4096);
    for (const std::vector<vx_wchar> &key : keys) lookup(ro, key.data());
    walk(ro, 4096);
    check_index(data, size, ro, !failed(rw_status), keys);
  }
  if (!failed(rw_status)) {
    std::vector<std::u16string> keys = read_write_keys(rw);
    if (keys.size() > 4096) keys.resize(4096);
    for (const auto &key : keys) {
      lookup(rw, key.c_str());
      // A loaded image is one the read-only search answers in full.
      const std::vector<std::string> copied = entry_values(rw, key);
      check(!copied.empty() && entry_values(ro, key) == copied);
    }
    walk(rw, 4096);
    archive_again(rw);
    check(edct_DctClose(rw) == VX_OK);
  }
  if (!failed(ro_status)) check(edct_DctClose(ro) == VX_OK);
  return 0;
}
