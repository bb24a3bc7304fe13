// Real peers for the interop tests: child processes started with an argument vector (never a
// shell) and ended by their own id, free loopback ports, a timer service that fires in real
// time (peers expect real retransmission timing) and a clock the test can move forward.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../sip/agent/agent_test_support.h"
#include "platform/net/socket_extra.h"

extern char** environ;

namespace interop {

namespace net = platform::net;

// The lowest port the system hands to sockets that ask for any port (connections, binds to 0).
inline int EphemeralPortsFrom() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 0 ? low : 32768;
}

// A port no socket holds right now on 127.0.0.1 (UDP); asked for an even one, a peer's first
// media port, with the three after it free too. It is picked at random below the ports the
// system hands out by itself, so that no other socket (of a parallel test, or of a peer) is
// given it by chance between the pick and its use.
inline int FreeUdpPort(bool even = false) {
  static thread_local std::mt19937 pick{std::random_device{}()};
  static const int below = EphemeralPortsFrom();
  const int from = std::max(1024, below - 12000), span = below - from;
  for (int attempt = 0; attempt < 200; ++attempt) {
    net::SOCKET s = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
    // Without room below the system's range, the system's own choice.
    int port = span >= 1000 ? from + static_cast<int>(pick() % static_cast<unsigned>(span)) : 0;
    if (even) port &= ~1;
    a.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
    if (net::bind(s, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a) != 0) {
      net::closesocket(s);
      continue;
    }
    int len = sizeof a;
    net::getsockname(s, reinterpret_cast<net::SOCKADDR*>(&a), &len);
    port = net::NetworkToHost16(a.sin_port);
    // An even port starts a peer's media: its audio RTP and RTCP, then its video's, on the
    // three ports after it, which must be free as well.
    bool free = !even || (port % 2 == 0 && port < 65532);
    for (int next = 1; free && even && next <= 3; ++next) {
      net::SOCKET t = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
      net::SOCKADDR_IN b = a;
      b.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port + next));
      free = net::bind(t, reinterpret_cast<net::SOCKADDR*>(&b), sizeof b) == 0;
      net::closesocket(t);
    }
    net::closesocket(s);
    if (free) return port;
  }
  return 0;
}

// A port free on 127.0.0.1 for UDP and TCP, and the next port free for TCP too: a SIP peer
// listens on UDP and TCP at its port and puts its TLS listener on the next one.
inline int FreeSipPeerPort() {
  auto tcpFree = [](int port) {
    net::SOCKET s = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
    a.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
    const bool free = net::bind(s, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a) == 0;
    net::closesocket(s);
    return free;
  };
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int port = FreeUdpPort();
    if (port > 0 && port < 65535 && tcpFree(port) && tcpFree(port + 1)) return port;
  }
  return 0;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  bool Start(const std::vector<std::string>& argv, const std::string& outputFile) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int r = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
      pid_ = -1;
      return false;
    }
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    return true;
  }
  // Waits (bounded) for the process to end; its exit status, or -1 when it did not end.
  int Wait(int timeoutMs) {
    if (pid_ <= 0) return exit_;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return -1;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    Reap(status);
    return exit_;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (Wait(3000) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait(3000);
      }
    }
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
  }
  bool Running() const { return pid_ > 0; }
  int Pid() const { return pid_; }

 private:
  void Reap(int status) {
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int exit_ = -1;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Timers that fire in real time on a thread of their own.
class RealTimers : public SIPTimerService {
 public:
  RealTimers() : thread_([this] { Run(); }) {}
  ~RealTimers() override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  uint32_t SetTimer(uint32_t key, uint32_t interval, std::function<void(uint32_t)> cb) override {
    std::lock_guard<std::mutex> lock(lock_);
    uint32_t id = (key && timers_.count(key)) ? key : next_++;
    Timer& t = timers_[id];
    t.Interval = interval;
    t.Due = Clock::now() + std::chrono::milliseconds(interval);
    t.Fired = 0;
    t.Callback = std::make_shared<std::function<void(uint32_t)>>(std::move(cb));
    wake_.notify_all();
    return id;
  }
  bool ResetTimer(uint32_t id, uint32_t interval) override {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    it->second.Interval = interval;
    it->second.Due = Clock::now() + std::chrono::milliseconds(interval);
    wake_.notify_all();
    return true;
  }
  bool KillTimer(uint32_t id) override {
    std::lock_guard<std::mutex> lock(lock_);
    return timers_.erase(id) > 0;
  }
  bool IsTimer(uint32_t id) const override {
    std::lock_guard<std::mutex> lock(lock_);
    return timers_.count(id) > 0;
  }
  uint32_t FiredCount(uint32_t id) const override {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.Fired;
  }
  uint32_t Interval(uint32_t id) const override {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.Interval;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    uint32_t Interval = 0;
    Clock::time_point Due;
    uint32_t Fired = 0;
    std::shared_ptr<std::function<void(uint32_t)>> Callback;
  };
  void Run() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!stop_) {
      uint32_t best = 0;
      Clock::time_point due = Clock::time_point::max();
      for (auto& [id, t] : timers_)
        if (t.Due < due) best = id, due = t.Due;
      if (!best || due > Clock::now()) {
        if (best) wake_.wait_until(lock, due);
        else wake_.wait(lock);
        continue;
      }
      Timer& t = timers_[best];
      t.Fired++;
      t.Due = Clock::now() + std::chrono::milliseconds(t.Interval);
      auto cb = t.Callback;
      lock.unlock();
      (*cb)(best);
      lock.lock();
    }
  }
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::map<uint32_t, Timer> timers_;
  uint32_t next_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

// The monotonic clock plus an offset the test moves forward.
class OffsetClock : public SIPClock {
 public:
  uint32_t TickCount() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count()) + offset.load();
  }
  LocalTime Now() override { return {2026, 12, 12, 13, 14, 15, 678}; }
  double HighResolutionCounter() override { return 1.0; }
  uint32_t ThreadId() override { return 1; }
  std::atomic<uint32_t> offset{0};
};

}  // namespace interop

namespace interop {

// A UDP relay between the agent and a SIPp peer that loses the first datagram whose start line
// begins with `lose` (our first INVITE, or our first 200): the peers see real loss, and the
// agent's retransmission timers have to repair it.
class LossyRelay {
 public:
  LossyRelay(int sippPort, std::string lose) : sippPort_(sippPort), lose_(std::move(lose)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~LossyRelay() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return peer_.Port(); }
  int Lost() const { return lost_.load(); }
  int Forwarded() const { return forwarded_.load(); }

 private:
  void Run() {
    while (!stop_) {
      std::string d = peer_.Receive(50);
      if (d.empty()) continue;
      int from = peer_.LastPort();
      if (lost_ == 0 && d.rfind(lose_, 0) == 0) {
        lost_ = 1;
        continue;
      }
      int to = from == sippPort_ ? agentPort_.load() : sippPort_;
      if (from != sippPort_) agentPort_ = from;
      if (to == 0) continue;
      peer_.Send(d, to);
      forwarded_++;
    }
  }
  agenttest::LoopbackPeer peer_;
  int sippPort_;
  std::string lose_;
  std::atomic<int> agentPort_{0};
  std::atomic<int> lost_{0};
  std::atomic<int> forwarded_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace interop

namespace interop {

// Polls `pred` until it holds or `timeoutMs` have passed.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A stateless proxy between a caller and the agent that adds its own Via to the caller's
// requests and takes it off the agent's responses, and does not record-route: requests later
// in the dialog (the ACK of a 2xx, a BYE) go from the caller straight to the agent. It keeps
// the times at which it relayed a 200 to an INVITE.
class ViaAddingProxy {
 public:
  ViaAddingProxy(int callerPort, int agentPort) : callerPort_(callerPort), agentPort_(agentPort) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ViaAddingProxy() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return peer_.Port(); }
  std::vector<std::chrono::steady_clock::time_point> InviteOks() {
    std::lock_guard<std::mutex> lock(lock_);
    return inviteOks_;
  }

 private:
  void Run() {
    while (!stop_) {
      std::string d = peer_.Receive(50);
      if (d.empty()) continue;
      if (peer_.LastPort() == callerPort_) {
        peer_.Send(AddVia(d), agentPort_);
        continue;
      }
      if (d.rfind("SIP/2.0 ", 0) == 0) {
        d = RemoveFirstVia(d);
        if (d.rfind("SIP/2.0 200", 0) == 0 && agenttest::Header(d, "CSeq").find("INVITE") != std::string::npos) {
          std::lock_guard<std::mutex> lock(lock_);
          inviteOks_.push_back(std::chrono::steady_clock::now());
        }
      }
      peer_.Send(d, callerPort_);
    }
  }
  // The branch is made from the caller's, so a retransmitted request gets the same one.
  std::string AddVia(const std::string& request) {
    size_t line = request.find("\r\n");
    if (line == std::string::npos) return request;
    std::string branch = "z9hG4bKpx";
    size_t at = request.find("branch=z9hG4bK");
    if (at != std::string::npos) {
      at += 14;
      branch += request.substr(at, request.find_first_of(";\r ,", at) - at);
    }
    return request.substr(0, line + 2) + "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(Port()) + ";branch=" + branch +
           "\r\n" + request.substr(line + 2);
  }
  static std::string RemoveFirstVia(const std::string& response) {
    size_t at = response.find("\r\nVia:");
    if (at == std::string::npos) return response;
    size_t end = response.find("\r\n", at + 2);
    return response.substr(0, at) + response.substr(end);
  }
  agenttest::LoopbackPeer peer_;
  int callerPort_, agentPort_;
  std::mutex lock_;
  std::vector<std::chrono::steady_clock::time_point> inviteOks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The RTP and RTCP sockets that a peer's SDP names (an even port and the next), with a thread
// that keeps the arrival time of every RTP packet and every RTCP datagram.
class MediaSockets {
 public:
  MediaSockets() {
    for (int attempt = 0; attempt < 50 && !rtp_; ++attempt) {
      int port = FreeUdpPort(true);
      auto rtp = std::make_unique<agenttest::LoopbackPeer>(port);
      auto rtcp = std::make_unique<agenttest::LoopbackPeer>(port + 1);
      if (rtp->Port() == port && rtcp->Port() == port + 1) rtp_ = std::move(rtp), rtcp_ = std::move(rtcp);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~MediaSockets() {
    stop_ = true;
    thread_.join();
  }
  int RtpPort() const { return rtp_ ? rtp_->Port() : 0; }
  size_t RtpCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return rtpTimes_.size();
  }
  std::vector<std::string> Rtcp() {
    std::lock_guard<std::mutex> lock(lock_);
    return rtcp_packets_;
  }

 private:
  void Run() {
    while (!stop_ && rtp_) {
      std::string d = rtp_->Receive(5);
      std::string c = rtcp_->Receive(5);
      std::lock_guard<std::mutex> lock(lock_);
      if (d.size() >= 12 && (static_cast<uint8_t>(d[0]) >> 6) == 2) rtpTimes_.push_back(std::chrono::steady_clock::now());
      if (!c.empty()) rtcp_packets_.push_back(c);
    }
  }
  std::unique_ptr<agenttest::LoopbackPeer> rtp_, rtcp_;
  std::mutex lock_;
  std::vector<std::chrono::steady_clock::time_point> rtpTimes_;
  std::vector<std::string> rtcp_packets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The extended highest sequence number that a receiver or sender report in the compound
// RTCP datagram `packet` gives for the stream `ssrc`; -1 when no report block is about it.
inline int64_t ReportedHighestSequence(const std::string& packet, uint32_t ssrc) {
  auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(packet[i])); };
  auto u32 = [&](size_t i) { return u8(i) << 24 | u8(i + 1) << 16 | u8(i + 2) << 8 | u8(i + 3); };
  size_t at = 0;
  while (at + 8 <= packet.size()) {
    const uint32_t count = u8(at) & 0x1F, type = u8(at + 1);
    const size_t length = (static_cast<size_t>(u8(at + 2)) << 8 | u8(at + 3)) * 4 + 4;
    if (at + length > packet.size()) break;
    size_t block = type == 200 ? at + 28 : type == 201 ? at + 8 : packet.size();
    for (uint32_t i = 0; i < count && block + 24 <= at + length; ++i, block += 24)
      if (u32(block) == ssrc) return u32(block + 8);
    at += length;
  }
  return -1;
}

// An RTP packet of PCMU silence (20 ms) with the given sequence number and stream.
inline std::string PcmuPacket(uint16_t sequence, uint32_t ssrc) {
  std::string p(12, '\0');
  p[0] = char(0x80);
  p[1] = 0;  // PCMU
  p[2] = char(sequence >> 8), p[3] = char(sequence & 0xFF);
  const uint32_t ts = static_cast<uint32_t>(sequence) * 160;
  for (int i = 0; i < 4; ++i) p[4 + i] = char(ts >> (24 - 8 * i)), p[8 + i] = char(ssrc >> (24 - 8 * i));
  return p + std::string(160, char(0xFF));
}

}  // namespace interop
