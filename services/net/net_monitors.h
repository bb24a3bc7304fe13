// The network monitor's thread: it reads the host's IPv4 addresses, then reports every change
// of the address table until it is finalised; finalising wakes it at once. Also the quality
// grade of the host monitor's round-trip averages.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/address_watch.h"

struct NetworkMonitorHandlers {
  std::function<void()> OnInitialize;
  // The current address, then every address of the table (dotted quads).
  std::function<void(const std::string& current, const std::vector<std::string>& table)> OnChange;
  std::function<void(int error)> OnError;
  std::function<void()> OnFinalize;
  // Runs last on the thread, after "OnFinalize"; it may destroy the monitor.
  std::function<void()> OnExit;
};

class NetworkMonitor {
 public:
  explicit NetworkMonitor(NetworkMonitorHandlers handlers);
  ~NetworkMonitor();  // finalises and waits for the thread
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // 2 always (the script sees it as the start's answer); starts the thread when it neither runs
  // nor was finalised before.
  int Start();
  // 0 when the running thread was told to stop, 104 when no thread runs.
  int Finalize();
  // Waits until the thread has ended (after its "OnFinalize").
  void Join();
  // The addresses as last read, and the current address among them.
  std::vector<std::string> Addresses() const;

 private:
  void Run();
  std::string ReadAddresses();
  NetworkMonitorHandlers handlers_;
  platform::net::AddressChangeWatch watch_;
  mutable std::mutex lock_;
  std::condition_variable stopped_;
  std::vector<std::string> addresses_;
  bool started_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The current address: the first non-loopback address of the table, else "127.0.0.1".
std::string NetworkMonitorReadAddresses(std::vector<std::string>* table);
// Quality 0..5 of an average round-trip time against the reference time (100 %); 255 when the
// reference is below 1.
int ConnectionQuality(int averageMs, int referenceMs);

// Whether a DNS server answers: an A query for a fresh random name under a root-server domain.
// An answer, or "no such name" (9003), means yes. The query is the system resolver's unless a
// test installs its own (null restores it).
using DnsAQuery = std::function<int(const std::string& name)>;
void SetInternetCheckQuery(DnsAQuery query);
bool NCMEnsureInternetConnection();
