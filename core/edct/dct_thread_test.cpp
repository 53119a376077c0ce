// One dictionary shared by two threads: the dictionary's lock serialises adds
// and lookups, so every lookup sees either nothing or a whole entry, and the
// counts add up at the end. Also run under ThreadSanitizer (make tsan).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/edct/dct_testing.h"
#include "core/edct/edct_internal.h"

namespace vx {
namespace {

constexpr int kKeysPerThread = 400;

std::u16string key_of(int thread, int i) {
  std::string narrow = std::to_string(thread) + "-" + std::to_string(i);
  return std::u16string(narrow.begin(), narrow.end());
}

std::string data_of(int thread, int i) { return "data " + std::to_string(thread * 100000 + i); }

// Adds this thread's keys, and after each add looks up its own key (must be
// there) and the partner's key of the same number (there or not, never torn).
void work(vx_handle dct, int self, int partner, int *bad) {
  for (int i = 0; i < kKeysPerThread; ++i) {
    std::string data = data_of(self, i);
    vx_edct_entry entry = testing::make_entry(EDCT_CONTENT_USERWORDS, data);
    if (edct_DctAddEntry(dct, key_of(self, i).c_str(), &entry, 1) != VX_OK) ++*bad;
    for (int who : {self, partner}) {
      vx_edct_entry *entries = nullptr;
      uint32_t count = 0;
      vx_status s = edct_DctGetEntryData(dct, key_of(who, i).c_str(), nullptr, &entries, &count);
      if (s == VX_OK) {
        if (count != 1 || testing::data_of(entries[0]) != data_of(who, i)) ++*bad;
        if (edct_DctFreeEntryData(dct, entries, count) != VX_OK) ++*bad;
      } else if (who == self || s != kEdctNotFound) {
        ++*bad;
      }
    }
  }
}

TEST(SharedDictionary, TwoThreadsAddAndLookUp) {
  vx_handle dct;
  ASSERT_EQ(edct_DctOpen(g_vxNullHandle, nullptr, 0, nullptr, nullptr, &dct), VX_OK);
  int bad0 = 0, bad1 = 0;
  std::thread t0(work, dct, 0, 1, &bad0);
  std::thread t1(work, dct, 1, 0, &bad1);
  t0.join();
  t1.join();
  EXPECT_EQ(bad0, 0);
  EXPECT_EQ(bad1, 0);
  vx_edct_info info;
  ASSERT_EQ(edct_DctGetInfo(dct, &info), VX_OK);
  EXPECT_EQ(info.key_count, 2u * kKeysPerThread);
  EXPECT_EQ(info.entry_count, 2u * kKeysPerThread);
  EXPECT_EQ(edct_DctFreeInfo(dct, &info), VX_OK);
  EXPECT_EQ(edct_DctClose(dct), VX_OK);
}

}  // namespace
}  // namespace vx
