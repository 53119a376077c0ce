#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "tests/support/text.h"

namespace vx::plat {
namespace {

using test::shown;
using test::utf16;

using Call = std::function<int(vx_wchar *, size_t)>;

struct FormatCase {
  std::u16string expected;
  Call call;
  const char *label;
};

#define CASE(expected, ...)                                                                      \
  FormatCase {                                                                                   \
    expected, [](vx_wchar *b, size_t c) { return wide_format(b, c, __VA_ARGS__); }, #__VA_ARGS__ \
  }

// The formats the trace service and its callers use, then the rules one by one.
const std::vector<FormatCase> &format_cases() {
  static const std::vector<FormatCase> cases = {
      CASE(u"Lv:  ab", u"Lv:%4s", u"ab"),
      CASE(u"Lv:ERROR", u"Lv:%4s", u"ERROR"),
      CASE(u"     PARSER", u" %10s", u"PARSER"),
      CASE(u" In:      12ab", u" In:%10x", 0x12ab),
      CASE(u" Ln:  42", u" Ln:%4d", 42),
      CASE(u" Fn:         dbg_TraceIn", u" Fn:%20s", u"dbg_TraceIn"),
      CASE(u"@123456789012 --> ", u"@%ld --> ", 123456789012L),
      CASE(u"Unknown Error\n", u"%s\n", u"Unknown Error"),
      CASE(u"C:\\dir\\name", u"%s\\%s", u"C:\\dir", u"name"),
      // strings
      CASE(u"ab   |", u"%-5s|", u"ab"),
      CASE(u"ab", u"%.2s", u"abcdef"),
      CASE(u"    a", u"%5.1s", u"abc"),
      CASE(u"ab", u"%.*s", 2, u"abc"),
      CASE(u"wide", u"%ls", u"wide"),
      CASE(u"(null)", u"%s", static_cast<const vx_wchar *>(nullptr)),
      CASE(u"(nu", u"%.3s", static_cast<const vx_wchar *>(nullptr)),
      CASE(u"(null)", u"%hs", static_cast<const char *>(nullptr)),
      CASE(u"h\u00e9\u20ac\U0001F600", u"%hs", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
      CASE(u"  \u00e9t\u00e9", u"%S", "  \xC3\xA9t\xC3\xA9"),
      CASE(u"   \u00e9t\u00e9", u"%6hs", "\xC3\xA9t\xC3\xA9"),
      CASE(u"a\uFFFDb\uFFFD", u"%hs",
           "a\xFF"
           "b\xC3"),
      CASE(u"a", u"%.2hs", "a\xF0\x9F\x98\x80"),
      CASE(u"a\U0001F600", u"%.3hs", "a\xF0\x9F\x98\x80"),
      CASE(u"", u"%.1s", u"\U0001F600x"),
      CASE(u"\U0001F600", u"%.2s", u"\U0001F600x"),
      // characters
      CASE(u"A", u"%c", 'A'),
      CASE(u"\u20ac", u"%lc", 0x20AC),
      CASE(u"  A|A  |", u"%3c|%-3c|", 'A', 'A'),
      CASE(u"z", u"%hc", 'z'),
      CASE(u"\uFFFD", u"%hc", 0xE9),
      CASE(std::u16string(u"a\0b", 3), u"a%cb", 0),
      // percent
      CASE(u"100%", u"100%%"),
      CASE(u"%d", u"%%d"),
      // signed integers
      CASE(u"-42", u"%d", -42),
      CASE(u"-42", u"%i", -42),
      CASE(u"  -42", u"%5d", -42),
      CASE(u"-42  |", u"%-5d|", -42),
      CASE(u"-0042", u"%05d", -42),
      CASE(u"+5 5", u"%+d% d", 5, 5),
      CASE(u"007", u"%.3d", 7),
      CASE(u"  -007", u"%6.3d", -7),
      CASE(u"[]", u"[%.0d]", 0),
      CASE(u"   42", u"%*d", 5, 42),
      CASE(u"42   |", u"%*d|", -5, 42),
      CASE(u"-9223372036854775808", u"%lld", LLONG_MIN),
      CASE(u"-2147483648", u"%d", INT_MIN),
      CASE(u"-3", u"%zd", static_cast<ptrdiff_t>(-3)),
      CASE(u"4464", u"%hd", 70000),
      // unsigned integers
      CASE(u"18446744073709551615", u"%llu", ULLONG_MAX),
      CASE(u"18446744073709551615", u"%zu", SIZE_MAX),
      CASE(u"4294967295", u"%u", UINT_MAX),
      CASE(u"65535", u"%hu", -1),
      CASE(u"ff FF 0xff 0XFF", u"%x %X %#x %#X", 255, 255, 255, 255),
      CASE(u"0", u"%#x", 0),
      CASE(u"10 010 0", u"%o %#o %#o", 8, 8, 0),
      CASE(u"0x00ff", u"%#06x", 255),
      CASE(u"ffffffffffffffff", u"%llx", ULLONG_MAX),
      CASE(u"   +5", u"%+5d", 5),
      // pointers
      CASE(u"0x1234", u"%p", reinterpret_cast<void *>(0x1234)),
      CASE(u"(nil)", u"%p", static_cast<void *>(nullptr)),
      CASE(u"  0xab|", u"%6p|", reinterpret_cast<void *>(0xab)),
  };
  return cases;
}

#undef CASE

TEST(WideFormat, ProducesExpectedTextAndLength) {
  for (const FormatCase &c : format_cases()) {
    vx_wchar buffer[128];
    int length = c.call(buffer, 128);
    EXPECT_EQ(length, static_cast<int>(c.expected.size())) << c.label;
    EXPECT_EQ(shown(std::u16string(buffer, length < 0 ? 0 : length)), shown(c.expected)) << c.label;
    EXPECT_EQ(buffer[length < 0 ? 0 : length], 0) << c.label;
  }
}

TEST(WideFormat, TruncatesLikeSnprintfAtEveryCapacity) {
  for (const FormatCase &c : format_cases()) {
    const size_t full = c.expected.size();
    for (size_t capacity = 1; capacity <= full + 1; ++capacity) {
      std::vector<vx_wchar> buffer(capacity + 1, u'#');
      int length = c.call(buffer.data(), capacity);
      ASSERT_EQ(length, static_cast<int>(full)) << c.label << " capacity " << capacity;
      size_t kept = capacity - 1 < full ? capacity - 1 : full;
      EXPECT_EQ(shown(std::u16string(buffer.data(), kept)), shown(c.expected.substr(0, kept)))
          << c.label << " capacity " << capacity;
      EXPECT_EQ(buffer[kept], 0) << c.label << " capacity " << capacity;
      EXPECT_EQ(buffer[capacity], u'#') << "wrote past the capacity: " << c.label;
    }
    // Capacity 0 only measures and may be given no buffer at all.
    EXPECT_EQ(c.call(nullptr, 0), static_cast<int>(full)) << c.label;
  }
}

// The integer rules are the C library's: compare against snprintf.
TEST(WideFormat, IntegersMatchTheCLibrary) {
  const char *formats[] = {"%lld",   "%+lld",    "% lld",   "%10lld|",  "%-10lld|",  "%010lld",
                           "%.5lld", "%.0lld",   "%+.3lld", "%8.3lld",  "%-+8lld|",  "%llu",
                           "%#llx",  "%#llo",    "%#.0llo", "%llX",     "%#-12llx|", "%#012llx",
                           "%.0llx", "%#5.3llo", "% 05lld", "%08.3lld", "%#08.3llx", "%-08lld|"};
  const long long values[] = {0, 1, -1, 7, 42, -42, 255, 4096, LLONG_MIN, LLONG_MAX};
  for (const char *format : formats) {
    for (long long value : values) {
      char expected[128];
      int expected_length = snprintf(expected, sizeof expected, format, value);
      vx_wchar buffer[128];
      std::u16string wide_format_text = utf16(format);
      int length = wide_format(buffer, 128, wide_format_text.c_str(), value);
      EXPECT_EQ(length, expected_length) << format << " " << value;
      EXPECT_EQ(shown(std::u16string(buffer, length < 0 ? 0 : length)), expected)
          << format << " " << value;
    }
  }
}

TEST(WideFormat, PointersMatchTheCLibrary) {
  int object = 0;
  const void *pointers[] = {&object, nullptr, reinterpret_cast<void *>(UINTPTR_MAX)};
  for (const char *format : {"%p", "%20p|", "%-20p|"}) {
    for (const void *pointer : pointers) {
      char expected[64];
      snprintf(expected, sizeof expected, format, pointer);
      vx_wchar buffer[64];
      int length = wide_format(buffer, 64, utf16(format).c_str(), pointer);
      EXPECT_EQ(shown(std::u16string(buffer, length < 0 ? 0 : length)), expected) << format;
    }
  }
}

TEST(WideFormat, RefusesFormatsItCannotRead) {
  struct Bad {
    const vx_wchar *format;
  } cases[] = {{u"%f"},   {u"%"},   {u"abc%5"}, {u"x%q"},          {u"%n"},
               {u"%lls"}, {u"%zc"}, {u"%lp"},   {u"%99999999999d"}};
  for (const Bad &c : cases) {
    vx_wchar buffer[32];
    EXPECT_EQ(wide_format(buffer, 32, c.format, 1, 2), -1) << shown(c.format);
    EXPECT_LT(wstr_len(buffer), 32u) << "left unterminated: " << shown(c.format);
  }
}

}  // namespace
}  // namespace vx::plat
