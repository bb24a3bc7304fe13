// The UDP transport of one voice channel: RTP and RTCP receive sockets (which also
// send), optional source-port sockets, the destination, and the sender filters applied
// before a packet reaches the channel. Packets from a filtered address or port are
// dropped before any parsing.
#pragma once

#include <cstdint>

#include "engine/system/module.h"
#include "engine/system/sync.h"
#include "engine/system/udp_socket.h"

namespace engine {

class UdpSocket2ManagerWindows;

// The packet sink of a transport (the voice channel).
class UdpTransportData {
 public:
  virtual ~UdpTransportData() = default;
  virtual void IncomingRTPPacket(const int8_t* packet, int32_t length, const char* fromIP, uint16_t fromPort) = 0;
  virtual void IncomingRTCPPacket(const int8_t* packet, int32_t length, const char* fromIP, uint16_t fromPort) = 0;
};

// The sending interface the RTP and RTCP senders use.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual int SendPacket(int channel, const void* data, int len) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, int len) = 0;
};

enum UdpTransportError {
  kNoSocketError = 0,
  kFailedToBindPort = 1,
  kIpAddressInvalid = 2,
  kAddressInvalid = 3,
  kSocketInvalid = 4,
  kPortInvalid = 5,
  kTosInvalid = 6,
  kMulticastAddressInvalid = 7,
  kQosError = 8,
  kSocketAlreadyInitialized = 9,
  kIpVersion6Error = 10,
  FILTER_ERROR = 11,
  kStartReceiveError = 12,
  kStopReceiveError = 13,
  kCannotFindLocalIp = 14,
  kTosError = 16,
  kNotInitialized = 17,
  kPcpError = 18,
};

class UdpTransport : public Module, public Transport {
 public:
  static UdpTransport* Create(int32_t id, uint8_t& numSocketThreads);
  // Closes every socket and waits until no delivery is running. Must not be called from
  // inside this transport's own UdpTransportData callback: that delivery is one of those
  // waited for, so the call would never return.
  static void Destroy(UdpTransport* module);

  virtual int32_t InitializeSendSockets(const char* ipAddr, uint16_t rtpPort, uint16_t rtcpPort = 0) = 0;
  // sharePorts: both ports are still held by sockets of the caller that allow sharing (a
  // reservation handed over to the transport). The receive sockets then allow sharing only
  // while they bind next to them and refuse it again right after, so the ports are never free
  // in between and nobody can join them later; the caller closes its sockets afterwards.
  virtual int32_t InitializeReceiveSockets(UdpTransportData* packetCallback, uint16_t rtpPort, const char* ipAddr = nullptr,
                                           const char* multicastIpAddr = nullptr, uint16_t rtcpPort = 0,
                                           bool sharePorts = false) = 0;
  virtual int32_t InitializeSourcePorts(uint16_t rtpPort, uint16_t rtcpPort = 0) = 0;
  virtual int32_t SourcePorts(uint16_t& rtpPort, uint16_t& rtcpPort) const = 0;
  virtual int32_t ReceiveSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort,
                                           char multicastIpAddr[64]) const = 0;
  virtual int32_t SendSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const = 0;
  virtual int32_t RemoteSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const = 0;
  virtual int32_t SetQoS(bool QoS, int32_t serviceType, uint32_t maxBitrate = 0, int32_t overrideDSCP = 0,
                         bool audio = false) = 0;
  virtual int32_t QoS(bool& QoS, int32_t& serviceType, int32_t& overrideDSCP) const = 0;
  virtual int32_t SetToS(int32_t DSCP, bool useSetSockOpt = false) = 0;
  virtual int32_t ToS(int32_t& DSCP, bool& useSetSockOpt) const = 0;
  virtual int32_t SetPCP(int32_t PCP) = 0;
  virtual int32_t PCP(int32_t& PCP) const = 0;
  virtual int32_t EnableIpV6() = 0;
  virtual bool IpV6Enabled() const = 0;
  virtual int32_t SetFilterIP(const char* filterIPAddress) = 0;
  virtual int32_t FilterIP(char filterIPAddress[64]) const = 0;
  virtual int32_t SetFilterPorts(uint16_t rtpFilterPort, uint16_t rtcpFilterPort) = 0;
  virtual int32_t FilterPorts(uint16_t& rtpFilterPort, uint16_t& rtcpFilterPort) const = 0;
  virtual int32_t StartReceiving(uint32_t numberOfSocketBuffers) = 0;
  virtual int32_t StopReceiving() = 0;
  virtual bool Receiving() const = 0;
  virtual bool SendSocketsInitialized() const = 0;
  virtual bool SourcePortsInitialized() const = 0;
  virtual bool ReceiveSocketsInitialized() const = 0;
  virtual int32_t SendRaw(const int8_t* data, uint32_t length, int32_t isRTCP, uint16_t portnr = 0,
                          const char* ip = nullptr) = 0;
  virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) = 0;
  virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) = 0;
  virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtpPort) = 0;
  virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcpPort) = 0;
  virtual int32_t SetSendIP(const char* ipaddr) = 0;
  virtual int32_t SetSendPorts(uint16_t rtpPort, uint16_t rtcpPort = 0) = 0;
  virtual int32_t LastError() const = 0;

  // Address helpers of the transport.
  static int32_t LocalHostAddress(uint32_t& localIP);
  static int32_t LocalHostAddressIPV6(uint8_t ipAddress[16]);
  static bool IsIpAddressValid(const char* ipaddr, bool ipV6);
  static int32_t IPAddress(const SocketAddress& address, char* ip, uint32_t& ipSize, uint16_t& sourcePort);
};

}  // namespace engine
