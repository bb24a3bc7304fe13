// The receiving half of the RTP/RTCP module: SSRC, payload-type and CSRC changes, RFC
// 3550 receive statistics (sequence wrap, loss, interarrival jitter), the audio side
// (comfort noise, telephone events, single-block RED) and time-outs. Every length taken
// from a packet is checked against the packet before it is used.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/rtp_receiver_video.h"
#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/sync.h"

namespace engine {

// What the receiver asks of its module.
class RTPReceiverOwner {
 public:
  // Virtual so that an implementation deleted through this interface runs its own destructor.
  virtual ~RTPReceiverOwner() = default;
  virtual void SetRemoteSSRC(uint32_t ssrc) = 0;
  // Minimum round-trip time to the remote source, 0 when unknown.
  virtual uint16_t MinRttFor(uint32_t remote_ssrc) = 0;
};

// The receiver is also the sink for its video half: video_ parses a payload and hands the result
// back through DeliverVideoPayload. That override is private, so outside code reaches it only
// through the RTPReceiverVideoSink interface.
class RTPReceiver : public RTPReceiverVideoSink {
 public:
  RTPReceiver(int32_t id, bool audio, RtpClock* clock, RTPReceiverOwner* owner);
  ~RTPReceiver() override;

  int32_t RegisterIncomingDataCallback(RtpData* incomingDataCallback);
  int32_t RegisterIncomingRTPCallback(RtpFeedback* incomingMessagesCallback);
  int32_t RegisterIncomingAudioCallback(RtpAudioFeedback* incomingMessagesCallback);

  // The array bound in the parameter is documentation only, since the argument decays to a
  // pointer. The name may fill the buffer without a terminator, so its length has to be found with
  // a bound of kRtpPayloadNameSize.
  int32_t RegisterReceivePayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                                 uint8_t channels, uint32_t rate);
  int32_t DeRegisterReceivePayload(int8_t payloadType);
  int32_t ReceivePayloadType(const char payloadName[kRtpPayloadNameSize], uint32_t frequency, uint8_t channels,
                             uint32_t rate, int8_t* payloadType) const;
  // Whether packets of this payload type are ours (registered for receiving).
  bool HasReceivePayload(int8_t payloadType) const;

  // The header is not const because payload parsing writes into it: the video side fills in
  // frameType and the codec-specific part before delivery.
  int32_t IncomingRTPPacket(RTPHeader* rtpHeader, const uint8_t* incomingRtpPacket, uint16_t incomingRtpPacketLength);

  void SetPacketTimeout(uint32_t timeoutMS);
  void PacketTimeout();
  void ProcessDeadOrAlive(bool RTCPalive, int64_t now);
  void ProcessBitrate();

  uint32_t SSRC() const;
  // The bound is not enforced by the compiler; the caller must supply room for kRtpCsrcSize
  // entries.
  int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const;
  uint32_t TimeStamp() const;
  int64_t LastReceivedTimeMs() const;
  int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const;
  int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC);
  int32_t SSRCFilter(uint32_t& allowedSSRC) const;
  int32_t SetNACKStatus(int32_t method);
  void SetRTXStatus(bool enable, uint32_t ssrc);
  void RTXStatus(bool* enable, uint32_t* ssrc) const;

  // Const in spite of the reset flag: the report snapshot, the maximum jitter and the cumulative
  // loss are mutable, so that a query can update them.
  int32_t Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                     uint32_t* max_jitter, uint32_t* jitter_transmission_time_offset, bool reset) const;
  int32_t Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                     uint32_t* max_jitter, uint32_t* jitter_transmission_time_offset, int32_t* missing,
                     bool reset) const;
  int32_t DataCounters(uint32_t* bytesReceived, uint32_t* packetsReceived) const;
  int32_t ResetStatistics();
  int32_t ResetDataCounters();
  uint16_t PacketOHReceived() const;
  uint32_t BitrateReceivedNow() const;

  int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
  // Parses an RTP header with the registered extensions, under the receiver's lock so the
  // map need not be copied for every packet.
  bool ParseRtpHeader(const RTPHeaderParser& parser, RTPHeader& header) const;

  int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone);
  bool TelephoneEvent() const;
  bool TelephoneEventForwardToDecoder() const;

  // The codec type of the last received video payload.
  RtpVideoCodecType VideoCodecType() const;

 private:
  void CheckSSRCChanged(const RTPHeader* rtpHeader);
  // The reference parameters are outputs. Frequency, channels and isRED are what
  // ParseAudioCodecSpecific then needs as inputs.
  int32_t CheckPayloadChanged(const RTPHeader* rtpHeader, int8_t firstPayloadByte, bool& isRED, uint32_t& frequency,
                              uint8_t& channels, uint32_t& rate);
  void CheckCSRC(const RTPHeader* rtpHeader);
  int32_t ParseAudioCodecSpecific(RTPHeader* rtpHeader, const uint8_t* payloadData, uint16_t payloadLength,
                                  uint32_t frequency, uint8_t channels, bool isRED);
  // Unlike TelephoneEventPayloadType this is not const, so a lookup may change receiver state as
  // well as the frequency output.
  bool CNGPayloadType(int8_t payloadType, uint32_t& frequency);
  bool TelephoneEventPayloadType(int8_t payloadType) const;
  // Sequence numbers are 16 bits and wrap from 65535 to 0, so a plain less-than cannot decide
  // order: 3 comes five packets after 65534.
  bool InOrderPacket(uint16_t sequenceNumber) const;
  bool RetransmitOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const;
  void UpdateStatistics(const RTPHeader* rtpHeader, uint16_t bytes, bool oldPacket);
  void ResetStatisticsLocked();
  // Called by RTPReceiverVideo while it holds its own lock, so work done here extends that lock's
  // hold time. A null payload with length 0 is a normal call: it reports a packet that has nothing
  // to decode but whose sequence number still counts.
  int32_t DeliverVideoPayload(const uint8_t* payload, uint16_t length, const RTPHeader* header) override;

  int32_t id_;
  // Fixed at construction, so it can be read without a lock.
  const bool audio_;
  RtpClock* clock_;
  RTPReceiverOwner* owner_;

  // Mutable, like the other two locks, so that const methods can take it.
  mutable CriticalSectionWrapper critical_section_cbs_;
  RtpFeedback* cb_rtp_feedback_ = nullptr;
  RtpData* cb_rtp_data_ = nullptr;
  RtpAudioFeedback* cb_audio_feedback_ = nullptr;

  mutable CriticalSectionWrapper critical_section_rtp_receiver_;
  int64_t last_receive_time_ = 0;
  uint16_t last_received_payload_length_ = 0;
  // RTP payload types have 7 bits, 0 to 127, so -1 in a signed byte can mean "none yet" without
  // matching a real type. The other payload type fields below use the same marker.
  int8_t last_received_payload_type_ = -1;
  int8_t last_received_media_payload_type_ = -1;
  uint32_t last_received_frequency_cache_ = 0;
  uint8_t last_received_channels_cache_ = 1;
  uint32_t last_received_rate_cache_ = 0;
  uint32_t packet_timeout_ms_ = 0;
  int8_t red_payload_type_ = -1;
  // Keyed by payload type, so a type number stands for at most one codec at a time.
  std::map<int8_t, RtpPayload> payload_type_map_;
  RtpHeaderExtensionMap rtp_header_extension_map_;

  uint32_t ssrc_ = 0;
  uint8_t num_csrcs_ = 0;
  // Only the first num_csrcs_ entries count. The RTP header's CSRC count has 4 bits, so a packet
  // can list at most 15.
  uint32_t current_remote_csrc_[kRtpCsrcSize] = {0};
  uint8_t num_energy_ = 0;
  uint8_t current_remote_energy_[kRtpCsrcSize] = {0};
  // A separate flag is needed because 0 is a legal SSRC and cannot stand for "no filter". The same
  // holds for rtx_ and ssrc_rtx_.
  bool use_ssrc_filter_ = false;
  uint32_t ssrc_filter_ = 0;

  // Fixed point with four fractional bits: 160 stands for a jitter of 10. This keeps the fraction
  // that the 1/16 gain of the RFC 3550 estimate would otherwise round away.
  uint32_t jitter_q4_ = 0;
  mutable uint32_t jitter_max_q4_ = 0;
  mutable uint32_t cumulative_loss_ = 0;
  uint32_t jitter_q4_transmission_time_offset_ = 0;
  uint32_t local_time_last_received_timestamp_ = 0;
  int64_t last_received_frame_time_ms_ = 0;
  uint32_t last_received_timestamp_ = 0;
  uint16_t last_received_sequence_number_ = 0;
  int32_t last_received_transmission_time_offset_ = 0;
  uint16_t received_seq_first_ = 0;
  uint16_t received_seq_max_ = 0;
  // Together with received_seq_max_ this gives the extended sequence number: 1 wrap and a maximum
  // of 5 make 65536 + 5 = 65541.
  uint16_t received_seq_wraps_ = 0;
  // Starts at 12 bytes, the fixed RTP header without CSRCs or extensions.
  uint16_t received_packet_oh_ = 12;
  uint32_t received_byte_count_ = 0;
  uint32_t received_old_packet_count_ = 0;
  uint32_t received_inorder_packet_count_ = 0;

  // Snapshot from the last report. Loss over an interval is the difference between the running
  // counters and these values, so they have to move together.
  mutable uint32_t last_report_inorder_packets_ = 0;
  mutable uint32_t last_report_old_packets_ = 0;
  mutable uint16_t last_report_seq_max_ = 0;
  // RTCP carries this as a fraction of 256: one packet lost in four is 64.
  mutable uint8_t last_report_fraction_lost_ = 0;
  mutable uint32_t last_report_cumulative_lost_ = 0;
  mutable uint32_t last_report_extended_high_seq_num_ = 0;
  mutable uint32_t last_report_jitter_ = 0;
  mutable uint32_t last_report_jitter_transmission_time_offset_ = 0;
  int32_t nack_method_ = 0;
  bool rtx_ = false;
  uint32_t ssrc_rtx_ = 0;
  RateMeter bitrate_;

  // Video side (video modules only).
  std::unique_ptr<RTPReceiverVideo> video_;
  RtpVideoCodecType last_received_video_codec_type_ = kRtpGenericVideo;

  // Audio side.
  mutable CriticalSectionWrapper audio_lock_;
  uint32_t last_received_frequency_ = 8000;
  bool telephone_event_ = false;
  bool telephone_event_forward_to_decoder_ = false;
  bool telephone_event_detect_end_of_tone_ = false;
  int8_t telephone_event_payload_type_ = -1;
  // Telephone events are sent in several packets each, so the set lets an event that has already
  // been seen be told from a new one.
  std::set<uint8_t> telephone_event_reported_;
  int8_t cng_nb_payload_type_ = -1;
  int8_t cng_wb_payload_type_ = -1;
  int8_t cng_swb_payload_type_ = -1;
  int8_t cng_fb_payload_type_ = -1;
  int8_t cng_payload_type_ = -1;
};

}  // namespace engine
