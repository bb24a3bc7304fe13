// Channel UDP transport: socket set-up, sending, and the receive path with its sender
// filters. Sockets are closed outside the transport lock (see TakeReceiveSockets).
#include <cstring>

#include "engine/system/trace.h"
#include "engine/system/udp_socket_manager.h"
#include "engine/system/udp_transport_impl.h"

namespace engine {

namespace pn = platform::net;

namespace {
const char kAnyV4[] = "0.0.0.0";
const char kAnyV6[] = "0000:0000:0000:0000:0000:0000:0000:0000";

void CopyText(char* dst, const char* src, size_t size) {
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = 0;
}
}  // namespace

// Takes one reference on the shared socket manager for each transport created, which Destroy gives
// back. When no manager can be had, nothing is allocated and the caller gets null.
// numSocketThreads is passed by reference, so the manager can change the caller's value.
UdpTransport* UdpTransport::Create(int32_t id, uint8_t& numSocketThreads) {
  UdpSocket2ManagerWindows* mgr = UdpSocket2ManagerWindows::Create(id, numSocketThreads);
  if (!mgr) return nullptr;
  auto* t = new UdpTransportImpl(id, mgr);
  Trace::Add(kTraceMemory, kTraceTransport, id, "%s created", "UdpTransportImpl::UdpTransportImpl");
  return t;
}

void UdpTransport::Destroy(UdpTransport* module) {
  if (!module) return;
  // The delete has to come before Return: the destructor closes sockets that were created on the
  // manager, so the reference must last until they are gone.
  delete module;
  UdpSocket2ManagerWindows::Return();
}

// Stores the manager without taking a reference of its own; the one taken in Create covers the
// object's whole life.
UdpTransportImpl::UdpTransportImpl(int32_t id, UdpSocket2ManagerWindows* mgr) : id_(id), mgr_(mgr) {}

// Detaches all four sockets under crit_ and closes them after releasing it. CloseBlocking waits
// for running deliveries, and a packet sink may be calling SendPacket, which needs crit_; closing
// with the lock held could leave both sides waiting for each other.
UdpTransportImpl::~UdpTransportImpl() {
  UdpSocketWrapper *a, *b, *c, *d;
  {
    ScopedCriticalSection l(crit_);
    a = ptr_send_rtp_socket_;
    b = ptr_send_rtcp_socket_;
    ptr_send_rtp_socket_ = ptr_send_rtcp_socket_ = nullptr;
    TakeReceiveSockets(c, d);
  }
  CloseSocket(a);
  CloseSocket(b);
  CloseSocket(c);
  CloseSocket(d);
  Trace::Add(kTraceMemory, kTraceTransport, id_, "%s deleted", "UdpTransportImpl::~UdpTransportImpl");
}

// Accepts null, so callers can pass on whatever they detached without checking. The pointer must
// already be out of the member fields, because nobody may use the socket after this call.
void UdpTransportImpl::CloseSocket(UdpSocketWrapper* s) {
  if (s) s->CloseBlocking();
}

// Moves both receive sockets to the caller, who must hold crit_ and then has to close them. Either
// result may be null. Clearing receiving_ here matters as well: StartReceiving returns early while
// it is set, so replacement sockets would otherwise not be started.
void UdpTransportImpl::TakeReceiveSockets(UdpSocketWrapper*& rtp, UdpSocketWrapper*& rtcp) {
  rtp = ptr_rtp_socket_;
  rtcp = ptr_rtcp_socket_;
  ptr_rtp_socket_ = ptr_rtcp_socket_ = nullptr;
  receiving_ = false;
}

// Passes the new id on to the manager and to whichever sockets exist, so that later traces from
// all of them carry the same id.
int32_t UdpTransportImpl::ChangeUniqueId(int32_t id) {
  ScopedCriticalSection l(crit_);
  id_ = id;
  if (mgr_) mgr_->ChangeUniqueId(id);
  for (UdpSocketWrapper* s : {ptr_rtp_socket_, ptr_rtcp_socket_, ptr_send_rtp_socket_, ptr_send_rtcp_socket_})
    if (s) s->ChangeUniqueId(id);
  return 0;
}

// A null callback also drops the object pointer, which gives a socket that delivers nothing to
// this transport; the source-port sockets are made that way. The address family is fixed here from
// ip_v6_enabled_. The result may be null, and the bind helpers turn that into kSocketInvalid.
UdpSocketWrapper* UdpTransportImpl::NewSocket(IncomingSocketCallback cb) {
  return UdpSocketWrapper::CreateSocket(id_, mgr_, cb ? this : nullptr, cb, ip_v6_enabled_, false);
}

bool UdpTransportImpl::BuildSockaddr(SocketAddress& out, const char* ip, uint16_t port) const {
  std::memset(&out, 0, sizeof out);
  if (ip_v6_enabled_) {
    auto* a = reinterpret_cast<pn::SOCKADDR_IN6*>(&out);
    a->sin6_family = pn::kAfInet6;
    a->sin6_port = pn::HostToNetwork16(port);
    return pn::inet_pton(pn::kAfInet6, ip, &a->sin6_addr) == 1;
  }
  auto* a = reinterpret_cast<pn::SOCKADDR_IN*>(&out);
  a->sin_family = pn::kAfInet;
  a->sin_port = pn::HostToNetwork16(port);
  return pn::inet_pton(pn::kAfInet, ip, &a->sin_addr) == 1;
}

// Returns 0 or a positive UdpTransportError code, unlike the public set-up calls, which store such
// a code in last_error_ and return -1. The built address is left in the caller's member. Binding
// fails as a whole if sharing cannot be switched off again, since the port would then stay open to
// others.
int32_t UdpTransportImpl::BindLocalSocket(UdpSocketWrapper* socket, SocketAddress& local, uint16_t port, bool share) {
  if (!socket) return kSocketInvalid;
  BuildSockaddr(local, local_ip_, port);
  // Sharing is allowed only for the bind itself: left on, anyone else who asks for it could
  // bind the port too and take part of the call's packets.
  int on = 1;
  if (share) socket->SetSockopt(pn::kSolSocket, pn::kSoReuseAddr, &on, sizeof on);
  bool bound = socket->Bind(local);
  int off = 0;
  if (share && !socket->SetSockopt(pn::kSolSocket, pn::kSoReuseAddr, &off, sizeof off)) bound = false;
  if (!bound) {
    Trace::Add(kTraceWarning, kTraceTransport, id_, "Failed to bind to port:%d ", port);
    return kFailedToBindPort;
  }
  // Joining a group is IPv4 only and comes after the bind. The interface field of the request
  // stays zero, which lets the system pick the interface. A failed join is traced but does not
  // fail the call, so the socket still works for unicast.
  if (local_multicast_ip_[0] && !ip_v6_enabled_) {
    pn::IP_MREQ mreq{};
    pn::inet_pton(pn::kAfInet, local_multicast_ip_, &mreq.imr_multiaddr);
    if (socket->SetSockopt(pn::kIpProtoIp, pn::kIpAddMembership, &mreq, sizeof mreq))
      Trace::Add(kTraceInfo, kTraceTransport, id_, "multicast group successfully joined");
    else
      Trace::Add(kTraceError, kTraceTransport, id_, "setsockopt() for multicast failed, not closing socket");
  }
  return 0;
}

int32_t UdpTransportImpl::BindLocalRTPSocket(bool share) {
  return BindLocalSocket(ptr_rtp_socket_, local_rtp_addr_, local_port_, share);
}

int32_t UdpTransportImpl::BindLocalRTCPSocket(bool share) {
  return BindLocalSocket(ptr_rtcp_socket_, local_rtcp_addr_, local_port_rtcp_, share);
}

// Fetches the sockets used for sending and requires both to exist with a valid handle. The outputs
// are written even when it returns false, so check the result before using them. Call it with
// crit_ held.
bool UdpTransportImpl::SendSocketPair(UdpSocketWrapper*& rtp, UdpSocketWrapper*& rtcp) {
  rtp = RtpSendSocket();
  rtcp = RtcpSendSocket();
  if (rtp && rtp->ValidHandle() && rtcp && rtcp->ValidHandle()) return true;
  last_error_ = kSocketInvalid;
  return false;
}

// Binds to the any-address, so just the port is fixed and the system chooses the local address for
// each destination. Returns the same positive codes as BindLocalSocket.
int32_t UdpTransportImpl::BindSourceSocket(UdpSocketWrapper* socket, uint16_t port) {
  if (!socket) return kSocketInvalid;
  SocketAddress a;
  BuildSockaddr(a, ip_v6_enabled_ ? "::" : kAnyV4, port);
  if (!socket->Bind(a)) {
    Trace::Add(kTraceWarning, kTraceTransport, id_, "Failed to bind to port:%d ", port);
    return kFailedToBindPort;
  }
  return 0;
}

int32_t UdpTransportImpl::BindRTPSendSocket() {
  if (ptr_send_rtp_socket_ && !ptr_send_rtp_socket_->ValidHandle()) return kIpAddressInvalid;
  return BindSourceSocket(ptr_send_rtp_socket_, src_port_);
}

int32_t UdpTransportImpl::BindRTCPSendSocket() { return BindSourceSocket(ptr_send_rtcp_socket_, src_port_rtcp_); }

// Works in three steps: swap the packet sink, detach and close the old receive sockets, then
// create and bind new ones. The old pair is closed before the new bind so that the same ports can
// be used again. Nothing is delivered yet on success; StartReceiving must follow. Failures after
// the old pair is detached leave the transport without receive sockets.
int32_t UdpTransportImpl::InitializeReceiveSockets(UdpTransportData* packetCallback, uint16_t portnr, const char* ip,
                                                   const char* multicastIpAddr, uint16_t rtcpPort, bool sharePorts) {
  {
    // The receive path holds this same lock while it calls the sink, so once another thread gets
    // it here, no packet is still being handed to the old sink.
    ScopedCriticalSection l(crit_packet_callback_);
    packet_callback_ = packetCallback;
    if (!packetCallback) {
      Trace::Add(kTraceStateInfo, kTraceTransport, id_, "Closing down receive sockets");
      return 0;
    }
  }
  UdpSocketWrapper *old_rtp, *old_rtcp;
  {
    ScopedCriticalSection l(crit_);
    TakeReceiveSockets(old_rtp, old_rtcp);
  }
  CloseSocket(old_rtp);
  CloseSocket(old_rtcp);

  // Sockets that fail to bind are carried out of the locked block in these two, so that closing
  // them also happens without crit_.
  UdpSocketWrapper *failed_rtp = nullptr, *failed_rtcp = nullptr;
  int32_t result = 0;
  {
    ScopedCriticalSection l(crit_);
    // Port 0 means "same port as the destination", which works when a send port was set before.
    // With destination port 5004, the RTP socket is bound to local port 5004.
    if (portnr == 0) {
      if (dest_port_ == 0) {
        Trace::Add(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets port 0 not allowed");
        last_error_ = kPortInvalid;
        return -1;
      }
      local_port_ = dest_port_;
    } else {
      local_port_ = portnr;
    }
    // Without an explicit RTCP port the next one up is used: RTP on 5004 gives RTCP on 5005.
    if (rtcpPort) {
      local_port_rtcp_ = rtcpPort;
    } else {
      local_port_rtcp_ = static_cast<uint16_t>(local_port_ + 1);
      Trace::Add(kTraceStateInfo, kTraceTransport, id_,
                 "InitializeReceiveSockets RTCP port not configured using RTP port+1=%d", local_port_rtcp_);
    }
    if (ip) {
      if (!IsIpAddressValid(ip, ip_v6_enabled_)) {
        Trace::Add(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets invalid IP address");
        last_error_ = kIpAddressInvalid;
        return -1;
      }
      CopyText(local_ip_, ip, sizeof local_ip_);
    } else {
      CopyText(local_ip_, ip_v6_enabled_ ? kAnyV6 : kAnyV4, sizeof local_ip_);
    }
    // Cleared on each set-up, so a group from an earlier call is not joined again when this call
    // names none. In IPv6 mode the multicast argument is ignored.
    local_multicast_ip_[0] = 0;
    if (multicastIpAddr && !ip_v6_enabled_) {
      if (!IsIpAddressValid(multicastIpAddr, false)) {
        Trace::Add(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets invalid IP address");
        last_error_ = kIpAddressInvalid;
        return -1;
      }
      CopyText(local_multicast_ip_, multicastIpAddr, sizeof local_multicast_ip_);
    }
    if (!mgr_) {
      Trace::Add(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets no socket manager");
      return -1;
    }
    use_set_sockopt_ = false;
    tos_ = 0;
    pcp_ = 0;
    ptr_rtp_socket_ = NewSocket(IncomingRTPCallback);
    ptr_rtcp_socket_ = NewSocket(IncomingRTCPCallback);
    // RTCP is bound only after RTP succeeded, so r holds the code of the first failure, which
    // becomes last_error_.
    int32_t r = BindLocalRTPSocket(sharePorts);
    if (r != 0) {
      Trace::Add(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets faild to bind RTP socket");
    } else if ((r = BindLocalRTCPSocket(sharePorts)) != 0) {
      Trace::Add(kTraceError, kTraceTransport, id_, "InitializeReceiveSockets faild to bind RTCP socket");
    }
    if (r != 0) {
      last_error_ = r;
      // Takes both sockets even if just the RTCP bind failed, so the transport does not keep half
      // a pair.
      TakeReceiveSockets(failed_rtp, failed_rtcp);
      result = -1;
    }
  }
  CloseSocket(failed_rtp);
  CloseSocket(failed_rtcp);
  return result;
}

// Opens separate sockets for sending from fixed local ports. As with the receive sockets, the old
// pair is detached under crit_, closed without it, and gone before the new bind, which lets a
// caller ask for the same ports again. An RTCP port of 0 becomes rtpPort + 1.
int32_t UdpTransportImpl::InitializeSourcePorts(uint16_t rtpPort, uint16_t rtcpPort) {
  if (rtpPort == 0) {
    Trace::Add(kTraceError, kTraceTransport, id_, "InitializeSourcePorts port 0 not allowed");
    last_error_ = kPortInvalid;
    return -1;
  }
  UdpSocketWrapper *a, *b;
  {
    ScopedCriticalSection l(crit_);
    a = ptr_send_rtp_socket_;
    b = ptr_send_rtcp_socket_;
    ptr_send_rtp_socket_ = ptr_send_rtcp_socket_ = nullptr;
  }
  CloseSocket(a);
  CloseSocket(b);
  ScopedCriticalSection l(crit_);
  if (!mgr_) return -1;
  src_port_ = rtpPort;
  src_port_rtcp_ = rtcpPort ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
  use_set_sockopt_ = false;
  tos_ = 0;
  pcp_ = 0;
  ptr_send_rtp_socket_ = NewSocket(nullptr);
  ptr_send_rtcp_socket_ = NewSocket(nullptr);
  int32_t r = BindRTPSendSocket();
  if (r == 0) r = BindRTCPSendSocket();
  if (r != 0) {
    last_error_ = r;
    return -1;
  }
  return 0;
}

// Reports the ports packets leave from: the configured source ports, or else the receive ports.
// With no source port set and local port 5004, the RTP result is 5004.
int32_t UdpTransportImpl::SourcePorts(uint16_t& rtpPort, uint16_t& rtcpPort) const {
  ScopedCriticalSection l(crit_);
  rtpPort = src_port_ ? src_port_ : local_port_;
  rtcpPort = src_port_rtcp_ ? src_port_rtcp_ : local_port_rtcp_;
  return 0;
}

// Either text buffer may be null and is then skipped. In IPv4 mode at most 16 bytes are written,
// in IPv6 mode up to 64, so a caller that may switch modes needs the full 64.
int32_t UdpTransportImpl::ReceiveSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort,
                                                   char multicastIpAddr[64]) const {
  ScopedCriticalSection l(crit_);
  rtpPort = local_port_;
  rtcpPort = local_port_rtcp_;
  if (ipAddr) CopyText(ipAddr, local_ip_, ip_v6_enabled_ ? 64 : 16);
  if (multicastIpAddr) CopyText(multicastIpAddr, local_multicast_ip_, ip_v6_enabled_ ? 64 : 16);
  return 0;
}

int32_t UdpTransportImpl::SendSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const {
  ScopedCriticalSection l(crit_);
  rtpPort = dest_port_;
  rtcpPort = dest_port_rtcp_;
  if (ipAddr) CopyText(ipAddr, dest_ip_, ip_v6_enabled_ ? 64 : 16);
  return 0;
}

// Uses crit_filter_ rather than crit_, because the receive path writes the from_ fields under that
// lock.
int32_t UdpTransportImpl::RemoteSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const {
  ScopedCriticalSection l(crit_filter_);
  rtpPort = from_port_;
  rtcpPort = from_port_rtcp_;
  if (ipAddr) CopyText(ipAddr, from_ip_, ip_v6_enabled_ ? 64 : 16);
  return 0;
}

// Sends use these ready-made addresses instead of parsing text for each packet. Each change of
// dest_ip_ or a destination port must therefore be followed by both builders, under crit_, or
// packets keep going to the old destination.
void UdpTransportImpl::BuildRemoteRTPAddr() { BuildSockaddr(remote_rtp_addr_, dest_ip_, dest_port_); }
void UdpTransportImpl::BuildRemoteRTCPAddr() { BuildSockaddr(remote_rtcp_addr_, dest_ip_, dest_port_rtcp_); }

// Stores the destination and rebuilds both remote addresses; no socket is created. A null ipaddr
// keeps the address already stored and changes just the ports. For an IPv4 multicast destination
// the sending sockets must already exist, because their time-to-live is set here.
int32_t UdpTransportImpl::InitializeSendSockets(const char* ipaddr, uint16_t rtpPort, uint16_t rtcpPort) {
  {
    ScopedCriticalSection l(crit_);
    dest_port_ = rtpPort;
    dest_port_rtcp_ = rtcpPort ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
    const char* ip = ipaddr ? ipaddr : dest_ip_;
    if (!IsIpAddressValid(ip, ip_v6_enabled_)) {
      // Zero ports make SendToDestination refuse to send until a valid destination is set.
      dest_port_ = dest_port_rtcp_ = 0;
      last_error_ = kIpAddressInvalid;
      return -1;
    }
    if (ipaddr) CopyText(dest_ip_, ipaddr, ip_v6_enabled_ ? 64 : 16);
    BuildRemoteRTPAddr();
    BuildRemoteRTCPAddr();
  }
  if (ip_v6_enabled_) {
    if (qos_) Trace::Add(kTraceWarning, kTraceTransport, id_, "QOS is enabled but will be ignored since IPv6 is enabled");
    return 0;
  }
  auto* a = reinterpret_cast<const pn::SOCKADDR_IN*>(&remote_rtp_addr_);
  uint8_t first = a->sin_addr.s_bytes[0];
  if (first >= 224 && first <= 239) {
    ScopedCriticalSection l(crit_);
    UdpSocketWrapper *rtp, *rtcp;
    if (!SendSocketPair(rtp, rtcp)) return -1;
    // Multicast packets have a default time-to-live of 1 and would not pass the first router.
    int ttl = 64;
    const char* failure = nullptr;
    if (!rtp->SetSockopt(pn::kIpProtoIp, pn::kIpMulticastTtl, &ttl, sizeof ttl))
      failure = "setsockopt for multicast error on RTP socket";
    else if (!rtcp->SetSockopt(pn::kIpProtoIp, pn::kIpMulticastTtl, &ttl, sizeof ttl))
      failure = "setsockopt for multicast error on RTCP socket";
    if (failure) {
      Trace::Add(kTraceError, kTraceTransport, id_, "%s", failure);
      last_error_ = kMulticastAddressInvalid;
      return -1;
    }
  }
  return 0;
}

// Changes the address and keeps the ports. A rejected address leaves the old destination in force
// and is reported through the return value, as a positive code, without touching last_error_.
int32_t UdpTransportImpl::SetSendIP(const char* ipaddr) {
  if (!IsIpAddressValid(ipaddr, ip_v6_enabled_)) return kIpAddressInvalid;
  ScopedCriticalSection l(crit_);
  CopyText(dest_ip_, ipaddr, sizeof dest_ip_);
  BuildRemoteRTPAddr();
  BuildRemoteRTCPAddr();
  return 0;
}

int32_t UdpTransportImpl::SetSendPorts(uint16_t rtpPort, uint16_t rtcpPort) {
  ScopedCriticalSection l(crit_);
  dest_port_ = rtpPort;
  dest_port_rtcp_ = rtcpPort ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
  BuildRemoteRTPAddr();
  BuildRemoteRTCPAddr();
  return 0;
}

// Starts whichever receive sockets exist; one of the two is enough, as when SendToDestination
// opened a single one. A repeated call while receiving does nothing. The buffer count applies to
// RTP, while RTCP uses the socket's default.
int32_t UdpTransportImpl::StartReceiving(uint32_t numberOfSocketBuffers) {
  ScopedCriticalSection l(crit_);
  if (receiving_) return 0;
  if (ptr_rtp_socket_ && !ptr_rtp_socket_->StartReceiving(numberOfSocketBuffers)) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Failed to start receive on RTP socket");
    last_error_ = kStartReceiveError;
    return -1;
  }
  if (ptr_rtcp_socket_ && !ptr_rtcp_socket_->StartReceiving()) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Failed to start receive on RTCP socket");
    last_error_ = kStartReceiveError;
    return -1;
  }
  // Missing sockets were skipped above, so having neither has to be caught here, or the call would
  // report success with nothing to receive on.
  if (!ptr_rtp_socket_ && !ptr_rtcp_socket_) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Failed to StartReceiving, no socket initialized");
    last_error_ = kStartReceiveError;
    return -1;
  }
  receiving_ = true;
  return 0;
}

// Keeps the sockets open and bound, so StartReceiving can resume on them and they stay usable for
// sending. receiving_ is cleared first, so a later StartReceiving is not skipped even if stopping
// fails.
int32_t UdpTransportImpl::StopReceiving() {
  ScopedCriticalSection l(crit_);
  receiving_ = false;
  if (ptr_rtp_socket_ && !ptr_rtp_socket_->StopReceiving()) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Failed to stop receiving on RTP socket");
    last_error_ = kStopReceiveError;
    return -1;
  }
  if (ptr_rtcp_socket_ && !ptr_rtcp_socket_->StopReceiving()) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Failed to stop receiving on RTCP socket");
    last_error_ = kStopReceiveError;
    return -1;
  }
  return 0;
}

bool UdpTransportImpl::Receiving() const {
  ScopedCriticalSection l(crit_);
  return receiving_;
}
bool UdpTransportImpl::SendSocketsInitialized() const {
  ScopedCriticalSection l(crit_);
  // A destination port alone counts, since SendToDestination opens a socket on demand.
  return ptr_send_rtp_socket_ || dest_port_ != 0;
}
bool UdpTransportImpl::SourcePortsInitialized() const {
  ScopedCriticalSection l(crit_);
  return ptr_send_rtp_socket_ != nullptr;
}
bool UdpTransportImpl::ReceiveSocketsInitialized() const {
  ScopedCriticalSection l(crit_);
  return ptr_rtp_socket_ != nullptr;
}

// Holds the code of the latest recorded failure. The methods here do not reset it on success, so
// read it right after a call that returned -1.
int32_t UdpTransportImpl::LastError() const { return last_error_; }

// The channel argument is ignored, as one transport serves one channel.
int UdpTransportImpl::SendPacket(int, const void* data, int length) {
  Trace::Add(kTraceStream, kTraceTransport, id_, "%s", "UdpTransportImpl::SendPacket");
  return SendToDestination(false, data, length);
}

int UdpTransportImpl::SendRTCPPacket(int, const void* data, int length) { return SendToDestination(true, data, length); }

// Sends to the stored destination and returns the socket's result, or -1 when the address or port
// is unset or no socket can be had. crit_ is held through SendTo, so another thread cannot detach
// and close the socket in the middle of a send.
int UdpTransportImpl::SendToDestination(bool rtcp, const void* data, int length) {
  ScopedCriticalSection l(crit_);
  const uint16_t dest_port = rtcp ? dest_port_rtcp_ : dest_port_;
  if (dest_ip_[0] == 0 || dest_port == 0) return -1;
  // A reference to the member, so the socket created below is stored in the transport and serves
  // later packets too.
  UdpSocketWrapper*& receive_socket = rtcp ? ptr_rtcp_socket_ : ptr_rtp_socket_;
  UdpSocketWrapper* source_socket = rtcp ? ptr_send_rtcp_socket_ : ptr_send_rtp_socket_;
  if (!source_socket && !receive_socket) {
    // Nothing to send from yet: open the receive socket on the destination port.
    Trace::Add(kTraceStateInfo, kTraceTransport, id_,
               rtcp ? "Creating RTCP socket since no receive or source socket is configured"
                    : "Creating RTP socket since no receive or source socket is configured");
    receive_socket = NewSocket(rtcp ? IncomingRTCPCallback : IncomingRTPCallback);
    CopyText(local_ip_, ip_v6_enabled_ ? kAnyV6 : kAnyV4, sizeof local_ip_);
    int32_t r;
    if (rtcp) {
      // The local port follows the destination: sending RTCP to port 5005 binds local port 5005.
      // Sharing is off, so the bind fails if another socket already holds that port. The new
      // socket is not started, so it just sends until StartReceiving is called.
      local_port_rtcp_ = dest_port;
      r = BindLocalRTCPSocket(false);
    } else {
      local_port_ = dest_port;
      r = BindLocalRTPSocket(false);
    }
    if (r != 0) {
      Trace::Add(kTraceError, kTraceTransport, id_,
                 rtcp ? "SendRTCPPacket() failed to bind RTCP socket" : "SendPacket() failed to bind RTP socket");
      last_error_ = r;
      // No delivery can be in progress on a socket that never started receiving.
      UdpSocketWrapper *a, *b;
      TakeReceiveSockets(a, b);
      CloseSocket(a);
      CloseSocket(b);
      return -1;
    }
  }
  UdpSocketWrapper* s = rtcp ? RtcpSendSocket() : RtpSendSocket();
  return s ? s->SendTo(static_cast<const int8_t*>(data), length, rtcp ? remote_rtcp_addr_ : remote_rtp_addr_) : -1;
}

// Lets the caller override the destination for one packet without changing the stored one. A given
// port goes with ip or, if that is null, with dest_ip_; a given ip alone goes with the stored
// port. With portnr 6000 and no ip, the packet goes to dest_ip_ on port 6000. With neither, the
// ready-made remote address is used.
int32_t UdpTransportImpl::SendRaw(const int8_t* data, uint32_t length, int32_t isRTCP, uint16_t portnr, const char* ip) {
  ScopedCriticalSection l(crit_);
  UdpSocketWrapper* s = isRTCP ? RtcpSendSocket() : RtpSendSocket();
  if (!s) return -1;
  SocketAddress to;
  if (portnr) {
    if (!BuildSockaddr(to, ip ? ip : dest_ip_, portnr)) return -1;
  } else if (ip) {
    if (!BuildSockaddr(to, ip, isRTCP ? dest_port_rtcp_ : dest_port_)) return -1;
  } else {
    to = isRTCP ? remote_rtcp_addr_ : remote_rtp_addr_;
  }
  return s->SendTo(data, static_cast<int32_t>(length), to);
}

int32_t UdpTransportImpl::SendRTPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) {
  ScopedCriticalSection l(crit_);
  UdpSocketWrapper* s = RtpSendSocket();
  return s ? s->SendTo(data, static_cast<int32_t>(length), to) : -1;
}

int32_t UdpTransportImpl::SendRTCPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) {
  ScopedCriticalSection l(crit_);
  UdpSocketWrapper* s = RtcpSendSocket();
  return s ? s->SendTo(data, static_cast<int32_t>(length), to) : -1;
}

int32_t UdpTransportImpl::SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtpPort) {
  ScopedCriticalSection l(crit_);
  UdpSocketWrapper* s = RtpSendSocket();
  if (!s) return -1;
  SocketAddress to = remote_rtp_addr_;
  // Port fields sit at the same offset in the IPv4 and IPv6 address structures, so this write is
  // right for both families. It changes a local copy; the stored destination keeps its port.
  reinterpret_cast<pn::SOCKADDR_IN*>(&to)->sin_port = pn::HostToNetwork16(rtpPort);
  return s->SendTo(data, static_cast<int32_t>(length), to);
}

int32_t UdpTransportImpl::SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcpPort) {
  ScopedCriticalSection l(crit_);
  UdpSocketWrapper* s = RtcpSendSocket();
  if (!s) return -1;
  SocketAddress to = remote_rtcp_addr_;
  reinterpret_cast<pn::SOCKADDR_IN*>(&to)->sin_port = pn::HostToNetwork16(rtcpPort);
  return s->SendTo(data, static_cast<int32_t>(length), to);
}

// Must come before the RTP sockets are created, because a socket's family is fixed at creation and
// the addresses built later would no longer match it. Calling it again once enabled succeeds even
// with sockets open.
int32_t UdpTransportImpl::EnableIpV6() {
  ScopedCriticalSection l(crit_);
  if (ip_v6_enabled_) return 0;
  if (ptr_send_rtp_socket_ || ptr_rtp_socket_) {
    last_error_ = kIpVersion6Error;
    return -1;
  }
  ip_v6_enabled_ = true;
  return 0;
}

bool UdpTransportImpl::IpV6Enabled() const {
  Trace::Add(kTraceStream, kTraceTransport, id_, "%s", "UdpTransportImpl::IpV6Enabled");
  return ip_v6_enabled_;
}

// ---- Receive path ----

void UdpTransportImpl::IncomingRTPCallback(CallbackObj obj, const int8_t* packet, int32_t length, const SocketAddress* from) {
  // The sockets call a plain function, so the object pointer given in NewSocket is turned back
  // into the transport here. Empty packets and error lengths stop at this point, so the functions
  // behind it can rely on length being at least 1.
  if (obj && length > 0) static_cast<UdpTransportImpl*>(obj)->IncomingRTPFunction(packet, length, from);
}

void UdpTransportImpl::IncomingRTCPCallback(CallbackObj obj, const int8_t* packet, int32_t length, const SocketAddress* from) {
  if (obj && length > 0) static_cast<UdpTransportImpl*>(obj)->IncomingRTCPFunction(packet, length, from);
}

// Checks the sender address, then the sender port, and hands the packet to the sink. The filter
// lock is released before the callback lock is taken, so a sink may change filters or ask for the
// remote address without the two locks nesting.
void UdpTransportImpl::IncomingRTPFunction(const int8_t* packet, int32_t length, const SocketAddress* from) {
  char ip[64] = {0};
  uint16_t port = 0;
  {
    ScopedCriticalSection l(crit_filter_);
    if (FilterIPAddress(from)) {
      Trace::Add(kTraceStream, kTraceTransport, id_, "Incoming RTP packet blocked by IP filter");
      return;
    }
    uint32_t size = sizeof ip;
    if (IPAddressCached(*from, ip, size, port) < 0) {
      Trace::Add(kTraceError, kTraceTransport, id_, "UdpTransportImpl::IncomingRTPFunction - Cannot get sender information");
      // An unreadable sender is passed on as an empty address with port 0. If a port filter is
      // set, port 0 does not match it and the packet is dropped below.
      ip[0] = 0;
      port = 0;
    } else {
      CopyText(from_ip_, ip, sizeof from_ip_);
    }
    // Filter port 0 accepts any port. With a filter of 5004, a packet from 5006 is dropped, and
    // from_ip_ is cleared so that RemoteSocketInformation does not report the rejected sender's
    // address.
    if (rtp_filter_port_ && rtp_filter_port_ != port) {
      from_ip_[0] = 0;
      Trace::Add(kTraceStream, kTraceTransport, id_,
                 "Incoming RTP packet blocked by filter incoming from port:%d allowed port:%d", port, rtp_filter_port_);
      return;
    }
    from_port_ = port;
  }
  ScopedCriticalSection l(crit_packet_callback_);
  if (packet_callback_) {
    Trace::Add(kTraceStream, kTraceTransport, id_, "Incoming RTP packet from ip:%s port:%d", ip, port);
    packet_callback_->IncomingRTPPacket(packet, length, ip, port);
  }
}

void UdpTransportImpl::IncomingRTCPFunction(const int8_t* packet, int32_t length, const SocketAddress* from) {
  char ip[64] = {0};
  uint16_t port = 0;
  {
    ScopedCriticalSection l(crit_filter_);
    if (FilterIPAddress(from)) {
      Trace::Add(kTraceStream, kTraceTransport, id_, "Incoming RTCP packet blocked by IP filter");
      return;
    }
    uint32_t size = sizeof ip;
    // Converts without the cache. That cache has a single entry, and RTCP coming from its own port
    // would replace the RTP sender's entry each time.
    if (IPAddress(*from, ip, size, port) < 0) {
      Trace::Add(kTraceError, kTraceTransport, id_, "UdpTransportImpl::IncomingRTCPFunction - Cannot get sender information");
      ip[0] = 0;
      port = 0;
    } else {
      CopyText(from_ip_, ip, sizeof from_ip_);
    }
    if (rtcp_filter_port_ && rtcp_filter_port_ != port) {
      Trace::Add(kTraceStream, kTraceTransport, id_,
                 "Incoming RTCP packet blocked by filter incoming from port:%d allowed port:%d", port, rtcp_filter_port_);
      return;
    }
    from_port_rtcp_ = port;
  }
  ScopedCriticalSection l(crit_packet_callback_);
  if (packet_callback_) {
    Trace::Add(kTraceStream, kTraceTransport, id_, "Incoming RTCP packet from ip:%s port:%d", ip, port);
    packet_callback_->IncomingRTCPPacket(packet, length, ip, port);
  }
}

// True means drop the packet. The caller must hold crit_filter_, as the filter address is read
// here without a lock.
bool UdpTransportImpl::FilterIPAddress(const SocketAddress* from) {
  if (from->ss_family == pn::kAfInet) {
    // After a reset the filter's family is zero and matches neither branch, so nothing is blocked
    // by address.
    if (filter_ip_address_.ss_family != pn::kAfInet) return false;
    uint32_t filter, sender;
    std::memcpy(&filter, &reinterpret_cast<const pn::SOCKADDR_IN*>(&filter_ip_address_)->sin_addr, 4);
    std::memcpy(&sender, &reinterpret_cast<const pn::SOCKADDR_IN*>(from)->sin_addr, 4);
    return filter != 0 && filter != sender;
  }
  if (from->ss_family == pn::kAfInet6) {
    if (filter_ip_address_.ss_family != pn::kAfInet6) return false;
    uint32_t filter[4], sender[4];
    std::memcpy(filter, &reinterpret_cast<const pn::SOCKADDR_IN6*>(&filter_ip_address_)->sin6_addr, 16);
    std::memcpy(sender, &reinterpret_cast<const pn::SOCKADDR_IN6*>(from)->sin6_addr, 16);
    for (int i = 0; i < 4; ++i)
      if (filter[i] != 0 && filter[i] != sender[i]) return true;
    return false;
  }
  Trace::Add(kTraceError, kTraceTransport, id_, "UdpTransportImpl::FilterIPAddress() unknown address family");
  return true;
}

// Null removes the address filter. Otherwise the text is parsed into a local copy and stored only
// on success, so a bad address leaves the previous filter in force.
int32_t UdpTransportImpl::SetFilterIP(const char* filterIPAddress) {
  if (!filterIPAddress) {
    ScopedCriticalSection l(crit_filter_);
    std::memset(&filter_ip_address_, 0, sizeof filter_ip_address_);
    Trace::Add(kTraceDebug, kTraceTransport, id_, "Filter IP reset");
    return 0;
  }
  ScopedCriticalSection l(crit_filter_);
  SocketAddress a{};
  bool ok;
  if (ip_v6_enabled_) {
    a.ss_family = pn::kAfInet6;
    ok = pn::inet_pton(pn::kAfInet6, filterIPAddress, &reinterpret_cast<pn::SOCKADDR_IN6*>(&a)->sin6_addr) == 1;
  } else {
    a.ss_family = pn::kAfInet;
    ok = pn::inet_pton(pn::kAfInet, filterIPAddress, &reinterpret_cast<pn::SOCKADDR_IN*>(&a)->sin_addr) == 1;
  }
  if (!ok) {
    Trace::Add(kTraceError, kTraceTransport, id_,
               ip_v6_enabled_ ? "Failed to set filter IP for IPv6" : "Failed to set filter IP for IPv4");
    last_error_ = FILTER_ERROR;
    return -1;
  }
  filter_ip_address_ = a;
  Trace::Add(kTraceDebug, kTraceTransport, id_, "Filter IP set");
  return 0;
}

int32_t UdpTransportImpl::FilterIP(char filterIPAddress[64]) const {
  if (!filterIPAddress) {
    Trace::Add(kTraceError, kTraceTransport, id_, "FilterIP: Invalid argument");
    return -1;
  }
  ScopedCriticalSection l(crit_filter_);
  // A zero family marks "no filter", the state left by SetFilterIP with null; it is reported as
  // -1, not as an empty string.
  if (filter_ip_address_.ss_family == 0) {
    Trace::Add(kTraceError, kTraceTransport, id_, "No Filter configured");
    return -1;
  }
  const void* bytes = filter_ip_address_.ss_family == pn::kAfInet6
                          ? static_cast<const void*>(&reinterpret_cast<const pn::SOCKADDR_IN6*>(&filter_ip_address_)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const pn::SOCKADDR_IN*>(&filter_ip_address_)->sin_addr);
  return pn::inet_ntop(filter_ip_address_.ss_family, bytes, filterIPAddress, 64) ? 0 : -1;
}

// Each port is checked against its own kind of packet, and 0 switches that check off.
int32_t UdpTransportImpl::SetFilterPorts(uint16_t rtpFilterPort, uint16_t rtcpFilterPort) {
  ScopedCriticalSection l(crit_filter_);
  rtp_filter_port_ = rtpFilterPort;
  rtcp_filter_port_ = rtcpFilterPort;
  return 0;
}

int32_t UdpTransportImpl::FilterPorts(uint16_t& rtpFilterPort, uint16_t& rtcpFilterPort) const {
  ScopedCriticalSection l(crit_filter_);
  rtpFilterPort = rtp_filter_port_;
  rtcpFilterPort = rtcp_filter_port_;
  return 0;
}

// Remembers the text form of the last sender, since RTP packets tend to come in long runs from one
// address. A hit needs just the shared lock; a miss takes the write lock, converts and replaces
// the entry. ipSize is the buffer size on entry and the text length on return.
int32_t UdpTransportImpl::IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ipSize, uint16_t& port) {
  auto copy_out = [&] {
    uint32_t n = previous_ip_size_ < ipSize - 1 ? previous_ip_size_ : ipSize - 1;
    std::memcpy(ip, previous_ip_, n);
    ip[n] = 0;
    ipSize = n;
    port = previous_source_port_;
  };
  // Needed before copy_out, where ipSize - 1 would wrap to a huge unsigned value.
  if (ipSize == 0) return -1;
  {
    ReadLockScoped l(cache_lock_);
    // Compares the whole structure, port included, so the same host on another port is a miss. The
    // size check keeps an entry that was not yet filled from matching an all-zero address.
    if (std::memcmp(&address, &previous_address_, sizeof address) == 0 && previous_ip_size_ > 0) {
      copy_out();
      return 0;
    }
  }
  WriteLockScoped l(cache_lock_);
  uint32_t size = sizeof previous_ip_;
  if (IPAddress(address, previous_ip_, size, previous_source_port_) != 0) return -1;
  previous_ip_size_ = size;
  previous_address_ = address;
  // Copied while the write lock is still held, so another thread cannot replace the entry between
  // the conversion and the copy.
  copy_out();
  return 0;
}

}  // namespace engine
