// Capture and replay files, each case in a child process with VX_OUTPATH or
// VX_INPATH pointing into a temporary directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/debug/testdata/run_child.h"

namespace vx::test {
namespace {

using ::testing::HasSubstr;

const std::string kRule(73, '-');
const std::string kBanner = kRule + "\nDBGSPI : LOGGING ENDED NORMALLY\n" + kRule + "\n";

// A value type (in hex, as the helper takes it), values to capture, and what
// the case expects to see.
struct TypeCase {
  const char *type;
  const char *values;
  const char *expected;
};

class Capture : public ChildTest {
 protected:
  std::map<std::string, std::string> capture_env() { return {{"VX_OUTPATH", dir_slash()}}; }
  std::string captured(const std::string &var) { return read_file(path("SUB_fn_" + var + ".out")); }
};

TEST_F(Capture, EachTypeIsWrittenInItsFormat) {
  const TypeCase cases[] = {
      {"1", "01,ab,ff", "01\nab\nff\n"},
      {"0", "7f,ff,80", "7f\nff\n80\n"},  // signed bytes by their bits
      {"3", "1234,ffff", "1234\nffff\n"},
      {"2", "ffff,1", "ffff\n0001\n"},
      {"7", "deadbeef,1", "deadbeef\n00000001\n"},
      {"6", "ffffffff", "ffffffff\n"},
      {"12", "0,5,0", "0\n1\n0\n"},  // type 18 (hex 12): truth values
      {"13", "ab", "ab\n"},          // type 19 (hex 13): one line of characters
      {"14", "a", "0000000a\n"},     // type 20 (hex 14): a word, captured only
      {"5", "1,2", "Logging of this Data Type not supported\n"},
  };
  for (const TypeCase &c : cases) {
    ChildResult r = run(
        capture_env(), {"vars|1|0|v", std::string("output|v0|") + c.type + "|" + c.values, "term"});
    EXPECT_EQ(r.out, "init 0\n");
    EXPECT_EQ(captured("v0"), c.expected + kBanner) << "type " << c.type;
  }
}

TEST_F(Capture, OutputArgWritesOneUnformattedLine) {
  ChildResult r = run(capture_env(), {"vars|1|0|v", "outputarg|v0|n=%s 5%%|a%db",
                                      "outputarg|v0|" + std::string(3000, 'z') + "|", "term"});
  std::string file = captured("v0");
  std::string first = "       SUB i:        42 f:fn n=a%db 5%\n";
  ASSERT_EQ(file.substr(0, first.size()), first);
  // An over-long format is cut at 1023 units and still ends its line.
  std::string second = "       SUB i:        42 f:fn " + std::string(1023, 'z') + "\n";
  EXPECT_EQ(file.substr(first.size()), second + kBanner);
}

TEST_F(Capture, OutputArgAddsItsLineFeedEvenAfterOne) {
  // A capture line always gets its own line feed; a trace record adds one
  // only when its text has none.
  std::map<std::string, std::string> env = capture_env();
  env["VX_LOGFILE"] = path("trace.log");
  env["VX_TRACELEVEL"] = "full";
  env["VX_TRACEINFO"] = "";
  run(env, {"vars|1|0|v", "outputarg|v0|value %s\n|7", "outputarg|v0|%s|end\n",
            "tracearg|10|value %s\n|7", "term"});
  EXPECT_EQ(captured("v0"),
            "       SUB i:        42 f:fn value 7\n\n"
            "       SUB i:        42 f:fn end\n\n" +
                kBanner);
  EXPECT_THAT(read_file(path("trace.log")), ::testing::StartsWith(" value 7\n@"));
}

TEST_F(Capture, UnconvertibleTextKeepsItsSurrogatePairs) {
  // A lone surrogate makes the line fail to convert as a whole; the
  // character-by-character fallback writes "?" for it alone.
  const std::string grin = "\xF0\x9F\x98\x80", lone = "\xED\xA0\x80";
  run(capture_env(), {"vars|1|0|v", "outputarg|v0|%s|" + grin + lone + "x" + grin,
                      "output|v0|13|" + lone + grin, "term"});
  EXPECT_EQ(captured("v0"),
            "       SUB i:        42 f:fn " + grin + "?x" + grin + "\n?" + grin + "\n" + kBanner);
}

TEST_F(Capture, OnlyMatchingDescriptorsReceiveData) {
  // v0 gets data; v1 gets nothing and is deleted; "SUB" is compared too.
  ChildResult r = run(capture_env(), {"vars|2|0|v", "output|v0|1|01", "output|v9|1|02", "term"});
  EXPECT_EQ(captured("v0"), "01\n" + kBanner);
  EXPECT_FALSE(std::filesystem::exists(path("SUB_fn_v1.out")));
}

TEST_F(Capture, TablesHoldThirtyDescriptors) {
  ChildResult r = run(capture_env(), {"vars|25|0|v|0", "vars|10|0|v|25", "state", "output|v29|1|29",
                                      "output|v30|1|30", "term", "state"});
  EXPECT_EQ(r.out,
            "init 0\ninit 0\nlevel 0 info 6b capture 30 replay 0\n"
            "level 0 info 6b capture 0 replay 0\n");
  EXPECT_EQ(captured("v29"), "29\n" + kBanner);
  // v30 was never registered; v0..v28 stayed empty and were deleted.
  std::vector<std::string> left;
  for (const auto &e : std::filesystem::directory_iterator(dir_)) {
    left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"SUB_fn_v29.out"});
}

TEST_F(Capture, WithoutDirectoryNothingIsRegistered) {
  ChildResult r = run({}, {"vars|3|3|v", "state", "output|v0|1|01", "term"});
  EXPECT_EQ(r.out, "init 0\nlevel 0 info 6b capture 0 replay 0\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(Capture, UnopenableFileMakesInitReturnTwo) {
  ChildResult r = run({{"VX_OUTPATH", path("no/such/dir/")}}, {"vars|2|0|v", "state"});
  // Both descriptors hold their places; the failed call did not read the
  // rest of the environment (info mask still 0).
  EXPECT_EQ(r.out, "init 2\nlevel 0 info 0 capture 2 replay 0\n");
  // A name that does not fit 150 units cannot be opened either.
  ChildResult longer = run(capture_env(), {"vars|1|0|" + std::string(150, 'n')});
  EXPECT_EQ(longer.out, "init 2\n");
}

class Replay : public ChildTest {
 protected:
  std::map<std::string, std::string> replay_env() { return {{"VX_INPATH", dir_slash()}}; }
};

TEST_F(Replay, ReadsWhatCaptureWrote) {
  const TypeCase cases[] = {
      {"1", "01,ab,ff", "input 01 ab ff"},
      {"0", "80,7f,ff", "input 80 7f ff"},
      {"3", "1234,0,ffff", "input 1234 0000 ffff"},
      {"2", "8000,1,7fff", "input 8000 0001 7fff"},
      {"7", "deadbeef,0,1", "input deadbeef 00000000 00000001"},
      {"6", "80000000,ffffffff,5", "input 80000000 ffffffff 00000005"},
  };
  for (const TypeCase &c : cases) {
    run({{"VX_OUTPATH", dir_slash()}},
        {"vars|1|0|v", std::string("output|v0|") + c.type + "|" + c.values, "term"});
    std::filesystem::rename(path("SUB_fn_v0.out"), path("SUB_fn_v0.in"));
    ChildResult r = run(replay_env(), {"vars|0|1|v", std::string("input|v0|") + c.type + "|3"});
    EXPECT_EQ(r.out, std::string("init 0\n") + c.expected + "\n") << "type " << c.type;
  }
}

TEST_F(Replay, MinusSignNegatesSignedTypesOnly) {
  write_file(path("SUB_fn_v0.in"), "-1\n-2\n-1\n-2\n");
  ChildResult r = run(replay_env(), {"vars|0|1|v", "input|v0|0|2", "input|v0|1|2"});
  EXPECT_EQ(r.out, "init 0\ninput ff fe\ninput 01 02\n");
}

TEST_F(Replay, ShortFileLeavesTheRestAndSaysSo) {
  write_file(path("SUB_fn_v0.in"), "11\n22\n");
  ChildResult r = run(replay_env(), {"vars|0|1|v", "input|v0|3|4", "input|v0|1|1"});
  EXPECT_EQ(r.out,
            "init 0\nEnd of file reached : input file not long enough\ninput 0011 0022 a5a5 a5a5\n"
            "End of file reached : input file not long enough\ninput a5\n");
}

TEST_F(Replay, CaptureOnlyTypesReadNothing) {
  write_file(path("SUB_fn_v0.in"), "01\n");
  ChildResult r = run(replay_env(), {"vars|0|1|v", "input|v0|12|1", "input|v0|13|1",
                                     "input|v0|14|1", "input|v0|1|1"});
  EXPECT_EQ(r.out, "init 0\ninput a5a5a5a5\ninput a5a5\ninput a5a5a5a5\ninput 01\n");
}

TEST_F(Replay, TableHoldsTwentyDescriptors) {
  // Files for the first twenty only: a twenty-first taken descriptor would
  // fail to open and make dbg_Init return 2.
  for (int i = 0; i < 20; ++i) write_file(path("SUB_fn_r" + std::to_string(i) + ".in"), "0a\n");
  ChildResult r = run(replay_env(),
                      {"vars|0|25|r", "vars|0|1|r|25", "state", "input|r19|1|1", "input|r20|1|1"});
  EXPECT_EQ(r.out, "init 0\ninit 0\nlevel 0 info 6b capture 0 replay 20\ninput 0a\ninput a5\n");
}

TEST_F(Replay, MissingFileMakesInitReturnTwo) {
  ChildResult r = run(replay_env(), {"vars|0|1|v", "state"});
  EXPECT_THAT(r.out, HasSubstr("init 2\n"));
}

}  // namespace
}  // namespace vx::test
