// Socket manager, its worker and the I/O context pool. The manager lives from the first
// Create to the last Return; destruction waits a bounded time for sockets to go, so a
// leaked socket cannot hang shut-down.
#include "engine/system/udp_socket_manager.h"

#include <cstddef>
#include <cstring>

#include "engine/system/event_wrapper.h"
#include "engine/system/thread_wrapper.h"
#include "engine/system/trace.h"

namespace engine {

namespace pn = platform::net;

namespace {
// Runs the completion port that all sockets share, together with the worker threads that drain it
// and the pool of I/O contexts. Create hands out one reference-counted manager; AddSocket ties a
// socket to the port with the socket's address as completion key, and a worker uses that key to
// pass each completion to the socket's IOCompleted. Contexts are popped for an operation and
// pushed back when it ends. At the end the manager waits for the sockets, stops the workers, and
// only then frees the idle contexts and closes the port.
std::mutex g_manager_lock;
UdpSocket2ManagerWindows* g_manager = nullptr;
// Zero exactly when g_manager is null; both change together under g_manager_lock.
int32_t g_manager_refs = 0;
int32_t g_manager_count = 0;
constexpr uint32_t kSocketsGoneWaitMs = 5000;
}  // namespace

int32_t UdpSocket2WorkerWindows::num_of_workers_ = 0;

// ---- IoContextPool ----

IoContextPool::IoContextPool() = default;
IoContextPool::~IoContextPool() { Free(); }

// Allocates nothing and ignores its argument. It only opens the pool, which creates contexts on
// demand.
int32_t IoContextPool::Init(uint32_t) {
  std::lock_guard<std::mutex> l(lock_);
  init_ = true;
  return 0;
}

PerIoContext* IoContextPool::PopIoContext() {
  PerIoContext* c = nullptr;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (!init_) return nullptr;
    if (!idle_.empty()) {
      c = idle_.back();
      idle_.pop_back();
    }
  }
  if (!c) {
    c = new (std::nothrow) PerIoContext;
    if (!c) return nullptr;
    // size_ counts the contexts that exist, whether idle or in use, and PushIoContext derives the
    // idle number from it.
    size_.Increment();
  }
  // A reused context still holds the state of its last operation, and an OVERLAPPED has to start
  // out clean. Clearing by memset requires PerIoContext to remain a plain structure without
  // members that need construction.
  std::memset(c, 0, sizeof *c);
  in_use_.Increment();
  return c;
}

// Takes a context back and decides whether to keep it. With 10 allocated and 7 in use, 3 are idle,
// which is below 5, so it is kept; with 4 in use, 6 are idle and it is deleted. The pool thus
// shrinks after a burst.
int32_t IoContextPool::PushIoContext(PerIoContext* c) {
  if (!c) return -1;
  int32_t in_use = in_use_.Decrement();
  int32_t allocated = size_.Value();
  int32_t idle = allocated - in_use;
  if (idle < 0) {
    delete c;
    return -1;
  }
  // A context whose status still reads as pending is never deleted here, because the system might
  // yet write to that memory.
  if (idle < allocated / 2 || c->overlapped.Internal == pn::kStatusPending) {
    std::lock_guard<std::mutex> l(lock_);
    idle_.push_back(c);
  } else {
    delete c;
    size_.Decrement();
  }
  return 0;
}

// Deletes only idle contexts and returns their number. Those in use belong to their operations and
// are not touched.
int32_t IoContextPool::Free() {
  std::lock_guard<std::mutex> l(lock_);
  int32_t n = static_cast<int32_t>(idle_.size());
  for (PerIoContext* c : idle_) {
    delete c;
    size_.Decrement();
  }
  idle_.clear();
  return n;
}

// ---- Manager ----

UdpSocket2ManagerWindows* UdpSocket2ManagerWindows::Create(int32_t id, uint8_t& numOfWorkThreads) {
  // Held through construction and start, so two first callers cannot each build a manager.
  std::lock_guard<std::mutex> l(g_manager_lock);
  if (g_manager) {
    ++g_manager_refs;
    // The caller's requested thread count has no effect on a running manager and is overwritten
    // with the actual one.
    numOfWorkThreads = g_manager->NumOfWorkerThreads();
    return g_manager;
  }
  auto* m = new UdpSocket2ManagerWindows();
  if (!m->Init(id, numOfWorkThreads) || !m->Start()) {
    delete m;
    return nullptr;
  }
  // Published only after a successful start, so after a failure the next Create begins afresh.
  g_manager = m;
  g_manager_refs = 1;
  return m;
}

// Drops one reference; a call with none left is ignored. The last one clears the global under the
// lock but deletes outside it, because the destructor may wait for seconds and would block Create
// meanwhile.
void UdpSocket2ManagerWindows::Return() {
  UdpSocket2ManagerWindows* doomed = nullptr;
  {
    std::lock_guard<std::mutex> l(g_manager_lock);
    if (g_manager_refs == 0) return;
    if (--g_manager_refs == 0) {
      doomed = g_manager;
      g_manager = nullptr;
    }
  }
  delete doomed;
}

UdpSocket2ManagerWindows::UdpSocket2ManagerWindows() : manager_number_(g_manager_count++), event_(EventWrapper::Create()) {}

UdpSocket2ManagerWindows::~UdpSocket2ManagerWindows() {
  Trace::Add(kTraceDebug, kTraceTransport, id_, "UdpSocket2ManagerWindows(%d)::~UdpSocket2ManagerWindows()",
             manager_number_);
  if (init_) {
    if (active_sockets() > 0 && event_->Wait(kSocketsGoneWaitMs) != kEventSignaled) {
      Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2ManagerWindows(%d) %d sockets still open at shutdown",
                 manager_number_, active_sockets());
    }
    // The workers wait on the port and push contexts into the pool, so they have to end before
    // either is torn down.
    StopWorkerThreads();
    for (auto* w : worker_threads_) delete w;
    worker_threads_.clear();
    io_context_pool_.Free();
    if (io_completion_handle_) pn::CloseCompletionPort(io_completion_handle_);
  }
  --g_manager_count;
  delete event_;
}

bool UdpSocket2ManagerWindows::Init(int32_t id, uint8_t& numOfWorkThreads) {
  ScopedCriticalSection l(lock_);
  // An id of -1 and a thread count of 0 mark a manager that was not set up yet, so a second Init
  // is refused.
  if (id_ != -1 || num_of_worker_threads_ != 0) return false;
  id_ = id;
  // A request for 0 threads is raised to 1, as completions would otherwise never be handled.
  num_of_worker_threads_ = numOfWorkThreads ? numOfWorkThreads : 1;
  return true;
}

int32_t UdpSocket2ManagerWindows::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

bool UdpSocket2ManagerWindows::Start() {
  Trace::Add(kTraceDebug, kTraceTransport, id_, "UdpSocket2ManagerWindows(%d)::Start()", manager_number_);
  ScopedCriticalSection l(lock_);
  if (!init_) {
    // With no socket and no existing port, this call creates a new port. AddSocket uses the same
    // function to attach a socket to it.
    io_completion_handle_ = pn::CreateIoCompletionPort(pn::INVALID_SOCKET, nullptr, 0, 0);
    if (!io_completion_handle_) return false;
    if (!StartWorkerThreads()) return false;
    io_context_pool_.Init();
    init_ = true;
  }
  stopped_ = false;
  return true;
}

bool UdpSocket2ManagerWindows::StartWorkerThreads() {
  for (uint8_t i = 0; i < num_of_worker_threads_; ++i) {
    auto* w = new UdpSocket2WorkerWindows(io_completion_handle_);
    if (w->Init() != 0 || !w->Start()) {
      delete w;
      StopWorkerThreads();
      return false;
    }
    worker_threads_.push_back(w);
  }
  return true;
}

// Only sets a flag that makes PopIoContext refuse new operations. The workers keep running, and
// Start clears the flag without building anything again.
bool UdpSocket2ManagerWindows::Stop() {
  ScopedCriticalSection l(lock_);
  if (num_active_sockets_ > 0) {
    Trace::Add(kTraceError, kTraceTransport, id_,
               "UdpSocket2ManagerWindows(%d)::Stop() there is still active sockets", manager_number_);
    return false;
  }
  stopped_ = true;
  return true;
}

bool UdpSocket2ManagerWindows::StopWorkerThreads() {
  // All workers are flagged first and then woken with one empty completion each. A completion
  // wakes just one worker, and not necessarily a chosen one, so 3 workers need 3 posts before any
  // of them is waited for.
  for (auto* w : worker_threads_) w->SetNotAlive();
  if (io_completion_handle_) {
    for (size_t i = 0; i < worker_threads_.size(); ++i) pn::PostQueuedCompletionStatus(io_completion_handle_, 0, 0, nullptr);
  }
  bool ok = true;
  for (auto* w : worker_threads_) {
    if (!w->Stop()) {
      Trace::Add(kTraceWarning, kTraceTransport, -1, "failed to stop worker thread");
      ok = false;
    }
  }
  if (!ok)
    Trace::Add(kTraceError, kTraceTransport, id_,
               "UdpSocket2ManagerWindows(%d)::StopWorkerThreads() error stopping worker threads", manager_number_);
  return ok;
}

bool UdpSocket2ManagerWindows::AddSocket(UdpSocketWrapper* s) {
  if (!s) return false;
  ScopedCriticalSection l(lock_);
  if (!init_) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2ManagerWindows(%d)::AddSocketPrv() manager not initialized",
               manager_number_);
    return false;
  }
  auto* sock = static_cast<UdpSocket2Windows*>(s);
  if (sock->GetFd() == pn::INVALID_SOCKET) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2ManagerWindows(%d)::AddSocketPrv() socket->GetFd() == %d",
               manager_number_, static_cast<int>(sock->GetFd()));
    return false;
  }
  // The key is a plain pointer that Process casts back, so the socket must outlive its last
  // completion. The wait in CloseBlocking ensures this.
  if (!pn::CreateIoCompletionPort(sock->GetFd(), io_completion_handle_, reinterpret_cast<ULONG_PTR>(sock), 0)) {
    Trace::Add(kTraceError, kTraceTransport, id_,
               "UdpSocket2ManagerWindows(%d)::AddSocketPrv() Error adding to IO completion: %d", manager_number_,
               pn::WSAGetLastError());
    return false;
  }
  ++num_active_sockets_;
  // An earlier removal of the last socket may have left the event set, which would end the
  // destructor's wait too soon.
  event_->Reset();
  return true;
}

// Only lowers the count and does not look the socket up, so it must be called once for each
// successful AddSocket.
bool UdpSocket2ManagerWindows::RemoveSocket(UdpSocketWrapper* s) {
  if (!s) return false;
  ScopedCriticalSection l(lock_);
  if (!init_) return false;
  if (--num_active_sockets_ == 0) event_->Set();
  return true;
}

int32_t UdpSocket2ManagerWindows::active_sockets() const {
  ScopedCriticalSection l(lock_);
  return num_active_sockets_;
}

PerIoContext* UdpSocket2ManagerWindows::PopIoContext() {
  if (!init_) return nullptr;
  if (stopped_) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2ManagerWindows(%d)::PopIoContext() Manager Not started",
               manager_number_);
    return nullptr;
  }
  return io_context_pool_.PopIoContext();
}

// Unlike PopIoContext, this works on a stopped manager too, so operations still under way can
// return their contexts.
int32_t UdpSocket2ManagerWindows::PushIoContext(PerIoContext* c) { return io_context_pool_.PushIoContext(c); }

// ---- Worker ----

UdpSocket2WorkerWindows::UdpSocket2WorkerWindows(HANDLE port) : io_completion_handle_(port), worker_id_(num_of_workers_++) {}

UdpSocket2WorkerWindows::~UdpSocket2WorkerWindows() {
  if (thread_) {
    thread_->Stop();
    delete thread_;
  }
}

int32_t UdpSocket2WorkerWindows::Init() {
  if (!init_) {
    // The result is not checked here; a null thread shows up when Start returns false.
    thread_ = ThreadWrapper::CreateThread(Run, this, kRealtimePriority, "UdpSocket2ManagerWindows_thread");
    init_ = true;
  }
  return 0;
}

bool UdpSocket2WorkerWindows::Start() {
  unsigned int id;
  return thread_ && thread_->Start(id);
}

bool UdpSocket2WorkerWindows::Stop() { return thread_ ? thread_->Stop() : true; }

void UdpSocket2WorkerWindows::SetNotAlive() {
  if (thread_) thread_->SetNotAlive();
}

bool UdpSocket2WorkerWindows::Run(void* obj) { return static_cast<UdpSocket2WorkerWindows*>(obj)->Process(); }

// Handles at most one completion per call. True asks for another round, false ends the worker.
bool UdpSocket2WorkerWindows::Process() {
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  pn::OVERLAPPED* ov = nullptr;
  // The wait is limited to 200 ms, so control returns regularly even when no completion arrives.
  BOOL ok = pn::GetQueuedCompletionStatus(io_completion_handle_, &bytes, &key, &ov, 200);
  uint32_t error = ok ? 0 : static_cast<uint32_t>(pn::WSAGetLastError());
  if (!ov) {
    // Time-out, or the empty completion that asks this worker to end.
    if (ok && key == 0) return false;
    // A time-out is normal and keeps the worker going, while any other failure without an
    // operation ends it.
    return error == static_cast<uint32_t>(pn::WSA_WAIT_TIMEOUT);
  }
  auto* socket = reinterpret_cast<UdpSocket2Windows*>(key);
  // Valid only because the OVERLAPPED lies at the start of PerIoContext. Failed operations arrive
  // here as well and must be passed on, since the socket counts on a completion for each one it
  // started.
  auto* context = reinterpret_cast<PerIoContext*>(ov);
  if (socket) socket->IOCompleted(context, bytes, error);
  return true;
}

}  // namespace engine
