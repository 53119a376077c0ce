// A stream call holds the dictionary's lock for its whole work: threads that
// look keys up in the dictionary and write it out while a stream is read into
// it see it before the read or after, never half read.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/dctstrm/stream_testing.h"

namespace vx::testing {
namespace {

using namespace std::string_literals;

TEST(StreamThreads, ReadWhileOthersLookUpAndWrite) {
  std::string text =
      "[Header]\n[SubHeader]\nContent = EDCT_CONTENT_ORTHOGRAPHIC\n"
      "Representation = EDCT_REPR_SZ_STRING\n[Data]\n";
  for (int i = 0; i < 3000; ++i)
    text +=
        std::string("k").append(std::to_string(i % 500)) + "\t\"v " + std::to_string(i) + "\"\n";
  Dct dct;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    EXPECT_EQ(read_text(dct, text, 0, 100), VX_OK);
    done = true;
  });
  std::thread looker([&] {
    while (!done) {
      size_t n = lookup(dct, u"k7").size();
      EXPECT_TRUE(n == 0 || n == 6) << n;
    }
  });
  std::thread writer([&] {
    while (!done) {
      std::string out;
      EXPECT_EQ(write_text(dct, &out), VX_OK);
      EXPECT_TRUE(out == "[Header]\r\n" || out.size() > text.size()) << out.size();
    }
  });
  reader.join();
  looker.join();
  writer.join();
  EXPECT_EQ(lookup(dct, u"k7").size(), 6u);
}

}  // namespace
}  // namespace vx::testing
