// The sending half of the RTP/RTCP module: stream identity (SSRC, sequence number,
// timestamp base) drawn from the CSPRNG, send payload registry, header writer, packet
// history and retransmission under a bit-rate budget, paced sending and send meters.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "engine/rtp/paced_sender.h"
#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/rtp_packet_history.h"
#include "engine/rtp/rtp_sender_video.h"
#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/sync.h"

namespace engine {

// Declares the interface through which the audio and video senders build and send packets, and the
// class that implements it. One object serves one stream and owns either an audio or a video
// sender, chosen at construction; calls meant for the other kind return an error or a default. The
// stream's identity, payload table and counters change under send_critsect_, while
// transport_critsect_ covers the transport pointer. An SSRC, sequence number or timestamp base set
// by the caller can be marked as forced, which keeps automatic changes away from it.
class Transport;
class RTPSenderAudio;
class RTPSenderVideo;
class SSRCDatabase;

// Number of past resend rounds kept for the NACK budget. If all of them fall within one second,
// the budget is measured over the time they span.
constexpr int kNackByteCountSize = 60;

// What the media senders need from the RTP sender.
class RTPSenderInterface {
 public:
  virtual ~RTPSenderInterface() = default;
  virtual uint32_t SSRC() const = 0;
  virtual uint32_t Timestamp() const = 0;
  // Returns the header length, or -1 if the CSRC list is too long. No buffer size is passed, so
  // the caller has to provide room for the 12 fixed bytes, the CSRCs and the extensions.
  virtual int32_t BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit, uint32_t captureTimeStamp,
                                 bool timeStampProvided = true, bool incSequenceNumber = true) = 0;
  virtual uint16_t RTPHeaderLength() const = 0;
  virtual uint16_t IncreaseSequenceNumber() = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual uint16_t MaxPayloadLength() const = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual uint16_t PacketOverHead() const = 0;
  virtual uint16_t ActualSendBitrateKbit() const = 0;
  // The buffer holds a header from BuildRTPheader directly followed by the payload, and it may be
  // changed when the time offset is filled in. Returns 0 once the packet is sent or queued,
  // otherwise -1.
  virtual int32_t SendToNetwork(uint8_t* data_buffer, int payload_length, int rtp_header_length,
                                int64_t capture_time_ms, StorageType storage) = 0;
};

class RTPSender : public RTPSenderInterface {
 public:
  // The clock is kept as a plain pointer and not owned, so it has to outlive this object.
  RTPSender(int32_t id, bool audio, RtpClock* clock);
  ~RTPSender() override;

  int32_t ChangeUniqueId(int32_t id);
  uint16_t ActualSendBitrateKbit() const override;
  uint32_t VideoBitrateSent() const;
  uint32_t FecOverheadRate() const;
  uint32_t NackOverheadRate() const;
  void SetTargetSendBitrate(uint32_t bits);
  uint16_t MaxDataPayloadLength() const override;
  int32_t RegisterPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                          uint8_t channels, uint32_t rate);
  int32_t DeRegisterSendPayload(int8_t payloadType);
  int8_t SendPayloadType() const;
  int SendPayloadFrequency() const;
  void SetSendingStatus(bool enabled);
  void SetSendingMediaStatus(bool enabled);
  bool SendingMedia() const;
  uint32_t Packets() const;
  uint32_t Bytes() const;
  void ResetDataCounters();
  uint32_t StartTimestamp() const;
  void SetStartTimestamp(uint32_t timestamp, bool force);
  uint32_t GenerateNewSSRC();
  void SetSSRC(uint32_t ssrc);
  uint16_t SequenceNumber() const override;
  void SetSequenceNumber(uint16_t seq);
  int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const;
  void SetCSRCStatus(bool include);
  int32_t SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength);
  int32_t SetMaxPayloadLength(uint16_t length, uint16_t packetOverHead);
  int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp, int64_t capture_time_ms,
                           const uint8_t* payloadData, uint32_t payloadSize,
                           const RTPFragmentationHeader* fragmentation,
                           const RTPVideoHeader* video_header = nullptr);
  int32_t SendPadData(int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms, int32_t bytes);

  int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
  uint16_t RtpHeaderExtensionTotalLength() const;
  uint16_t BuildRTPHeaderExtension(uint8_t* dataBuffer) const;
  uint8_t BuildTransmissionTimeOffsetExtension(uint8_t* dataBuffer) const;
  bool UpdateTransmissionTimeOffset(uint8_t* rtp_packet, uint16_t rtp_packet_length, const RTPHeader& rtp_header,
                                    int64_t time_diff_ms) const;

  void SetTransmissionSmoothingStatus(bool enable);
  bool TransmissionSmoothingStatus() const;
  // Needs regular calls while smoothing is on, since each call earns a budget from the time passed
  // since the previous one.
  void TimeToSendPackets();

  void SetStorePacketsStatus(bool enable, uint16_t numberToStore);
  bool StorePackets() const;
  int32_t ReSendPacket(uint16_t packet_id, uint32_t min_resend_time = 0);
  // The round-trip time is in milliseconds; 0 lifts the limit on the bytes resent per call.
  void OnReceivedNACK(uint16_t nackSequenceNumbersLength, const uint16_t* nackSequenceNumbers, uint16_t avgRTT);
  void SetRTXStatus(bool enable, bool set_ssrc, uint32_t SSRC);
  void RTXStatus(bool* enable, uint32_t* SSRC) const;

  int32_t RegisterSendTransport(Transport* outgoingTransport);

  // RTPSenderInterface
  uint32_t SSRC() const override;
  uint32_t Timestamp() const override;
  int32_t BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit, uint32_t captureTimeStamp,
                         bool timeStampProvided = true, bool incSequenceNumber = true) override;
  uint16_t RTPHeaderLength() const override;
  uint16_t IncreaseSequenceNumber() override;
  uint16_t MaxPayloadLength() const override;
  uint16_t PacketOverHead() const override;
  int32_t SendToNetwork(uint8_t* data_buffer, int payload_length, int rtp_header_length, int64_t capture_time_ms,
                        StorageType storage) override;

  // Audio forwarders.
  int32_t RegisterAudioCallback(RtpAudioFeedback* messagesCallback);
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  bool SendTelephoneEventActive(int8_t& telephoneEvent) const;
  int32_t SetAudioPacketSize(uint16_t packetSizeSamples);
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t ID);
  int32_t AudioLevelIndicationStatus(bool& enable, uint8_t& ID) const;
  int32_t SetAudioLevel(uint8_t level_dBov);
  int32_t SetRED(int8_t payloadType);
  int32_t RED(int8_t& payloadType) const;
  uint32_t AudioFrequency() const;

  // Video forwarders (-1, or 0 for the bit-rate query, on an audio sender).
  int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC);
  int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) const;
  int32_t SetFecParameters(const RtpFecParameters* delta_params, const RtpFecParameters* key_params);
  int32_t SetSelectiveRetransmissions(uint8_t settings);
  int32_t SelectiveRetransmissions() const;
  uint32_t MaxConfiguredBitrateVideo() const;
  // The video sender's current codec type; kRtpGenericVideo on an audio sender.
  RtpVideoCodecType VideoCodecType() const;
  int32_t SendRTPIntraRequest();

  void ProcessBitrate();
  // For a video payload, video_type receives its codec type.
  int32_t CheckPayloadType(int8_t payloadType, RtpVideoCodecType* video_type = nullptr);

 private:
  bool ProcessNACKBitRate(uint32_t now);
  void UpdateNACKBitRate(uint32_t bytes, uint32_t now);
  int32_t SendPacketToTransport(const uint8_t* data, int length);
  void UpdateSendCounters(int bytes_sent, int header_length);

  int32_t id_;
  const bool audio_configured_;
  std::unique_ptr<RTPSenderAudio> audio_;
  std::unique_ptr<RTPSenderVideo> video_;
  RtpClock* clock_;

  CriticalSectionWrapper transport_critsect_;
  // Not owned. It has to stay valid until another pointer, or null, has been registered.
  Transport* transport_ = nullptr;
  bool sending_media_ = true;

  // Mutable so that const getters can lock it too.
  mutable CriticalSectionWrapper send_critsect_;
  uint16_t max_payload_length_ = kIpPacketSize - 28;
  uint16_t packet_over_head_ = 28;
  // In kilobits per second. With 0 no padding is sent and resending is not limited.
  uint16_t target_send_bitrate_ = 0;
  // Remains -1 until CheckPayloadType first accepts a registered type.
  int8_t payload_type_ = -1;
  std::map<int8_t, RtpPayload> payload_type_map_;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  int32_t transmission_time_offset_ = 0;

  // Pairs with nack_byte_count_ slot by slot, newest first: the time of a resend round in
  // milliseconds and the bytes it sent.
  uint32_t nack_byte_count_times_[kNackByteCountSize] = {0};
  int32_t nack_byte_count_[kNackByteCountSize] = {0};
  RateMeter total_bitrate_sent_;
  RateMeter nack_bitrate_;
  // Serves both resending and paced sending; send_bucket_ refers to its packets by sequence
  // number.
  RTPPacketHistory packet_history_;
  PacedSendBucket send_bucket_;
  bool transmission_smoothing_ = false;
  // Starts at the time of construction, so that the first run does not earn a budget for the
  // clock's whole past.
  int64_t last_bucket_run_;

  uint32_t packets_sent_ = 0;
  uint32_t payload_bytes_sent_ = 0;
  bool start_time_stamp_forced_ = false;
  uint32_t start_time_stamp_ = 0;
  SSRCDatabase* ssrc_db_;
  bool sequence_number_forced_ = false;
  uint16_t sequence_number_ = 0;
  // Counted apart from sequence_number_, because resent packets use their own SSRC and a shared
  // counter would leave gaps in the main stream.
  uint16_t sequence_number_rtx_ = 0;
  // Set by SetSSRC and not cleared again. It also keeps SetSendingStatus from restarting the
  // sequence numbers.
  bool ssrc_forced_ = false;
  uint32_t ssrc_ = 0;
  // Timestamp of the last header built, with start_time_stamp_ already added when a capture time
  // was given.
  uint32_t time_stamp_ = 0;
  uint8_t csrcs_count_ = 0;
  uint32_t csrcs_[kRtpCsrcSize] = {0};
  bool include_csrcs_ = true;
  bool rtx_ = false;
  // Reserved in the SSRC database only while rtx_ is true; after that the old value is left here
  // without meaning.
  uint32_t ssrc_rtx_ = 0;
};

}  // namespace engine
