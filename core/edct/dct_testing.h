// Test support for the dictionary tests: an open read-write dictionary with a
// recording Notify, and entry records built from plain values.
#ifndef VXCOM_CORE_EDCT_DCT_TESTING_H
#define VXCOM_CORE_EDCT_DCT_TESTING_H

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/edct/edct_internal.h"

namespace vx::testing {

// An entry whose data is a narrow text (without its 0); it points into data,
// so pass a literal or a string that outlives the entry.
inline vx_edct_entry make_entry(uint32_t content, std::string_view data,
                                const char *language = nullptr,
                                const unsigned char *model = nullptr, const char *engine = nullptr,
                                uint32_t pos = 0, uint32_t representation = EDCT_REPR_BINARY) {
  vx_edct_entry e{};
  e.content = content;
  e.representation = representation;
  e.pos = pos;
  e.language = language;
  e.model = model;
  e.engine = engine;
  e.data = data.data();
  e.size = static_cast<uint32_t>(data.size());
  return e;
}

inline std::string data_of(const vx_edct_entry &e) {
  return std::string(static_cast<const char *>(e.data), e.size);
}

struct NotifyCall {
  uint32_t reason;
  std::u16string key;
  bool has_entry;
};

// A read-write dictionary opened with the default resource and a Notify that
// records its calls and answers with `answer` (0 accepts).
class RwDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, &RwDictionary::record_notify, this, &dct_),
              VX_OK);
    rec_ = static_cast<EdctDct *>(dct_.object);
  }
  void TearDown() override {
    if (dct_.object != nullptr) {
      EXPECT_EQ(edct_DctClose(dct_), VX_OK);
    }
  }

  vx_status add(const std::u16string &key, const vx_edct_entry &entry) {
    return edct_DctAddEntry(dct_, key.c_str(), &entry, 1);
  }

  // The data texts the dictionary returns for key, in its order.
  std::vector<std::string> lookup(const std::u16string &key, const vx_edct_filter *filter = nullptr,
                                  vx_status *status = nullptr) {
    vx_edct_entry *entries = nullptr;
    uint32_t count = 0;
    vx_status s = edct_DctGetEntryData(dct_, key.c_str(), filter, &entries, &count);
    if (status != nullptr) *status = s;
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(data_of(entries[i]));
    EXPECT_EQ(edct_DctFreeEntryData(dct_, entries, count), VX_OK);
    return out;
  }

  static int32_t record_notify(vx_handle dct, uint32_t reason, const vx_wchar *key,
                               const vx_edct_entry *entry, void *data) {
    auto *self = static_cast<RwDictionary *>(data);
    EXPECT_EQ(dct.object, self->dct_.object);
    self->calls_.push_back({reason, key, entry != nullptr});
    return self->answer_;
  }

  vx_handle dct_{};
  EdctDct *rec_ = nullptr;
  std::vector<NotifyCall> calls_;
  int32_t answer_ = 0;
};

}  // namespace vx::testing

#endif  // VXCOM_CORE_EDCT_DCT_TESTING_H
