// Test support for the stream tests: callbacks over std::string, a dictionary
// as comparable values, and a read-write dictionary that closes itself.
#ifndef VXCOM_CORE_DCTSTRM_STREAM_TESTING_H
#define VXCOM_CORE_DCTSTRM_STREAM_TESTING_H

#include <gtest/gtest.h>
#include <vxcom/vxedct.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/dctstrm/dctstrm_internal.h"

namespace vx::testing {

// The read side: delivers text in blocks of at most `step` bytes.
struct Source {
  std::string text;
  size_t step = 1024;
  size_t at = 0;
  int calls = 0;
  int fail_at_call = 0;  // the call (1, 2, ...) that answers fail_with
  int32_t fail_with = 0;

  static int32_t read(void *self, void *block, uint32_t *count) {
    auto *s = static_cast<Source *>(self);
    ++s->calls;
    if (s->fail_at_call == s->calls) {
      *count = 0;
      return s->fail_with;
    }
    size_t n = s->text.size() - s->at;
    if (n > s->step) n = s->step;
    if (n > *count) n = *count;
    std::memcpy(block, s->text.data() + s->at, n);
    s->at += n;
    *count = static_cast<uint32_t>(n);
    return 0;
  }
};

// The write side: collects the bytes and the size of every call.
struct Sink {
  std::string text;
  std::vector<uint32_t> calls;
  int fail_at_call = 0;
  int32_t fail_with = 0;

  static int32_t write(void *self, const void *block, uint32_t count) {
    auto *s = static_cast<Sink *>(self);
    s->calls.push_back(count);
    if (s->fail_at_call == static_cast<int>(s->calls.size())) return s->fail_with;
    s->text.append(static_cast<const char *>(block), count);
    return 0;
  }
};

// The UTF-16 format the writer writes on this host.
inline uint32_t host_format() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 2u : 3u; }

inline vx_status read_text(vx_handle dct, const std::string &text, uint32_t format = 0,
                           size_t step = 1024) {
  Source source{text, step};
  return edct_DctReadStream(dct, &Source::read, format, &source);
}

inline vx_status write_text(vx_handle dct, std::string *text, uint32_t format = 0) {
  Sink sink;
  vx_status status = edct_DctWriteStream(dct, &Sink::write, format, &sink);
  *text = sink.text;
  return status;
}

// UTF-8 of UTF-16 text, unit by unit as the dictionaries encode it (a
// surrogate takes three bytes of its own).
inline std::string utf8_of(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// One entry as values: its sub-dictionary's attributes, its key and data.
struct EntryValue {
  uint32_t content, representation, pos;
  std::string language, model, engine;  // "-" stands for none
  std::u16string key;
  std::string data;
  bool operator==(const EntryValue &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const EntryValue &e) {
  out << "{" << e.content << "," << e.representation << "," << e.pos << "," << e.language << ","
      << e.engine << ", key of " << e.key.size() << " units, data of " << e.data.size()
      << " bytes}";
  return out;
}

// Every entry of the dictionary in iterator order (sub-dictionaries in their
// order, keys ascending, each key's entries newest first).
inline std::vector<EntryValue> contents(vx_handle dct) {
  std::vector<EntryValue> out;
  vx_handle it{};
  EXPECT_EQ(edct_DctItOpen(g_vxNullHandle, dct, &it), VX_OK);
  for (;;) {
    uint32_t ended = 1;
    EXPECT_EQ(edct_DctItHasEnded(it, &ended), VX_OK);
    if (ended) break;
    const vx_wchar *key = nullptr;
    const vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(edct_DctItCurrent(it, &key, &entries, &count, nullptr), VX_OK);
    for (uint32_t i = 0; i < count; ++i) {
      const vx_edct_entry &e = entries[i];
      out.push_back({e.content, e.representation, e.pos, e.language ? e.language : "-",
                     e.model ? std::string(reinterpret_cast<const char *>(e.model), 128) : "-",
                     e.engine ? e.engine : "-", key,
                     std::string(static_cast<const char *>(e.data), e.size)});
    }
    EXPECT_EQ(edct_DctItIncrement(it), VX_OK);
  }
  EXPECT_EQ(edct_DctItClose(it), VX_OK);
  return out;
}

inline std::u16string info_name(vx_handle dct) {
  vx_edct_info info{};
  EXPECT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  std::u16string name = info.name ? info.name : u"";
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);
  return name;
}

// A fresh read-write dictionary on the default resource (or the one given).
struct Dct {
  vx_handle handle{};
  explicit Dct(vx_handle resource = vx_handle{}) {
    EXPECT_EQ(edct_DctOpen(resource, nullptr, 0, nullptr, nullptr, &handle), VX_OK);
  }
  ~Dct() {
    if (handle.object != nullptr) {
      EXPECT_EQ(edct_DctClose(handle), VX_OK);
    }
  }
  Dct(const Dct &) = delete;
  Dct &operator=(const Dct &) = delete;
  operator vx_handle() const { return handle; }
};

// The dictionary's archive image, and a read-only dictionary over it (closed
// with the image).
struct ReadOnlyCopy {
  std::vector<char> image;
  vx_handle handle{};
  explicit ReadOnlyCopy(vx_handle dct) {
    uint32_t size = 0;
    EXPECT_EQ(edct_DctArchive(dct, nullptr, &size, 0, 0), VX_OK);
    image.resize(size);
    EXPECT_EQ(edct_DctArchive(dct, image.data(), &size, 0, 0), VX_OK);
    EXPECT_EQ(edct_DctOpen(vx_handle{}, image.data(), 1, nullptr, nullptr, &handle), VX_OK);
  }
  ~ReadOnlyCopy() {
    if (handle.object != nullptr) {
      EXPECT_EQ(edct_DctClose(handle), VX_OK);
    }
  }
  ReadOnlyCopy(const ReadOnlyCopy &) = delete;
  ReadOnlyCopy &operator=(const ReadOnlyCopy &) = delete;
  operator vx_handle() const { return handle; }
};

// The data of an entry that the lookup of key returns, in its order.
inline std::vector<std::string> lookup(vx_handle dct, const std::u16string &key) {
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  std::vector<std::string> out;
  if (edct_DctGetEntryData(dct, key.c_str(), nullptr, &entries, &count) != 0) return out;
  for (uint32_t i = 0; i < count; ++i) {
    out.emplace_back(static_cast<const char *>(entries[i].data), entries[i].size);
  }
  EXPECT_EQ(edct_DctFreeEntryData(dct, entries, count), VX_OK);
  return out;
}

// The notes a stream call tells the thread's observer while this lives, as
// "kind@line" (kinds by their number in StrmNote) and their details.
struct NoteLog {
  NoteLog() { dctstrm::strm_set_watch(&watch_); }
  ~NoteLog() { dctstrm::strm_set_watch(nullptr); }
  NoteLog(const NoteLog &) = delete;
  NoteLog &operator=(const NoteLog &) = delete;
  struct Note {
    dctstrm::StrmNote what;
    uint32_t line;
    std::u16string detail, value;
  };
  std::vector<Note> notes;

 private:
  static void on_note(void *context, dctstrm::StrmNote what, uint32_t line, const vx_wchar *detail,
                      const vx_wchar *value) {
    static_cast<NoteLog *>(context)->notes.push_back(
        {what, line, detail != nullptr ? detail : u"", value != nullptr ? value : u""});
  }
  dctstrm::StrmWatch watch_{on_note, this};
};

}  // namespace vx::testing

#endif  // VXCOM_CORE_DCTSTRM_STREAM_TESTING_H
