// Hot paths of the runtime library: a 10 ms audio frame through the circular buffer while a
// reader drains it on another thread, and shared-handle copy/release under contention next to
// a plain mutex-guarded shared_ptr copy measured in the same run as the baseline.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "core/runtime/circular_buffer.h"
#include "core/runtime/shared_handle.h"

namespace {

constexpr int32_t kFrame = 320;  // 10 ms of 16-bit mono at 8 kHz

void BM_CircularBufferWriteReadWithConcurrentReader(benchmark::State& state) {
  VYRCBUFFER* buffer = VYRCBufferCreate(kFrame * 32);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    uint8_t out[kFrame];
    while (!stop.load(std::memory_order_relaxed)) VYRCBufferRead(buffer, out, kFrame);
  });
  uint8_t frame[kFrame] = {1};
  uint8_t out[kFrame];
  for (auto _ : state) {
    VYRCBufferWrite(buffer, frame, kFrame);
    benchmark::DoNotOptimize(VYRCBufferRead(buffer, out, kFrame));
  }
  stop = true;
  reader.join();
  VYRCBufferReleaseRef(buffer);
  state.SetBytesProcessed(state.iterations() * kFrame * 2);
}
BENCHMARK(BM_CircularBufferWriteReadWithConcurrentReader)->UseRealTime();

struct Payload {
  int value = 0;
};

SharedHandle<Payload>* gShared = nullptr;

void BM_SharedHandleCopyRelease(benchmark::State& state) {
  if (state.thread_index() == 0) gShared = new SharedHandle<Payload>(new Payload);
  for (auto _ : state) {
    SharedHandle<Payload> copy(*gShared);
    benchmark::DoNotOptimize(copy.get());
  }
  if (state.thread_index() == 0) {
    delete gShared;
    gShared = nullptr;
  }
}
BENCHMARK(BM_SharedHandleCopyRelease)->ThreadRange(1, 8)->UseRealTime();

// Baseline: the textbook alternative, a shared_ptr copied out under one mutex.
std::mutex gBaselineLock;
std::shared_ptr<Payload>* gBaseline = nullptr;

void BM_BaselineMutexSharedPtrCopyRelease(benchmark::State& state) {
  if (state.thread_index() == 0) gBaseline = new std::shared_ptr<Payload>(new Payload);
  for (auto _ : state) {
    std::shared_ptr<Payload> copy;
    {
      std::lock_guard<std::mutex> guard(gBaselineLock);
      copy = *gBaseline;
    }
    benchmark::DoNotOptimize(copy.get());
  }
  if (state.thread_index() == 0) {
    delete gBaseline;
    gBaseline = nullptr;
  }
}
BENCHMARK(BM_BaselineMutexSharedPtrCopyRelease)->ThreadRange(1, 8)->UseRealTime();

void BM_SharedHandleFromIdUnderContention(benchmark::State& state) {
  static SharedHandle<Payload>* shared = nullptr;
  static uint32_t id = 0;
  if (state.thread_index() == 0) {
    shared = new SharedHandle<Payload>(new Payload);
    id = shared->GetId();
  }
  for (auto _ : state) {
    SharedHandle<Payload> h = SharedHandle<Payload>::FromId(id);
    benchmark::DoNotOptimize(h.get());
  }
  if (state.thread_index() == 0) {
    delete shared;
    shared = nullptr;
  }
}
BENCHMARK(BM_SharedHandleFromIdUnderContention)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
