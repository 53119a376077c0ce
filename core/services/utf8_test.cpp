// Unit-by-unit UTF-8 of the dictionaries, byte reversal and heap copies of
// wide text.
#include <gtest/gtest.h>

#include <string>

#include "core/services/services_internal.h"

namespace vx {
namespace {

struct EncodeCase {
  std::u16string wide;
  std::string utf8;
};

TEST(Utf8, EncodesEachUnitByItself) {
  const EncodeCase cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u007F", "\x7F"},
      {u"\u0080", "\xC2\x80"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u07FF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\xD83D\xDE00", "\xED\xA0\xBD\xED\xB8\x80"},  // a pair as two 3-byte forms
      {u"\xDC00", "\xED\xB0\x80"},                    // a lone surrogate too
      {u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
  };
  for (const auto &c : cases) {
    uint32_t size = utf8_size(c.wide.c_str());
    EXPECT_EQ(size, c.utf8.size() + 1) << c.utf8;
    std::string out(size + 4, '\x55');
    EXPECT_EQ(wide_to_utf8(c.wide.c_str(), out.data()), size) << c.utf8;
    EXPECT_EQ(out.substr(0, size), c.utf8 + '\0');
    EXPECT_EQ(out[size], '\x55');  // nothing written past the terminator
    // And back: every encoded text decodes to its units.
    uint32_t units = utf8_wide_length(c.utf8.c_str());
    EXPECT_EQ(units, c.wide.size() + 1) << c.utf8;
    std::u16string back(units, u'?');
    EXPECT_EQ(utf8_to_wide(c.utf8.c_str(), back.data()), units);
    EXPECT_EQ(back, c.wide + u'\0');
  }
}

struct DecodeCase {
  const char *what;
  std::string utf8;
  std::u16string wide;
};

TEST(Utf8, DecodesByTheLeadByteOnly) {
  const DecodeCase cases[] = {
      {"overlong two bytes", "\xC1\xBF", u"\u007F"},
      {"overlong three bytes", "\xE0\x9F\xBF", u"\u07FF"},
      {"stray continuation starts a pair", "\x80\x41", u"\u0001"},
      {"continuation bits only", "\xC3\xE9", u"\u00E9"},
      {"four-byte lead reads three", "\xF0\x9F\x98\x41", u"\u07D8A"},
      {"0xFF lead", "\xFF\xBF\xBF", u"\xFFFF"},
      // Cut short by the terminator: the bytes present, missing bits zero.
      {"truncated pair", "a\xC3", u"a\u00C0"},
      {"truncated triple after one", "\xE2\x82", u"\u2080"},
      {"truncated triple at lead", "\xE2", u"\u2000"},
  };
  for (const auto &c : cases) {
    uint32_t units = utf8_wide_length(c.utf8.c_str());
    EXPECT_EQ(units, c.wide.size() + 1) << c.what;
    std::u16string out(units + 2, u'?');
    EXPECT_EQ(utf8_to_wide(c.utf8.c_str(), out.data()), units) << c.what;
    EXPECT_EQ(out.substr(0, units), c.wide + u'\0') << c.what;
    EXPECT_EQ(out[units], u'?') << c.what;
  }
}

TEST(Utf8, NextUnitStopsAtTheTerminator) {
  // The text sits right before bytes that must never be read: "\xE2" then the
  // terminator then a marker.
  const unsigned char text[] = {'x', 0xE2, 0x82, 0, 'M'};
  const unsigned char *cursor = text;
  EXPECT_EQ(utf8_next_unit(&cursor), u'x');
  EXPECT_EQ(cursor, text + 1);
  EXPECT_EQ(utf8_next_unit(&cursor), u'\u2080');
  EXPECT_EQ(cursor, text + 3);
  EXPECT_EQ(utf8_next_unit(&cursor), 0);
  EXPECT_EQ(cursor, text + 3);  // stays on the terminator
  EXPECT_EQ(utf8_next_unit(&cursor), 0);
}

TEST(ReverseBytes, ReversesInPlace) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcd", "dcba"}};
  for (auto c : cases) {
    std::string s = c.in + "|";
    reverse_bytes(s.data(), static_cast<uint32_t>(c.in.size()));
    EXPECT_EQ(s, c.out + "|");
  }
}

TEST(WideText, DuplicatesOnTheHeap) {
  int64_t before = heap_outstanding_blocks();
  vx_wchar *copy = wstr_dup(0, u"h\u00E9llo");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"h\u00E9llo");
  EXPECT_EQ(heap_outstanding_blocks(), before + 1);
  heap_Free(0, copy);
  vx_wchar *empty = wstr_dup(0, u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  heap_Free(0, empty);
  EXPECT_EQ(wstr_dup(0, nullptr), nullptr);
  fault_fail_nth(1, false);
  EXPECT_EQ(wstr_dup(0, u"x"), nullptr);
  fault_reset();
  EXPECT_EQ(heap_outstanding_blocks(), before);
}

}  // namespace
}  // namespace vx
