// The archive image: byte-exact layouts, the size query, byte swapping, the
// scrambled mode and round trips through both readers.
#include "core/edct/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/edct/image_testing.h"
#include "core/services/services_internal.h"

namespace vx {
namespace {

using testing::Bytes;
using testing::Dict;
using testing::Found;
using testing::ImageBuffer;

// Little-endian words followed by raw bytes, to spell out expected images.
struct Expect {
  Bytes b;
  Expect &w(std::initializer_list<uint32_t> words) {
    for (uint32_t v : words) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    return *this;
  }
  Expect &s(const std::string &bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
};

const std::string kTexts("\0\0\0\0\0\0\xAA\xAA", 8);  // three empty texts and padding

TEST(ArchiveImage, EmptyDictionaryIs32Bytes) {
  Dict d;
  Bytes image = d.archive();
  EXPECT_EQ(image, Expect().w({5, 32, 0, 0, 0, 0}).s(kTexts).b);
}

TEST(ArchiveImage, ScrambledEmptyDictionaryIs40Bytes) {
  Dict d;
  Bytes plain = d.archive();
  Bytes image = d.archive(0, kImageScrambled);
  Bytes expected = Expect().s("_QRN").w({40}).b;
  unsigned char key = kScrambleStart;
  for (unsigned char c : plain) {
    expected.push_back(static_cast<unsigned char>(c + key));
    key = static_cast<unsigned char>(key + kScrambleStep);
  }
  EXPECT_EQ(image, expected);
}

TEST(ArchiveImage, ShortAsciiKeysAreStoredAsUtf8) {
  Dict d;
  d.add(u"ab", EDCT_CONTENT_USERWORDS, "x");
  d.add(u"c", EDCT_CONTENT_USERWORDS, "yz");
  Bytes expected = Expect()
                       .w({5, 122, 0, 2, 2, 1})
                       .s(kTexts)
                       .w({0})                                    // block offset table
                       .w({86, 0, 1, 1, 0, 0, 0, 0, 2, 2, 5, 6})  // block header
                       .w({0, 3, 5})                              // key offset table
                       .s(std::string("ab\0c\0\xAA\xAA\xAA", 8))
                       .w({1, 3, 6})  // data offset table
                       .s("\xAA\xAAx\xAAyz")
                       .b;
  EXPECT_EQ(d.archive(), expected);
}

TEST(ArchiveImage, KeyWithSeveralEntriesHasNegativeOffsetAndSizedList) {
  Dict d;
  d.add(u"k", EDCT_CONTENT_USERWORDS, "abc");
  d.add(u"k", EDCT_CONTENT_USERWORDS, "defg");
  Bytes expected = Expect()
                       .w({5, 118, 0, 1, 2, 1})
                       .s(kTexts)
                       .w({0})
                       .w({82, 0, 1, 1, 0, 0, 0, 0, 1, 2, 2, 14})
                       .w({0, 2})
                       .s(std::string("k\0\xAA\xAA", 4))
                       .w({0xFFFFFFFFu, 14})  // -1: a list at data offset 1
                       .s(std::string("\xAA\xAA\x04\x00"
                                      "defg\x03\x00"
                                      "abc\xAA",
                                      14))
                       .b;
  EXPECT_EQ(d.archive(), expected);
}

// The store marks a linked record of 0 bytes with a length of its own; the
// image only ever holds the true size 0.
TEST(ArchiveImage, EmptyNewestEntryIsListedWithSizeZero) {
  Dict d;
  d.add(u"k", EDCT_CONTENT_USERWORDS, "ab");
  d.add(u"k", EDCT_CONTENT_USERWORDS, "");
  Bytes expected = Expect()
                       .w({5, 112, 0, 1, 2, 1})
                       .s(kTexts)
                       .w({0})
                       .w({76, 0, 1, 1, 0, 0, 0, 0, 1, 2, 2, 8})
                       .w({0, 2})
                       .s(std::string("k\0\xAA\xAA", 4))
                       .w({0xFFFFFFFFu, 8})
                       .s(std::string("\xAA\xAA\x00\x00\x02\x00"
                                      "ab",
                                      8))
                       .b;
  EXPECT_EQ(d.archive(), expected);
}

TEST(ArchiveImage, TooSmallBufferFailsAndKeepsTheSize) {
  Dict d;
  d.add(u"word", EDCT_CONTENT_USERWORDS, "data");
  uint32_t size = 0;
  ASSERT_EQ(edct_DctArchive(d.handle, nullptr, &size, 0, 0), VX_OK);
  Bytes buffer(size);
  uint32_t capacity = size - 1;
  EXPECT_EQ(edct_DctArchive(d.handle, buffer.data(), &capacity, 0, 0), 0x80010285u);
  EXPECT_EQ(capacity, size - 1);
}

TEST(ArchiveImage, RefusesHeaderModesOtherThanPlainAndScrambled) {
  Dict d;
  Bytes buffer(64, 0x11);
  uint32_t size = 64;
  EXPECT_EQ(edct_DctArchive(d.handle, buffer.data(), &size, 0, 2), 0x801E0082u);
  EXPECT_EQ(edct_DctArchive(d.handle, nullptr, &size, 0, 7), 0x801E0082u);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(buffer, Bytes(64, 0x11));
}

TEST(ArchiveImage, RefusesListEntryTooLargeForItsSizeWord) {
  Dict d;
  d.add(u"k", EDCT_CONTENT_USERWORDS, "small");
  d.add(u"k", EDCT_CONTENT_USERWORDS, std::string(65536, 'x'));
  uint32_t size = 0;
  EXPECT_EQ(edct_DctArchive(d.handle, nullptr, &size, 0, 0), 0x801E0005u);
  Bytes buffer(200000);
  size = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(edct_DctArchive(d.handle, buffer.data(), &size, 0, 0), 0x801E0005u);
  EXPECT_EQ(size, buffer.size());
}

// The swapped image is the plain one with every word reversed, UTF-16 keys
// and UTF-16 entry data reversed by units, and the key encoding 3.
TEST(ArchiveImage, SwappingReversesWordsKeysAndWideData) {
  Dict d;
  const std::u16string wide = u"ab";
  d.add(u"\u4E00", EDCT_CONTENT_ORTHOGRAPHIC,
        std::string(reinterpret_cast<const char *>(wide.c_str()), 6), nullptr, nullptr, nullptr, 0,
        EDCT_REPR_WSZ_STRING);
  Bytes plain = d.archive();
  Bytes swapped = d.archive(1);
  ASSERT_EQ(plain.size(), 112u);
  ASSERT_EQ(swapped.size(), plain.size());
  EXPECT_EQ(testing::word_at(plain, 40), kKeyUtf16Le);
  Bytes expected = plain;
  auto reverse_words = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i += 4)
      std::reverse(expected.begin() + i, expected.begin() + i + 4);
  };
  auto reverse_units = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i += 2) std::swap(expected[i], expected[i + 1]);
  };
  reverse_words(0, 24);     // top record
  reverse_words(32, 92);    // block offset table, block header, key offset table
  reverse_units(92, 96);    // the UTF-16 key
  reverse_words(96, 104);   // data offset table
  reverse_units(106, 112);  // the UTF-16 data
  expected[43] = 3;         // key encoding: UTF-16 big-endian (stored reversed)
  expected[40] = 0;
  EXPECT_EQ(swapped, expected);
}

TEST(ArchiveImage, SwappingLeavesOtherDataAsItIs) {
  Dict d;
  d.add(u"k", EDCT_CONTENT_USERWORDS, "\x01\x02\x03\x04");
  d.add(u"s", EDCT_CONTENT_ORTHOGRAPHIC, std::string("ab\0", 3), nullptr, nullptr, nullptr, 0,
        EDCT_REPR_SZ_STRING);
  Bytes plain = d.archive();
  Bytes swapped = d.archive(1);
  auto has = [](const Bytes &b, const std::string &s) {
    return std::search(b.begin(), b.end(), s.begin(), s.end()) != b.end();
  };
  EXPECT_TRUE(has(swapped, "\x01\x02\x03\x04"));
  EXPECT_TRUE(has(swapped, std::string("ab\0", 3)));
  EXPECT_EQ(plain.size(), swapped.size());
}

TEST(ArchiveImage, SwappedImageIsRefusedByBothReaders) {
  Dict d;
  d.add(u"word", EDCT_CONTENT_USERWORDS, "data");
  for (uint32_t read_only : {0u, 1u}) {
    ImageBuffer image(d.archive(1));
    vx_status status = 0;
    Dict opened(image.data(), read_only, &status);
    EXPECT_EQ(status, 0x801E0009u) << "read_only " << read_only;
  }
}

// The size word of a swapped scrambled image is in the image's byte order:
// the host it is meant for reads it as its own.
TEST(ArchiveImage, SwappedScrambledImageKeepsItsOwnByteOrder) {
  Dict d;
  Bytes plain = d.archive(1);
  Bytes image = d.archive(1, kImageScrambled);
  ASSERT_EQ(image.size(), 40u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 8),
            Expect().s("_QRN").s(std::string("\0\0\0\x28", 4)).b);
  Bytes body(image.begin() + 8, image.end());
  image_scramble(body.data(), static_cast<uint32_t>(body.size()), true);
  EXPECT_EQ(body, plain);
  // On this host the size word does not agree: the buffer stays as it was.
  ImageBuffer buffer(image);
  vx_status status = 0;
  Dict opened(buffer.data(), 1, &status);
  EXPECT_EQ(status, 0x801E0009u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.data()));
}

TEST(ArchiveImage, UnscramblingNeedsAgreeingSizeWord) {
  Dict d;
  Bytes image = d.archive(0, kImageScrambled);
  testing::set_word(image, 4, 1000);  // more than the image holds
  ImageBuffer buffer(image);
  void *at = buffer.data();
  uint32_t scrambled = 7;
  EXPECT_EQ(edct_UnscrambleImage(&at, &scrambled), VX_OK);
  EXPECT_EQ(scrambled, 0u);
  EXPECT_EQ(at, buffer.data());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.data()));
}

// Opening unscrambles the caller's buffer in place but keeps its header, so
// the same buffer given again is refused as it is instead of being
// unscrambled a second time.
TEST(ArchiveImage, ScrambledBufferOpensOnceAndIsThenLeftAlone) {
  Dict d;
  d.add(u"word", EDCT_CONTENT_USERWORDS, "data");
  const Bytes image = d.archive(0, kImageScrambled);
  for (uint32_t read_only : {1u, 0u}) {
    SCOPED_TRACE(read_only);
    ImageBuffer buffer(image);
    vx_status status = 0;
    {
      Dict first(buffer.data(), read_only, &status);
      ASSERT_EQ(status, VX_OK);
    }
    const Bytes after(buffer.data(), buffer.data() + buffer.size);
    Dict again(buffer.data(), read_only, &status);
    EXPECT_EQ(status, 0x801E0009u);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), buffer.data()));
    // The body behind the header is the plain image.
    Dict plain(buffer.data() + kImageHeaderSize, read_only, &status);
    EXPECT_EQ(status, VX_OK);
    EXPECT_EQ(plain.lookup(u"word").size(), 1u);
  }
}

// ---- round trips ------------------------------------------------------------------

const unsigned char *model_block() {
  static unsigned char model[EDCT_MODEL_SIZE];
  for (uint32_t i = 0; i < EDCT_MODEL_SIZE; ++i) model[i] = static_cast<unsigned char>(i * 7);
  return model;
}

// A dictionary with ASCII, accented, CJK and surrogate keys, three kinds of
// sub-dictionary (with and without Language, Model and Engine), keys with
// several entries, a key in two sub-dictionaries and a 70000-byte entry.
void fill(Dict &d, std::vector<std::u16string> &keys) {
  const std::u16string wide = u"\u00FCber";
  const std::string wide_bytes(reinterpret_cast<const char *>(wide.c_str()), wide.size() * 2 + 2);
  keys = {u"a",  u"ab",           u"abc",        u"\u00E9t\u00E9", u"\u20AC",
          u"zz", u"\u4E00\u4E8C", u"\U0001F600", u"\uFFFF",        u"Zebra"};
  for (size_t i = 0; i < keys.size(); ++i) {
    d.add(keys[i], EDCT_CONTENT_USERWORDS, "user" + std::to_string(i));
    if (i % 3 == 0) d.add(keys[i], EDCT_CONTENT_USERWORDS, "again" + std::to_string(i));
    if (i % 2 == 0) {
      d.add(keys[i], EDCT_CONTENT_ORTHOGRAPHIC, wide_bytes, "de", nullptr, "eng", 0,
            EDCT_REPR_WSZ_STRING);
    }
  }
  d.add(u"ab", EDCT_CONTENT_BROAD_NARROWS, std::string("n1\0n2\0\0", 7), nullptr, model_block(),
        nullptr, 7, EDCT_REPR_SZZ_STRING);
  d.add(u"big", EDCT_CONTENT_USERWORDS, std::string(70000, 'b'));
  d.add(u"list", EDCT_CONTENT_USERWORDS, std::string(65535, 'l'));
  d.add(u"list", EDCT_CONTENT_USERWORDS, "");
  keys.insert(keys.end(), {u"big", u"list"});
  vx_edct_info info{u"Name", u"Beschreibung \u00E4", u"UTF-8", 0, 0, 0};
  ASSERT_EQ(edct_DctSetInfo(d.handle, &info), VX_OK);
}

// Within one sub-dictionary a loaded copy returns a key's entries in the
// reverse order; the sub-dictionaries keep theirs.
std::vector<Found> reverse_within_groups(std::vector<Found> v) {
  auto same_group = [](const Found &a, const Found &b) {
    return a.content == b.content && a.representation == b.representation && a.pos == b.pos &&
           a.language == b.language && a.model == b.model && a.engine == b.engine;
  };
  for (auto it = v.begin(); it != v.end();) {
    auto end = std::find_if(it, v.end(), [&](const Found &f) { return !same_group(*it, f); });
    std::reverse(it, end);
    it = end;
  }
  return v;
}

std::u16string text(const vx_wchar *t) { return t != nullptr ? std::u16string(t) : u"<null>"; }

void expect_same_info(const Dict &a, const Dict &b, uint32_t scrambled) {
  vx_edct_info ia{}, ib{};
  ASSERT_EQ(edct_DctGetInfo(a.handle, &ia), VX_OK);
  ASSERT_EQ(edct_DctGetInfo(b.handle, &ib), VX_OK);
  EXPECT_EQ(text(ia.name), text(ib.name));
  EXPECT_EQ(text(ia.description), text(ib.description));
  EXPECT_EQ(text(ia.character_set), text(ib.character_set));
  EXPECT_EQ(ia.key_count, ib.key_count);
  EXPECT_EQ(ia.entry_count, ib.entry_count);
  EXPECT_EQ(ib.scrambled, scrambled);
  EXPECT_EQ(edct_DctFreeInfo(a.handle, &ia), VX_OK);
  EXPECT_EQ(edct_DctFreeInfo(b.handle, &ib), VX_OK);
}

class RoundTrip : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RoundTrip, BothReadersGiveTheArchivedEntries) {
  const uint32_t mode = GetParam();
  Dict original;
  std::vector<std::u16string> keys;
  fill(original, keys);
  const Bytes image = original.archive(0, mode);
  const std::vector<std::u16string> absent = {u"", u"0", u"aa", u"abd", u"\uFFFE", u"zzz"};

  ImageBuffer ro_image(image);
  vx_status status = 0;
  Dict ro(ro_image.data(), 1, &status);
  ASSERT_EQ(status, VX_OK);
  ImageBuffer rw_image(image);
  Dict rw(rw_image.data(), 0, &status);
  ASSERT_EQ(status, VX_OK);
  expect_same_info(original, ro, mode);
  expect_same_info(original, rw, mode);

  for (const auto &key : keys) {
    std::vector<Found> want = original.lookup(key);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ro.lookup(key), want);
    EXPECT_EQ(rw.lookup(key), reverse_within_groups(want));
  }
  for (const auto &key : absent) {
    vx_status ro_status = 0, rw_status = 0;
    EXPECT_TRUE(ro.lookup(key, nullptr, &ro_status).empty());
    EXPECT_TRUE(rw.lookup(key, nullptr, &rw_status).empty());
    EXPECT_EQ(ro_status, 0x801E0000u);
    EXPECT_EQ(rw_status, 0x801E0000u);
  }
  // The loaded copy archives to an image of the same size, which reads back
  // as the copy does.
  Bytes again = rw.archive();
  EXPECT_EQ(again.size() + (mode == kImageScrambled ? kImageHeaderSize : 0), image.size());
  ImageBuffer again_image(again);
  Dict ro_again(again_image.data(), 1, &status);
  ASSERT_EQ(status, VX_OK);
  for (const auto &key : keys) EXPECT_EQ(ro_again.lookup(key), rw.lookup(key));
}

INSTANTIATE_TEST_SUITE_P(HeaderModes, RoundTrip, ::testing::Values(kImagePlain, kImageScrambled));

TEST(ArchiveImage, SizeQueryMatchesWrittenSizeInEveryMode) {
  Dict d;
  std::vector<std::u16string> keys;
  fill(d, keys);
  for (uint32_t swap : {0u, 1u}) {
    for (uint32_t mode : {kImagePlain, kImageScrambled}) {
      uint32_t size = 0;
      ASSERT_EQ(edct_DctArchive(d.handle, nullptr, &size, swap, mode), VX_OK);
      Bytes buffer(size + 16);
      uint32_t written = static_cast<uint32_t>(buffer.size());
      ASSERT_EQ(edct_DctArchive(d.handle, buffer.data(), &written, swap, mode), VX_OK);
      EXPECT_EQ(written, size) << "swap " << swap << " mode " << mode;
      EXPECT_EQ(buffer[size], kImagePadByte);  // the rest of the capacity is padding
    }
  }
}

// Version 3 and 4 images keep a single entry's data right at its offset, and
// both readers take it from there.
class OldVersion : public ::testing::TestWithParam<uint32_t> {};

TEST_P(OldVersion, BothReadersTakeSingleDataAtItsOffset) {
  Dict d;
  d.add(u"ab", EDCT_CONTENT_USERWORDS, "x");
  d.add(u"c", EDCT_CONTENT_USERWORDS, "yz");
  Bytes image = d.archive();
  const uint32_t version = GetParam();
  testing::set_word(image, 0, version);
  if (version == 3) {  // no CharacterSet: the texts and their padding take 4 bytes less
    image.erase(image.begin() + 28, image.begin() + 32);
    testing::set_word(image, 4, static_cast<uint32_t>(image.size()));
  }
  for (uint32_t read_only : {0u, 1u}) {
    ImageBuffer buffer(image);
    vx_status status = 0;
    Dict opened(buffer.data(), read_only, &status);
    ASSERT_EQ(status, VX_OK) << "read_only " << read_only;
    // Offsets 1 and 3: the byte before each entry's data is the writer's pad.
    EXPECT_EQ(opened.lookup(u"ab").at(0).data, "\xAAx");
    EXPECT_EQ(opened.lookup(u"c").at(0).data, "\xAAyz");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, OldVersion, ::testing::Values(3u, 4u));

TEST(ReadOnlyDictionary, FilterNeedsTheFieldInTheView) {
  Dict d;
  d.add(u"k", EDCT_CONTENT_USERWORDS, "plain");
  d.add(u"k", EDCT_CONTENT_ORTHOGRAPHIC, "german", "de", nullptr, nullptr, 0, EDCT_REPR_SZ_STRING);
  ImageBuffer image(d.archive());
  vx_status status = 0;
  Dict ro(image.data(), 1, &status);
  ASSERT_EQ(status, VX_OK);
  const vx_edct_filter german{EDCT_ANY, EDCT_ANY, "de", nullptr, nullptr};
  const vx_edct_filter ortho{EDCT_CONTENT_ORTHOGRAPHIC, EDCT_ANY, nullptr, nullptr, nullptr};
  const vx_edct_filter french{EDCT_ANY, EDCT_ANY, "fr", nullptr, nullptr};
  const vx_edct_filter pos3{EDCT_ANY, 3, nullptr, nullptr, nullptr};
  auto data_of = [](const std::vector<Found> &v) {
    std::vector<std::string> out;
    for (const auto &f : v) out.push_back(f.data);
    return out;
  };
  EXPECT_EQ(data_of(ro.lookup(u"k", &german)), std::vector<std::string>{"german"});
  EXPECT_EQ(data_of(d.lookup(u"k", &german)), (std::vector<std::string>{"plain", "german"}));
  EXPECT_EQ(data_of(ro.lookup(u"k", &ortho)), std::vector<std::string>{"german"});
  EXPECT_TRUE(ro.lookup(u"k", &french, &status).empty());
  EXPECT_EQ(status, 0x801E0000u);
  EXPECT_TRUE(ro.lookup(u"k", &pos3, &status).empty());
  EXPECT_EQ(status, 0x801E0000u);
}

// ---- key comparison -------------------------------------------------------------------

// A stored UTF-8 key compares as its decoded units would, overlong forms,
// stray continuation bytes and 4-byte sequences included.
TEST(KeyCompare, Utf8StoredKeyOrdersAsItsDecodedUnits) {
  const std::vector<std::string> stored = {"",
                                           "a",
                                           "abc",
                                           "abd",
                                           "\xC3\xA9",
                                           "\xC1\xBF",
                                           "\xE0\x9F\xBF",
                                           "\x80x",
                                           "\xF0\x9F\x98\x80",
                                           "\xED\xA0\xBD\xED\xB8\x80",
                                           "\xEF\xBF\xBF",
                                           "ab\xC3",
                                           "\xC0\x80z",
                                           "abc\xC3\xA9",
                                           "a\xE2\x82\xAC"
                                           "b",
                                           "ab\xC3\xA9z"};
  const std::vector<std::u16string> keys = {
      u"",         u"a",        u"abc",       u"abd",        u"ab",         u"\u00E9",
      u"\u007F",   u"\u07FF",   u"\u0008",    u"\U0001F600", u"\uFFFF",     u"\uE000",
      u"\u00C0",   u"ab\u00C0", u"\u0000",    u"abc\u00E9",  u"abc\u00E9a", u"a\u20AC",
      u"a\u20ACb", u"a\u20AD",  u"ab\u00E9z", u"z"};
  for (const auto &s : stored) {
    std::vector<vx_wchar> decoded(utf8_wide_length(s.c_str()));
    utf8_to_wide(s.c_str(), decoded.data());
    for (const auto &k : keys) {
      int32_t order = 99;
      ASSERT_EQ(edct_KeyCompare(k.c_str(), s.c_str(), 0, &order), VX_OK);
      int32_t want = wide_compare(k.c_str(), decoded.data());
      EXPECT_EQ((order > 0) - (order < 0), (want > 0) - (want < 0));
    }
  }
}

}  // namespace
}  // namespace vx
