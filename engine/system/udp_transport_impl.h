// Internal declaration of the channel UDP transport, shared by its two source files.
#pragma once

#include "engine/system/udp_transport.h"

namespace engine {

// Declares a UDP transport that keeps RTP and RTCP as two parallel paths, with a port, socket and
// address for each. Sockets for receiving and for sending are held separately, and a send path
// without its own socket falls back to the receive socket of the same kind. Incoming packets enter
// through static callbacks that have per-object counterparts, while outgoing ones go either to an
// address or port given in the call or to the destination configured earlier. Sockets are raw
// pointers that are detached under a lock and closed after it is released, so the closing order
// matters to whoever changes the teardown.
class UdpTransportImpl : public UdpTransport {
 public:
  UdpTransportImpl(int32_t id, UdpSocket2ManagerWindows* mgr);
  ~UdpTransportImpl() override;

  int32_t ChangeUniqueId(int32_t id) override;
  // There is no periodic work: the interval is a fixed 100 and Process returns 0 without touching
  // any state, so traffic does not depend on Process being called.
  int32_t TimeUntilNextProcess() override { return 100; }
  int32_t Process() override { return 0; }

  int32_t InitializeSendSockets(const char* ipAddr, uint16_t rtpPort, uint16_t rtcpPort) override;
  int32_t InitializeReceiveSockets(UdpTransportData* packetCallback, uint16_t rtpPort, const char* ipAddr,
                                   const char* multicastIpAddr, uint16_t rtcpPort, bool sharePorts) override;
  int32_t InitializeSourcePorts(uint16_t rtpPort, uint16_t rtcpPort) override;
  int32_t SourcePorts(uint16_t& rtpPort, uint16_t& rtcpPort) const override;
  // An array parameter decays to a pointer, so the compiler does not check the 64. Callers have to
  // supply buffers of that size themselves, matching the 64-byte address fields below.
  int32_t ReceiveSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort,
                                   char multicastIpAddr[64]) const override;
  int32_t SendSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const override;
  int32_t RemoteSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const override;
  int32_t SetQoS(bool QoS, int32_t serviceType, uint32_t maxBitrate, int32_t overrideDSCP, bool audio) override;
  int32_t QoS(bool& QoS, int32_t& serviceType, int32_t& overrideDSCP) const override;
  int32_t SetToS(int32_t DSCP, bool useSetSockOpt) override;
  int32_t ToS(int32_t& DSCP, bool& useSetSockOpt) const override;
  int32_t SetPCP(int32_t PCP) override;
  int32_t PCP(int32_t& PCP) const override;
  int32_t EnableIpV6() override;
  bool IpV6Enabled() const override;
  int32_t SetFilterIP(const char* filterIPAddress) override;
  int32_t FilterIP(char filterIPAddress[64]) const override;
  int32_t SetFilterPorts(uint16_t rtpFilterPort, uint16_t rtcpFilterPort) override;
  int32_t FilterPorts(uint16_t& rtpFilterPort, uint16_t& rtcpFilterPort) const override;
  int32_t StartReceiving(uint32_t numberOfSocketBuffers) override;
  int32_t StopReceiving() override;
  bool Receiving() const override;
  bool SendSocketsInitialized() const override;
  bool SourcePortsInitialized() const override;
  bool ReceiveSocketsInitialized() const override;
  int32_t SendRaw(const int8_t* data, uint32_t length, int32_t isRTCP, uint16_t portnr, const char* ip) override;
  int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) override;
  int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) override;
  // The overload is picked by the third argument. A bare port carries no host, so the host part
  // has to come from the transport's own state, unlike with the SocketAddress form.
  int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtpPort) override;
  int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcpPort) override;
  int32_t SetSendIP(const char* ipaddr) override;
  int32_t SetSendPorts(uint16_t rtpPort, uint16_t rtcpPort) override;
  int32_t LastError() const override;

  int SendPacket(int channel, const void* data, int length) override;
  int SendRTCPPacket(int channel, const void* data, int length) override;

 private:
  // Being static, this has no object of its own and fits a plain function pointer; obj is the one
  // argument that can lead back to the transport. The same holds for the RTCP twin.
  static void IncomingRTPCallback(CallbackObj obj, const int8_t* rtpPacket, int32_t rtpPacketLength,
                                  const SocketAddress* from);
  static void IncomingRTCPCallback(CallbackObj obj, const int8_t* rtcpPacket, int32_t rtcpPacketLength,
                                   const SocketAddress* from);
  void IncomingRTPFunction(const int8_t* rtpPacket, int32_t rtpPacketLength, const SocketAddress* from);
  void IncomingRTCPFunction(const int8_t* rtcpPacket, int32_t rtcpPacketLength, const SocketAddress* from);
  bool FilterIPAddress(const SocketAddress* fromAddress);
  int32_t IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ipSize, uint16_t& sourcePort);

  UdpSocketWrapper* NewSocket(IncomingSocketCallback cb);
  int32_t BindLocalSocket(UdpSocketWrapper* socket, SocketAddress& local, uint16_t port, bool share);
  int32_t BindLocalRTPSocket(bool share);
  int32_t BindLocalRTCPSocket(bool share);
  int32_t BindSourceSocket(UdpSocketWrapper* socket, uint16_t port);
  int32_t BindRTPSendSocket();
  int32_t BindRTCPSendSocket();
  void BuildRemoteRTPAddr();
  void BuildRemoteRTCPAddr();
  bool BuildSockaddr(SocketAddress& out, const char* ip, uint16_t port) const;
  // A dedicated send socket wins; otherwise packets leave from the receive socket and so carry its
  // local port as their source. The result is null when neither is open, so test it before use.
  UdpSocketWrapper* RtpSendSocket() const { return ptr_send_rtp_socket_ ? ptr_send_rtp_socket_ : ptr_rtp_socket_; }
  // Chosen independently of the RTP side, so one path can use a dedicated socket while the other
  // still shares its receive socket.
  UdpSocketWrapper* RtcpSendSocket() const { return ptr_send_rtcp_socket_ ? ptr_send_rtcp_socket_ : ptr_rtcp_socket_; }
  // The RTP and RTCP sockets packets leave from; false (and kSocketInvalid) unless both
  // are open. Called under crit_.
  bool SendSocketPair(UdpSocketWrapper*& rtp, UdpSocketWrapper*& rtcp);
  // Sends to the configured destination, opening the receive socket on the destination
  // port when the transport has no socket to send from yet.
  int SendToDestination(bool rtcp, const void* data, int length);
  // Detaches the sockets under the lock; the caller closes them after releasing it, so
  // a delivery in progress can finish even if it calls back into the transport.
  void TakeReceiveSockets(UdpSocketWrapper*& rtp, UdpSocketWrapper*& rtcp);
  // Static because it works on the pointer alone, which lets it run on detached sockets once no
  // lock is held.
  static void CloseSocket(UdpSocketWrapper* s);

  int32_t id_;
  // Mutable, like the two locks after it, so that const getters can lock while reading.
  mutable CriticalSectionWrapper crit_;
  mutable CriticalSectionWrapper crit_filter_;
  mutable CriticalSectionWrapper crit_packet_callback_;
  UdpSocket2ManagerWindows* mgr_;
  int32_t last_error_ = 0;

  // Ports start at 0 and the address strings below start empty, so a getter called before any
  // setup has defined values to read.
  uint16_t dest_port_ = 0;
  uint16_t dest_port_rtcp_ = 0;
  uint16_t local_port_ = 0;
  uint16_t local_port_rtcp_ = 0;
  uint16_t src_port_ = 0;
  uint16_t src_port_rtcp_ = 0;
  uint16_t from_port_ = 0;
  uint16_t from_port_rtcp_ = 0;
  // 64 bytes hold the longest textual IPv6 address, which needs 46 with its terminator.
  char from_ip_[64] = {0};
  char dest_ip_[64] = {0};
  char local_ip_[64] = {0};
  char local_multicast_ip_[64] = {0};

  // Null means not open. These two also serve as the send sockets while the dedicated pair below
  // is null, so closing them can take away the sending path too.
  UdpSocketWrapper* ptr_rtp_socket_ = nullptr;
  UdpSocketWrapper* ptr_rtcp_socket_ = nullptr;
  UdpSocketWrapper* ptr_send_rtp_socket_ = nullptr;
  UdpSocketWrapper* ptr_send_rtcp_socket_ = nullptr;

  SocketAddress remote_rtp_addr_{};
  SocketAddress remote_rtcp_addr_{};
  SocketAddress local_rtp_addr_{};
  SocketAddress local_rtcp_addr_{};

  int32_t tos_ = 0;
  bool receiving_ = false;
  bool use_set_sockopt_ = false;
  bool qos_ = false;
  int32_t pcp_ = 0;
  bool ip_v6_enabled_ = false;
  int32_t service_type_ = 0;
  int32_t override_dscp_ = 0;
  uint32_t max_bitrate_ = 0;

  // A reader/writer lock, unlike the critical sections above, lets several threads read at the
  // same time and shuts them out only during an update.
  mutable RWLockWrapper cache_lock_;
  SocketAddress previous_address_{};
  char previous_ip_[64] = {0};
  uint32_t previous_ip_size_ = 0;
  uint16_t previous_source_port_ = 0;

  SocketAddress filter_ip_address_{};
  uint16_t rtp_filter_port_ = 0;
  uint16_t rtcp_filter_port_ = 0;

  // Raw pointer that starts null; the class declares no owning wrapper for it.
  UdpTransportData* packet_callback_ = nullptr;
};

}  // namespace engine
