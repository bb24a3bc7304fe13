// One thread that serves many stream connections, and a small fixed pool for the work that may
// block (a call into a page's script, reading a file). Listening sockets accept up to their
// connection cap, and up to a share of it per peer address; a connection past either is closed
// at once, or, where the listener asks for it, makes room by closing the oldest connection that
// has not finished its head yet (of its own address when that address is past its share, else of
// the address that holds most) and is closed only when every connection is past its head. So a
// flood never costs a thread or more than a socket for a moment, and clients that trickle half
// requests cannot keep the others out. A connection
// that has not finished its head by the header time-out, or moved no byte either way for the
// idle time-out, is closed. Reads go
// through one scratch buffer of the loop: a connection holds only the bytes its owner keeps and
// the output not yet sent. The time-outs read an injectable clock.
//
// Handlers run on the loop thread and must never block; work that may block goes to RunWork.
// Any thread may send, close, pause or re-arm a connection: the request is carried out on the
// loop thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/net/socket_poller.h"
#include "services/sockets/socket_routines.h"

constexpr uint64_t kLoopTickMs = 100;

struct ConnectionLimits {
  int maxConnections = 256;        // per listener
  uint32_t headerTimeoutMs = 10000;  // from accept until HeadComplete (0: none)
  uint32_t idleTimeoutMs = 60000;    // no byte in or out (0: none)
  int maxPerAddress = 0;             // per peer address (0: the whole cap)
  // The head is over with the first byte either way (a protocol with no head of its own),
  // instead of at HeadComplete.
  bool headEndsWithFirstByte = false;
  // A newcomer past the cap or its address's share takes the place of the oldest connection
  // whose head is not whole, instead of being refused while there is one.
  bool newcomersReplaceUnfinished = false;
};

class ConnectionLoop;
class LoopConnection;
using LoopConnectionRef = std::shared_ptr<LoopConnection>;

struct ConnectionHandlers {
  // Bytes that arrived (loop thread).
  std::function<void(const LoopConnectionRef&, const char* data, size_t size)> onData;
  // The peer closed its sending side (loop thread); without a handler the connection closes.
  std::function<void(const LoopConnectionRef&)> onPeerClosed;
  // The deadline set with SetDeadline passed (loop thread); without a handler it closes.
  std::function<void(const LoopConnectionRef&)> onDeadline;
  // The connection has closed, for whatever reason (loop thread, once).
  std::function<void(const LoopConnectionRef&)> onClosed;
};

class LoopConnection : public std::enable_shared_from_this<LoopConnection> {
 public:
  uint64_t Id() const { return id_; }
  VYRSOCKET Socket() const { return socket_; }
  uint32_t PeerAddress() const { return peerAddress_; }  // network order
  uint16_t PeerPort() const { return peerPort_; }
  bool Closed() const { return closed_.load(); }

  // Any thread. Output goes out in order; Close drops what is not sent yet.
  void Send(std::string data);
  void CloseAfterSend();
  void Close();
  void SetReading(bool on);
  // The request head is whole: the header time-out no longer applies.
  void HeadComplete();
  // A deadline of the owner's (ms from now on the loop's clock; 0 removes it).
  void SetDeadline(uint32_t ms);
  // Takes the socket out of the loop, blocking again, and hands it to `taker` (on the loop
  // thread, which it must not hold up) for the owner to serve and close; output not yet sent is
  // dropped. A connection that closed meanwhile hands nothing.
  void Detach(std::function<void(VYRSOCKET)> taker);

  ConnectionHandlers handlers;  // set before the connection is handed to the loop, or in onAccept
  std::shared_ptr<void> state;  // the owner's record of the connection

 private:
  friend class ConnectionLoop;
  ConnectionLoop* loop_ = nullptr;
  uint64_t id_ = 0;
  uint64_t listener_ = 0;
  VYRSOCKET socket_ = platform::net::INVALID_SOCKET;
  uint32_t peerAddress_ = 0;
  uint16_t peerPort_ = 0;
  std::atomic<bool> closed_{false};
  // Loop thread only.
  bool reading_ = true;
  bool writing_ = false;
  bool closeAfterSend_ = false;
  bool headerTimed_ = false;
  bool headEndsWithFirstByte_ = false;
  uint64_t headerDeadline_ = 0;
  uint64_t lastActivity_ = 0;
  uint64_t deadline_ = 0;
  uint32_t idleTimeoutMs_ = 0;
  std::string output_;
  size_t outputSent_ = 0;
  // Any thread, under outLock_: output handed over by Send.
  std::mutex outLock_;
  std::string pending_;
};

class ConnectionLoop {
 public:
  using Clock = std::function<uint64_t()>;
  using AcceptHandler = std::function<bool(const LoopConnectionRef&)>;

  // `workers` threads run the blocking work; the loop thread starts at once.
  ConnectionLoop(const char* name, int workers);
  ~ConnectionLoop();  // Stop()
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Serves a bound, listening socket (the loop owns it from now): every accepted connection past
  // the cap is closed at once; the others go to onAccept (loop thread), which sets their handlers
  // and answers false to close them. Returns the listener's key, 0 on failure (socket closed).
  uint64_t Listen(VYRSOCKET listening, const ConnectionLimits& limits, AcceptHandler onAccept);
  // Stops accepting and closes the listening socket before it returns (and, when asked, every
  // connection it accepted). Never call it from a handler with the wait.
  void Unlisten(uint64_t listener, bool closeConnections);
  // Serves a connected socket of the owner's (no cap, no header time-out); the peer's address
  // (network order) and port are the owner's to tell.
  LoopConnectionRef Adopt(VYRSOCKET connected, uint32_t peerAddress, uint16_t peerPort, uint32_t idleTimeoutMs,
                          ConnectionHandlers handlers);

  void Post(std::function<void()> task);     // runs on the loop thread
  // Runs on the loop thread about every kLoopTickMs of real time, for as long as the loop runs
  // (an owner's look at whether what it serves is still there).
  void AddTick(std::function<void()> tick);
  void RunWork(std::function<void()> task);  // runs on a worker
  // Connections open now (all listeners and adopted ones), and those of one listener.
  size_t ConnectionCount() const { return connectionCount_.load(); }
  size_t ConnectionCount(uint64_t listener);
  // Threads of this loop (the loop thread and its workers).
  size_t ThreadCount() const { return 1 + workers_.size(); }

  // The clock of the time-outs (null: the monotonic clock). After moving a test clock, Poke
  // makes the loop read it at once.
  void SetClock(Clock clock);
  void Poke() { poller_.Wake(); }
  uint64_t Now();
  // Closes every connection and listener and ends the threads.
  void Stop();

 private:
  friend class LoopConnection;
  struct Listener {
    VYRSOCKET socket = platform::net::INVALID_SOCKET;
    ConnectionLimits limits;
    AcceptHandler onAccept;
    int connections = 0;
    std::unordered_map<uint32_t, int> perAddress;  // connections of each peer address
    uint64_t pausedUntil = 0;  // accept failed for want of descriptors
  };
  // Closes the oldest connection of the listener whose head is not whole (of `address`, or of
  // the address holding most such connections when `address` is null); false when none is.
  bool EvictOldestUnfinished(uint64_t key, Listener& listener, const uint32_t* address);
  void Forgotten(const LoopConnectionRef& c);
  void Run();
  void Worker();
  void RunPosted();
  void Accept(uint64_t key, Listener& listener);
  void ServeEvent(const platform::net::PollerEvent& event);
  void ReadFrom(const LoopConnectionRef& c);
  void Flush(const LoopConnectionRef& c);
  void UpdateWatch(const LoopConnectionRef& c);
  void CloseConnection(const LoopConnectionRef& c);
  void DetachConnection(const LoopConnectionRef& c, const std::function<void(VYRSOCKET)>& taker);
  void Sweep(uint64_t now);
  void Register(const LoopConnectionRef& c);
  void NoteDeadline(uint64_t when);

  platform::net::SocketPoller poller_;
  std::thread thread_;
  std::thread::id loopThread_;
  std::atomic<bool> stop_{false};
  std::mutex clockLock_;
  Clock clock_;

  std::mutex postLock_;
  std::vector<std::function<void()>> posted_;

  // Loop thread only.
  std::unordered_map<uint64_t, Listener> listeners_;
  std::unordered_map<uint64_t, LoopConnectionRef> connections_;
  std::vector<char> scratch_;
  uint64_t nextSweep_ = UINT64_MAX;
  std::vector<std::function<void()>> ticks_;
  uint64_t nextTick_ = 0;
  std::atomic<uint64_t> nextKey_{1};
  std::atomic<size_t> connectionCount_{0};

  std::mutex workLock_;
  std::condition_variable workChanged_;
  std::deque<std::function<void()>> work_;
  std::vector<std::thread> workers_;
};
