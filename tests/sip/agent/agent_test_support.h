// Test doubles for the user agent: a thread-safe manual timer service and clock (the agent's
// threads arm timers while the test advances time), an event sink that the test can wait on
// and answer from, and a SIP peer on a loopback UDP socket that the test drives by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "platform/net/socket_extra.h"
#include "services/sockets/socket_routines.h"
#include "sip/agent/sip_agent.h"
#include "sip/sip_events.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"

namespace agenttest {

namespace net = platform::net;

class ManualTimers : public SIPTimerService {
 public:
  uint32_t SetTimer(uint32_t key, uint32_t interval, std::function<void(uint32_t)> cb) override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    uint32_t id = (key && timers_.count(key)) ? key : next_++;
    Timer& t = timers_[id];
    t.Interval = interval;
    t.Due = now_ + interval;
    t.Fired = 0;
    t.Callback = std::make_shared<std::function<void(uint32_t)>>(std::move(cb));
    return id;
  }
  bool ResetTimer(uint32_t id, uint32_t interval) override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    it->second.Interval = interval;
    it->second.Due = now_ + interval;
    return true;
  }
  bool KillTimer(uint32_t id) override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return timers_.erase(id) > 0;
  }
  bool IsTimer(uint32_t id) const override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return timers_.count(id) > 0;
  }
  uint32_t FiredCount(uint32_t id) const override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.Fired;
  }
  uint32_t Interval(uint32_t id) const override {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.Interval;
  }
  // Fires due timers in order; callbacks run on the caller's thread.
  void Advance(uint64_t ms) {
    uint64_t target;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      target = now_ + ms;
    }
    while (true) {
      std::shared_ptr<std::function<void(uint32_t)>> cb;
      uint32_t best = 0;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        uint64_t due = UINT64_MAX;
        for (auto& [id, t] : timers_)
          if (t.Due <= target && t.Due < due) best = id, due = t.Due;
        if (!best) {
          now_ = target;
          break;
        }
        now_ = due;
        Timer& t = timers_[best];
        t.Fired++;
        t.Due = now_ + t.Interval;
        cb = t.Callback;
      }
      (*cb)(best);
    }
  }
  uint64_t Now() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return now_;
  }

 private:
  struct Timer {
    uint32_t Interval = 0;
    uint64_t Due = 0;
    uint32_t Fired = 0;
    std::shared_ptr<std::function<void(uint32_t)>> Callback;
  };
  mutable std::recursive_mutex lock_;
  std::map<uint32_t, Timer> timers_;
  uint64_t now_ = 0;
  uint32_t next_ = 1;
};

class ManualClock : public SIPClock {
 public:
  uint32_t TickCount() override { return tick.load(); }
  LocalTime Now() override { return {2026, 12, 12, 13, 14, 15, 678}; }
  double HighResolutionCounter() override { return 1.0; }
  uint32_t ThreadId() override { return 1; }
  std::atomic<uint32_t> tick{1000};
};

struct Event {
  std::string Name;
  std::vector<SIPEventArgument> Args;
};

// The script's answer to an event: set by the test while the agent's threads read it.
class AnswerSlot {
 public:
  using Function = std::function<uint32_t(const Event&)>;
  AnswerSlot& operator=(Function f) {
    std::lock_guard<std::mutex> lock(lock_);
    function_ = std::move(f);
    return *this;
  }
  Function Get() const {
    std::lock_guard<std::mutex> lock(lock_);
    return function_;
  }

 private:
  mutable std::mutex lock_;
  Function function_;
};

// Records every event; `answer` decides the script's answer (default: 8193).
class WaitingSink : public SIPEventSink {
 public:
  bool IsValidContainer(uint32_t c) override { return c == 7; }
  uint32_t FireScriptEvent(uint32_t, std::string_view name, std::vector<SIPEventArgument>& args, uint32_t) override {
    std::function<uint32_t(const Event&)> handler;
    Event e{std::string(name), args};
    {
      std::lock_guard<std::mutex> lock(lock_);
      events_.push_back(e);
    }
    handler = answer.Get();
    uint32_t r = handler ? handler(e) : 8193;
    changed_.notify_all();
    return r;
  }
  // Waits until `name` has been seen `count` times (bounded, so a missing event fails).
  bool WaitFor(const std::string& name, int count = 1, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return CountLocked(name) >= count; });
  }
  // Waits until an event `name` for which `match` holds has been seen and returns it.
  std::optional<Event> WaitForMatch(const std::string& name, const std::function<bool(const Event&)>& match,
                                    int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(lock_);
    std::optional<Event> found;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& e : events_)
        if (e.Name == name && match(e)) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(lock_);
    return CountLocked(name);
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::string> n;
    for (const auto& e : events_) n.push_back(e.Name);
    return n;
  }
  std::optional<Event> Last(const std::string& name) {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->Name == name) return *it;
    return std::nullopt;
  }
  AnswerSlot answer;
  // Drops the arguments of the events seen so far (their names stay counted): the handles a
  // script would have let go.
  void ForgetArguments() {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& e : events_) e.Args.clear();
  }

 private:
  int CountLocked(const std::string& name) {
    int n = 0;
    for (const auto& e : events_) n += e.Name == name ? 1 : 0;
    return n;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// A SIP peer on 127.0.0.1 driven by the test.
class LoopbackPeer {
 public:
  // On 127.0.0.1 at `port`, or at any free port for 0 (Port() answers 0 when `port` was taken).
  explicit LoopbackPeer(int port = 0) {
    socket_ = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
    a.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
    if (net::bind(socket_, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a) != 0) {
      port_ = 0;
      return;
    }
    int len = sizeof a;
    net::getsockname(socket_, reinterpret_cast<net::SOCKADDR*>(&a), &len);
    port_ = net::NetworkToHost16(a.sin_port);
  }
  ~LoopbackPeer() { net::closesocket(socket_); }
  int Port() const { return port_; }
  // The next datagram (empty after a bounded wait without one); remembers its sender.
  std::string Receive(int timeoutMs = 5000) {
    if (net::WaitReadable(socket_, timeoutMs) <= 0) return {};
    char buffer[9000];
    net::SOCKADDR_IN from{};
    int len = sizeof from;
    int n = net::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<net::SOCKADDR*>(&from), &len);
    if (n <= 0) return {};
    lastPort_ = net::NetworkToHost16(from.sin_port);
    return std::string(buffer, static_cast<size_t>(n));
  }
  // The next datagram whose start line begins with `start` (others are skipped).
  std::string ReceiveStarting(const std::string& start, int timeoutMs = 5000) {
    for (int i = 0; i < 20; ++i) {
      std::string d = Receive(timeoutMs);
      if (d.empty()) return d;
      if (d.rfind(start, 0) == 0) return d;
    }
    return {};
  }
  bool Nothing(int waitMs = 300) { return net::WaitReadable(socket_, waitMs) == 0; }
  void Send(const std::string& text, int port) {
    net::SOCKADDR_IN to{};
    to.sin_family = net::kAfInet;
    to.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
    to.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
    net::sendto(socket_, text.data(), static_cast<int>(text.size()), 0, reinterpret_cast<net::SOCKADDR*>(&to), sizeof to);
  }
  int LastPort() const { return lastPort_; }

 private:
  net::SOCKET socket_;
  int port_ = 0;
  int lastPort_ = 0;
};

// The value of a header of a SIP text ("" when absent).
inline std::string Header(const std::string& text, const std::string& name) {
  std::string needle = "\r\n" + name + ":";
  size_t at = text.find(needle);
  if (at == std::string::npos) return {};
  size_t start = at + needle.size();
  while (start < text.size() && text[start] == ' ') ++start;
  size_t end = text.find("\r\n", start);
  return text.substr(start, end - start);
}

// Captures the log lines written while alive (from any thread).
class LogCapture {
 public:
  LogCapture() {
    {
      std::lock_guard<std::mutex> lock(Lock());
      Lines().clear();
    }
    VYRSetLogSink(&Sink);  // may hand the sink lines at once
  }
  ~LogCapture() { VYRSetLogSink(nullptr); }
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(Lock());
    for (const auto& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Sink(const char* text) {
    std::lock_guard<std::mutex> lock(Lock());
    Lines().push_back(text);
  }
};

inline std::string StartLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// A response to `request` with the given status line, extra header lines and body.
inline std::string ResponseTo(const std::string& request, const std::string& status, const std::string& toTag,
                              const std::string& extra = "", const std::string& body = "") {
  std::string to = Header(request, "To");
  if (!toTag.empty() && to.find(";tag=") == std::string::npos) to += ";tag=" + toTag;
  std::string r = "SIP/2.0 " + status + "\r\n";
  // Every Via of the request, in order.
  size_t pos = 0;
  while ((pos = request.find("\r\nVia:", pos)) != std::string::npos) {
    size_t end = request.find("\r\n", pos + 2);
    r += request.substr(pos + 2, end - pos - 2) + "\r\n";
    pos = end;
  }
  r += "From: " + Header(request, "From") + "\r\nTo: " + to + "\r\nCall-ID: " + Header(request, "Call-ID") +
       "\r\nCSeq: " + Header(request, "CSeq") + "\r\n" + extra;
  if (!body.empty()) r += "Content-Type: application/sdp\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

inline std::string Sdp(int port, const std::string& direction = "sendrecv", const std::string& formats = "0 101",
                       int version = 1) {
  return "v=0\r\no=peer 1 " + std::to_string(version) + " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         "m=audio " + std::to_string(port) + " RTP/AVP " + formats + "\r\na=rtpmap:0 PCMU/8000\r\n"
         "a=rtpmap:101 telephone-event/8000\r\na=" + direction + "\r\n";
}

}  // namespace agenttest
