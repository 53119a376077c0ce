// The trace configuration and records, each case in a child process with its
// own environment (the service reads it once per process, and dbg_Assert
// ends the process).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/debug/testdata/run_child.h"

namespace vx::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The record the helper's dbg_TraceIn gives with the default info mask.
const char kEntry[] = "Lv:Func    EDCTSPI    Edctspi Ln: 120 Fn:        edct_DctOpen > \n";

// Splits a log into its lines, each after the first with its tick marker
// checked and removed; the text after the last line feed is the last marker.
std::vector<std::string> log_lines(const std::string &log) {
  // Each record's marker is written after its line feed, so it opens the next line. A log of
  // "A\n@5 --> B\n@9 --> " therefore gives "A" and "B", and the marker after B must leave nothing
  // behind it.
  std::vector<std::string> lines;
  static const std::regex marker("^@-?[0-9]+ --> ");
  size_t start = 0;
  bool first = true;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // When no line feed is left, npos serves as the length and substr takes the rest of the log,
    // which is the closing marker.
    std::string line = log.substr(start, end == std::string::npos ? end : end - start);
    std::smatch m;
    if (!first) {
      EXPECT_TRUE(std::regex_search(line, m, marker)) << "no marker before: " << line;
      line = m.suffix();
    }
    first = false;
    if (end == std::string::npos) {
      // Anything left after the marker would be a record that lost its line feed.
      EXPECT_EQ(line, "") << "the log ends with a marker";
      break;
    }
    // Lines are stored without their line feed, so a comparison with kEntry has to add it back.
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class TraceConfig : public ChildTest {};

// The state command prints the masks in hex. "FUNC 2" is the error bit 0x01 with 0x02 and 0x10, so
// 13. An empty VX_TRACEINFO gives 0, while an unset one gives the default 6b.
TEST_F(TraceConfig, EnvironmentGivesMasks) {
  struct Case {
    std::map<std::string, std::string> env;
    const char *state;
  } cases[] = {
      {{}, "level 0 info 6b"},
      {{{"VX_TRACELEVEL", "FUNC 2"}, {"VX_TRACEINFO", "MODULE,LINE"}}, "level 13 info 21"},
      {{{"VX_TRACELEVEL", "none full"}, {"VX_TRACEINFO", ""}}, "level ff info 0"},
  };
  for (const Case &c : cases) {
    ChildResult r = run(c.env, {"init", "state"});
    EXPECT_THAT(r.out, HasSubstr(std::string(c.state) + " capture 0 replay 0")) << r.err;
  }
}

// The error bit is added to whatever the caller asks for: 0 becomes 1, and 6 (0x02 and 0x04)
// becomes 7. The info mask must stay untouched.
TEST_F(TraceConfig, SetLevelAlwaysKeepsErrors) {
  ChildResult r =
      run({{"VX_TRACELEVEL", "full"}}, {"init", "setlevel|0", "state", "setlevel|6", "state"});
  EXPECT_EQ(r.out,
            "init 0\nlevel 1 info 6b capture 0 replay 0\nlevel 7 info 6b capture 0 "
            "replay 0\n");
}

// A pair is active only when VX_MODULES accepts the module and VX_SUBMODULES accepts the
// submodule. An unset variable accepts nothing, so setting one of the two is not enough.
TEST_F(TraceConfig, SubModActiveNeedsBothFilters) {
  struct Case {
    std::map<std::string, std::string> env;
    const char *module;
    const char *submodule;
    int active;
  } cases[] = {
      {{}, "EDCTSPI", "Edctspi", 0},
      {{{"VX_MODULES", "EDCTSPI"}}, "EDCTSPI", "Edctspi", 0},  // no submodule filter
      {{{"VX_MODULES", "EDCTSPI"}, {"VX_SUBMODULES", "Edctspi"}}, "EDCTSPI", "Edctspi", 1},
      {{{"VX_MODULES", "EDCTSPI"}, {"VX_SUBMODULES", "Edctspi"}}, "EDCTSPI", "DctStrm", 0},
      {{{"VX_MODULES", "full none"}, {"VX_SUBMODULES", "full"}}, "EDCTSPI", "Edctspi", 0},
      {{{"VX_MODULES", "full"}, {"VX_SUBMODULES", "full"}}, "BROKER", "BROKER", 1},
  };
  for (const Case &c : cases) {
    ChildResult r = run(c.env, {"init", std::string("active|") + c.module + "|" + c.submodule});
    EXPECT_EQ(r.out, "init 0\nactive " + std::to_string(c.active) + "\n")
        << c.module << "/" << c.submodule;
  }
}

TEST_F(TraceConfig, BytesThatAreNotUtf8LeaveTheKeywordsAround) {
  // Each bad byte stands for one replacement character, so keywords beside it
  // still count and one split by it does not.
  struct Case {
    // The "\xff" literals stand apart from a following F or E because a hex escape takes in every
    // hex digit after it; "\xffFUNC" would read as the escape \xffF.
    std::map<std::string, std::string> env;
    const char *expected;
  } cases[] = {
      {{{"VX_TRACELEVEL",
         "\xff"
         "FUNC"},
        {"VX_TRACEINFO", "LINE\xc0\x80MODULE"}},
       "level 3 info 21"},
      {{{"VX_TRACELEVEL", "FU\xffNC 2"}, {"VX_TRACEINFO", "\xe2\x82"}}, "level 11 info 0"},
  };
  // In the second case "FU\xffNC" is no longer FUNC, so only the error bit and the 0x10 of "2"
  // remain, which makes 11.
  for (const Case &c : cases) {
    ChildResult r = run(c.env, {"init", "state"});
    EXPECT_THAT(r.out, HasSubstr(std::string(c.expected) + " capture 0 replay 0")) << r.err;
  }
  // A bad byte beside a name leaves the name whole as a substring of the filter, so EDCTSPI still
  // matches. BROKER shows that the damaged filter does not start accepting other names.
  ChildResult filters = run({{"VX_MODULES",
                              "\xff"
                              "EDCTSPI"},
                             {"VX_SUBMODULES", "Edctspi\xc3"}},
                            {"init", "active|EDCTSPI|Edctspi", "active|BROKER|Edctspi"});
  EXPECT_EQ(filters.out, "init 0\nactive 1\nactive 0\n");
  ChildResult none = run({{"VX_MODULES", "full no\xffne"}, {"VX_SUBMODULES", "full"}},
                         {"init", "active|BROKER|BROKER"});
  EXPECT_EQ(none.out, "init 0\nactive 1\n");  // "none" split: "full" holds
}

TEST_F(TraceConfig, DirectoriesThatAreNotUtf8KeepTheirBytes) {
  // A directory is a file name: a Latin-1 byte in it is kept, not replaced,
  // so the files land in (and are read from) the directory it names.
  const std::string latin1 = dir_slash() + "d\xe9j\xe0/";
  std::filesystem::create_directory(latin1);
  write_file(latin1 + "SUB_fn_r0.in", "2a\n");
  // One directory serves both ways: v0 is written to SUB_fn_v0.out and r0 is read from
  // SUB_fn_r0.in, which has to exist before the child starts.
  ChildResult r = run({{"VX_OUTPATH", latin1}, {"VX_INPATH", latin1}},
                      {"vars|1|0|v", "vars|0|1|r", "output|v0|1|07", "input|r0|1|1", "term"});
  EXPECT_EQ(r.out, "init 0\ninit 0\ninput 2a\n") << r.err;
  // Only the first element and its line feed are compared; the rest of the file is left open.
  EXPECT_EQ(read_file(latin1 + "SUB_fn_v0.out").substr(0, 3), "07\n");
}

TEST_F(TraceConfig, SmallQueries) {
  // No init command comes first, so the version must be available before the service is
  // initialised.
  ChildResult r = run({}, {"version"});
  EXPECT_EQ(r.out, "version 01010001\n");
}

class TraceRecord : public ChildTest {
 protected:
  // Runs the helper with a log file and the given settings; returns the log.
  std::string traced(std::map<std::string, std::string> env, const std::vector<std::string> &cmds,
                     ChildResult *result = nullptr, int expected_exit = 0) {
    // The map is passed by value, so this replaces any VX_LOGFILE in the copy and leaves the
    // caller's settings alone.
    env["VX_LOGFILE"] = path("trace.log");
    ChildResult r = run(env, cmds, expected_exit);
    if (result != nullptr) *result = r;
    return read_file(path("trace.log"));
  }
};

TEST_F(TraceRecord, EntryRecordWithDefaultInfo) {
  std::string log = traced({{"VX_TRACELEVEL", "FUNC"}}, {"init", "in|2", "out|2"});
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0] + "\n", kEntry);
  EXPECT_EQ(lines[1], "Lv:Func    EDCTSPI    Edctspi Ln: 120 Fn:        edct_DctOpen < ");
  // The whole log is matched here, because log_lines removes the markers: none stands before the
  // first record, and one follows each of the two.
  EXPECT_THAT(log, MatchesRegex("Lv:Func[^\n]*> \n@[0-9]+ --> Lv:[^\n]*< \n@[0-9]+ --> "));
}

// With no info bits the prefix shrinks to a single space. Entry records still name their function,
// since they ask for it apart from the mask; plain trace records do not.
TEST_F(TraceRecord, InfoMaskZeroStillShowsFunctionOfEntry) {
  std::string log =
      traced({{"VX_TRACELEVEL", "full"}, {"VX_TRACEINFO", ""}}, {"init", "in|2", "trace|1|x"});
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0], " Fn:        edct_DctOpen > ");
  EXPECT_EQ(lines[1], " x");
}

TEST_F(TraceRecord, TextIsWrittenUnchangedWithOneLineFeed) {
  // The helper reads levels as hex: "tracearg|10" is level 0x10, shown as "2", and "trace|8" is
  // 0x08, shown as "1". Percent signs in plain text or in an argument must not be expanded as a
  // format.
  std::string log = traced({{"VX_TRACELEVEL", "full"}, {"VX_TRACEINFO", "LEVEL"}},
                           {"init", "trace|8|100% %s %n %d done", "trace|8|ends\n", "trace|8|",
                            "tracearg|10|<%s> 50%%|a%sb", "tracearg|10|bad %q|x"});
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 5u) << log;
  EXPECT_EQ(lines[0], "Lv:   1 100% %s %n %d done");
  EXPECT_EQ(lines[1], "Lv:   1 ends");
  EXPECT_EQ(lines[2], "Lv:   1 ");
  EXPECT_EQ(lines[3], "Lv:   2 <a%sb> 50%");
  EXPECT_EQ(lines[4], "Lv:   2 bad %q");  // a format it cannot read is kept as text
}

TEST_F(TraceRecord, LevelMaskDecidesWhatIsWritten) {
  // "none": errors only; entry and exit are dropped.
  std::string log = traced({{"VX_TRACELEVEL", "none"}, {"VX_TRACEINFO", "LEVEL"}},
                           {"init", "in|2", "trace|1|error", "trace|4|detail", "trace|3|both"});
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0], "Lv: Err error");
  EXPECT_EQ(lines[1], "Lv: Unk both");  // shares the error bit; combined bits show "Unk"
}

TEST_F(TraceRecord, NothingIsWrittenOutsideInitAndTerminate) {
  ChildResult r;
  std::string log = traced({{"VX_TRACELEVEL", "full"}, {"VX_TRACEINFO", ""}},
                           {"trace|1|before", "time|before", "assert|before", "init",
                            "trace|1|during", "term", "trace|1|after", "assert|after"},
                           &r);
  // Outside init and term an assert returns to its caller instead of ending the process, so the
  // commands after it still run and the exit status is 0.
  EXPECT_EQ(r.out, "assert 0\ninit 0\nassert 0\n");
  EXPECT_EQ(r.exit_status, 0);
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_EQ(lines[0], " during");
}

TEST_F(TraceRecord, TimingIgnoresTheSwitchAndTheMask) {
  std::string log = traced({{"VX_TRACEINFO", ""}},  // level mask 0
                           {"init", "disable", "trace|1|dropped", "time|hello", "timein", "timeout",
                            "enable", "setlevel|0", "trace|1|back"});
  // Timing records put a marker in front of themselves and leave none behind, unlike ordinary
  // records. That is why " back" has no marker before it, and why log_lines cannot split this log.
  static const std::regex time_line(
      "@[0-9]+ --> tickcount:[0-9]+    EDCTSPI i:      1234 hello\n"
      "@[0-9]+ --> msec since start system:[0-9]+    EDCTSPI i:      1234 > f:edct_DctOpen \n"
      "@[0-9]+ --> msec since start system:[0-9]+    EDCTSPI i:      1234 < f:edct_DctOpen  \n"
      " back\n@[0-9]+ --> ");
  EXPECT_TRUE(std::regex_match(log, time_line)) << log;
  EXPECT_THAT(log, Not(HasSubstr("dropped")));
}

TEST_F(TraceRecord, SecondInitKeepsTheFirstLogFile) {
  std::string other = path("other.log");
  ChildResult r;
  std::string log =
      traced({{"VX_TRACELEVEL", "full"}, {"VX_TRACEINFO", ""}},
             {"init", "trace|1|one", "setenv|VX_LOGFILE|" + other, "setenv|VX_TRACELEVEL|none",
              "init", "trace|4|two", "term", "init", "trace|4|three", "state"},
             &r);
  // Level 4 passes the first mask, ff, but not "none", so " two" and " three" show that neither
  // the second init nor the one after term reads the changed variables.
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_THAT(r.out, HasSubstr("level ff info 0"));
  std::vector<std::string> lines = log_lines(log);
  // " one" is still there at the end, so initialising again after term must not empty the log.
  EXPECT_EQ(lines, (std::vector<std::string>{" one", " two", " three"})) << log;
}

TEST_F(TraceRecord, WithoutLogFileRecordsGoToStandardError) {
  ChildResult r = run({{"VX_TRACELEVEL", "FUNC"}}, {"init", "in|2", "time|t"});
  // Two markers meet here: the one that follows the entry record and the one a timing record
  // starts with. kEntry can serve as a pattern because it holds no regex special characters.
  EXPECT_THAT(r.err, MatchesRegex(std::string(kEntry) + "@[0-9]+ --> @[0-9]+ --> tickcount:.*"));
  // A log path that cannot be opened falls back to the same output.
  ChildResult bad =
      run({{"VX_TRACELEVEL", "FUNC"}, {"VX_LOGFILE", path("missing/dir/x.log")}}, {"init", "in|2"});
  EXPECT_THAT(bad.err, MatchesRegex(std::string(kEntry) + "@[0-9]+ --> "));
}

TEST_F(TraceRecord, AssertEndsTheProcessAfterItsRecord) {
  ChildResult r;
  std::string log =
      traced({{"VX_TRACEINFO", ""}}, {"init", "assert|it broke", "trace|1|never"}, &r, 255);
  // VX_TRACELEVEL is unset, so the level mask is 0 and the assert record must not depend on it.
  // The record has to reach the file before the process ends, and the trace command after it never
  // runs.
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "init 0\n");
  EXPECT_THAT(log, MatchesRegex("Program generated assertion:    EDCTSPI i:      1234 = line: 120 "
                                "f:edct_DctOpen it broke \n@[0-9]+ --> "));
}

TEST_F(TraceRecord, OverlongRecordsAreShortenedToOneLine) {
  std::string log =
      traced({{"VX_TRACELEVEL", "full"}, {"VX_TRACEINFO", ""}},
             {"init", "long|1|5000|x", "tracearg|1|%s|" + std::string(3000, 'y'), "trace|1|next"});
  std::vector<std::string> lines = log_lines(log);
  // Three lines mean that each shortened record kept its own line feed; without it the next record
  // would run on in the same line.
  ASSERT_EQ(lines.size(), 3u);
  // 2047 units with the line feed: the prefix " " and 2045 characters.
  EXPECT_EQ(lines[0], " " + std::string(2045, 'x'));
  // The expanded message stops at 1023 units.
  EXPECT_EQ(lines[1], " " + std::string(1023, 'y'));
  EXPECT_EQ(lines[2], " next");
}

TEST_F(TraceRecord, RecordTooLongForItsBytesIsDropped) {
  // " " + n two-byte characters + "\n" + terminator must fit 2048 bytes:
  // 1022 of them do, 1023 do not, and that record is lost whole.
  std::string log =
      traced({{"VX_TRACELEVEL", "full"}, {"VX_TRACEINFO", ""}},
             {"init", "long|1|1022|\xC3\xA9", "long|1|1023|\xC3\xA9", "trace|1|next"});
  // In bytes, 1 + 2 * 1022 + 1 + 1 = 2047 fits and 1023 characters need 2049. Both stay far below
  // the 2047 units at which a line is cut, so only the byte limit is at work.
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 2u) << log.substr(0, 80);
  std::string expected = " ";
  for (int i = 0; i < 1022; ++i) expected += "\xC3\xA9";  // U+00E9 in two bytes
  EXPECT_EQ(lines[0], expected);
  // The dropped record must not leave a marker either, or a second one would stand before " next"
  // here.
  EXPECT_EQ(lines[1], " next");
}

TEST_F(TraceRecord, ConcurrentRecordsNeverInterleave) {
  const int kThreads = 8, kRecords = 200;
  std::string log =
      traced({{"VX_TRACELEVEL", "0"}, {"VX_TRACEINFO", ""}},
             {"init", "threads|" + std::to_string(kThreads) + "|" + std::to_string(kRecords)});
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
  // The third group is the thread's letter and \3{299} repeats it, 300 in all. A piece of another
  // thread's record inside the run would break the match.
  static const std::regex record("^ T([0-9]+) R([0-9]+) ([a-z])\\3{299}$");
  std::set<std::pair<int, int>> seen;
  for (const std::string &line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, record)) << line.substr(0, 80);
    int t = std::stoi(m[1]);
    EXPECT_EQ(m[3].str()[0], 'a' + t % 26);
    seen.insert({t, std::stoi(m[2])});
  }
  // The set holds each thread and record pair once, so equal sizes mean that no record was written
  // twice in place of a lost one.
  EXPECT_EQ(seen.size(), lines.size());
}

class CallFrameTest : public TraceRecord {};

TEST_F(CallFrameTest, TracesEntryArgumentsFailureAndExit) {
  ChildResult r;
  std::string log = traced({{"VX_MODULES", "FAKEMOD"},
                            {"VX_SUBMODULES", "FakeSub"},
                            {"VX_TRACELEVEL", "full"},
                            {"VX_TRACEINFO", "LEVEL INST LINE"}},
                           {"init", "frame|1", "frame|0"}, &r);
  EXPECT_EQ(r.out, "init 0\nframe 80630001\nframe 00000000\n");
  std::vector<std::string> lines = log_lines(log);
  // The successful frame enters with instance 77 and leaves with 78, so the exit record must show
  // the instance as it is at the exit, not a copy from the entry.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Lv:Func In:        77 Ln: 300 Fn:      fake_Operation > ",
                       "Lv:   1 In:        77 Ln: 300 count=3 name=abc",
                       "Lv: Err In:        77 Ln: 310 fake failure 100%",
                       "Lv:Func In:        77 Ln: 300 Fn:      fake_Operation < ",
                       "Lv:Func In:        77 Ln: 300 Fn:      fake_Operation > ",
                       "Lv:   1 In:        77 Ln: 300 count=3 name=abc",
                       "Lv:Func In:        78 Ln: 300 Fn:      fake_Operation < ",
                   }))
      << log;
}

TEST_F(CallFrameTest, DecidesOnceAtItsTop) {
  ChildResult r;
  std::string log =
      traced({{"VX_MODULES", "FAKEMOD"}, {"VX_SUBMODULES", "FakeSub"}, {"VX_TRACELEVEL", "full"}},
             {"frameinit", "frame|0"}, &r);
  EXPECT_EQ(r.out, "init 0\nframe 80630001\nframe 00000000\n");
  // The first frame began before dbg_Init and stays silent to its end; the
  // next one traces.
  std::vector<std::string> lines = log_lines(log);
  // The three lines are the entry, arguments and exit of frame|0 alone. A frame that checked again
  // at its exit would add a "<" with no matching ">".
  ASSERT_EQ(lines.size(), 3u) << log;
  EXPECT_THAT(lines[0], HasSubstr("Fn:      fake_Operation > "));
  EXPECT_THAT(log, Not(HasSubstr("fake_InitInside")));
}

TEST_F(CallFrameTest, SilentWhenTheFamilyIsFilteredOut) {
  // Neither case gets past the filters, the first because none is set, the second because the
  // submodule differs. A full level mask does not make up for that.
  for (auto env : std::vector<std::map<std::string, std::string>>{
           {{"VX_TRACELEVEL", "full"}},
           {{"VX_MODULES", "FAKEMOD"}, {"VX_SUBMODULES", "Other"}, {"VX_TRACELEVEL", "full"}}}) {
    ChildResult r;
    std::string log = traced(env, {"init", "frame|1"}, &r);
    // The operation must return the same status whether or not its frame traces.
    EXPECT_EQ(r.out, "init 0\nframe 80630001\n");
    EXPECT_EQ(log, "");
  }
}

}  // namespace
}  // namespace vx::test
