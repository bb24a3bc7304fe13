// The host monitor's thread: it sends an echo to one host of its list at a fixed interval,
// reports when the connection becomes available or is lost (after a run of failed echoes and a
// final check of three tries), and grades the average round-trip time of each run of samples.
// Echoes and pauses are supplied, so the thread runs the same over ICMP and in tests.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int kHostMonitorTestEchoFails = 1;     // every echo counts as failed
constexpr int kHostMonitorTestConnectionLost = 2;  // the connection counts as lost at once
constexpr int kHostMonitorMaxSamples = 1000;
constexpr char kHostMonitorDefaultPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";

struct HostMonitorSettings {
  std::vector<std::string> Hosts;  // empty: the default hosts
  int Interval = 1000;             // ms from the start of one echo to the next
  int TimeOut = 1000;              // ms an echo may take
  int SamplesPerReport = 10;       // 0 (or less): 5 samples and no reports; at most 1000
  int Retries = 15;                // failed echoes before the connection counts as lost
  int ReferenceTime = 100;         // ms that counts as 100 %
  std::string Payload = kHostMonitorDefaultPayload;
  bool QualityReports = false;
  int RetryPause = 1000;  // ms between the three tries of a final check
  // Round-trip time in ms, or -1. Defaults to ICMP echo to the resolved host.
  std::function<int(const std::string& host, const std::string& payload, int timeoutMs)> Echo;
  std::function<int()> TestFlags;  // the container's test-method flags
};

struct HostMonitorHandlers {
  std::function<void()> OnInitialize;
  std::function<void()> OnConnectionAvailable;
  std::function<void()> OnConnectionUnavailable;
  std::function<void(int averageMs, int quality)> OnConnectionQualityReport;
  std::function<void()> OnFinalize;
  // Runs last on the thread, after "OnFinalize"; it may destroy the monitor.
  std::function<void()> OnExit;
};

const std::vector<std::string>& HostMonitorDefaultHosts();

class HostMonitor {
 public:
  HostMonitor(HostMonitorSettings settings, HostMonitorHandlers handlers);
  ~HostMonitor();
  HostMonitor(const HostMonitor&) = delete;
  HostMonitor& operator=(const HostMonitor&) = delete;

  int Start();     // 2 always; starts the thread once
  int Finalize();  // 0, or 104 when no thread runs
  // 0 when the current host answered one of three tries, else 2 (also when no thread runs).
  int Ensure();
  void Join();

 private:
  void Run();
  int EnsureConnection(bool quiet);
  int PingHostWithRetries(const std::string& host);
  bool Pause(int ms);  // false when stopped meanwhile
  int Flags() const { return settings_.TestFlags ? settings_.TestFlags() : 0; }
  HostMonitorSettings settings_;
  HostMonitorHandlers handlers_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool started_ = false, stop_ = false, available_ = false;
  int retriesLeft_ = 0;
  size_t hostIndex_ = 0;
  std::thread thread_;
};
