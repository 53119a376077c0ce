// The default code page (UTF-8) and the wide-string helpers.
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace vx::plat {
namespace {

using test::shown;
using test::shown_bytes;

struct Pair {
  std::u16string wide;
  std::string utf8;
};

const Pair kPairs[] = {
    {u"", ""},
    {u"plain ASCII", "plain ASCII"},
    {u"\u00e9\u00df\u07ff", "\xC3\xA9\xC3\x9F\xDF\xBF"},              // 2-byte forms
    {u"\u0800\u20ac\uffff", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},  // 3-byte forms
    {u"\U00010000\U0001F600\U0010FFFF",                               // surrogate pairs
     "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    {u"a\u00e9\u20ac\U0001F600z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},  // mixed
};

TEST(CodePage, ConvertsBothWaysThroughTheTerminator) {
  for (const Pair &p : kPairs) {
    const int bytes = static_cast<int>(p.utf8.size()) + 1;
    const int units = static_cast<int>(p.wide.size()) + 1;
    EXPECT_EQ(wide_to_acp(p.wide.c_str(), -1, nullptr, 0), bytes) << p.utf8;
    std::vector<char> narrow(bytes, '#');
    ASSERT_EQ(wide_to_acp(p.wide.c_str(), -1, narrow.data(), bytes), bytes) << p.utf8;
    EXPECT_EQ(std::string(narrow.data()), p.utf8);

    EXPECT_EQ(acp_to_wide(p.utf8.c_str(), -1, nullptr, 0), units) << p.utf8;
    std::vector<vx_wchar> wide(units, u'#');
    ASSERT_EQ(acp_to_wide(p.utf8.c_str(), -1, wide.data(), units), units) << p.utf8;
    EXPECT_EQ(shown(std::u16string(wide.data())), shown(p.wide));
  }
}

TEST(CodePage, ExplicitLengthConvertsExactlyThoseUnits) {
  for (const Pair &p : kPairs) {
    if (p.wide.empty()) continue;
    std::vector<char> narrow(p.utf8.size() + 4, '#');
    int bytes = wide_to_acp(p.wide.data(), static_cast<int>(p.wide.size()), narrow.data(),
                            static_cast<int>(narrow.size()));
    EXPECT_EQ(std::string(narrow.data(), bytes), p.utf8);
    EXPECT_EQ(narrow[bytes], '#') << "wrote a terminator it was not given";

    std::vector<vx_wchar> wide(p.wide.size() + 4, u'#');
    int units = acp_to_wide(p.utf8.data(), static_cast<int>(p.utf8.size()), wide.data(),
                            static_cast<int>(wide.size()));
    EXPECT_EQ(shown(std::u16string(wide.data(), units)), shown(p.wide));
  }
  // Zero units convert to nothing, which is reported like a failure.
  EXPECT_EQ(wide_to_acp(u"abc", 0, nullptr, 0), 0);
}

TEST(CodePage, TooSmallDestinationFails) {
  char narrow[4];
  EXPECT_EQ(wide_to_acp(u"\u20ac", -1, narrow, 3), 0);  // needs 3 bytes and a terminator
  EXPECT_EQ(wide_to_acp(u"\u20ac", -1, narrow, 4), 4);
  vx_wchar wide[3];
  EXPECT_EQ(acp_to_wide("\xF0\x9F\x98\x80", -1, wide, 2), 0);  // a pair and a terminator
  EXPECT_EQ(acp_to_wide("\xF0\x9F\x98\x80", -1, wide, 3), 3);
}

TEST(CodePage, UnpairedSurrogatesFail) {
  const std::u16string bad[] = {
      std::u16string(1, char16_t(0xD800)),
      std::u16string(1, char16_t(0xDFFF)),
      std::u16string{char16_t(0xD83D), u'a'},
      std::u16string{u'a', char16_t(0xDE00), char16_t(0xD83D)},
  };
  for (const std::u16string &w : bad) {
    EXPECT_EQ(wide_to_acp(w.c_str(), -1, nullptr, 0), 0) << shown(w);
    char narrow[16];
    EXPECT_EQ(wide_to_acp(w.c_str(), -1, narrow, 16), 0) << shown(w);
  }
  // A pair cut by the explicit length is unpaired too.
  EXPECT_EQ(wide_to_acp(u"\U0001F600", 1, nullptr, 0), 0);
}

TEST(CodePage, MalformedUtf8Fails) {
  const char *bad[] = {
      "\x80",              // stray continuation
      "a\xBF",             // stray continuation after ASCII
      "\xC3",              // truncated 2-byte
      "\xE2\x82",          // truncated 3-byte
      "\xF0\x9F\x98",      // truncated 4-byte
      "\xC3(",             // lead without continuation
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong 2-byte
      "\xE0\x80\xAF",      // overlong 3-byte
      "\xF0\x80\x80\xAF",  // overlong 4-byte
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xFF",
  };
  for (const char *text : bad) {
    EXPECT_EQ(acp_to_wide(text, -1, nullptr, 0), 0) << shown_bytes(text);
    vx_wchar wide[16];
    EXPECT_EQ(acp_to_wide(text, -1, wide, 16), 0) << shown_bytes(text);
  }
  EXPECT_EQ(acp_to_wide("\xC3\xA9", 1, nullptr, 0), 0);  // sequence cut by the length
}

TEST(CodePage, LossyDecodingReplacesEachBadByte) {
  struct Case {
    const char *utf8;
    std::u16string wide;
  } cases[] = {
      {"\xFF"
       "FUNC",
       u"\uFFFDFUNC"},
      {"FU\x80NC", u"FU\uFFFDNC"},  // a keyword split by a stray byte
      {"\xC0\x80"
       "a",
       u"\uFFFD\uFFFDa"},  // overlong: one per byte
      {"\xE2\x82"
       "b",
       u"\uFFFD\uFFFDb"},                                           // truncated, then ASCII goes on
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                      // encoded surrogate
      {"\xC3\xA9\xFF\xF0\x9F\x98\x80", u"\u00e9\uFFFD\U0001F600"},  // good ones survive
      {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},                      // cut before the terminator
      {"plain", u"plain"},
  };
  for (const Case &c : cases) {
    const int units = static_cast<int>(c.wide.size()) + 1;
    EXPECT_EQ(acp_to_wide_lossy(c.utf8, nullptr, 0), units) << shown_bytes(c.utf8);
    std::vector<vx_wchar> wide(units + 1, u'#');
    ASSERT_EQ(acp_to_wide_lossy(c.utf8, wide.data(), units), units) << shown_bytes(c.utf8);
    EXPECT_EQ(shown(std::u16string(wide.data())), shown(c.wide));
    EXPECT_EQ(acp_to_wide_lossy(c.utf8, wide.data(), units - 1), 0);  // no room for the end
  }
  EXPECT_EQ(acp_to_wide_lossy(nullptr, nullptr, 0), 0);
}

TEST(CodePage, RejectsUnusableArguments) {
  char narrow[4];
  vx_wchar wide[4];
  EXPECT_EQ(wide_to_acp(nullptr, -1, narrow, 4), 0);
  EXPECT_EQ(wide_to_acp(u"a", -2, narrow, 4), 0);
  EXPECT_EQ(wide_to_acp(u"a", -1, nullptr, 4), 0);
  EXPECT_EQ(acp_to_wide(nullptr, -1, wide, 4), 0);
  EXPECT_EQ(acp_to_wide("a", -1, wide, -1), 0);
}

TEST(WideString, ComparesByCodeUnit) {
  EXPECT_EQ(wstr_len(u""), 0u);
  EXPECT_EQ(wstr_len(u"abc"), 3u);
  EXPECT_EQ(wstr_cmp(u"abc", u"abc"), 0);
  EXPECT_LT(wstr_cmp(u"ab", u"abc"), 0);
  EXPECT_GT(wstr_cmp(u"b", u"abc"), 0);
  EXPECT_LT(wstr_cmp(u"Z", u"a"), 0);
  // Code-unit order puts a surrogate (U+1F600) below U+E000 and units above
  // 0x8000 above ASCII: no sign trouble.
  EXPECT_LT(wstr_cmp(u"\U0001F600", u"\uE000"), 0);
  EXPECT_GT(wstr_cmp(u"\uFFFF", u"a"), 0);
  EXPECT_EQ(wstr_ncmp(u"abcX", u"abcY", 3), 0);
  EXPECT_LT(wstr_ncmp(u"abcX", u"abcY", 4), 0);
  EXPECT_EQ(wstr_ncmp(u"ab", u"ab", 10), 0);
  EXPECT_NE(wstr_ncmp(u"ab", u"abc", 10), 0);
  EXPECT_EQ(wstr_ncmp(u"x", u"y", 0), 0);
}

TEST(WideString, FindsSubstrings) {
  const vx_wchar *hay = u"Adding Engine : x";
  EXPECT_EQ(wstr_str(hay, u"Engine"), hay + 7);
  EXPECT_EQ(wstr_str(hay, u"x"), hay + 16);
  EXPECT_EQ(wstr_str(hay, u""), hay);
  EXPECT_EQ(wstr_str(hay, u"engine"), nullptr);
  const vx_wchar *overlap = u"aaab";
  EXPECT_EQ(wstr_str(overlap, u"aab"), overlap + 1);  // a false start is retried
}

TEST(WideString, CopyCutsAndTerminates) {
  vx_wchar out[4] = {u'#', u'#', u'#', u'#'};
  wstr_copy(out, 4, u"abcdef");
  EXPECT_EQ(shown(out), "abc");
  wstr_copy(out, 4, u"x");
  EXPECT_EQ(shown(out), "x");
  wstr_copy(out, 1, u"abc");
  EXPECT_EQ(out[0], 0);
}

// Every byte and a few wider units (fullwidth digits and letters, a low
// byte with high bits set, fgetc's end of file) against the digit table.
TEST(HexDigit, ValuesTheSixteenDigitsInEitherCaseAndNothingElse) {
  const std::string lower = "0123456789abcdef", upper = "0123456789ABCDEF";
  std::vector<uint32_t> units;
  for (uint32_t c = 0; c < 256; ++c) units.push_back(c);
  for (uint32_t c : {0xFF10u, 0xFF21u, 0xFF41u, 0x0130u, 0x0161u, 0xFFFFFFFFu}) units.push_back(c);
  for (uint32_t c : units) {
    int want = -1;
    if (c < 128 && c != 0) {
      const size_t at = lower.find(static_cast<char>(c));
      const size_t at_upper = upper.find(static_cast<char>(c));
      if (at != std::string::npos) want = static_cast<int>(at);
      if (at_upper != std::string::npos) want = static_cast<int>(at_upper);
    }
    EXPECT_EQ(hex_digit(c), want) << "unit " << c;
  }
}

}  // namespace
}  // namespace vx::plat
