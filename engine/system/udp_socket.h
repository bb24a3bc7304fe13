// Overlapped UDP sockets served by the process-wide socket manager: receives are posted
// ahead and re-armed from their completion; a received datagram is handed to the
// socket's callback on the worker thread. CloseBlocking returns only after every
// outstanding operation has been accounted for, so no callback follows it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/system/sync.h"
#include "platform/net/completion_port.h"

namespace engine {

using SocketAddress = platform::net::SOCKADDR_STORAGE;
using CallbackObj = void*;
using IncomingSocketCallback = void (*)(CallbackObj obj, const int8_t* buf, int32_t len, const SocketAddress* from);

class UdpSocket2ManagerWindows;
struct PerIoContext;

constexpr int32_t kUdpBufferSize = 1600;
constexpr int32_t kDefaultReceiveBuffers = 8;

class UdpSocketWrapper {
 public:
  static UdpSocketWrapper* CreateSocket(int32_t id, UdpSocket2ManagerWindows* mgr, CallbackObj obj,
                                        IncomingSocketCallback cb, bool ipV6Enable = false,
                                        bool disableGQOS = false);
  virtual ~UdpSocketWrapper() = default;
  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual bool SetCallback(CallbackObj obj, IncomingSocketCallback cb) = 0;
  virtual bool Bind(const SocketAddress& name) = 0;
  virtual bool StartReceiving(uint32_t receive_buffers) = 0;
  virtual bool StartReceiving() { return StartReceiving(kDefaultReceiveBuffers); }
  virtual bool StopReceiving() = 0;
  virtual bool ValidHandle() = 0;
  virtual bool SetSockopt(int32_t level, int32_t optname, const void* optval, int32_t optlen) = 0;
  virtual int32_t SetTOS(int32_t serviceType) = 0;
  virtual int32_t SetPCP(int32_t pcp) { return -1; }
  virtual int32_t SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) = 0;
  virtual void CloseBlocking() = 0;
  virtual bool SetQos(int32_t serviceType, int32_t tokenRate, int32_t bucketSize, int32_t peekBandwith,
                      int32_t minPolicedSize, int32_t maxSduSize, const SocketAddress& stRemName,
                      int32_t overrideDSCP) = 0;
  virtual uint32_t ReceiveBuffers() { return 0; }
  // The local address the socket is bound to (family 0 when unknown).
  virtual bool LocalAddress(SocketAddress* out) = 0;
};

class UdpSocket2Windows : public UdpSocketWrapper {
 public:
  UdpSocket2Windows(int32_t id, UdpSocket2ManagerWindows* mgr, bool ipV6Enable, bool disableGQOS);

  int32_t ChangeUniqueId(int32_t id) override;
  bool SetCallback(CallbackObj obj, IncomingSocketCallback cb) override;
  bool Bind(const SocketAddress& name) override;
  bool StartReceiving(uint32_t receive_buffers) override;
  bool StopReceiving() override;
  bool ValidHandle() override;
  bool SetSockopt(int32_t level, int32_t optname, const void* optval, int32_t optlen) override;
  int32_t SetTOS(int32_t serviceType) override;
  int32_t SetPCP(int32_t pcp) override;
  int32_t SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) override;
  void CloseBlocking() override;
  bool SetQos(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const SocketAddress&, int32_t) override;
  uint32_t ReceiveBuffers() override { return static_cast<uint32_t>(posted_receives_.Value()); }
  bool LocalAddress(SocketAddress* out) override;

  platform::net::SOCKET GetFd() const { return socket_; }
  // Called by the manager's worker for every completion of this socket.
  void IOCompleted(PerIoContext* context, uint32_t bytes, uint32_t error);

 private:
  ~UdpSocket2Windows() override;
  int32_t PostRecv(PerIoContext* context);
  void OutstandingCallCompleted();
  void InvalidateSocket();

  std::atomic<int32_t> id_;
  UdpSocket2ManagerWindows* mgr_;
  int32_t family_;
  bool qos_capable_ = false;
  platform::net::SOCKET socket_ = platform::net::INVALID_SOCKET;
  std::atomic<bool> wants_incoming_{false};
  RWLockWrapper callback_lock_;
  CallbackObj obj_ = nullptr;
  IncomingSocketCallback incoming_cb_ = nullptr;
  RWLockWrapper socket_lock_;
  bool added_to_manager_ = false;
  AtomicCounter posted_receives_;
  int32_t pcp_ = -2;

  // Close hand-shake: every posted receive and send counts until its completion is done.
  std::mutex outstanding_lock_;
  std::condition_variable outstanding_done_;
  int32_t outstanding_calls_ = 0;
  bool closing_ = false;
};

}  // namespace engine
