// See connection_loop.h. The loop thread owns every socket it serves: it alone reads, writes,
// watches and closes them, so no socket number is reused while anything here still names it.
#include "services/sockets/connection_loop.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "core/runtime/logging.h"

namespace {

namespace net = platform::net;

// Bytes read per call: the size of the loop's one scratch buffer.
constexpr size_t kScratchSize = 65536;
// Accepts per readiness of a listener, so one flood cannot starve the connections being served.
constexpr int kAcceptsPerWake = 64;
// The longest the loop sleeps before it looks at its clock again.
constexpr uint64_t kLongestWaitMs = 1000;
// A listener that ran out of descriptors rests this long before it accepts again.
constexpr uint64_t kAcceptRestMs = 100;

// A steady clock, so a change of the system's time neither expires connections nor stretches their
// timeouts.
uint64_t MonotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Reads the error of the last socket call, so it has to be asked directly after the call that
// failed, before another one replaces the code.
bool WouldBlock() { return net::WSAGetLastError() == net::WSAEWOULDBLOCK; }

}  // namespace

// ---- the connection's requests, carried out on the loop thread ----

void LoopConnection::Send(std::string data) {
  // May be called from any thread. The bytes join `pending_` under its lock and a posted Flush
  // does the writing. Two quick sends may both leave with the first Flush; the second then finds
  // nothing to do.
  if (data.empty() || closed_) return;
  {
    std::lock_guard<std::mutex> guard(outLock_);
    pending_ += data;
  }
  // The task holds a reference, so the connection outlives the wait in the queue even if its other
  // holders let go.
  auto self = shared_from_this();
  loop_->Post([self] { self->loop_->Flush(self); });
}

// Posted behind earlier sends, so their bytes go out first. Flush closes once the output is empty,
// which is at once when nothing is waiting.
void LoopConnection::CloseAfterSend() {
  auto self = shared_from_this();
  loop_->Post([self] {
    self->closeAfterSend_ = true;
    self->loop_->Flush(self);
  });
}

// Output not yet written is dropped, unlike with CloseAfterSend.
void LoopConnection::Close() {
  auto self = shared_from_this();
  loop_->Post([self] { self->loop_->CloseConnection(self); });
}

void LoopConnection::SetReading(bool on) {
  auto self = shared_from_this();
  loop_->Post([self, on] {
    if (self->closed_ || self->reading_ == on) return;
    self->reading_ = on;
    self->loop_->UpdateWatch(self);
  });
}

void LoopConnection::HeadComplete() {
  // At once on the loop thread: a connection whose head is whole is never taken for one that
  // may give its place to a newcomer, even by an accept in the same round of events.
  if (std::this_thread::get_id() == loop_->loopThread_) {
    headerTimed_ = false;
    return;
  }
  auto self = shared_from_this();
  loop_->Post([self] { self->headerTimed_ = false; });
}

// Counted from the moment the task runs, on the loop's own clock; 0 cancels. A passed deadline
// calls onDeadline once, or closes the connection when there is no such handler.
void LoopConnection::SetDeadline(uint32_t ms) {
  auto self = shared_from_this();
  loop_->Post([self, ms] {
    self->deadline_ = ms ? self->loop_->Now() + ms : 0;
    if (self->deadline_) self->loop_->NoteDeadline(self->deadline_);
  });
}

// `taker` runs on the loop thread. It is not called at all if the connection closed before the
// task's turn.
void LoopConnection::Detach(std::function<void(VYRSOCKET)> taker) {
  auto self = shared_from_this();
  loop_->Post([self, taker = std::move(taker)] { self->loop_->DetachConnection(self, taker); });
}

// ---- the loop ----

ConnectionLoop::ConnectionLoop(const char* name, int workers) : scratch_(kScratchSize) {
  if (!poller_.Valid()) VYRCCLogMessage("ConnectionLoop: [%s] no poller", name);
  thread_ = std::thread([this] { Run(); });
  loopThread_ = thread_.get_id();
  // A count of 0 or less still starts one worker, so queued work has a thread to run it.
  for (int i = 0; i < std::max(workers, 1); ++i) workers_.emplace_back([this] { Worker(); });
}

// The threads must be joined before their members go: destroying a joinable std::thread ends the
// process.
ConnectionLoop::~ConnectionLoop() { Stop(); }

void ConnectionLoop::SetClock(Clock clock) {
  {
    std::lock_guard<std::mutex> guard(clockLock_);
    clock_ = std::move(clock);
  }
  // The next sweep was set by the old clock and may lie far off on the new one. Zero forces a
  // sweep in the next round, which works it out afresh.
  Post([this] { nextSweep_ = 0; });
}

// The clock is called with `clockLock_` held, so a clock of the caller's must not call Now or
// SetClock itself.
uint64_t ConnectionLoop::Now() {
  std::lock_guard<std::mutex> guard(clockLock_);
  return clock_ ? clock_() : MonotonicMs();
}

// The task is queued before the wake-up, so the woken loop finds it. Without the wake-up it could
// wait until the poller's sleep ran out.
void ConnectionLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(postLock_);
    posted_.push_back(std::move(task));
  }
  poller_.Wake();
}

// Added by a task, so `ticks_` needs no lock, and a tick that adds another does not change the
// list while it is being walked.
void ConnectionLoop::AddTick(std::function<void()> tick) {
  Post([this, tick = std::move(tick)]() mutable { ticks_.push_back(std::move(tick)); });
}

void ConnectionLoop::RunWork(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(workLock_);
    work_.push_back(std::move(task));
  }
  workChanged_.notify_one();
}

void ConnectionLoop::Worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> guard(workLock_);
      // The predicate is checked before sleeping, so work queued while the worker was busy is not
      // missed.
      workChanged_.wait(guard, [this] { return stop_ || !work_.empty(); });
      if (work_.empty()) return;  // stopping, and nothing left to do
      task = std::move(work_.front());
      work_.pop_front();
    }
    // An exception leaving a thread's function would end the process; here it costs only the one
    // task.
    try {
      task();
    } catch (...) {
      VYRCCLogMessage("!ConnectionLoop: Unexpected exception...");
    }
  }
}

// Takes over the socket: it is closed on each failure answered here with 0. It waits for a task of
// the loop thread, so calling it on that thread would block for ever.
uint64_t ConnectionLoop::Listen(VYRSOCKET listening, const ConnectionLimits& limits, AcceptHandler onAccept) {
  if (listening == net::INVALID_SOCKET || net::SetNonBlocking(listening, true) != 0) {
    CloseSocketExt(&listening);
    return 0;
  }
  // Listeners and connections draw from one counter, so a poller key names one or the other and
  // not both.
  const uint64_t key = nextKey_++;
  if (stop_) {
    CloseSocketExt(&listening);
    return 0;
  }
  std::promise<bool> done;
  auto started = done.get_future();
  // Capturing the locals by reference works because the caller stays in `started.get()` until the
  // task has set its answer.
  Post([&, key] {
    Listener l;
    l.socket = listening;
    l.limits = limits;
    l.onAccept = std::move(onAccept);
    const bool ok = poller_.Watch(listening, key, true, false);
    if (ok) listeners_.emplace(key, std::move(l));
    done.set_value(ok);
  });
  if (!started.get()) {
    CloseSocketExt(&listening);
    return 0;
  }
  return key;
}

// Runs directly on the loop thread, where waiting for a posted task would wait for itself. Other
// threads wait for the end, so no accept for this key begins after the return.
void ConnectionLoop::Unlisten(uint64_t key, bool closeConnections) {
  auto body = [this, key, closeConnections] {
    auto it = listeners_.find(key);
    if (it == listeners_.end()) return;
    poller_.Forget(it->second.socket);
    CloseSocketExt(&it->second.socket);
    listeners_.erase(it);
    if (!closeConnections) return;
    // Gathered first because CloseConnection erases from `connections_`. The listener is already
    // gone by then, so Forgotten has no counts to lower.
    std::vector<LoopConnectionRef> accepted;
    for (auto& [id, c] : connections_)
      if (c->listener_ == key) accepted.push_back(c);
    for (auto& c : accepted) CloseConnection(c);
  };
  if (std::this_thread::get_id() == loopThread_) return body();
  if (stop_) return;
  std::promise<void> done;
  auto finished = done.get_future();
  Post([&] {
    body();
    done.set_value();
  });
  finished.wait();
}

// Answers 0 for an unknown key and after the stop. Other threads ask through a task, since
// `listeners_` has no lock.
size_t ConnectionLoop::ConnectionCount(uint64_t listener) {
  if (std::this_thread::get_id() == loopThread_) {
    auto it = listeners_.find(listener);
    return it == listeners_.end() ? 0 : static_cast<size_t>(it->second.connections);
  }
  if (stop_) return 0;
  std::promise<size_t> done;
  auto counted = done.get_future();
  Post([&] {
    auto it = listeners_.find(listener);
    done.set_value(it == listeners_.end() ? 0 : static_cast<size_t>(it->second.connections));
  });
  return counted.get();
}

// On failure the caller gets null and still owns the socket. An adopted connection is given no
// listener and so counts against no listener's limits.
LoopConnectionRef ConnectionLoop::Adopt(VYRSOCKET connected, uint32_t peerAddress, uint16_t peerPort,
                                        uint32_t idleTimeoutMs, ConnectionHandlers handlers) {
  if (connected == net::INVALID_SOCKET || net::SetNonBlocking(connected, true) != 0) return nullptr;
  auto c = std::make_shared<LoopConnection>();
  c->loop_ = this;
  c->id_ = nextKey_++;
  c->socket_ = connected;
  c->idleTimeoutMs_ = idleTimeoutMs;
  c->handlers = std::move(handlers);
  c->peerAddress_ = peerAddress;
  c->peerPort_ = peerPort;
  ++connectionCount_;
  // Everything the loop reads was set before this post, so the first event already finds its
  // handlers.
  Post([this, c] { Register(c); });
  return c;
}

// Starts the idle time and tells the sweep of the new deadlines. A socket the poller will not take
// is closed in the usual way, so onClosed still hears of it.
void ConnectionLoop::Register(const LoopConnectionRef& c) {
  c->lastActivity_ = Now();
  if (c->idleTimeoutMs_) NoteDeadline(c->lastActivity_ + c->idleTimeoutMs_);
  if (c->headerTimed_) NoteDeadline(c->headerDeadline_);
  connections_[c->id_] = c;
  if (!poller_.Watch(c->socket_, c->id_, c->reading_, false)) CloseConnection(c);
}

// Moves the next sweep earlier, never later: with 5000 set, 3000 replaces it and 7000 changes
// nothing. A deadline cancelled since costs one idle sweep.
void ConnectionLoop::NoteDeadline(uint64_t when) { nextSweep_ = std::min(nextSweep_, when); }

void ConnectionLoop::Accept(uint64_t key, Listener& listener) {
  for (int n = 0; n < kAcceptsPerWake; ++n) {
    net::SOCKADDR_IN peer{};
    int length = sizeof peer;
    VYRSOCKET s = net::accept(listener.socket, reinterpret_cast<net::SOCKADDR*>(&peer), &length);
    if (s == net::INVALID_SOCKET) {
      if (!WouldBlock()) {
        // Out of descriptors, or the like: the listener rests instead of spinning.
        listener.pausedUntil = Now() + kAcceptRestMs;
        // With no interest left the poller stops reporting the listener, which would otherwise
        // wake the loop at once again. Sweep turns it back on: paused at 5000, it accepts again
        // from 5100.
        poller_.Change(listener.socket, key, false, false);
        NoteDeadline(listener.pausedUntil);
      }
      return;
    }
    uint32_t address = 0;
    std::memcpy(&address, peer.sin_addr.s_bytes, 4);
    // Without a limit per address, one address may hold as many as the listener as a whole.
    const int share = listener.limits.maxPerAddress > 0 ? listener.limits.maxPerAddress : listener.limits.maxConnections;
    auto held = listener.perAddress.find(address);
    const bool pastShare = held != listener.perAddress.end() && held->second >= share;
    const bool pastCap = listener.connections >= listener.limits.maxConnections;
    const bool replace = listener.limits.newcomersReplaceUnfinished;
    // With 10 places and a share of 3, an address holding 3 can only replace an unfinished
    // connection of its own, which frees a place in the total too. A newcomer within its share,
    // when all 10 are taken, may replace one of any address.
    if ((pastShare && (!replace || !EvictOldestUnfinished(key, listener, &address))) ||
        (!pastShare && pastCap && (!replace || !EvictOldestUnfinished(key, listener, nullptr)))) {
      // No room to make: refused at once, and nothing was read.
      CloseSocketExt(&s);
      continue;
    }
    auto c = std::make_shared<LoopConnection>();
    c->loop_ = this;
    c->id_ = nextKey_++;
    c->listener_ = key;
    c->socket_ = s;
    std::memcpy(&c->peerAddress_, peer.sin_addr.s_bytes, 4);
    c->peerPort_ = net::NetworkToHost16(peer.sin_port);
    c->idleTimeoutMs_ = listener.limits.idleTimeoutMs;
    if (listener.limits.headerTimeoutMs) {
      c->headerTimed_ = true;
      c->headerDeadline_ = Now() + listener.limits.headerTimeoutMs;
    }
    c->headEndsWithFirstByte_ = listener.limits.headEndsWithFirstByte;
    // Checked before the counts go up, so a failure here has nothing to undo.
    if (net::SetNonBlocking(s, true) != 0) {
      CloseSocketExt(&s);
      continue;
    }
    // Counted and listed before the handler runs, so that a close from inside it takes back
    // exactly what was added.
    ++listener.connections;
    ++listener.perAddress[address];
    ++connectionCount_;
    connections_[c->id_] = c;
    c->lastActivity_ = Now();
    bool keep = false;
    try {
      keep = !listener.onAccept || listener.onAccept(c);
    } catch (...) {
      keep = false;
    }
    // The handler may have closed it already.
    if (c->closed_) continue;
    if (!keep) {
      CloseConnection(c);
      continue;
    }
    // Register lists it again and only now has the poller watch it, so no data arrives before
    // onAccept has set the handlers.
    connections_.erase(c->id_);
    Register(c);
  }
}

// Finds the oldest unfinished connection per address, then closes the one whose address holds the
// most connections, finished ones included. If A holds 5 (oldest unfinished id 40) and B holds 2
// (id 12), 40 goes although 12 is older. With `address` given, only that address is searched.
bool ConnectionLoop::EvictOldestUnfinished(uint64_t key, Listener& listener, const uint32_t* address) {
  // The oldest unfinished connection of each address: connection ids grow with every accept.
  std::unordered_map<uint32_t, LoopConnectionRef> oldest;
  for (auto& [id, c] : connections_) {
    if (c->listener_ != key || !c->headerTimed_ || c->closed_) continue;
    if (address && c->peerAddress_ != *address) continue;
    LoopConnectionRef& slot = oldest[c->peerAddress_];
    if (!slot || c->id_ < slot->id_) slot = c;
  }
  LoopConnectionRef victim;
  int most = -1;
  for (auto& [peer, c] : oldest) {
    const int count = listener.perAddress[peer];
    // Equal counts go to the lower id. The first pass beats -1, so `victim` is set before a tie is
    // compared.
    if (count > most || (count == most && c->id_ < victim->id_)) {
      most = count;
      victim = c;
    }
  }
  if (!victim) return false;
  CloseConnection(victim);
  return true;
}

// Takes back what Accept counted. An address at zero is erased, or the map would grow with every
// address that ever connected.
void ConnectionLoop::Forgotten(const LoopConnectionRef& c) {
  if (!c->listener_) return;
  auto it = listeners_.find(c->listener_);
  if (it == listeners_.end()) return;
  --it->second.connections;
  auto held = it->second.perAddress.find(c->peerAddress_);
  if (held != it->second.perAddress.end() && --held->second <= 0) it->second.perAddress.erase(held);
}

void ConnectionLoop::UpdateWatch(const LoopConnectionRef& c) {
  if (c->closed_) return;
  poller_.Change(c->socket_, c->id_, c->reading_, c->writing_);
}

// One read per event, at most 64 KiB, so a fast sender takes turns with the others.
void ConnectionLoop::ReadFrom(const LoopConnectionRef& c) {
  const int n = net::recv(c->socket_, scratch_.data(), static_cast<int>(scratch_.size()), 0);
  if (n < 0) {
    if (!WouldBlock()) CloseConnection(c);
    return;
  }
  if (n == 0) {
    // The peer will send nothing more; it may still wait for an answer.
    c->reading_ = false;
    // A stream that has ended keeps reporting readable; without giving up the interest the loop
    // would spin on it.
    UpdateWatch(c);
    if (c->handlers.onPeerClosed) c->handlers.onPeerClosed(c);
    else CloseConnection(c);
    return;
  }
  c->lastActivity_ = Now();
  if (c->headEndsWithFirstByte_) c->headerTimed_ = false;
  // The bytes lie in the scratch buffer all connections share, so the handler must copy what it
  // wants to keep.
  if (c->handlers.onData) c->handlers.onData(c, scratch_.data(), static_cast<size_t>(n));
}

// Moves `pending_` into `output_` under the lock, then sends without it, so a thread calling Send
// does not wait for the socket. `output_` belongs to the loop thread alone.
void ConnectionLoop::Flush(const LoopConnectionRef& c) {
  if (c->closed_) return;
  {
    std::lock_guard<std::mutex> guard(c->outLock_);
    if (!c->pending_.empty()) {
      if (c->output_.empty()) c->output_.swap(c->pending_);
      else c->output_ += c->pending_;
      c->pending_.clear();
      c->pending_.shrink_to_fit();
    }
  }
  while (c->outputSent_ < c->output_.size()) {
    const size_t left = c->output_.size() - c->outputSent_;
    // The cap of 1 MiB per call also keeps the length within an int. 2.5 MiB goes out as 1, 1 and
    // 0.5 if the system takes each piece whole.
    const int n = net::send(c->socket_, c->output_.data() + c->outputSent_,
                            static_cast<int>(std::min<size_t>(left, 1 << 20)), 0);
    if (n < 0) {
      // The system's buffer is full: `outputSent_` keeps the place, and the next writable event
      // goes on from there.
      if (WouldBlock()) break;
      CloseConnection(c);
      return;
    }
    c->outputSent_ += static_cast<size_t>(n);
    c->lastActivity_ = Now();
    if (c->headEndsWithFirstByte_) c->headerTimed_ = false;
  }
  const bool more = c->outputSent_ < c->output_.size();
  if (!more) {
    // Sent: the memory goes back at once.
    std::string().swap(c->output_);
    c->outputSent_ = 0;
    if (c->closeAfterSend_) {
      net::shutdown(c->socket_, net::SD_SEND);
      CloseConnection(c);
      return;
    }
  }
  // Write interest is kept only while output waits. A socket with room is writable all the time
  // and would wake the loop without end.
  if (more != c->writing_) {
    c->writing_ = more;
    UpdateWatch(c);
  }
}

// The exchange lets one call through, so counts drop once and onClosed is called at most once. `c`
// must be the caller's own reference and not the map's entry, which is erased on the way.
void ConnectionLoop::CloseConnection(const LoopConnectionRef& c) {
  if (c->closed_.exchange(true)) return;
  // Taken out of the poller before the close, since the system may give the number to a new socket
  // right afterwards.
  poller_.Forget(c->socket_);
  CloseSocketExt(&c->socket_);
  connections_.erase(c->id_);
  --connectionCount_;
  Forgotten(c);
  // Moved out so that whatever the handlers captured is released when this call ends. Handlers
  // that hold the connection itself would otherwise keep it alive for ever.
  ConnectionHandlers handlers = std::move(c->handlers);
  c->handlers = ConnectionHandlers();
  std::string().swap(c->output_);
  if (handlers.onClosed) {
    try {
      handlers.onClosed(c);
    } catch (...) {
    }
  }
}

// Leaves the loop as a close does, but with the socket open and set back to blocking. Unsent
// output is dropped and onClosed is not called.
void ConnectionLoop::DetachConnection(const LoopConnectionRef& c, const std::function<void(VYRSOCKET)>& taker) {
  if (c->closed_.exchange(true)) return;
  poller_.Forget(c->socket_);
  VYRSOCKET s = c->socket_;
  c->socket_ = net::INVALID_SOCKET;
  connections_.erase(c->id_);
  --connectionCount_;
  Forgotten(c);
  c->handlers = ConnectionHandlers();
  std::string().swap(c->output_);
  net::SetNonBlocking(s, false);
  // The socket is the taker's once it returns; if it throws, the socket is closed here.
  try {
    taker(s);
  } catch (...) {
    CloseSocketExt(&s);
  }
}

void ConnectionLoop::Sweep(uint64_t now) {
  // Starts from "no deadline", and each one still ahead lowers it again. With an idle end at 9000
  // and a deadline at 7500, the next sweep is at 7500.
  nextSweep_ = UINT64_MAX;
  for (auto& [key, l] : listeners_) {
    if (!l.pausedUntil) continue;
    if (now >= l.pausedUntil) {
      l.pausedUntil = 0;
      poller_.Change(l.socket, key, true, false);
    } else {
      NoteDeadline(l.pausedUntil);
    }
  }
  // Gathered first, because closing and the handlers change `connections_` while it would be
  // walked.
  std::vector<LoopConnectionRef> expired, due;
  for (auto& [id, c] : connections_) {
    if (c->headerTimed_) {
      if (now >= c->headerDeadline_) {
        expired.push_back(c);
        continue;
      }
      NoteDeadline(c->headerDeadline_);
    }
    if (c->idleTimeoutMs_) {
      // Reads and writes both move `lastActivity_`: last active at 2000 with a timeout of 30000,
      // the connection expires at 32000.
      const uint64_t idleEnd = c->lastActivity_ + c->idleTimeoutMs_;
      if (now >= idleEnd) {
        expired.push_back(c);
        continue;
      }
      NoteDeadline(idleEnd);
    }
    if (c->deadline_) {
      if (now >= c->deadline_) due.push_back(c);
      else NoteDeadline(c->deadline_);
    }
  }
  for (auto& c : expired) CloseConnection(c);
  for (auto& c : due) {
    // The handler of an earlier entry may have led to this one being closed.
    if (c->closed_) continue;
    // Cleared before the call, or the next sweep would report the same deadline again.
    c->deadline_ = 0;
    if (c->handlers.onDeadline) c->handlers.onDeadline(c);
    else CloseConnection(c);
  }
}

// Swapped out so that tasks run without the lock and may post more. Those wait for the next round,
// so a task that keeps posting cannot hold up the sockets.
void ConnectionLoop::RunPosted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> guard(postLock_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) {
    try {
      task();
    } catch (...) {
      VYRCCLogMessage("!ConnectionLoop: Unexpected exception...");
    }
  }
}

// The key is looked up anew for each event, because a task or an earlier event of the same round
// may have closed what it named. Keys are not given out twice, so a late event finds nothing.
void ConnectionLoop::ServeEvent(const platform::net::PollerEvent& event) {
  auto l = listeners_.find(event.key);
  if (l != listeners_.end()) {
    Accept(event.key, l->second);
    return;
  }
  auto it = connections_.find(event.key);
  if (it == connections_.end()) return;
  // A copy, so the connection lives through the calls below even when one of them erases it from
  // the map.
  LoopConnectionRef c = it->second;
  if (event.writable) Flush(c);
  if (!c->closed_ && c->reading_ && event.readable) ReadFrom(c);
  // A failure that comes with readable data is left to the read, which delivers the bytes before
  // it meets the error.
  if (!c->closed_ && event.failed && !event.readable) CloseConnection(c);
}

void ConnectionLoop::Run() {
  std::vector<platform::net::PollerEvent> events;
  while (!stop_) {
    const uint64_t now = Now();
    if (now >= nextSweep_) Sweep(now);
    // Read again because the sweep ran handlers and time has passed.
    const uint64_t after = Now();
    // A sweep 300 ms ahead gives a wait of 300, one 9000 ms ahead is cut to 1000, and one already
    // due gives 0. The cap also matters for a replaced clock, which need not run at the speed of
    // real time.
    uint64_t wait = nextSweep_ > after ? std::min(nextSweep_ - after, kLongestWaitMs) : 0;
    if (!ticks_.empty()) {
      // Ticks follow real time even when SetClock has put another clock in place.
      const uint64_t real = MonotonicMs();
      if (real >= nextTick_) {
        for (auto& tick : ticks_) tick();
        nextTick_ = real + kLoopTickMs;
      }
      // The inner minimum keeps the unsigned difference from wrapping below zero; with the next
      // tick at 800 and now 750, the wait is at most 50.
      wait = std::min(wait, nextTick_ - std::min(nextTick_, real));
    }
    if (!poller_.Wait(static_cast<int>(wait), &events)) break;
    // Posted requests come before the events, so a close or a reading change asked for during the
    // wait already holds for this round.
    RunPosted();
    for (const auto& event : events) ServeEvent(event);
  }
  // One last run, so that a thread waiting in Listen, Unlisten or ConnectionCount for a task
  // already queued gets its answer.
  RunPosted();
  std::vector<LoopConnectionRef> all;
  for (auto& [id, c] : connections_) all.push_back(c);
  for (auto& c : all) CloseConnection(c);
  for (auto& [key, l] : listeners_) {
    poller_.Forget(l.socket);
    CloseSocketExt(&l.socket);
  }
  listeners_.clear();
}

// Must not run on the loop thread or a worker, which would then join itself. The loop ends first
// and closes its sockets; the workers then finish the work still queued. A second call returns at
// once, without waiting for the first.
void ConnectionLoop::Stop() {
  if (stop_.exchange(true)) return;
  poller_.Wake();
  if (thread_.joinable()) thread_.join();
  {
    // Woken under the lock the workers look at the stop under: a worker is then either still to
    // look (and sees the stop) or already waiting (and is woken). A wake-up sent without it
    // could fall between a worker's look and its wait, and the worker slept on, with this stop
    // waiting for it for ever.
    std::lock_guard<std::mutex> guard(workLock_);
    workChanged_.notify_all();
  }
  for (auto& w : workers_)
    if (w.joinable()) w.join();
  // Work posted after the stop has no loop to answer it: it is dropped.
  std::lock_guard<std::mutex> guard(postLock_);
  posted_.clear();
}
