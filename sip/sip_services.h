// What the SIP transaction layer needs from the rest of the container, as small interfaces:
// the timer service, the clock, the script event sink, the transport and the recording
// writer. The container installs the real ones; tests install fakes. Nothing here sleeps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct SIPTransaction;
using SIPTransactionHandle = std::shared_ptr<SIPTransaction>;
struct SIPSubscription;
using SIPSubscriptionHandle = std::shared_ptr<SIPSubscription>;

// Periodic timers owned by the container's main thread. A timer fires every `interval` ms
// until killed; `FiredCount` counts firings and is raised before the callback runs. The
// callback object (and whatever it holds) is destroyed when the timer is killed or re-armed;
// a callback may kill or reset its own timer, and is then destroyed only after it returns.
class SIPTimerService {
 public:
  virtual ~SIPTimerService() = default;
  // Starts a timer, reusing `key` when it names a live timer; returns its id, 0 on failure.
  virtual uint32_t SetTimer(uint32_t key, uint32_t intervalMs, std::function<void(uint32_t id)> callback) = 0;
  // New interval; the period restarts now.
  virtual bool ResetTimer(uint32_t id, uint32_t intervalMs) = 0;
  virtual bool KillTimer(uint32_t id) = 0;
  virtual bool IsTimer(uint32_t id) const = 0;
  virtual uint32_t FiredCount(uint32_t id) const = 0;
  virtual uint32_t Interval(uint32_t id) const = 0;
};

class SIPClock {
 public:
  virtual ~SIPClock() = default;
  virtual uint32_t TickCount() = 0;  // milliseconds, wrapping
  struct LocalTime {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
  };
  virtual LocalTime Now() = 0;
  virtual double HighResolutionCounter() = 0;
  virtual uint32_t ThreadId() = 0;
};

// One argument of a script event: the transaction (as its script object), a number or a text.
using SIPEventArgument = std::variant<SIPTransactionHandle, uint32_t, int32_t, std::string>;

class SIPEventSink {
 public:
  virtual ~SIPEventSink() = default;
  virtual bool IsValidContainer(uint32_t container) = 0;
  // Delivers the event to the container's script and returns the script's answer.
  virtual uint32_t FireScriptEvent(uint32_t container, std::string_view name, std::vector<SIPEventArgument>& args,
                                   uint32_t flags) = 0;
  // The same for an account's event: only while the container shows the account's page `page`
  // and that page is the application's own (page 0: any application page, never a remote
  // one). VYRACTION_IGNORE when not delivered. A sink that knows no pages delivers as above.
  virtual uint32_t FireScriptEventToPage(uint32_t container, uint32_t page, std::string_view name,
                                         std::vector<SIPEventArgument>& args, uint32_t flags) {
    (void)page;
    return FireScriptEvent(container, name, args, flags);
  }
  // Asks the container's script to let go of the objects it no longer reaches, soon and without
  // waiting: many calls have ended that only such objects still hold.
  virtual void CollectScriptObjects(uint32_t container) { (void)container; }
};

class SIPTransport {
 public:
  virtual ~SIPTransport() = default;
  // retransmit 0: sends the transaction's Message and keeps the sent text in its
  // RetransmitBuffer; retransmit 1: sends the RetransmitBuffer again. Returns 1 when sent.
  virtual int SendMessage(const SIPTransactionHandle& transaction, int retransmit) = 0;
};

// The WAV side of call recording (the media bridge's writer). `header` is the recording's
// header and application data, whose layout is the writer's own.
class SIPRecordingWriter {
 public:
  virtual ~SIPRecordingWriter() = default;
  // A handle above 0, or 0/-1.
  virtual int Open(const std::string& fileName, const std::vector<uint8_t>& header) = 0;
  virtual int Write(int file, const std::vector<uint8_t>& block) = 0;
  // Rewrites the header for the file's size and writes the recording's trailer.
  virtual int Finish(int file, const std::vector<uint8_t>& header, const std::string& password, int channels,
                     int sampleRate, int bitsPerSample) = 0;
  virtual void Close(int file) = 0;
};

// The subscription layer's part in events: finding a transaction's subscription, and
// reporting a transfer's progress to the transferor with a sipfrag NOTIFY.
struct SIPSubscriptionHooks {
  std::function<SIPSubscriptionHandle(const SIPTransactionHandle&)> FindSubscription;
  std::function<void(const SIPSubscriptionHandle&, const std::string& sipfrag)> NotifyReferProgress;
  std::function<void(const SIPSubscriptionHandle&)> ScheduleExpiry;
  // A NOTIFY of ours timed out: the subscription's next NOTIFY may leave.
  std::function<void(const SIPTransactionHandle&)> NotifyTimedOut;
};

struct SIPStackServices {
  SIPTimerService* Timers = nullptr;
  SIPClock* Clock = nullptr;
  SIPEventSink* Events = nullptr;
  SIPTransport* Transport = nullptr;
  SIPRecordingWriter* Recorder = nullptr;
  SIPSubscriptionHooks Subscriptions;
  // The container's global state word: 2 and above means shutting down.
  std::function<int()> GlobalState;
  // The application's name and version for User-Agent (empty name: "VYRCC 3.1").
  std::string ApplicationName;
  std::string ApplicationVersion;
};

SIPStackServices& SIPServices();
// The installed clock, or the system's.
SIPClock& SIPDefaultClock();
