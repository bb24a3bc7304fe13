// The video side of the RTP receiver: video payload registration, RED with forward error
// correction through the FEC receiver, the VP8 payload descriptor, and the video part of the
// header handed to the data sink. Never reads a payload past its given length.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "engine/rtp/receiver_fec.h"
#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_sender_video.h"
#include "engine/system/sync.h"

namespace engine {

// Where the video side hands finished payloads (the receiver's data sink).
class RTPReceiverVideoSink {
 public:
  virtual ~RTPReceiverVideoSink() = default;
  virtual int32_t DeliverVideoPayload(const uint8_t* payload, uint16_t length, const RTPHeader* header) = 0;
};

class RTPReceiverVideo : public RecoveredPacketReceiver {
 public:
  RTPReceiverVideo(int32_t id, RTPReceiverVideoSink* sink);
  ~RTPReceiverVideo() override;

  // A new record for "VP8", "I420" or "ULPFEC" (which also starts the FEC receiver); null
  // for any other name. The caller owns the record.
  RtpPayload* RegisterVideoPayload(const char payload_name[kRtpPayloadNameSize], int8_t payload_type,
                                   uint32_t max_rate);
  void DeRegisterVideoPayload(int8_t payload_type);

  // last_sequence_number / last_timestamp: the stream's last received values before this
  // packet (the generic codec marks a frame's first packet by them).
  int32_t ParseVideoCodecSpecific(RTPHeader* header, const uint8_t* payload, uint16_t payload_length,
                                  RtpVideoCodecType codec_type, bool is_red, const uint8_t* packet,
                                  uint16_t packet_length, uint16_t last_sequence_number, uint32_t last_timestamp);

  int32_t ReceiveRecoveredPacket(const RTPHeader& header, const uint8_t* payload, uint16_t length) override;

  bool FecReceived() const;

 private:
  int32_t ParseVideoCodecSpecificSwitch(RTPHeader* header, const uint8_t* payload, uint16_t length,
                                        RtpVideoCodecType codec_type);
  int32_t ReceiveGenericCodec(RTPHeader* header, const uint8_t* payload, uint16_t length);
  int32_t ReceiveVp8Codec(RTPHeader* header, const uint8_t* payload, uint16_t length);

  int32_t id_;
  RTPReceiverVideoSink* sink_;
  mutable CriticalSectionWrapper critical_section_receiver_video_;
  bool received_fec_ = false;
  std::unique_ptr<ReceiverFEC> receive_fec_;
  std::map<int8_t, RtpVideoCodecType> video_payload_types_;
  uint16_t last_sequence_number_ = 0;
  uint32_t last_timestamp_ = 0;
};

}  // namespace engine
