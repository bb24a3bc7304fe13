// CPU load poller over /proc/stat; feature tests through the compiler's CPUID helpers.
#include "engine/system/cpu.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

#include "engine/system/event_wrapper.h"
#include "engine/system/thread_wrapper.h"
#include "platform/user/display_keyboard.h"
#include "platform/user/input.h"

namespace engine {

// Measures processor load on a worker thread and answers feature and key-press queries. Refresh
// reads the counter file, Update turns the growth since the last reading into percentages, and the
// result is copied under published_lock_ for the load queries to read. Process refreshes at once
// on its first run, then after each wait of a second, until terminate_ is set.
bool CpuLoadCounters::Update(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<uint64_t> busy, total;
  uint64_t all_busy = 0, all_total = 0;
  bool have_all = false;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "cpu") != 0) continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    uint64_t v[10] = {0};
    int n = 0;
    while (n < 10 && (fields >> v[n])) ++n;
    // Idle time is the fourth counter, so a shorter line cannot be used.
    if (n < 4) continue;
    uint64_t idle = v[3] + (n > 4 ? v[4] : 0);  // idle + iowait
    uint64_t sum = 0;
    for (int i = 0; i < n && i < 8; ++i) sum += v[i];  // guest time is already in user
    if (name == "cpu") {
      all_busy = sum - idle;
      all_total = sum;
      have_all = true;
    } else {
      busy.push_back(sum - idle);
      total.push_back(sum);
    }
  }
  if (!have_all) return false;
  // The total goes last, wherever it stood in the text, so that cores begin at index 0 and back()
  // is the total.
  busy.push_back(all_busy);
  total.push_back(all_total);
  if (usage_.size() != busy.size()) usage_.assign(busy.size(), 0);
  // The first reading, or one with a different number of cores, has nothing to compare with: usage
  // stays 0 and the counters are only stored.
  if (previous_total_.size() == busy.size()) {
    for (size_t i = 0; i < busy.size(); ++i) {
      // A counter that went back (hot-plugged core, wrap) only re-bases.
      if (total[i] <= previous_total_[i] || busy[i] < previous_busy_[i]) continue;
      uint64_t dt = total[i] - previous_total_[i];
      uint64_t db = busy[i] - previous_busy_[i];
      // 30 busy ticks out of 120 elapsed give 25 percent.
      usage_[i] = static_cast<int32_t>(db * 100 / dt);
    }
  }
  previous_busy_ = busy;
  previous_total_ = total;
  return true;
}

CpuWrapper* CpuWrapper::CreateCpu(const char* stat_path) { return new CpuWrapper(stat_path); }

CpuWrapper::CpuWrapper(const char* stat_path)
    : stat_path_(stat_path ? stat_path : "/proc/stat"),
      sleep_event_(EventWrapper::Create()),
      thread_(ThreadWrapper::CreateThread(&CpuWrapper::Process, this, kNormalPriority, "CpuWindows")) {
  unsigned int id;
  // If the thread does not start, no polling happens and CpuUsage keeps answering -1 unless a
  // refresh is run by hand.
  if (!thread_->Start(id)) terminate_ = true;
}

CpuWrapper::~CpuWrapper() {
  // The flag is set before the event, so a woken Process sees it and skips another refresh. The
  // event is deleted last because the thread waits on it.
  terminate_ = true;
  thread_->SetNotAlive();
  sleep_event_->Set();
  thread_->Stop();
  delete thread_;
  delete sleep_event_;
}

bool CpuWrapper::Refresh() {
  FILE* f = std::fopen(stat_path_.c_str(), "r");
  if (!f) return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  if (!counters_.Update(text)) return false;
  {
    std::lock_guard<std::mutex> l(published_lock_);
    if (published_.size() != counters_.usage().size()) {
      if (!published_.empty()) return false;  // the core count changed: keep the first layout
      published_ = counters_.usage();
    } else {
      std::copy(counters_.usage().begin(), counters_.usage().end(), published_.begin());
    }
    // The total is also kept as an atomic, which lets CpuUsage answer without the lock.
    total_ = published_.back();
  }
  // Set after the figures are in place, so a reader that sees it true finds a real total.
  initialised_ = true;
  return true;
}

bool CpuWrapper::RefreshForTesting() { return Refresh(); }

bool CpuWrapper::Process(void* object) {
  auto* self = static_cast<CpuWrapper*>(object);
  if (self->terminate_) return false;
  // A failed first reading ends the poller for good. Later failures are ignored and the last
  // figures stand.
  if (!self->initialised_ && !self->Refresh()) {
    self->terminate_ = true;
    return false;
  }
  if (self->sleep_event_->Wait(1000) == kEventTimeout && !self->terminate_) self->Refresh();
  return !self->terminate_;
}

int32_t CpuWrapper::CpuUsage() { return initialised_ ? total_.load() : -1; }

int32_t CpuWrapper::CpuUsageMultiCore(uint32_t& num_cores, const int32_t*& cpu_usage) {
  std::lock_guard<std::mutex> l(published_lock_);
  if (!initialised_ || published_.empty()) {
    num_cores = 0;
    cpu_usage = nullptr;
    return -1;
  }
  // The total is not counted as a core: with 4 cores the array has 5 entries and index 4 is the
  // total.
  num_cores = static_cast<uint32_t>(published_.size() - 1);
  cpu_usage = published_.data();
  return published_.back();
}

int32_t CpuFeatureSupported(int32_t feature) {
#if defined(__x86_64__) || defined(__i386__)
  // Unknown features, and other processor families, fall through to 0.
  if (feature == kSSE2) return __builtin_cpu_supports("sse2") ? 1 : 0;
  if (feature == kSSE3) return __builtin_cpu_supports("sse3") ? 1 : 0;
#endif
  return 0;
}

CpuFeatureQueryFunction CpuFeatureQuery = CpuFeatureSupported;

int32_t AnyKeyPressed() {
  constexpr int kFirstKey = 0x20, kLastKey = 0x8F;
  bool pressed = false;
  // Every key's state is read, so each press is answered once.
  for (int vk = kFirstKey; vk <= kLastKey; ++vk)
    if (GetAsyncKeyState(vk) & 1) pressed = true;
  static std::mutex display_lock;
  static BYTE previous[256] = {};
  BYTE now[256];
  if (platform::user::DisplayKeysDown(now)) {
    std::lock_guard<std::mutex> l(display_lock);
    // Only a change from up to down counts, so a held key is reported once. The previous table
    // starts all up, so a key already held at the first scan counts as pressed.
    for (int vk = kFirstKey; vk <= kLastKey; ++vk)
      if (now[vk] && !previous[vk]) pressed = true;
    std::memcpy(previous, now, sizeof previous);
  }
  return pressed ? 1 : 0;
}

}  // namespace engine
