// Costs of the foundation services on the hot paths of every dictionary call,
// each beside its baseline in the same run:
//  - a safe-handle check of a live resource record (InitRsrcFunction, which
//    runs safeh_HandleCheck) against the pointer probes that a record the
//    library did not register has to pay for, on the same size;
//  - a secure object's lock and unlock against a bare std::recursive_mutex.
#include <benchmark/benchmark.h>
#include <vxcom/vxservices.h>

#include <mutex>

namespace {

void BM_HandleCheck_LiveRecord(benchmark::State &state) {
  vx_handle h;
  if (rsrc_Open(0, 0, nullptr, 0, &h) != 0) {
    state.SkipWithError("rsrc_Open failed");
    return;
  }
  for (auto _ : state) {
    vx_rsrc_record *record = nullptr;
    vx_status s = InitRsrcFunction(h, &record);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(record);
  }
  rsrc_Close(h);
}
BENCHMARK(BM_HandleCheck_LiveRecord);

void BM_HandleCheck_Probe(benchmark::State &state) {
  static vx_rsrc_record foreign;  // memory the library did not allocate
  for (auto _ : state) {
    vx_status s = osspi_IsGoodReadPtr(&foreign, sizeof foreign);
    if (s == 0) s = osspi_IsGoodWritePtr(&foreign, sizeof foreign);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_HandleCheck_Probe);

void BM_SecureLock(benchmark::State &state) {
  vx_secobj sec;
  if (srvspi_SecOpen(g_vxNullHandle, VX_TAG_DICTIONARY, &sec) != 0) {
    state.SkipWithError("srvspi_SecOpen failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(srvspi_SecLock(sec));
    benchmark::DoNotOptimize(srvspi_SecUnlock(sec));
  }
  srvspi_SecClose(&sec);
}
BENCHMARK(BM_SecureLock);

void BM_RecursiveMutex(benchmark::State &state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RecursiveMutex);

}  // namespace

BENCHMARK_MAIN();
