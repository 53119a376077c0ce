// What the call frame costs an exported function while tracing is off
// (VX_MODULES unset): BM_FrameTraceOff against BM_FrameNone, the same function
// without the frame. The difference per call is the frame's price.
#include <benchmark/benchmark.h>
#include <vxcom/vxdebug.h>

#include <cstdlib>

#include "core/debug/callframe.h"

namespace {

const vx_wchar *bench_error_text(vx_status) { return u"bench failure"; }
const vx::TraceFamily kBenchTrace = {u"EDCTSPI", u"Edctspi", bench_error_text};
constexpr vx_status kBenchNullPointer = 0x801E0083u;

// An exported-style function: an argument check and a little work.
__attribute__((noinline)) vx_status op_without_frame(const uint32_t *in, uint32_t *out) {
  if (in == nullptr || out == nullptr) return kBenchNullPointer;
  *out = *in * 3 + 1;
  return 0;
}

__attribute__((noinline)) vx_status op_with_frame(const uint32_t *in, uint32_t *out) {
  vx::CallFrame frame(kBenchTrace, u"bench_Operation", u"bench/trace_bench",
                      reinterpret_cast<uintptr_t>(in));
  if (in == nullptr || out == nullptr) return frame.fail(kBenchNullPointer);
  *out = *in * 3 + 1;
  return frame.check(0);
}

template <vx_status (*Operation)(const uint32_t *, uint32_t *)>
void call_repeatedly(benchmark::State &state) {
  uint32_t in = 7, out = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Operation(&in, &out));
    benchmark::ClobberMemory();
  }
}

void BM_FrameNone(benchmark::State &state) { call_repeatedly<op_without_frame>(state); }
BENCHMARK(BM_FrameNone);

void BM_FrameTraceOff(benchmark::State &state) { call_repeatedly<op_with_frame>(state); }
BENCHMARK(BM_FrameTraceOff);

}  // namespace

int main(int argc, char **argv) {
  // Tracing off as a user would have it: the service initialised, but no
  // module selected.
  unsetenv("VX_MODULES");
  dbg_Init(0, nullptr, 0, nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dbg_Terminate();
  return 0;
}
