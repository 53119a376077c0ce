// The pure parts of the trace service, in process: the keyword rules of the
// environment variables, the filters, the record prefix, line shortening and
// the replay reader. Everything with process-wide state runs in a child
// (trace_test.cpp, capture_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/debug/debug_internal.h"
#include "tests/support/text.h"

namespace vx::dbg {
namespace {

using vx::test::shown;

TEST(TraceKeywords, LevelMaskFromVariableText) {
  struct Case {
    const vx_wchar *text;
    uint32_t mask;
  } cases[] = {
      {nullptr, 0x00},                             // not set: nothing level-filtered is written
      {u"none", 0x01},                             // errors only
      {u"FUNC 2", 0x13},    {u"none full", 0xFF},  // "full" wins over "none"
      {u"12", 0x19},        {u"0", 0x05},
      {u"", 0x01},          {u"func", 0x01},  // keywords are case-sensitive
      {u"FUNC2none", 0x01},                   // no separators needed; "none" resets the mask
  };
  for (const Case &c : cases) {
    EXPECT_EQ(parse_level_mask(c.text), c.mask) << (c.text ? shown(c.text) : "(unset)");
  }
}

TEST(TraceKeywords, InfoMaskFromVariableText) {
  struct Case {
    const vx_wchar *text;
    uint32_t mask;
  } cases[] = {
      {nullptr, 0x6B},  // module, submodule, function, line and level
      {u"MODULE,LINE", 0x21}, {u"", 0x00},       {u"full", 0xFF}, {u"LEVEL FUNC FILE INST", 0x5C},
      {u"SUBMODTIME", 0x82},  {u"module", 0x00},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(parse_info_mask(c.text), c.mask) << (c.text ? shown(c.text) : "(unset)");
  }
}

TEST(TraceKeywords, FilterRules) {
  struct Case {
    const vx_wchar *filter;
    const vx_wchar *name;
    bool active;
  } cases[] = {
      {nullptr, u"EDCTSPI", false},  // no filter: nothing traces
      {u"EDCTSPI", u"EDCTSPI", true},
      {u"BROKER,EDCTSPI", u"BROKER", true},
      {u"EDCTSPI", u"EDCT", true},  // a substring of the filter is enough
      {u"EDCT", u"EDCTSPI", false},
      {u"edctspi", u"EDCTSPI", false},
      {u"full", u"anything", true},
      {u"full none", u"EDCTSPI", false},  // "none" beats "full"
      {u"EDCTSPI none", u"EDCTSPI", false},
      {u"EDCTSPI", nullptr, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(name_active(c.filter, c.name), c.active)
        << (c.filter ? shown(c.filter) : "(unset)") << " / " << (c.name ? shown(c.name) : "-");
  }
}

TEST(TraceKeywords, LevelNames) {
  struct Case {
    uint32_t level;
    const char *name;
  } cases[] = {{0x01, "Err"}, {0x02, "Func"}, {0x04, "0"},   {0x08, "1"},
               {0x10, "2"},   {0x03, "Unk"},  {0x00, "Unk"}, {0x20, "Unk"}};
  for (const Case &c : cases) EXPECT_EQ(shown(level_name(c.level)), c.name) << c.level;
}

std::string prefix(uint32_t info, bool show_function, uintptr_t instance = 0x1234) {
  vx_wchar buffer[kPrefixUnits];
  LineBuilder line(buffer, kPrefixUnits);
  build_prefix(line, info, 0x02, u"EDCTSPI", u"Edctspi", instance, u"edct_DctOpen",
               u"core/edct/dct.cpp", 120, show_function);
  return shown(line.data());
}

TEST(TracePrefix, FieldsInFixedOrder) {
  EXPECT_EQ(prefix(kInfoDefault, true),
            "Lv:Func    EDCTSPI    Edctspi Ln: 120 Fn:        edct_DctOpen ");
  EXPECT_EQ(prefix(kInfoAll, false),
            "Lv:Func    EDCTSPI    Edctspi In:      1234 Ln: 120 Fn:        edct_DctOpen "
            "core/edct/dct.cpp ");
  EXPECT_EQ(prefix(0, true), " Fn:        edct_DctOpen ");
  EXPECT_EQ(prefix(0, false), " ");
  EXPECT_EQ(prefix(kInfoModule | kInfoFile, false), "    EDCTSPI core/edct/dct.cpp ");
}

TEST(TracePrefix, InstanceShowsTheWholeAddress) {
  if (sizeof(uintptr_t) < 8) GTEST_SKIP() << "addresses are 32-bit here";
  // Instance words are pointer-sized: an address above 32 bits keeps all its
  // digits, and the field only widens past its 10 columns.
  const uintptr_t address = static_cast<uintptr_t>(0x7ffe12345678ull);
  EXPECT_EQ(prefix(kInfoInstance, false, address), " In:7ffe12345678 ");
  EXPECT_EQ(prefix(kInfoInstance, false, 0), " In:         0 ");
}

TEST(TraceQueries, ConstantAnswers) {
  EXPECT_EQ(dbg_EntryActive(), 1);
  const vx_wchar *name = dbg_GetRegisteredModule(0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(shown(name), "XXXX");
  EXPECT_EQ(dbg_GetRegisteredModule(0x1234), name);  // whatever it is given
}

TEST(TraceLine, OverlongLineIsCutAndKeepsItsLineFeed) {
  vx_wchar buffer[8];
  LineBuilder line(buffer, 8);
  line.text(u"abc");
  line.text(u"defghijk");
  EXPECT_EQ(shown(line.data()), "abcdefg");
  line.end_line();
  EXPECT_EQ(shown(line.data()), "abcdef\n");
  line.end_line();  // already ends with one
  EXPECT_EQ(line.length(), 7u);
}

TEST(TraceLine, CutNeverSplitsASurrogatePair) {
  vx_wchar buffer[5];
  LineBuilder line(buffer, 5);
  line.text(u"abc\U0001F600");  // the pair would take units 3 and 4 of 4
  EXPECT_EQ(line.length(), 3u);
  line.text(u"\U0001F600");  // one unit of room: still no half pair
  EXPECT_EQ(line.length(), 3u);

  vx_wchar full[6];
  LineBuilder pair(full, 6);
  pair.text(u"abc\U0001F600");  // fills the buffer exactly
  ASSERT_EQ(pair.length(), 5u);
  pair.end_line();  // the feed replaces the whole pair, not half of it
  EXPECT_EQ(shown(pair.data()), "abc\n");
}

TEST(TraceLine, FormattedTextIsCutAtTheBuffer) {
  vx_wchar buffer[10];
  LineBuilder line(buffer, 10);
  line.format(u"%s-%d", u"abcdef", 12345);
  EXPECT_EQ(shown(line.data()), "abcdef-12");
  line.end_line();
  EXPECT_EQ(shown(line.data()), "abcdef-1\n");
}

struct ReplayCase {
  const char *contents;
  unsigned width;
  bool is_signed;
  std::vector<uint32_t> values;  // elements read before the file ends
};

TEST(ReplayReader, ReadsHexElementsAndStopsAtTheEnd) {
  const ReplayCase cases[] = {
      {"01\nab\nff\n", 8, false, {0x01, 0xAB, 0xFF}},
      {"  x01;AB,Ff", 8, false, {0x01, 0xAB, 0xFF}},  // junk skipped, either case
      {"1234\nabcd\n", 16, false, {0x1234, 0xABCD}},
      {"deadbeef\n00000001\n", 32, false, {0xDEADBEEF, 0x1}},
      {"5\n", 8, false, {0x05}},             // a short number is that number
      {"123\n", 8, false, {0x23}},           // digits beyond the width shift out
      {"-1\n-80\n", 8, true, {0xFF, 0x80}},  // minus: two's complement
      {"-1\n", 16, true, {0xFFFF}},
      {"-7fffffff\n", 32, true, {0x80000001}},
      {"-1\n", 8, false, {0x01}},  // unsigned types skip the minus
      {"- 1\n", 8, true, {0x01}},  // only right before the digit
      {"ab", 8, false, {0xAB}},    // the last element may end with the file
      {"ab\n\xff"
       "cd\n",
       8,
       false,
       {0xAB}},  // a 0xFF byte ends the file
      {"", 8, false, {}},
  };
  for (const ReplayCase &c : cases) {
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs(c.contents, file);
    std::rewind(file);
    std::vector<uint32_t> read;
    uint32_t value = 0x5A5A5A5A;
    while (read_replay_element(file, c.width, c.is_signed, &value)) read.push_back(value);
    EXPECT_EQ(read, c.values) << c.contents;
    EXPECT_EQ(value, c.values.empty() ? 0x5A5A5A5Au : c.values.back())
        << "a failed read leaves the element alone: " << c.contents;
    std::fclose(file);
  }
}

}  // namespace
}  // namespace vx::dbg
