// The network monitor thread and the host monitor's quality grade.
#include "services/net/net_monitors.h"

#include <chrono>
#include <random>

#include "core/runtime/logging.h"
#include "platform/net/dns_srv.h"
#include "platform/net/interfaces.h"
#include "services/sockets/socket_routines.h"

namespace {

// After a failed wait the monitor pauses this long before it listens again, so a watch that
// keeps failing does not spin.
constexpr auto kErrorPause = std::chrono::seconds(1);

}  // namespace

// Refills the table in the order the system lists the addresses, loopback ones included; only the
// returned current address skips 127.x.x.x.
std::string NetworkMonitorReadAddresses(std::vector<std::string>* table) {
  table->clear();
  std::string current;
  for (uint32_t hostOrder : platform::net::LocalAddressesV4()) {
    const uint32_t network = ((hostOrder & 0xFF) << 24) | ((hostOrder & 0xFF00) << 8) | ((hostOrder >> 8) & 0xFF00) |
                             (hostOrder >> 24);
    table->push_back(FormatDottedQuad(network));
    if (current.empty() && (hostOrder >> 24) != 127) current = table->back();
  }
  return current.empty() ? "127.0.0.1" : current;
}

int ConnectionQuality(int averageMs, int referenceMs) {
  if (referenceMs < 1) return 255;
  // Widened before multiplying so a large average cannot overflow int. The division truncates: 301
  // ms against 200 ms gives 150, still grade 4.
  const long long percent = static_cast<long long>(averageMs) * 100 / referenceMs;
  if (percent <= 100) return 5;
  if (percent <= 150) return 4;
  if (percent <= 200) return 3;
  if (percent <= 250) return 2;
  if (percent <= 300) return 1;
  return 0;
}

NetworkMonitor::NetworkMonitor(NetworkMonitorHandlers handlers) : handlers_(std::move(handlers)) {}

NetworkMonitor::~NetworkMonitor() {
  Finalize();
  // Destroyed by its own thread's last step: the thread touches nothing of it any more.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  Join();
}

int NetworkMonitor::Start() {
  std::lock_guard<std::mutex> hold(lock_);
  // started_ is never reset, so one object runs at most one thread in its life.
  if (!started_ && !stop_) {
    started_ = true;
    thread_ = std::thread([this] {
      Run();
      // Taken out first: running it may end the monitor itself.
      std::function<void()> exit = std::move(handlers_.OnExit);
      // May destroy this object, so nothing after it may touch a member; the local copy keeps the
      // running function alive.
      if (exit) exit();
    });
  }
  return 2;
}

int NetworkMonitor::Finalize() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Finalising before Start leaves stop_ unset, so a later Start still works.
    if (!started_ || stop_) return 104;
    stop_ = true;
  }
  // The thread can be in either of two waits, the pause after an error or the address watch, so
  // both are woken.
  stopped_.notify_all();
  watch_.Stop();
  return 0;
}

void NetworkMonitor::Join() {
  // A thread cannot join itself, so a call from a handler returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::vector<std::string> NetworkMonitor::Addresses() const {
  std::lock_guard<std::mutex> hold(lock_);
  return addresses_;
}

std::string NetworkMonitor::ReadAddresses() {
  std::vector<std::string> table;
  // The system is read without the lock; callers of Addresses() wait only for the swap.
  std::string current = NetworkMonitorReadAddresses(&table);
  std::lock_guard<std::mutex> hold(lock_);
  addresses_ = std::move(table);
  return current;
}

void NetworkMonitor::Run() {
  if (handlers_.OnInitialize) handlers_.OnInitialize();
  VYRCCLogMessage("NetworkMonitor: OnInitialize");
  ReadAddresses();
  for (;;) {
    {
      // Catches a Finalize made while a handler ran or during the error pause.
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_) break;
    }
    int error = 0;
    const auto result = watch_.Wait(&error);
    if (result == platform::net::AddressChangeWatch::Result::Stopped) break;
    if (result == platform::net::AddressChangeWatch::Result::Error) {
      VYRCCLogMessage("NetworkMonitor: OnError: %d", error);
      if (handlers_.OnError) handlers_.OnError(error);
      std::unique_lock<std::mutex> hold(lock_);
      stopped_.wait_for(hold, kErrorPause, [this] { return stop_; });
      continue;
    }
    ClearHostCache();
    const std::string current = ReadAddresses();
    VYRCCLogMessage("NetworkMonitor: OnChange: Current IP: %s", current.c_str());
    // Handlers run without lock_ held and get a copy of the table, so one may call Finalize
    // without deadlock.
    if (handlers_.OnChange) handlers_.OnChange(current, Addresses());
  }
  if (handlers_.OnFinalize) handlers_.OnFinalize();
  VYRCCLogMessage("NetworkMonitor: OnFinalize");
}

namespace {

std::mutex gQueryLock;
DnsAQuery gQuery;

int SystemQuery(const std::string& name) {
  std::vector<uint32_t> addresses;
  uint32_t ttl = 0;
  return platform::net::DnsQueryA(name, addresses, &ttl);
}

std::string RandomLabel() {
  std::random_device device;
  std::string label;
  static constexpr char kHex[] = "0123456789abcdef";
  // Each digit takes four random bits, making 128 in all, so a repeated name that a cache could
  // answer is practically excluded.
  for (int i = 0; i < 32; ++i) label += kHex[device() & 15];
  return label;
}

}  // namespace

void SetInternetCheckQuery(DnsAQuery query) {
  std::lock_guard<std::mutex> hold(gQueryLock);
  gQuery = std::move(query);
}

bool NCMEnsureInternetConnection() {
  DnsAQuery query;
  {
    std::lock_guard<std::mutex> hold(gQueryLock);
    // Copied so that a slow lookup does not hold the lock against SetInternetCheckQuery.
    query = gQuery ? gQuery : SystemQuery;
  }
  const std::string name = RandomLabel() + ".root-servers.net";
  const int error = query(name);
  // The random name should not exist, so 9003 is the expected result and still proves that a
  // server replied.
  if (error == 0 || error == 9003) return true;
  VYRCCLogMessage("NetworkConnectionMonitor - NCMEnsureInternetConnection failed with Error: %d to host %s", error,
                  name.c_str());
  return false;
}
