// The index of read-only dictionaries seen from outside: a manager over
// three indexed dictionaries (one of them opened from a scrambled image)
// answers every key, and every key near one, as a manager over the same
// images without the index does.
#include <gtest/gtest.h>
#include <vxcom/vxedct.h>
#include <vxcom/vxservices.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Keys of ASCII letters and CJK units, so that blocks hold UTF-8 keys and
// UTF-16 ones.
std::u16string random_key(std::mt19937 &rng, bool wide) {
  std::u16string key(1 + rng() % 10, u'a');
  for (char16_t &unit : key) {
    unit = wide ? static_cast<char16_t>(0x4E00 + rng() % 300)
                : static_cast<char16_t>(u'a' + rng() % 26);
  }
  return key;
}

vx_status add(vx_handle rw, const std::u16string &key, uint32_t content, const std::string &data) {
  const vx_edct_entry entry{
      content, EDCT_REPR_BINARY, 0,           nullptr,
      nullptr, nullptr,          data.data(), static_cast<uint32_t>(data.size())};
  return edct_DctAddEntry(rw, key.c_str(), &entry, 1);
}

std::vector<uint32_t> archive(vx_handle rw, uint32_t mode) {
  uint32_t size = 0;
  EXPECT_EQ(edct_DctArchive(rw, nullptr, &size, 0, mode), VX_OK);
  std::vector<uint32_t> image(size / 4 + 1);
  EXPECT_EQ(edct_DctArchive(rw, image.data(), &size, 0, mode), VX_OK);
  return image;
}

// What a manager's lookup gave: its status, the answering dictionary's place
// in the list and the entries' data.
struct Answer {
  vx_status status;
  int place;
  std::vector<std::string> data;
  bool operator==(const Answer &) const = default;
};

Answer ask(vx_handle mgr, const vx_handle (&list)[3], const std::u16string &key) {
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  vx_handle holder{};
  Answer a{edct_DctMgrGetEntryData(mgr, key.c_str(), nullptr, &entries, &count, &holder), -1, {}};
  for (int p = 0; p < 3; ++p) {
    if (holder.object == list[p].object) a.place = p;
  }
  for (uint32_t i = 0; i < count; ++i) {
    a.data.emplace_back(static_cast<const char *>(entries[i].data), entries[i].size);
  }
  if (count != 0) {
    EXPECT_EQ(edct_DctFreeEntryData(holder, entries, count), VX_OK);
  }
  return a;
}

TEST(DictionaryIndex, ManagerOverIndexedDictionariesAnswersAsWithoutTheIndex) {
  std::mt19937 rng(17);
  std::vector<std::u16string> keys;
  std::unordered_set<std::u16string> held;
  while (keys.size() < 4000) {
    std::u16string key = random_key(rng, keys.size() % 4 == 0);
    if (held.insert(key).second) keys.push_back(key);
  }
  // Dictionary p holds keys i with i % 3 == p, and also i % 5 == 0: some keys
  // are in two, and the list order decides.
  std::vector<uint32_t> images[2][3];
  for (int p = 0; p < 3; ++p) {
    vx_handle rw{};
    ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &rw), VX_OK);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i % 3 != static_cast<size_t>(p) && i % 5 != 0) continue;
      const uint32_t content = i % 2 == 0 ? EDCT_CONTENT_USERWORDS : EDCT_CONTENT_BROAD_NARROWS;
      ASSERT_EQ(add(rw, keys[i], content, "p" + std::to_string(p) + "-" + std::to_string(i)),
                VX_OK);
      if (i % 7 == 0) {
        ASSERT_EQ(add(rw, keys[i], content, "second"), VX_OK);
      }
    }
    for (int copy = 0; copy < 2; ++copy) images[copy][p] = archive(rw, p == 1 ? 1 : 0);
    ASSERT_EQ(edct_DctClose(rw), VX_OK);
  }
  vx_handle dcts[2][3];
  vx_handle mgrs[2];
  for (int indexed = 0; indexed < 2; ++indexed) {
    ASSERT_EQ(edct_DctMgrOpen(g_vxNullHandle, &mgrs[indexed]), VX_OK);
    for (int p = 0; p < 3; ++p) {
      ASSERT_EQ(edct_DctOpen(g_vxNullHandle, images[indexed][p].data(), 1, nullptr, nullptr,
                             &dcts[indexed][p]),
                VX_OK);
      if (indexed == 1) {
        ASSERT_EQ(edct_DctBuildIndex(dcts[indexed][p], 0), VX_OK);
      }
      ASSERT_EQ(edct_DctMgrRegisterDct(mgrs[indexed], dcts[indexed][p], 0), VX_OK);
    }
  }
  std::vector<std::u16string> probes = keys;
  for (const std::u16string &k : keys) {
    probes.push_back(k + u'a');
    probes.push_back(k.substr(0, k.size() - 1));
  }
  size_t found = 0;
  for (const std::u16string &key : probes) {
    const Answer want = ask(mgrs[0], dcts[0], key);
    ASSERT_EQ(ask(mgrs[1], dcts[1], key), want);
    if (want.status == VX_OK) ++found;
  }
  EXPECT_GE(found, keys.size());
  EXPECT_LT(found, probes.size());
  for (int indexed = 0; indexed < 2; ++indexed) {
    EXPECT_EQ(edct_DctMgrClose(mgrs[indexed]), VX_OK);
    for (vx_handle d : dcts[indexed]) EXPECT_EQ(edct_DctClose(d), VX_OK);
  }
}

}  // namespace
