// Test doubles for the SIP stack: a manual timer service and clock, an event sink that
// records events, a transport that captures datagrams, and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "sip/sip_dialog.h"
#include "sip/sip_random.h"
#include "sip/sip_requests.h"
#include "sip/sip_services.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_trace.h"
#include "sip/sip_events.h"
#include "sip/sip_uri.h"
#include "sip/sip_transaction.h"

// These fakes run the SIP stack on virtual time, so nothing waits on a real clock. Advance on the
// timer service moves that time and fires due callbacks, while the clock, event sink and transport
// read the same counter to stamp what they return or record. The fixture at the end plugs the
// fakes into the shared SIPServices() table before a test and removes them afterwards. A test
// creates transactions, advances time, then inspects the recorded events and datagrams.
class FakeTimerService : public SIPTimerService {
 public:
  struct Timer {
    uint32_t Interval = 0;
    uint64_t Due = 0;
    uint32_t Fired = 0;
    std::shared_ptr<std::function<void(uint32_t)>> Callback;
  };

  uint32_t SetTimer(uint32_t key, uint32_t interval, std::function<void(uint32_t)> cb) override {
    // A key is reused only while a timer with that id is live; otherwise a fresh id is taken. With
    // no timer 5, SetTimer(5, ...) on a new service returns 1. Ids start at 1 because Advance uses
    // 0 for "nothing due".
    uint32_t id = (key && timers_.count(key)) ? key : next_++;
    Timer& t = timers_[id];
    t.Interval = interval;
    t.Due = now_ + interval;
    t.Fired = 0;
    t.Callback = std::make_shared<std::function<void(uint32_t)>>(std::move(cb));
    return id;
  }
  // Restarts the wait from the current time but keeps the callback and the Fired count, which
  // SetTimer would replace and zero.
  bool ResetTimer(uint32_t id, uint32_t interval) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    it->second.Interval = interval;
    it->second.Due = now_ + interval;
    return true;
  }
  bool KillTimer(uint32_t id) override { return timers_.erase(id) > 0; }
  bool IsTimer(uint32_t id) const override { return timers_.count(id) > 0; }
  uint32_t FiredCount(uint32_t id) const override {
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.Fired;
  }
  uint32_t Interval(uint32_t id) const override {
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.Interval;
  }

  // Moves time forward, firing due timers in order of due time.
  void Advance(uint64_t ms) {
    // The end time is fixed first, and now_ steps to each due time on the way. A 500 ms timer
    // under Advance(1200) fires at 500 and 1000, then time rests at 1200 with 1500 due next. A
    // timer with interval 0 stays due, so its callback must kill or lengthen it for the loop to
    // end.
    uint64_t target = now_ + ms;
    while (true) {
      uint32_t best = 0;
      uint64_t due = UINT64_MAX;
      // The map is searched again on each pass because a callback may add, reset or kill timers.
      // The strict comparison gives equal due times to the lowest id.
      for (auto& [id, t] : timers_)
        if (t.Due <= target && t.Due < due) best = id, due = t.Due;
      if (!best) break;
      now_ = due;
      Timer& t = timers_[best];
      // Count and next due time are updated before the call, since the callback may erase this
      // entry and leave t dangling. FiredCount read inside the callback therefore includes the
      // current firing.
      t.Fired++;
      t.Due = now_ + t.Interval;
      auto keep = t.Callback;  // the callback outlives a kill from inside itself
      (*keep)(best);
    }
    now_ = target;
  }
  uint64_t Now() const { return now_; }
  size_t Count() const { return timers_.size(); }

 private:
  std::map<uint32_t, Timer> timers_;
  uint64_t now_ = 0;
  uint32_t next_ = 1;
};

class FakeClock : public SIPClock {
 public:
  FakeClock(FakeTimerService* timers) : timers_(timers) {}
  // The sum wraps at 32 bits, so base_ can place a test near the rollover: base_ 0xFFFFFF00 with
  // 0x200 ms elapsed reads 0x100.
  uint32_t TickCount() override { return static_cast<uint32_t>(timers_->Now()) + base_; }
  // Stays fixed while timers advance, so texts that contain the local time are repeatable.
  LocalTime Now() override { return {2026, 12, 12, 13, 14, 15, 678}; }
  double HighResolutionCounter() override { return 123456.0; }
  uint32_t ThreadId() override { return 0x1234; }
  uint32_t base_ = 0;

 private:
  FakeTimerService* timers_;
};

struct RecordedEvent {
  uint64_t At = 0;
  std::string Name;
  uint32_t Mode = 0;
  std::vector<SIPEventArgument> Args;
  uint32_t Flags = 0;
};

class RecordingEventSink : public SIPEventSink {
 public:
  // Must agree with the container number that Account() assigns.
  bool IsValidContainer(uint32_t c) override { return c == 7; }
  uint32_t FireScriptEvent(uint32_t, std::string_view name, std::vector<SIPEventArgument>& args, uint32_t flags) override {
    RecordedEvent e;
    e.At = timers ? timers->Now() : 0;
    e.Name = std::string(name);
    // An event with two or more arguments must hold a uint32_t in the second one; shorter events
    // leave Mode at 0.
    if (args.size() > 1) e.Mode = std::get<uint32_t>(args[1]);
    e.Args = args;
    e.Flags = flags;
    events.push_back(e);
    return answer;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const auto& e : events) n.push_back(e.Name);
    return n;
  }
  std::vector<RecordedEvent> events;
  uint32_t answer = 8193;
  FakeTimerService* timers = nullptr;
};

struct SentDatagram {
  uint64_t At;
  std::string Text;
  // Does not own the transaction, so it may only be dereferenced while the transaction is still
  // alive.
  SIPTransaction* From;
};

class CapturingTransport : public SIPTransport {
 public:
  explicit CapturingTransport(FakeTimerService* timers) : timers_(timers) {}
  int SendMessage(const SIPTransactionHandle& t, int retransmit) override {
    // The first send freezes the text in RetransmitBuffer. A retransmission records that stored
    // text, even if Message has changed since.
    if (!retransmit) {
      t->RetransmitBuffer = t->Message;
      SIPNoteRequestSent(t);
    }
    sent.push_back({timers_->Now(), t->RetransmitBuffer, t.get()});
    return 1;
  }
  std::vector<SentDatagram> sent;

 private:
  FakeTimerService* timers_;
};

// Captures every log line written while alive.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    VYRSetLogSink(&Sink);
  }
  ~LogCapture() { VYRSetLogSink(nullptr); }
  // Static because the sink is a plain function without an object. Captures therefore share one
  // list, and only one should be alive at a time.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  bool Contains(const std::string& text) const {
    for (const auto& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void Sink(const char* text) { Lines().push_back(text); }
};

// Deterministic identifiers for byte-exact texts.
inline void CountingRandom(void* buffer, size_t size) {
  // Keeps counting across calls and tests and wraps after 255, so the bytes depend on how many
  // were drawn earlier in the process.
  static uint8_t counter = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < size; ++i) p[i] = counter++;
}

// Installs the fakes and clears the process-wide lists around each test.
class SIPStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = SIPServices();
    s.Timers = &timers;
    s.Clock = &clock;
    s.Events = &events;
    s.Transport = &transport;
    s.GlobalState = [] { return 1; };
    events.timers = &timers;
  }
  // Transactions are destroyed while the services are still installed; only then are the pointers
  // cleared.
  void TearDown() override {
    // Destroy what is still listed so that nothing leaks between tests.
    for (auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
    for (auto& t : created) SIPDestroyTransaction(t);
    created.clear();
    auto& s = SIPServices();
    s.Timers = nullptr;
    s.Clock = nullptr;
    s.Events = nullptr;
    s.Transport = nullptr;
    s.GlobalState = nullptr;
    SIPSetRandomSource(nullptr);
  }
  // An account registered with its container, and a transaction based on it.
  SIPTransactionHandle Account() {
    auto a = SIPCreateTransaction({}, {}, {});
    a->Settings.Container = 7;
    a->Settings.User.Set("alice");
    a->Settings.Domain.Set("example.com");
    a->Settings.DisplayName.Set("Alice");
    a->Connection.Status = 1;
    created.push_back(a);
    return a;
  }
  // Returns the same handle, so a creating call can be wrapped in place.
  SIPTransactionHandle Track(SIPTransactionHandle t) {
    created.push_back(t);
    return t;
  }

  FakeTimerService timers;
  FakeClock clock{&timers};
  RecordingEventSink events;
  CapturingTransport transport{&timers};
  std::vector<SIPTransactionHandle> created;
};
