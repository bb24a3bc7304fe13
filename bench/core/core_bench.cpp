// The timer thread's tick over many timers (every timer is examined each tick) and the cost
// of one log line written to an open log file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/log.h"
#include "core/timers.h"
#include "platform/path.h"

namespace {

void Noop(VYRTIMER*) {}

void BM_TimerTick(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<VYRTIMER*> timers;
  for (int i = 0; i < count; i++) {
    // Long intervals: the tick examines every record and fires none.
    timers.push_back(VYRSetTimer(nullptr, 0x100000 + i, 3600000, Noop, nullptr, nullptr, VYRTIMER_TIMERTHREAD));
  }
  for (auto _ : state) VYRTimerTick();
  for (VYRTIMER*& t : timers) VYRKillTimer(&t);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TimerTick)->Arg(100)->Arg(1000)->Arg(10000);

void BM_LogLine(benchmark::State& state) {
  char dir[] = "/tmp/vyr-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::string file = std::string(dir) + "/bench.log";
  {
    VYRCCLogTarget target;
    target.Open(platform::LinuxToWindowsPath(file).c_str(), 1);
    for (auto _ : state) VYRCCLogWriteLine("SIPSendMessage: sent 512 bytes to 127.0.0.1:5060", &target, 1);
    state.SetItemsProcessed(state.iterations());
  }
  std::remove(file.c_str());
  rmdir(dir);
}
BENCHMARK(BM_LogLine);

}  // namespace
