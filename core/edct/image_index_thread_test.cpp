// The index of a read-only dictionary shared between threads: lookups on
// eight threads while two others build the index, and eight threads on an
// indexed dictionary, alone and through a manager. Also run under
// ThreadSanitizer (make tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/edct/dct_testing.h"
#include "core/edct/image_index.h"
#include "core/edct/image_testing.h"

namespace vx {
namespace {

using testing::Dict;
using testing::ImageBuffer;

constexpr int kKeys = 3000;
constexpr int kThreads = 8;

std::u16string key_of(int i) {
  const std::string narrow = "w" + std::to_string(i * 7919 % 100003);
  return std::u16string(narrow.begin(), narrow.end());
}
std::string data_of(int i) { return "d" + std::to_string(i); }

// A read-only dictionary over the image of keys [first, kKeys) in steps of
// step.
struct Shared {
  std::unique_ptr<ImageBuffer> image;
  std::unique_ptr<Dict> ro;
  Shared(int first, int step) {
    Dict rw;
    for (int i = first; i < kKeys; i += step) rw.add(key_of(i), EDCT_CONTENT_USERWORDS, data_of(i));
    image = std::make_unique<ImageBuffer>(rw.archive());
    vx_status status = 0;
    ro = std::make_unique<Dict>(image->data(), 1, &status);
    EXPECT_EQ(status, VX_OK);
  }
};

// Looks up key i (held) and a key that is not; false on a wrong answer.
bool answers_right(vx_handle dct, int i) {
  vx_edct_entry *entries = nullptr;
  uint32_t count = 0;
  if (edct_DctGetEntryData(dct, key_of(i).c_str(), nullptr, &entries, &count) != VX_OK) {
    return false;
  }
  const bool right = count == 1 && testing::data_of(entries[0]) == data_of(i);
  if (edct_DctFreeEntryData(dct, entries, count) != VX_OK || !right) return false;
  const std::u16string miss = key_of(i) + u'x';
  return edct_DctGetEntryData(dct, miss.c_str(), nullptr, &entries, &count) == 0x801E0000u &&
         entries == nullptr && count == 0;
}

// Eight threads look keys up while two build the index; each thread goes on
// until it has looked up every key once after the build. Every answer is
// right before, during and after it, and one of the builds made the index.
TEST(SharedIndex, LookupsRunBesideTheBuild) {
  Shared d(0, 1);
  const vx_handle dct = d.ro->handle;
  std::atomic<int> started{0};
  std::atomic<bool> built{false};
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      started.fetch_add(1);
      int after = 0;
      for (int i = t; after < kKeys; i = (i + 1) % kKeys) {
        const bool was_built = built.load();
        if (!answers_right(dct, i)) ++wrong[t];
        if (was_built) ++after;
      }
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  vx_status second = 0;
  std::thread builder([&] { second = edct_DctBuildIndex(dct, 0); });
  EXPECT_EQ(edct_DctBuildIndex(dct, 0), VX_OK);
  builder.join();
  EXPECT_EQ(second, VX_OK);
  built.store(true);
  for (std::thread &t : readers) t.join();
  EXPECT_TRUE(image_has_index(d.ro->record()));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

// Eight threads on one indexed dictionary, and on a manager over three
// indexed dictionaries holding a third of the keys each: every key found
// with its data, every other key not.
TEST(SharedIndex, EightThreadsLookUpInIndexedDictionaries) {
  Shared whole(0, 1);
  ASSERT_EQ(edct_DctBuildIndex(whole.ro->handle, 0), VX_OK);
  std::vector<std::unique_ptr<Shared>> parts;
  vx_handle mgr{};
  ASSERT_EQ(edct_DctMgrOpen(g_vxNullHandle, &mgr), VX_OK);
  for (int p = 0; p < 3; ++p) {
    parts.push_back(std::make_unique<Shared>(p, 3));
    ASSERT_EQ(edct_DctBuildIndex(parts.back()->ro->handle, 0), VX_OK);
    ASSERT_EQ(edct_DctMgrRegisterDct(mgr, parts.back()->ro->handle, 0), VX_OK);
  }
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kKeys; ++n) {
        const int i = (n * 13 + t * 101) % kKeys;
        if (!answers_right(whole.ro->handle, i)) ++wrong[t];
        vx_edct_entry *entries = nullptr;
        uint32_t count = 0;
        vx_handle holder{};
        if (edct_DctMgrGetEntryData(mgr, key_of(i).c_str(), nullptr, &entries, &count, &holder) !=
                VX_OK ||
            holder.object != parts[i % 3]->ro->handle.object || count != 1 ||
            testing::data_of(entries[0]) != data_of(i)) {
          ++wrong[t];
        }
        if (count != 0 && edct_DctFreeEntryData(holder, entries, count) != VX_OK) ++wrong[t];
        const std::u16string miss = key_of(i) + u'x';
        if (edct_DctMgrGetEntryData(mgr, miss.c_str(), nullptr, &entries, &count, &holder) !=
            0x801E0000u) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
  EXPECT_EQ(edct_DctMgrClose(mgr), VX_OK);
}

}  // namespace
}  // namespace vx
