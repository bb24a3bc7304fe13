// The process-wide UDP socket manager: one completion port, its worker thread(s) and a
// pool of I/O contexts (grown on demand, given back when more than half are idle).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/system/sync.h"
#include "engine/system/udp_socket.h"

namespace engine {

class EventWrapper;
class ThreadWrapper;

enum IoOperation { OP_READ = 0, OP_WRITE = 1 };

struct PerIoContext {
  platform::net::OVERLAPPED overlapped;  // first member: completions hand back its address
  char buffer[kUdpBufferSize];
  platform::net::WSABUF wsabuf;
  int nTotalBytes;
  int nSentBytes;
  int ioOperation;
  SocketAddress from;
  int fromLen;
  bool fromRecv;  // re-armed from a completion
};

class IoContextPool {
 public:
  IoContextPool();
  ~IoContextPool();
  int32_t Init(uint32_t increaseSize = 128);
  PerIoContext* PopIoContext();
  int32_t PushIoContext(PerIoContext* context);
  int32_t Free();
  int32_t allocated() const { return size_.Value(); }
  int32_t in_use() const { return in_use_.Value(); }

 private:
  std::mutex lock_;
  std::vector<PerIoContext*> idle_;
  bool init_ = false;
  AtomicCounter size_;
  AtomicCounter in_use_;
};

class UdpSocket2WorkerWindows;

class UdpSocket2ManagerWindows {
 public:
  // Process-wide manager; every call takes a reference. The worker count of the first
  // call holds.
  static UdpSocket2ManagerWindows* Create(int32_t id, uint8_t& numOfWorkThreads);
  static void Return();

  bool Init(int32_t id, uint8_t& numOfWorkThreads);
  int32_t ChangeUniqueId(int32_t id);
  bool Start();
  bool Stop();
  uint8_t NumOfWorkerThreads() const { return num_of_worker_threads_; }
  bool AddSocket(UdpSocketWrapper* s);
  bool RemoveSocket(UdpSocketWrapper* s);
  PerIoContext* PopIoContext();
  int32_t PushIoContext(PerIoContext* context);
  HANDLE port() const { return io_completion_handle_; }
  IoContextPool& pool() { return io_context_pool_; }
  int32_t active_sockets() const;

 private:
  UdpSocket2ManagerWindows();
  ~UdpSocket2ManagerWindows();
  bool StartWorkerThreads();
  bool StopWorkerThreads();

  int32_t id_ = -1;
  uint8_t num_of_worker_threads_ = 0;
  mutable CriticalSectionWrapper lock_;
  int32_t manager_number_;
  bool stopped_ = false;
  bool init_ = false;
  int32_t num_active_sockets_ = 0;
  std::vector<UdpSocket2WorkerWindows*> worker_threads_;
  EventWrapper* event_;
  HANDLE io_completion_handle_ = nullptr;
  IoContextPool io_context_pool_;
};

class UdpSocket2WorkerWindows {
 public:
  UdpSocket2WorkerWindows(HANDLE ioCompletionHandle);
  ~UdpSocket2WorkerWindows();
  bool Start();
  bool Stop();
  int32_t Init();
  void SetNotAlive();

 private:
  static bool Run(void* obj);
  bool Process();
  HANDLE io_completion_handle_;
  ThreadWrapper* thread_ = nullptr;
  static int32_t num_of_workers_;
  int32_t worker_id_;
  bool init_ = false;
};

}  // namespace engine
