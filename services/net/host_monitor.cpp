// The host monitor thread: echoes, availability, quality reports.
#include "services/net/host_monitor.h"

#include <chrono>
#include <numeric>

#include "core/runtime/logging.h"
#include "platform/net/address_watch.h"
#include "services/net/net_monitors.h"
#include "services/sockets/socket_routines.h"

namespace {

// Runs one background thread that echoes a host, tracks whether the connection is up, and calls
// the supplied handlers when that changes. Start launches Run, which loops over echo, bookkeeping
// and Pause until Finalize sets stop_ and wakes it; Join then waits for the thread to end. Run and
// Ensure share EnsureConnection, the check of three tries that can declare the connection lost.
// The state they share (available_, retriesLeft_, hostIndex_, the host list) changes under lock_,
// while echoes and handlers run without it.
int IcmpEcho(const std::string& host, const std::string& payload, int timeoutMs) {
  int32_t port = 0;
  const uint32_t address = GetHostIP(&port, host.c_str(), true);
  if (address == kInaddrNone) return -1;
  int error = 0;
  return platform::net::IcmpEchoRoundTrip(address, payload, timeoutMs, &error);
}

}  // namespace

const std::vector<std::string>& HostMonitorDefaultHosts() {
  static const std::vector<std::string> hosts = {
      "www.debian.org", "www.kernel.org", "www.gnu.org",        "www.wikipedia.org", "www.python.org", "www.w3.org",
      "www.ietf.org",   "www.iana.org",   "www.mozilla.org",    "www.apache.org",    "www.openssl.org"};
  return hosts;
}

HostMonitor::HostMonitor(HostMonitorSettings settings, HostMonitorHandlers handlers)
    : settings_(std::move(settings)), handlers_(std::move(handlers)) {
  // Run and PingHostWithRetries call Echo without testing it, so it must be set before the thread
  // starts.
  if (!settings_.Echo) settings_.Echo = IcmpEcho;
  if (settings_.SamplesPerReport <= 0) {
    settings_.QualityReports = false;
    settings_.SamplesPerReport = 5;
  }
  settings_.SamplesPerReport = std::min(settings_.SamplesPerReport, kHostMonitorMaxSamples);
  // At least one retry is kept: with 1, the first failed echo already leads to the final check.
  settings_.Retries = std::max(settings_.Retries, 1);
  retriesLeft_ = settings_.Retries;
}

HostMonitor::~HostMonitor() {
  Finalize();
  // Destroyed by its own thread's last step: the thread touches nothing of it any more.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  // Waits for the thread so that the members outlive it; after the detach above, thread_ is no
  // longer joinable and this returns at once.
  Join();
}

// Nothing resets started_ or stop_, so a finalised monitor cannot be started again; the answer is
// 2 in that case too.
int HostMonitor::Start() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_ && !stop_) {
    started_ = true;
    thread_ = std::thread([this] {
      Run();
      // Taken out first: running it may end the monitor itself.
      std::function<void()> exit = std::move(handlers_.OnExit);
      if (exit) exit();
    });
  }
  return 2;
}

// Only asks the thread to stop; Join does the waiting. An echo already out is not interrupted. A
// second call answers 104.
int HostMonitor::Finalize() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_ || stop_) return 104;
    stop_ = true;
  }
  wake_.notify_all();
  return 0;
}

void HostMonitor::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// The check runs on the caller's thread, so the availability handlers may be called there as well
// as on the monitor's thread.
int HostMonitor::Ensure() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_ || stop_) return 2;
  }
  return EnsureConnection(true) ? 0 : 2;
}

// With 0 ms it only tests for a stop. The predicate ends the wait early once stop_ is set and
// ignores spurious wake-ups.
bool HostMonitor::Pause(int ms) {
  std::unique_lock<std::mutex> hold(lock_);
  if (ms > 0) wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stop_; });
  return !stop_;
}

// Each try has a fixed limit of 1000 ms, not TimeOut. With the default RetryPause a silent host
// takes about 3 x 1000 + 2 x 1000 = 5000 ms. A stop during a pause gives 0, the same as no answer.
int HostMonitor::PingHostWithRetries(const std::string& host) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (settings_.Echo(host, settings_.Payload, 1000) >= 0) return 1;
    if (attempt < 2 && !Pause(settings_.RetryPause)) return 0;
  }
  return 0;
}

int HostMonitor::EnsureConnection(bool quiet) {
  std::string host;
  {
    // The host is copied out because the tries below can take seconds and must not hold the lock.
    std::lock_guard<std::mutex> hold(lock_);
    host = settings_.Hosts.empty() ? std::string() : settings_.Hosts[hostIndex_ % settings_.Hosts.size()];
  }
  int ok = 0;
  if (!host.empty()) {
    ok = PingHostWithRetries(host);
    if (!ok) VYRCCLogMessage("NetworkConnectionMonitor - IcmpSendEcho Error: %d to host \"%s\"", 11010, host.c_str());
  }
  const int flags = Flags();
  if (flags & kHostMonitorTestEchoFails) ok = 0;
  bool becameUnavailable = false, becameAvailable = false, report = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ok || (flags & kHostMonitorTestConnectionLost)) {
      ok = 0;
      // Only a change is reported: available_ starts false, so a first check that fails calls no
      // handler.
      becameUnavailable = available_;
      available_ = false;
    } else {
      becameAvailable = !available_;
      available_ = true;
      if (!quiet && settings_.QualityReports) {
        // A successful check that is not quiet sends one report of -1, -1 and clears
        // QualityReports, which also ends the averaged reports in Run.
        report = true;
        settings_.QualityReports = false;
      }
    }
    retriesLeft_ = settings_.Retries;
  }
  // Handlers are called after the lock is released: one that calls Finalize or Ensure would
  // otherwise deadlock on lock_.
  if (becameUnavailable) {
    if (handlers_.OnConnectionUnavailable) handlers_.OnConnectionUnavailable();
    VYRCCLogMessage("HostMonitor: [ENSURE] OnConnectionUnavaliable");
  }
  if (becameAvailable) {
    if (handlers_.OnConnectionAvailable) handlers_.OnConnectionAvailable();
    VYRCCLogMessage("HostMonitor: [ENSURE] OnConnectionAvaliable");
  }
  if (report) {
    if (handlers_.OnConnectionQualityReport) handlers_.OnConnectionQualityReport(-1, -1);
    VYRCCLogMessage("HostMonitor: [ENSURE] OnConnectionQualityReport");
  }
  return ok;
}

void HostMonitor::Run() {
  std::vector<int> samples;
  samples.reserve(kHostMonitorMaxSamples);
  if (handlers_.OnInitialize) handlers_.OnInitialize();
  VYRCCLogMessage("HostMonitor: OnInitialize");
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (settings_.Hosts.empty() || settings_.Hosts[0].empty()) settings_.Hosts = HostMonitorDefaultHosts();
  }
  // Settles the starting state before the first regular echo; being quiet, it leaves
  // QualityReports as it is.
  EnsureConnection(true);
  while (Pause(0)) {
    const auto start = std::chrono::steady_clock::now();
    std::string host;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (hostIndex_ >= settings_.Hosts.size() || settings_.Hosts[hostIndex_].empty()) hostIndex_ = 0;
      host = settings_.Hosts[hostIndex_];
    }
    int rtt = settings_.Echo(host, settings_.Payload, settings_.TimeOut);
    if (!Pause(0)) break;  // finalised while the echo was out: nothing more is reported
    const int flags = Flags();
    if (rtt < 0) {
      std::lock_guard<std::mutex> hold(lock_);
      // Keeps a long outage from filling the log: with 15 retries, lines appear at 15, 10 and 1
      // left, shown as retry 0, 5 and 14.
      if (retriesLeft_ == settings_.Retries || retriesLeft_ == 1 || retriesLeft_ % 10 == 0)
        VYRCCLogMessage("NetworkConnectionMonitor - IcmpSendEcho Error: %d to host \"%s\" - Retry: %d", 11010,
                        host.c_str(), settings_.Retries - retriesLeft_);
    }
    if (flags & (kHostMonitorTestEchoFails | kHostMonitorTestConnectionLost)) rtt = -1;
    if (rtt < 0) {
      bool check = false;
      {
        std::lock_guard<std::mutex> hold(lock_);
        --retriesLeft_;
        if (flags & kHostMonitorTestConnectionLost) retriesLeft_ = 0;
        check = retriesLeft_ <= 0;
        // Each failure moves to the next host, so one dead host does not use up the retries alone.
        // From index 0, 15 failures over the 11 default hosts end at index 4, which the final
        // check then tries.
        hostIndex_ = (hostIndex_ + 1) % settings_.Hosts.size();
      }
      if (check) EnsureConnection(false);
    } else {
      bool becameAvailable = false;
      {
        std::lock_guard<std::mutex> hold(lock_);
        retriesLeft_ = settings_.Retries;
        becameAvailable = !available_;
        available_ = true;
      }
      if (becameAvailable) {
        if (handlers_.OnConnectionAvailable) handlers_.OnConnectionAvailable();
        VYRCCLogMessage("HostMonitor: [RETRY] OnConnectionAvaliable");
      }
      samples.push_back(rtt);
      if (static_cast<int>(samples.size()) >= settings_.SamplesPerReport) {
        // The sum is a long long so that large samples cannot overflow it; the average is cut to
        // whole ms, so 10 samples adding up to 1234 give 123. Failed echoes add no sample and do
        // not clear those collected.
        const long long sum = std::accumulate(samples.begin(), samples.end(), 0LL);
        const int average = static_cast<int>(sum / static_cast<long long>(samples.size()));
        samples.clear();
        bool reports = false;
        {
          std::lock_guard<std::mutex> hold(lock_);
          reports = settings_.QualityReports;
        }
        if (reports) {
          if (handlers_.OnConnectionQualityReport)
            handlers_.OnConnectionQualityReport(average, ConnectionQuality(average, settings_.ReferenceTime));
          VYRCCLogMessage("HostMonitor: OnConnectionQualityReport");
        }
      }
    }
    const auto used =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Time already spent is taken off the interval: after 180 ms of 1000 the pause is 820 ms, and
    // after 1300 ms the next echo follows at once.
    if (!Pause(static_cast<int>(std::max<long long>(settings_.Interval - used, 0)))) break;
  }
  if (handlers_.OnFinalize) handlers_.OnFinalize();
  VYRCCLogMessage("HostMonitor: OnFinalize");
}
