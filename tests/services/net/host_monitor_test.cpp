// The host monitor thread driven by scripted echo results: availability changes, the final
// check of three tries, quality reports, the test-method flags and a prompt stop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "services/net/host_monitor.h"

namespace {

// Answers echoes from a list; when the list is used up it finalises the monitor.
class ScriptedEchoes {
 public:
  // The monitor's thread uses up one result for each echo, a time or -1 for a failure. The call
  // after the last one ends the run, so hosts() then holds one name more than there were results.
  explicit ScriptedEchoes(std::vector<int> results) : results_(std::move(results)) {}
  // Must be set before Start: the settings that hold the echoes are needed to build the monitor,
  // so the pointer can only follow afterwards.
  HostMonitor* monitor = nullptr;
  // Called with lock_ held and a count that starts at 1. It must not call hosts(), which would
  // wait for the same lock for good.
  std::function<void(size_t call)> onCall;
  int Echo(const std::string& host) {
    std::lock_guard<std::mutex> hold(lock_);
    hosts_.push_back(host);
    if (onCall) onCall(hosts_.size());
    if (next_ >= results_.size()) {
      monitor->Finalize();
      return -1;
    }
    return results_[next_++];
  }
  std::vector<std::string> hosts() {
    std::lock_guard<std::mutex> hold(lock_);
    return hosts_;
  }

 private:
  std::mutex lock_;
  std::vector<int> results_;
  size_t next_ = 0;
  std::vector<std::string> hosts_;
};

struct Events {
  std::mutex lock;
  std::vector<std::string> seen;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(e);
  }
  // The handlers keep a pointer to this object, so it has to outlive the monitor; the tests
  // declare it first for that reason.
  HostMonitorHandlers Handlers() {
    HostMonitorHandlers h;
    h.OnInitialize = [this] { Add("init"); };
    h.OnConnectionAvailable = [this] { Add("available"); };
    h.OnConnectionUnavailable = [this] { Add("unavailable"); };
    h.OnConnectionQualityReport = [this](int average, int quality) {
      Add("quality " + std::to_string(average) + " " + std::to_string(quality));
    };
    h.OnFinalize = [this] { Add("finalize"); };
    return h;
  }
};

// Without pauses a whole script runs at once. The echoes are held by pointer and must outlive the
// monitor as well.
HostMonitorSettings Fast(ScriptedEchoes* echoes) {
  HostMonitorSettings s;
  s.Interval = 0;
  s.RetryPause = 0;
  s.Echo = [echoes](const std::string& host, const std::string&, int) { return echoes->Echo(host); };
  return s;
}

TEST(HostMonitor, LosesTheConnectionAfterTheRetriesAndAFailedFinalCheck) {
  // The first echo, 10, makes the connection available and is in no report; 100 and 140 make the
  // average of 120. Three failures use up the retries and three more the final check, which gives
  // "unavailable", and 50 brings the connection back.
  ScriptedEchoes echoes({10, 100, 140, -1, -1, -1, -1, -1, -1, 50});
  Events events;
  HostMonitorSettings settings = Fast(&echoes);
  settings.Hosts = {"h1", "h2"};
  settings.Retries = 3;
  settings.SamplesPerReport = 2;
  settings.QualityReports = true;
  HostMonitor monitor(settings, events.Handlers());
  echoes.monitor = &monitor;
  EXPECT_EQ(monitor.Start(), 2);
  monitor.Join();
  // Join has ended the thread, so seen can be read without its lock.
  EXPECT_EQ(events.seen,
            (std::vector<std::string>{"init", "available", "quality 120 4", "unavailable", "available", "finalize"}));
  // A failed echo moves on to the next host; the final check tries that host three times.
  EXPECT_EQ(echoes.hosts(),
            (std::vector<std::string>{"h1", "h1", "h1", "h1", "h2", "h1", "h2", "h2", "h2", "h2", "h2"}));
}

TEST(HostMonitor, TestFlagsMakeTheConnectionCountAsLost) {
  std::atomic<int> flags{0};
  ScriptedEchoes echoes({10, 10, 10, 10, 10});
  // From the second echo on the flag is set, so the tens that follow must count as failures, in
  // the final check too. The flag is atomic because the monitor's thread reads it.
  echoes.onCall = [&](size_t call) {
    if (call == 2) flags = kHostMonitorTestConnectionLost;
  };
  Events events;
  HostMonitorSettings settings = Fast(&echoes);
  settings.Hosts = {"h1"};
  settings.TestFlags = [&] { return flags.load(); };
  HostMonitor monitor(settings, events.Handlers());
  echoes.monitor = &monitor;
  monitor.Start();
  monitor.Join();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"init", "available", "unavailable", "finalize"}));
}

TEST(HostMonitor, NoSamplesPerReportMeansNoQualityReports) {
  ScriptedEchoes echoes(std::vector<int>(12, 20));
  Events events;
  HostMonitorSettings settings = Fast(&echoes);
  settings.Hosts = {"h1"};
  // Twelve good samples and reports switched on: a count of zero must still win over
  // QualityReports.
  settings.SamplesPerReport = 0;
  settings.QualityReports = true;
  HostMonitor monitor(settings, events.Handlers());
  echoes.monitor = &monitor;
  monitor.Start();
  monitor.Join();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"init", "available", "finalize"}));
}

TEST(HostMonitor, FinalizeAndEnsureBeforeStartAndPromptStopDuringALongInterval) {
  std::promise<void> looping;
  std::atomic<int> calls{0};
  Events events;
  HostMonitorSettings settings;
  settings.Hosts = {"h1"};
  settings.Interval = 3600 * 1000;
  settings.Echo = [&](const std::string&, const std::string&, int) {
    // The first echo is the opening check and the second belongs to the loop. Only the second may
    // set the promise, as setting it twice throws.
    if (++calls == 2) looping.set_value();
    return 5;
  };
  HostMonitor monitor(settings, events.Handlers());
  EXPECT_EQ(monitor.Finalize(), 104);
  // Ensure answers 2 here and 0 once the thread runs. The single "init" at the end shows that
  // Ensure followed by Start makes one run.
  EXPECT_EQ(monitor.Ensure(), 2);
  monitor.Start();
  looping.get_future().wait();  // the thread now waits out its hour
  EXPECT_EQ(monitor.Ensure(), 0);
  EXPECT_EQ(monitor.Finalize(), 0);
  // Returns soon only if Finalize wakes the thread; otherwise it would block for the interval of
  // 3,600,000 ms.
  monitor.Join();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"init", "available", "finalize"}));
  // After the run has ended the answer is 104 again, as before the start.
  EXPECT_EQ(monitor.Finalize(), 104);
}

}  // namespace
