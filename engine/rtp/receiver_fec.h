// The receive side of RED-wrapped forward error correction for a video stream: splits each
// RED payload into its media and FEC blocks, hands media on at once and every packet that
// recovery restores, exactly once. Block lengths are checked against the packet.
#pragma once

#include <cstdint>
#include <list>

#include "engine/rtp/forward_error_correction.h"
#include "engine/rtp/rtp_rtcp_defines.h"

namespace engine {

// Where unwrapped and recovered media packets go (the video receive side).
class RecoveredPacketReceiver {
 public:
  virtual ~RecoveredPacketReceiver() = default;
  virtual int32_t ReceiveRecoveredPacket(const RTPHeader& header, const uint8_t* payload, uint16_t length) = 0;
};

class ReceiverFEC {
 public:
  ReceiverFEC(int32_t id, RecoveredPacketReceiver* owner);
  ~ReceiverFEC();

  void SetFecPayloadType(int8_t payload_type) { payload_type_fec_ = static_cast<uint8_t>(payload_type); }

  // header: the parsed RTP header of the RED packet; packet: the whole datagram;
  // payload_length: bytes after its header.
  int32_t AddReceivedFECPacket(const RTPHeader& header, const uint8_t* packet, uint16_t payload_length,
                               bool& fec_packet);
  int32_t ProcessReceivedFEC();

 private:
  int32_t Deliver(const FecPacket& packet);

  int32_t id_;
  RecoveredPacketReceiver* owner_;
  ForwardErrorCorrection fec_;
  std::list<ReceivedFecPacket> received_;
  std::list<RecoveredPacket> recovered_;
  uint8_t payload_type_fec_ = 255;
};

}  // namespace engine
