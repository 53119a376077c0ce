/*
 * Runs wide_format against fixed expected texts, against the C library's snprintf and against
 * formats it must refuse. The fixed texts sit in one constant table that two tests walk: first
 * with ample room, then again at each smaller capacity. The integer, pointer and floating-point
 * tests instead widen one narrow format with utf16, hand the same value to both formatters and
 * compare the results as narrow text through shown. Apart from that table the tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "tests/support/text.h"

namespace vx::plat {
namespace {

using test::shown;
using test::utf16;

using Call = std::function<int(vx_wchar *, size_t)>;

// A variadic argument list cannot be stored as data, so each case keeps a callable with its format
// and arguments baked in. The buffer and capacity stay open, which lets one case be replayed at
// many sizes.
struct FormatCase {
  // Carries its own length, so a text with an embedded zero unit is compared in full.
  std::u16string expected;
  Call call;
  const char *label;
};

// The lambda captures nothing, so the arguments must be literals or constant expressions, and they
// are evaluated anew on each call. Stringizing them gives the label, so a failure shows the format
// and arguments as written in the table.
#define CASE(expected, ...)                                                                      \
  FormatCase {                                                                                   \
    expected, [](vx_wchar *b, size_t c) { return wide_format(b, c, __VA_ARGS__); }, #__VA_ARGS__ \
  }

// The formats the trace service and its callers use, then the rules one by one.
const std::vector<FormatCase> &format_cases() {
  // Some results need a second look. Precision counts UTF-16 units of output, not bytes of input,
  // and never splits a surrogate pair: "%.2hs" of a plus an emoji gives only a, while "%.3hs" has
  // room for both units of the pair. Malformed UTF-8 becomes U+FFFD, as does a lone byte 0xE9
  // under "%hc". "%hd" keeps the low 16 bits, so 70000 gives 70000 - 65536 = 4464. The expected
  // string with a zero inside passes its length 3, since the pointer constructor would stop after
  // the first unit.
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
      // floating point, cut like the rest
      CASE(u"t=1.500000e+00 ms", u"t=%e ms", 1.5),
      CASE(u"  -0x1.8p+1|", u"%11a|", -3.0),
      CASE(u"-000003.14", u"%010.2f", -3.14159),
  };
  return cases;
}

#undef CASE

TEST(WideFormat, ProducesExpectedTextAndLength) {
  for (const FormatCase &c : format_cases()) {
    // Larger than any text in the table plus its terminator, so nothing is cut here.
    vx_wchar buffer[128];
    int length = c.call(buffer, 128);
    EXPECT_EQ(length, static_cast<int>(c.expected.size())) << c.label;
    // A negative length means failure; it is mapped to 0 so the string constructor does not
    // receive a huge unsigned count. The length check above has already reported it.
    EXPECT_EQ(shown(std::u16string(buffer, length < 0 ? 0 : length)), shown(c.expected)) << c.label;
    EXPECT_EQ(buffer[length < 0 ? 0 : length], 0) << c.label;
  }
}

// The return value must be the full length whatever the capacity, so a caller can measure first
// and allocate afterwards.
TEST(WideFormat, TruncatesLikeSnprintfAtEveryCapacity) {
  for (const FormatCase &c : format_cases()) {
    const size_t full = c.expected.size();
    // The last round, full + 1, is the exact fit. For "ab" the capacities 1, 2 and 3 keep 0, 1 and
    // 2 units.
    for (size_t capacity = 1; capacity <= full + 1; ++capacity) {
      // One unit more than wide_format is told about; the '#' in it must survive the call.
      std::vector<vx_wchar> buffer(capacity + 1, u'#');
      int length = c.call(buffer.data(), capacity);
      ASSERT_EQ(length, static_cast<int>(full)) << c.label << " capacity " << capacity;
      size_t kept = capacity - 1 < full ? capacity - 1 : full;
      // Truncation by capacity counts single units, unlike precision, so the expected prefix may
      // end in the middle of a surrogate pair.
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
  // Each conversion carries the ll modifier because the value is passed as long long; an entry
  // without it would read the argument with the wrong type. Many entries combine flags that
  // interact, such as 0 with a precision, where the precision wins and the padding is spaces.
  const char *formats[] = {"%lld",   "%+lld",    "% lld",   "%10lld|",  "%-10lld|",  "%010lld",
                           "%.5lld", "%.0lld",   "%+.3lld", "%8.3lld",  "%-+8lld|",  "%llu",
                           "%#llx",  "%#llo",    "%#.0llo", "%llX",     "%#-12llx|", "%#012llx",
                           "%.0llx", "%#5.3llo", "% 05lld", "%08.3lld", "%#08.3llx", "%-08lld|"};
  // Zero matters for "%.0lld", which prints no digits, and for "%#llx", which drops its prefix.
  // Negative values reach the unsigned conversions as large numbers.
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
  // The last pointer is the widest one: on a 64-bit target it takes 18 characters, so a width of
  // 20 still pads by two.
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

// Floating point against the C library as well: every conversion with
// flags, width and precision over values that round, carry, tie, reach the
// ends of the range or are not numbers.
TEST(WideFormat, FloatingPointMatchesTheCLibrary) {
  // "%.1100f" goes beyond the 1074 decimals the smallest denormal needs, so its exact digits are
  // followed by zeros.
  const char *formats[] = {
      "%f",     "%F",     "%.0f",    "%#.0f",   "%.1f",   "%.10f",   "%15.3f|", "%-15.3f|",
      "%+f",    "% f",    "%015.3f", "%-+15f|", "%lf",    "%.1100f", "%e",      "%E",
      "%.0e",   "%#.0e",  "%+.3e",   "%012.4e", "%-14e|", "%.17e",   "%.900e",  "%g",
      "%G",     "%.0g",   "%.1g",    "%.2g",    "%#g",    "%#.3g",   "%.10g",   "%.17g",
      "%-12g|", "%012g",  "% g",     "%#.0g",   "%.900g", "%#.900g", "%a",      "%A",
      "%.0a",   "%.1a",   "%.3a",    "%#a",     "%#.0a",  "%020a",   "%-+20a|", "%.20a",
      "%8.2f",  "%08.2e", "%+010g",  "%#10.4G", "%10f|",  "% 012.3E"};
  // Examples of what these reach: 2.5 under "%.0f" ties to even and gives 2, 9.9999 under "%.3e"
  // carries into 1.000e+01, and 1e-5 against 0.0001 sits on either side of the point where "%g"
  // changes style.
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -1.5,
                           0.5,
                           2.5,
                           0.125,
                           1.0 / 3,
                           0.1,
                           9.9999,
                           999999.5,
                           123456.789,
                           1e-5,
                           0.0001,
                           0.00001234,
                           1e21,
                           1e100,
                           -1e-300,
                           DBL_MAX,
                           DBL_MIN,
                           std::numeric_limits<double>::denorm_min(),
                           1.9,
                           0x1.fffffffffffffp+0,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  // Where this C library departs from the C rules, the rules hold: "%#g" of
  // 999999.5 rounds to 1.00000e+06 (style e, precision 5, zeros kept), which
  // glibc prints as "1.e+06".
  const struct {
    const char *format;
    double value;
    const char *text;
  } departures[] = {{"%#g", 999999.5, "1.00000e+06"}};
  // The longest text is DBL_MAX under "%.1100f": 309 digits, the point and 1100 decimals, 1410
  // characters in all.
  std::vector<char> expected(4096);
  std::vector<vx_wchar> buffer(4096);
  for (const char *format : formats) {
    const std::u16string wide_format_text = utf16(format);
    for (double value : values) {
      int expected_length = snprintf(expected.data(), expected.size(), format, value);
      for (const auto &d : departures) {
        // Exact equality is enough because both sides come from the same literal. A NaN could not
        // be listed this way, as it equals nothing.
        if (std::string(format) == d.format && value == d.value) {
          // Printing the replacement through snprintf renews the text and its length together.
          expected_length = snprintf(expected.data(), expected.size(), "%s", d.text);
        }
      }
      ASSERT_GT(expected_length, 0);
      // snprintf reports the uncut length, so this makes sure the reference itself was not
      // truncated.
      ASSERT_LT(static_cast<size_t>(expected_length), expected.size());
      int length = wide_format(buffer.data(), buffer.size(), wide_format_text.c_str(), value);
      EXPECT_EQ(length, expected_length) << format << " " << expected.data();
      EXPECT_EQ(shown(std::u16string(buffer.data(), length < 0 ? 0 : length)), expected.data())
          << format;
    }
  }
  // Width and precision from the arguments, a negative width aligning left.
  char narrow[64];
  // Gives "3.142e+01     |     -2.8|": the first number is padded on the right to 14, the second
  // on the left to 9.
  snprintf(narrow, sizeof narrow, "%*.*e|%*.*f|", -14, 3, 31.4159, 9, 1, -2.75);
  vx_wchar wide[64];
  wide_format(wide, 64, u"%*.*e|%*.*f|", -14, 3, 31.4159, 9, 1, -2.75);
  EXPECT_EQ(shown(std::u16string(wide)), narrow);
}

// The list covers formats that end early, unknown conversions, length modifiers that do not fit
// the conversion, and a width too large for an int.
TEST(WideFormat, RefusesFormatsItCannotRead) {
  struct Bad {
    const vx_wchar *format;
  } cases[] = {{u"%Lf"}, {u"%"},   {u"abc%5"},         {u"x%q"}, {u"%n"},   {u"%lls"},
               {u"%zc"}, {u"%lp"}, {u"%99999999999d"}, {u"%hf"}, {u"%lle"}, {u"%zg"}};
  for (const Bad &c : cases) {
    vx_wchar buffer[32];
    EXPECT_EQ(wide_format(buffer, 32, c.format, 1, 2), -1) << shown(c.format);
    // Even a refused call must leave a terminated string. How much of the text before the bad
    // conversion remains, as in "abc%5", is left open.
    EXPECT_LT(wstr_len(buffer), 32u) << "left unterminated: " << shown(c.format);
  }
}

}  // namespace
}  // namespace vx::plat
