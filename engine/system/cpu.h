// System load (percent busy, per core and in total) polled once a second from the
// kernel's CPU time counters, CPU feature tests, and the key-press scan (which has no
// source on this platform and never reports a key).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class EventWrapper;
class ThreadWrapper;

// Busy shares computed from two successive readings of /proc/stat text. Instances are
// the cores in order, then the total (last), as the load queries expect.
class CpuLoadCounters {
 public:
  // Parses one reading. False when the text holds no "cpu" line.
  bool Update(const std::string& proc_stat_text);
  const std::vector<int32_t>& usage() const { return usage_; }

 private:
  std::vector<uint64_t> previous_busy_;
  std::vector<uint64_t> previous_total_;
  std::vector<int32_t> usage_;
};

class CpuWrapper {
 public:
  // Starts the poller; stat_path is the counter file (the kernel's unless a test says).
  static CpuWrapper* CreateCpu(const char* stat_path = "/proc/stat");
  virtual ~CpuWrapper();
  virtual int32_t CpuUsage();
  virtual int32_t CpuUsageMultiCore(uint32_t& num_cores, const int32_t*& cpu_usage);
  // Runs one refresh now (what the poller does every second).
  bool RefreshForTesting();

 private:
  explicit CpuWrapper(const char* stat_path);
  static bool Process(void* object);
  bool Refresh();

  std::string stat_path_;
  CpuLoadCounters counters_;
  std::mutex published_lock_;
  // Sized once by the first reading; later readings overwrite it in place, so a pointer
  // handed to a caller stays valid.
  std::vector<int32_t> published_;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> terminate_{false};
  std::atomic<int32_t> total_{-1};
  EventWrapper* sleep_event_;
  ThreadWrapper* thread_;
};

enum CpuFeature { kSSE2 = 0, kSSE3 = 1 };
int32_t CpuFeatureSupported(int32_t feature);
using CpuFeatureQueryFunction = int32_t (*)(int32_t);
extern CpuFeatureQueryFunction CpuFeatureQuery;

// 1 when any of the virtual keys 0x20 to 0x8F (space, navigation, digits, letters, keypad and
// function keys) was pressed since the previous scan, else 0. Keys the container's windows got
// come from the desktop's key table; on a display, keys typed into any program are seen too,
// as keys found down that were up at the previous scan.
int32_t AnyKeyPressed();

}  // namespace engine
