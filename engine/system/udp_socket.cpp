// Overlapped UDP socket. A datagram longer than the context buffer is refused rather
// than cut: a truncated packet reported as sent would be corrupt on the wire.
#include "engine/system/udp_socket.h"

#include <cstring>

#include "engine/system/thread_wrapper.h"
#include "engine/system/trace.h"
#include "engine/system/udp_socket_manager.h"

namespace engine {

namespace pn = platform::net;

namespace {
// Implements a UDP socket whose sends and receives are overlapped operations that finish on the
// manager's worker threads. Each operation takes an I/O context from the manager's pool, is
// counted in outstanding_calls_, and ends in IOCompleted, which delivers received data, re-arms
// the receive or gives the context back. The handle is guarded by socket_lock_: calls that use it
// share the read side, and closing takes the write side. CreateSocket registers the socket with
// the manager through SetCallback, and CloseBlocking closes the handle, waits for the count to
// reach zero and deletes the object.
std::mutex g_startup_lock;
// Set only after WSAStartup succeeds, so a failed start-up is tried again by the next
// CreateSocket.
bool g_started = false;

// SocketAddress is storage large enough for either family, but the socket calls expect the length
// of the actual one. Any family other than IPv6 is sized as IPv4.
int AddressLength(const SocketAddress& a) {
  return a.ss_family == pn::kAfInet6 ? static_cast<int>(sizeof(pn::SOCKADDR_IN6)) : static_cast<int>(sizeof(pn::SOCKADDR_IN));
}
}  // namespace

UdpSocketWrapper* UdpSocketWrapper::CreateSocket(int32_t id, UdpSocket2ManagerWindows* mgr, CallbackObj obj,
                                                 IncomingSocketCallback cb, bool ipV6Enable, bool disableGQOS) {
  Trace::Add(kTraceMemory, kTraceTransport, id, "UdpSocketWrapper::CreateSocket");
  {
    std::lock_guard<std::mutex> l(g_startup_lock);
    if (!g_started) {
      if (pn::WSAStartup(0x0202) != 0) {
        Trace::Add(kTraceError, kTraceTransport, id,
                   "UdpSocketWrapper::CreateSocket failed to initialize sockets WSAStartup error:%d",
                   pn::WSAGetLastError());
        return nullptr;
      }
      g_started = true;
    }
  }
  // The constructor cannot report a failed socket() call. It leaves the handle invalid, which the
  // manager rejects when SetCallback tries to register the socket.
  auto* s = new UdpSocket2Windows(id, mgr, ipV6Enable, disableGQOS);
  if (!s->SetCallback(obj, cb)) {
    Trace::Add(kTraceError, kTraceTransport, id, "UdpSocketWrapper::CreateSocket failed to ser callback");
    // The destructor is private, so CloseBlocking is the way to dispose of the object. Nothing was
    // registered or posted yet, so it neither calls RemoveSocket nor waits.
    s->CloseBlocking();
    return nullptr;
  }
  return s;
}

UdpSocket2Windows::UdpSocket2Windows(int32_t id, UdpSocket2ManagerWindows* mgr, bool ipV6Enable, bool)
    : id_(id), mgr_(mgr), family_(ipV6Enable ? pn::kAfInet6 : pn::kAfInet) {
  Trace::Add(kTraceMemory, kTraceTransport, id, "UdpSocket2Windows::UdpSocket2Windows()");
  // No QoS provider exists here: sockets are plain, and QoS requests are refused.
  Trace::Add(kTraceError, kTraceTransport, id, "UdpSocket2Windows::UdpSocket2Windows(), SOCKET_ERROR_NO_QOS, !bProtocolFound");
  qos_capable_ = false;
  socket_ = pn::socket(family_, pn::kSockDgram, pn::kIpProtoUdp);
  if (socket_ == pn::INVALID_SOCKET) {
    Trace::Add(kTraceError, kTraceTransport, id, "UdpSocket2Windows::UdpSocket2Windows(), INVALID_SOCKET, WSAerror: %d",
               pn::WSAGetLastError());
    return;
  }
  // Switching off the IPv6-only option lets the one socket carry IPv4 traffic too, as IPv4-mapped
  // addresses.
  if (family_ == pn::kAfInet6) {
    int off = 0;
    pn::setsockopt(socket_, pn::kIpProtoIpv6, pn::kIpv6V6Only, &off, sizeof off);
  }
}

UdpSocket2Windows::~UdpSocket2Windows() {
  Trace::Add(kTraceMemory, kTraceTransport, id_, "UdpSocket2Windows::~UdpSocket2Windows()");
}

int32_t UdpSocket2Windows::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

// Stores the callback and, on the first successful call, registers the socket with the manager. A
// later call still replaces the callback but returns false, because the socket is already
// registered.
bool UdpSocket2Windows::SetCallback(CallbackObj obj, IncomingSocketCallback cb) {
  {
    // IOCompleted holds the read side while it runs the callback, so this waits for a running
    // callback to finish and the pair is never seen half changed.
    WriteLockScoped l(callback_lock_);
    obj_ = obj;
    incoming_cb_ = cb;
  }
  Trace::Add(kTraceDebug, kTraceTransport, id_, "UdpSocket2Windows(%p)::SetCallback ", static_cast<void*>(this));
  if (added_to_manager_) {
    Trace::Add(kTraceDebug, kTraceTransport, id_, "UdpSocket2Windows(%p)::SetCallback alreadey added",
               static_cast<void*>(this));
    return false;
  }
  if (mgr_ && mgr_->AddSocket(this)) {
    Trace::Add(kTraceDebug, kTraceTransport, id_, "UdpSocket2Windows(%p)::SetCallback socket added to manager",
               static_cast<void*>(this));
    added_to_manager_ = true;
    return true;
  }
  Trace::Add(kTraceDebug, kTraceTransport, id_, "UdpSocket2Windows(%p)::SetCallback error adding me to mgr",
             static_cast<void*>(this));
  return false;
}

bool UdpSocket2Windows::Bind(const SocketAddress& name) {
  // Read access is enough, since the lock protects the handle against InvalidateSocket and not
  // calls on the socket against each other.
  ReadLockScoped l(socket_lock_);
  if (socket_ == pn::INVALID_SOCKET) return false;
  if (pn::bind(socket_, reinterpret_cast<const pn::SOCKADDR*>(&name), AddressLength(name)) != 0) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows::Bind() WSAerror: %d", pn::WSAGetLastError());
    return false;
  }
  return true;
}

bool UdpSocket2Windows::SetSockopt(int32_t level, int32_t optname, const void* optval, int32_t optlen) {
  ReadLockScoped l(socket_lock_);
  if (socket_ == pn::INVALID_SOCKET) return false;
  if (pn::setsockopt(socket_, level, optname, optval, optlen) != 0) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows::SetSockopt(), WSAerror:%d", pn::WSAGetLastError());
    return false;
  }
  return true;
}

bool UdpSocket2Windows::ValidHandle() {
  ReadLockScoped l(socket_lock_);
  return socket_ != pn::INVALID_SOCKET;
}

bool UdpSocket2Windows::LocalAddress(SocketAddress* out) {
  ReadLockScoped l(socket_lock_);
  // Cleared before the handle check, so that a closed socket also yields family 0 and not stale
  // caller data.
  std::memset(out, 0, sizeof *out);
  if (socket_ == pn::INVALID_SOCKET) return false;
  int len = sizeof *out;
  return pn::getsockname(socket_, reinterpret_cast<pn::SOCKADDR*>(out), &len) == 0;
}

// Tops the posted receives up to the requested number. With 8 requested and 3 posted, k is 5; with
// 8 or more already posted the loop does not run, and no receive is ever withdrawn.
bool UdpSocket2Windows::StartReceiving(uint32_t receive_buffers) {
  Trace::Add(kTraceDebug, kTraceTransport, id_, "UdpSocket2Windows(%p)::StartReceiving(%d)", static_cast<void*>(this),
             receive_buffers);
  wants_incoming_ = true;
  int32_t k = static_cast<int32_t>(receive_buffers) - posted_receives_.Value();
  for (int32_t i = 0; i < k; ++i) {
    PerIoContext* c = mgr_ ? mgr_->PopIoContext() : nullptr;
    if (!c) {
      Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows(%p)::PostRecv(), pIoContext == 0",
                 static_cast<void*>(this));
      Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows::StartReceiving() i=%d", i);
      return false;
    }
    c->fromRecv = false;
    if (PostRecv(c) != 0) {
      Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows::StartReceiving() i=%d", i);
      return false;
    }
    posted_receives_.Increment();
  }
  Trace::Add(kTraceDebug, kTraceTransport, id_, "Socket receiving using:%d number of buffers", posted_receives_.Value());
  return true;
}

// Only clears the flag. The posted receives stay armed and keep being re-armed, and IOCompleted
// drops their datagrams until StartReceiving sets the flag again.
bool UdpSocket2Windows::StopReceiving() {
  Trace::Add(kTraceDebug, kTraceTransport, id_, "UdpSocket2Windows::StopReceiving()");
  wants_incoming_ = false;
  return true;
}

// Takes ownership of the context: on success it belongs to the pending operation, on failure it
// has gone back to the pool. The caller must not push it again in either case.
int32_t UdpSocket2Windows::PostRecv(PerIoContext* c) {
  if (!c) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows(%p)::PostRecv(?), pIoContext==0",
               static_cast<void*>(this));
    return -1;
  }
  c->wsabuf.buf = c->buffer;
  c->wsabuf.len = kUdpBufferSize;
  c->fromLen = sizeof(SocketAddress);
  c->ioOperation = OP_READ;
  // Held across the receive call, so InvalidateSocket cannot close the handle while it is in use.
  ReadLockScoped l(socket_lock_);
  if (socket_ == pn::INVALID_SOCKET) {
    mgr_->PushIoContext(c);
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(outstanding_lock_);
    // Counted before the call, because a worker may handle the completion before WSARecvFrom has
    // even returned.
    ++outstanding_calls_;
  }
  // Up to ten attempts are made, since a posting error can be transient: on Windows a UDP receive
  // may report a connection reset caused by an earlier send.
  for (int attempt = 0; attempt < 10; ++attempt) {
    DWORD received = 0, flags = 0;
    int r = pn::WSARecvFrom(socket_, &c->wsabuf, 1, &received, &flags, reinterpret_cast<pn::SOCKADDR*>(&c->from),
                            &c->fromLen, &c->overlapped, nullptr);
    // Immediate success and a pending operation are treated alike, as both lead to a completion on
    // the port that IOCompleted handles.
    if (r == 0 || pn::WSAGetLastError() == pn::WSA_IO_PENDING) return 0;
    Trace::Add(kTraceError, kTraceTransport, id_,
               "UdpSocket2Windows(%p)::PostRecv(?), WSAerror:%d when posting new recieve,trie:%d",
               static_cast<void*>(this), pn::WSAGetLastError(), attempt);
    SleepMs(0);
  }
  posted_receives_.Decrement();
  if (mgr_->PushIoContext(c) != 0)
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows(%p)::PostRecv(?), error:%d when PushIoContext",
               static_cast<void*>(this), pn::WSAGetLastError());
  OutstandingCallCompleted();
  return -1;
}

// Copies the datagram into a pooled context and starts the send. A return of len means that the
// system accepted the datagram; an error that turns up at completion is not passed to the caller.
// A length of 0 is allowed, even with a null buffer.
int32_t UdpSocket2Windows::SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) {
  if (len < 0 || (len > 0 && !buf)) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows(%p)::SendTo(), len= %d < 0",
               static_cast<void*>(this), len);
    return -1;
  }
  if (len > kUdpBufferSize) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows(%p)::SendTo(), len= %d > buffer_size = %d",
               static_cast<void*>(this), len, kUdpBufferSize);
    return -1;
  }
  PerIoContext* c = mgr_ ? mgr_->PopIoContext() : nullptr;
  if (!c) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows(%p)::SendTo(), pIoContext==0",
               static_cast<void*>(this));
    return -1;
  }
  // The system may read the data after this method returns, so it needs a copy that lives as long
  // as the operation. The caller can reuse buf at once.
  if (len > 0) std::memcpy(c->buffer, buf, static_cast<size_t>(len));
  c->wsabuf.buf = c->buffer;
  c->wsabuf.len = static_cast<ULONG>(len);
  c->nTotalBytes = len;
  c->nSentBytes = 0;
  c->fromLen = sizeof(SocketAddress);
  c->ioOperation = OP_WRITE;
  int r;
  int error = 0;
  {
    ReadLockScoped l(socket_lock_);
    if (socket_ == pn::INVALID_SOCKET) {
      mgr_->PushIoContext(c);
      return -1;
    }
    {
      std::lock_guard<std::mutex> g(outstanding_lock_);
      // As in PostRecv, the count goes up before the call so that an early completion cannot take
      // it below zero.
      ++outstanding_calls_;
    }
    DWORD sent = 0;
    r = pn::WSASendTo(socket_, &c->wsabuf, 1, &sent, 0, reinterpret_cast<const pn::SOCKADDR*>(&to), AddressLength(to),
                      &c->overlapped, nullptr);
    // Fetched straight away, because later calls on this thread could overwrite the last error.
    if (r != 0) error = pn::WSAGetLastError();
  }
  if (r == 0 || error == pn::WSA_IO_PENDING) return len;
  Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows::SendTo() WSAerror: %d", error);
  if (mgr_->PushIoContext(c) != 0)
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows(%p)::SendTo(), error:%d pushing ioContext",
               static_cast<void*>(this), error);
  // This comes last: once the count reaches zero, a waiting CloseBlocking may delete the object.
  OutstandingCallCompleted();
  return -1;
}

// Finishes one operation on a worker thread. Every path ends in a single OutstandingCallCompleted,
// which balances the increment made when the operation was started.
void UdpSocket2Windows::IOCompleted(PerIoContext* c, uint32_t bytes, uint32_t error) {
  if (!c) {
    OutstandingCallCompleted();
    return;
  }
  // Pending operations end this way when the handle is closed, so the context returns to the pool
  // and is not posted again.
  if (error == static_cast<uint32_t>(pn::WSA_OPERATION_ABORTED)) {
    Trace::Add(kTraceDebug, kTraceTransport, id_, "UdpSocket2Windows::IOCompleted() Operation aborted");
    if (c->ioOperation == OP_READ) posted_receives_.Decrement();
    if (mgr_->PushIoContext(c) != 0)
      Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows::IOCompleted(), err = %d, when pushing ioContext after error", error);
    OutstandingCallCompleted();
    return;
  }
  if (c->ioOperation == OP_WRITE) {
    mgr_->PushIoContext(c);
    OutstandingCallCompleted();
    return;
  }
  if (error == 0 && bytes > 0) {
    // The context is posted again after the callback returns, so buffer and address are valid only
    // during the callback and must be copied if needed later. Failed and empty receives skip the
    // callback but are still re-armed.
    ReadLockScoped l(callback_lock_);
    if (wants_incoming_ && incoming_cb_)
      incoming_cb_(obj_, reinterpret_cast<const int8_t*>(c->buffer), static_cast<int32_t>(bytes), &c->from);
  }
  if (PostRecv(c) == 0) c->fromRecv = true;
  // The new receive was counted before this one is released. With 8 outstanding the count goes to
  // 9 and back to 8, so re-arming never lets it touch zero in between.
  OutstandingCallCompleted();
}

void UdpSocket2Windows::OutstandingCallCompleted() {
  // Decrement and notification happen under the lock, so the waiter in CloseBlocking cannot wake
  // and delete the object while this method still holds it.
  std::lock_guard<std::mutex> g(outstanding_lock_);
  if (--outstanding_calls_ == 0 && closing_) outstanding_done_.notify_all();
}

void UdpSocket2Windows::InvalidateSocket() {
  // Waits until all calls using the handle have left their read sections. Later ones find
  // INVALID_SOCKET and back out.
  WriteLockScoped l(socket_lock_);
  if (socket_ == pn::INVALID_SOCKET) return;
  // Closing detaches the socket from the port; its posted receives complete as aborted.
  if (pn::closesocket(socket_) != 0)
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows(%p)::InvalidateSocket() WSAerror: %d",
               static_cast<void*>(this), pn::WSAGetLastError());
  socket_ = pn::INVALID_SOCKET;
}

// Closes the socket and deletes the object, so the pointer is dead afterwards. It must not be
// called from the receive callback: the completion that runs the callback is itself still counted,
// and the wait below would never end.
void UdpSocket2Windows::CloseBlocking() {
  {
    ReadLockScoped l(socket_lock_);
    if (socket_ != pn::INVALID_SOCKET) {
      pn::LINGER lin{1, 0};
      pn::setsockopt(socket_, pn::kSolSocket, pn::kSoLinger, &lin, sizeof lin);
    }
  }
  wants_incoming_ = false;
  // The handle must be closed before the wait, since idle receives would otherwise stay pending
  // and keep the count above zero.
  InvalidateSocket();
  {
    std::lock_guard<std::mutex> g(outstanding_lock_);
    closing_ = true;
  }
  // A socket that never registered must skip this, or the manager's count of active sockets would
  // drop too far.
  if (added_to_manager_) {
    Trace::Add(kTraceDebug, kTraceTransport, id_, "calling UdpSocketManager::RemoveSocket()");
    if (mgr_->RemoveSocket(this)) added_to_manager_ = false;
  }
  {
    std::unique_lock<std::mutex> g(outstanding_lock_);
    // The predicate is tested before sleeping, so a count that is already zero needs no
    // notification.
    outstanding_done_.wait(g, [this] { return outstanding_calls_ == 0; });
  }
  delete this;
}

namespace {
// The code points a QoS request puts on the wire when the caller names none: guaranteed
// service 40, controlled load 24, network control 48; best effort, qualitative and no traffic
// leave the packets unmarked.
int32_t DscpForServiceType(int32_t service_type) {
  switch (service_type) {
    case 2: return 24;  // controlled load
    case 3: return 40;  // guaranteed
    case 5: return 48;  // network control
    default: return 0;
  }
}
}  // namespace

// A QoS request marks the socket's packets: there is no admission-controlled flow here, so
// the request becomes the code point its service type stands for, or the caller's own one.
bool UdpSocket2Windows::SetQos(int32_t serviceType, int32_t, int32_t, int32_t, int32_t, int32_t, const SocketAddress&,
                               int32_t overrideDSCP) {
  // An override of 0 means that none was given. Override 46 with service type 2 yields 46, with
  // service type 0 it yields 0 and clears the marking, and override 0 with type 2 yields 24.
  const int32_t dscp = overrideDSCP != 0 ? (serviceType != 0 ? overrideDSCP : 0) : DscpForServiceType(serviceType);
  if (dscp < 0 || dscp > 63 || SetTOS(dscp) != 0) {
    Trace::Add(kTraceError, kTraceTransport, id_, "UdpSocket2Windows::SetQos(), socket not capable of QOS");
    return false;
  }
  return true;
}

int32_t UdpSocket2Windows::SetTOS(int32_t dscp) {
  if (dscp < 0 || dscp > 63) return -1;
  // The DSCP sits in the upper six bits of the byte and the lower two belong to ECN. DSCP 46
  // becomes 184, and the maximum of 63 becomes 252.
  int value = dscp << 2;
  bool ok = family_ == pn::kAfInet6 ? SetSockopt(pn::kIpProtoIpv6, pn::kIpv6Tclass, &value, sizeof value)
                                    : SetSockopt(pn::kIpProtoIp, pn::kIpTos, &value, sizeof value);
  return ok ? 0 : -1;
}

int32_t UdpSocket2Windows::SetPCP(int32_t pcp) {
  if (pcp == pcp_) return 0;
  if (pcp < 0 || pcp > 7) return -1;
  // The 802.1p priority of outgoing frames follows the socket priority on VLAN links.
  int value = pcp;
  if (!SetSockopt(pn::kSolSocket, pn::kSoPriority, &value, sizeof value)) return -1;
  // Remembered only after the option was set, so a failed request is tried again and not taken as
  // already done.
  pcp_ = pcp;
  return 0;
}

}  // namespace engine
