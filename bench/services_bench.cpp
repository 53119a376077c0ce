// Costs of the foundation services on the hot paths of every dictionary call,
// each beside its baseline in the same run:
//  - a safe-handle check of a live resource record (InitRsrcFunction, which
//    runs safeh_HandleCheck) against the pointer probes that a record the
//    library did not register has to pay for, on the same size;
//  - the refusal of a closed resource's handle (its record in the
//    quarantine), against the same probes;
//  - a secure object's lock and unlock against a bare std::recursive_mutex;
//  - the same handle check on 1 to 8 threads, each on its own resource: its
//    per-call cost at 8 threads against its own figure at one thread;
//  - a heap_Alloc/heap_Free pair on 1 and 8 threads against malloc/free.
#include <benchmark/benchmark.h>
#include <vxcom/vxservices.h>

#include <cstdlib>
#include <mutex>

namespace {

// Resolves the resource handle in the timed loop.
void resolve_each_time(benchmark::State &state, vx_handle h) {
  for (auto _ : state) {
    vx_rsrc_record *record = nullptr;
    vx_status s = InitRsrcFunction(h, &record);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(record);
  }
}

// Opens a resource of its own for the calling thread and checks its handle in
// the timed loop.
void check_own_resource(benchmark::State &state) {
  vx_handle h;
  if (rsrc_Open(0, static_cast<uintptr_t>(state.thread_index()), nullptr, 0, &h) != 0) {
    state.SkipWithError("rsrc_Open failed");
    return;
  }
  resolve_each_time(state, h);
  rsrc_Close(h);
}

void BM_HandleCheck_LiveRecord(benchmark::State &state) { check_own_resource(state); }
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

// A handle whose resource has been closed: the registry knows its record as
// closed, so the refusal needs no probe.
void BM_HandleCheck_ClosedRecord(benchmark::State &state) {
  vx_handle h;
  if (rsrc_Open(0, 0, nullptr, 0, &h) != 0 || rsrc_Close(h) != 0) {
    state.SkipWithError("rsrc_Open or rsrc_Close failed");
    return;
  }
  resolve_each_time(state, h);
}
BENCHMARK(BM_HandleCheck_ClosedRecord);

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

// Each thread checks the handle of a resource of its own, as the threads of a
// server do with their own objects: nothing here needs to be shared, so the
// per-call cost should not grow with the threads.
void BM_HandleCheck(benchmark::State &state) {
  check_own_resource(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleCheck)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_HeapAllocFree(benchmark::State &state) {
  for (auto _ : state) {
    void *block = heap_Alloc(0, 48);
    benchmark::DoNotOptimize(block);
    heap_Free(0, block);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapAllocFree)->Threads(1)->Threads(8)->UseRealTime();

void BM_MallocFree(benchmark::State &state) {
  for (auto _ : state) {
    void *block = std::malloc(48);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
