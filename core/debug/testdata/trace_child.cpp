// A helper the trace tests run as a child process with the environment of
// each case. Every argument is one command, its fields joined by "|":
//
//   init                      dbg_Init without variables; prints "init <result>"
//   vars|<ncap>|<nrep>|<pre>  dbg_Init with <ncap> capture and <nrep> replay
//                             variables named <pre>0, <pre>1, ...
//   term                      dbg_Terminate
//   trace|<level>|<text>      dbg_Trace (level in hex) with the standard names
//   tracearg|<level>|<format>|<text>   dbg_TraceArg with <text> as one %s
//   long|<level>|<count>|<c>  dbg_Trace of <count> copies of the character c
//   in|<level>  out|<level>   dbg_TraceIn / dbg_TraceOut
//   time|<text>  timein  timeout  assert|<text>
//   enable  disable  setlevel|<mask>
//   active|<module>|<submodule>   prints "active <answer>"
//   state                     prints the masks and table counts
//   frame|<fail>              a function of a fake family inside a call frame
//   frameinit                 a framed function that calls dbg_Init itself
//   threads|<n>|<m>           n threads write m records each
//   output|<var>|<type>|<values>   values in hex, comma-separated (text for 19)
//   outputarg|<var>|<format>|<text>
//   input|<var>|<type>|<count>     prints the elements read
//   version
//   setenv|<name>|<value>     changes the environment (for a second dbg_Init)
#include <vxcom/vxdebug.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/debug/callframe.h"
#include "core/debug/debug_internal.h"
#include "tests/support/text.h"

namespace {

using vx::test::utf16;

std::vector<std::string> split(const std::string &s) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t bar = s.find('|', start);
    fields.push_back(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return fields;
    start = bar + 1;
  }
}

uint32_t hex(const std::string &s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), 0, 16)); }

// The names every record of this helper carries.
constexpr const vx_wchar *kModule = u"EDCTSPI";
constexpr const vx_wchar *kSubmodule = u"Edctspi";
constexpr const vx_wchar *kFunction = u"edct_DctOpen";
constexpr const vx_wchar *kFile = u"core/edct/dct.cpp";
constexpr uintptr_t kInstance = 0x1234;
constexpr int32_t kLine = 120;

// Capture and replay variables: module "MOD", submodule "SUB", function "fn".
std::deque<std::u16string> g_names;
std::deque<std::vector<vx_dbg_var>> g_var_arrays;  // alive until the process ends

const vx_dbg_var *make_vars(const std::string &prefix, int count, int first) {
  if (count == 0) return nullptr;
  std::vector<vx_dbg_var> &vars = g_var_arrays.emplace_back();
  for (int i = 0; i < count; ++i) {
    g_names.push_back(utf16(prefix + std::to_string(first + i)));
    vars.push_back({u"MOD", u"SUB", u"fn", g_names.back().c_str()});
  }
  return vars.data();
}

// A small family of its own, as a later subsystem would declare it. Its
// error text holds a "%" to show it is passed as an argument, not a format.
const vx_wchar *fake_error_text(vx_status status) {
  return status == 0x80630001u ? u"fake failure 100%" : u"unknown";
}
const vx::TraceFamily kFakeTrace = {u"FAKEMOD", u"FakeSub", fake_error_text};

vx_status fake_Operation(bool fail) {
  vx::CallFrame frame(kFakeTrace, u"fake_Operation", u"core/fake/fake.cpp", 0x77, 300);
  frame.arg(u"count=%d name=%s", 3, u"abc");
  if (fail) return frame.fail(0x80630001u, 310);
  frame.set_instance(0x78);
  return frame.check(0);
}

// A frame made before dbg_Init: it decided once, at its top, that it does not
// trace, so the exit is not traced either, though the filters now let it.
vx_status fake_InitInside() {
  vx::CallFrame frame(kFakeTrace, u"fake_InitInside", u"core/fake/fake.cpp", 0x77, 400);
  std::printf("init %u\n", dbg_Init(0, nullptr, 0, nullptr));
  frame.arg(u"after init");
  return frame.fail(0x80630001u, 410);
}

void run_threads(int threads, int records) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, records] {
      std::u16string payload(300, static_cast<char16_t>(u'a' + t % 26));
      for (int r = 0; r < records; ++r) {
        // Formatted rather than concatenated: g++ 12 at -O3 reports a false
        // overlap (-Wrestrict) for a literal prepended to a temporary string.
        char head[32];
        std::snprintf(head, sizeof head, "T%d R%d ", t, r);
        std::u16string text = utf16(head);
        text += payload;
        dbg_Trace(0x04, kModule, kSubmodule, kInstance, kFunction, kFile, kLine, text.c_str());
      }
    });
  }
  for (auto &th : pool) th.join();
}

unsigned type_width(uint32_t type) {
  switch (type) {
    case 0:
    case 1:
      return 1;
    case 2:
    case 3:
    case 19:
      return 2;
    default:
      return 4;
  }
}

void output(const std::vector<std::string> &f) {
  std::u16string var = utf16(f[1]);
  uint32_t type = hex(f[2]);
  std::u16string chars = utf16(f.size() > 3 ? f[3] : "");
  std::vector<uint8_t> bytes;
  size_t count = 0;
  if (type == 19) {
    count = chars.size();
    bytes.resize(count * 2 + 2);
    std::copy(chars.begin(), chars.end(), reinterpret_cast<char16_t *>(bytes.data()));
  } else {
    std::string list = f.size() > 3 ? f[3] : "";
    std::vector<uint32_t> values;
    for (size_t start = 0; start < list.size();) {
      size_t comma = list.find(',', start);
      values.push_back(hex(list.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    unsigned w = type_width(type);
    count = values.size();
    bytes.resize(count * w + 4);
    for (size_t i = 0; i < count; ++i) {
      if (w == 1) bytes[i] = static_cast<uint8_t>(values[i]);
      if (w == 2) reinterpret_cast<uint16_t *>(bytes.data())[i] = static_cast<uint16_t>(values[i]);
      if (w == 4) reinterpret_cast<uint32_t *>(bytes.data())[i] = values[i];
    }
  }
  dbg_Output(u"MOD", u"SUB", 0x42, u"fn", var.c_str(), bytes.data(), static_cast<uint16_t>(count),
             type);
}

void input(const std::vector<std::string> &f) {
  std::u16string var = utf16(f[1]);
  uint32_t type = hex(f[2]);
  int count = std::atoi(f[3].c_str());
  unsigned w = type_width(type);
  // Filled with a pattern first, to show what the call leaves alone.
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * w, 0xA5);
  dbg_Input(u"MOD", u"OTHER", 0x43, u"fn", var.c_str(), bytes.data(), static_cast<uint16_t>(count),
            type);
  std::printf("input");
  for (int i = 0; i < count; ++i) {
    uint32_t v = 0;
    if (w == 1) v = bytes[i];
    if (w == 2) v = reinterpret_cast<uint16_t *>(bytes.data())[i];
    if (w == 4) v = reinterpret_cast<uint32_t *>(bytes.data())[i];
    std::printf(" %0*x", static_cast<int>(w * 2), v);
  }
  std::printf("\n");
}

void run(const std::vector<std::string> &f) {
  const std::string &c = f[0];
  auto text = [&](size_t i) { return utf16(f.size() > i ? f[i] : ""); };
  if (c == "init") {
    std::printf("init %u\n", dbg_Init(0, nullptr, 0, nullptr));
  } else if (c == "vars") {
    int ncap = std::atoi(f[1].c_str());
    int nrep = std::atoi(f[2].c_str());
    int first = std::atoi(f.size() > 4 ? f[4].c_str() : "0");
    const vx_dbg_var *cap = make_vars(f[3], ncap, first);
    const vx_dbg_var *rep = make_vars(f[3], nrep, first);
    std::printf("init %u\n",
                dbg_Init(static_cast<uint32_t>(nrep), rep, static_cast<uint32_t>(ncap), cap));
  } else if (c == "term") {
    dbg_Terminate();
  } else if (c == "trace") {
    dbg_Trace(hex(f[1]), kModule, kSubmodule, kInstance, kFunction, kFile, kLine, text(2).c_str());
  } else if (c == "tracearg") {
    dbg_TraceArg(hex(f[1]), kModule, kSubmodule, kInstance, kFunction, kFile, kLine,
                 text(2).c_str(), text(3).c_str());
  } else if (c == "long") {
    std::u16string t(static_cast<size_t>(std::atoi(f[2].c_str())), text(3)[0]);
    dbg_Trace(hex(f[1]), kModule, kSubmodule, kInstance, kFunction, kFile, kLine, t.c_str());
  } else if (c == "in") {
    dbg_TraceIn(hex(f[1]), kModule, kSubmodule, kInstance, kFunction, kFile, kLine);
  } else if (c == "out") {
    dbg_TraceOut(hex(f[1]), kModule, kSubmodule, kInstance, kFunction, kFile, kLine);
  } else if (c == "time") {
    dbg_Time(0, kModule, kInstance, text(1).c_str());
  } else if (c == "timein") {
    dbg_TimeIn(0, kModule, kInstance, kFunction);
  } else if (c == "timeout") {
    dbg_TimeOut(0, kModule, kInstance, kFunction);
  } else if (c == "assert") {
    int r = dbg_Assert(0, kModule, kInstance, kFunction, kFile, kLine, text(1).c_str());
    std::printf("assert %d\n", r);
  } else if (c == "enable") {
    dbg_TraceEnable();
  } else if (c == "disable") {
    dbg_TraceDisable();
  } else if (c == "setlevel") {
    dbg_TraceSetLevel(hex(f[1]));
  } else if (c == "active") {
    std::printf("active %d\n", dbg_SubModActive(text(1).c_str(), text(2).c_str()));
  } else if (c == "state") {
    std::printf("level %x info %x capture %u replay %u\n", vx::dbg::g_state.level_mask.load(),
                vx::dbg::g_state.info_mask, vx::dbg::capture_count(), vx::dbg::replay_count());
  } else if (c == "frame") {
    std::printf("frame %08x\n", fake_Operation(f[1] == "1"));
  } else if (c == "frameinit") {
    std::printf("frame %08x\n", fake_InitInside());
  } else if (c == "threads") {
    run_threads(std::atoi(f[1].c_str()), std::atoi(f[2].c_str()));
  } else if (c == "output") {
    output(f);
  } else if (c == "outputarg") {
    std::u16string var = text(1);
    dbg_OutputArg(u"MOD", u"SUB", 0x42, u"fn", var.c_str(), text(2).c_str(), text(3).c_str());
  } else if (c == "input") {
    input(f);
  } else if (c == "setenv") {
    setenv(f[1].c_str(), f[2].c_str(), 1);
  } else if (c == "version") {
    uint32_t v = 0;
    dbg_GetVersion(&v);
    dbg_GetVersion(nullptr);
    std::printf("version %08x\n", v);
  } else {
    std::fprintf(stderr, "unknown command %s\n", c.c_str());
    std::exit(3);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) run(split(argv[i]));
  return 0;
}
