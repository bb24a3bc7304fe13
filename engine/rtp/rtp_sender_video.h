// The video half of the RTP sender: cuts encoded frames into RTP packets (VP8 through the
// packetizer, anything else as plain fragments), and with generic FEC on wraps every media
// packet in RED and sends the FEC packets its producer makes right after the packet that
// completed their group. Never writes a packet past its buffer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "engine/rtp/forward_error_correction.h"
#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/sync.h"

namespace engine {

class RTPSenderInterface;

// Video codec types of a send or receive payload record.
enum RtpVideoCodecType : uint8_t { kRtpGenericVideo = 0, kRtpFecVideo = 10, kRtpVp8Video = 11 };

// One FEC protection setting: factor 0..255, unequal protection, frames per group, mask.
struct RtpFecParameters {
  uint8_t fec_rate = 0;
  bool use_uep_protection = false;
  int max_fec_frames = 1;
  FecMaskType fec_mask_type = kFecMaskRandom;
};

// Retransmission settings: which packets may be resent.
enum RetransmissionMode : uint8_t {
  kRetransmitOff = 0,
  kRetransmitFECPackets = 1,
  kRetransmitBaseLayer = 2,
  kRetransmitHigherLayers = 4,
  kRetransmitAllPackets = 0xFF
};

// A media or FEC packet inside RED: RTP header, one RED block header byte, the block.
class RedWrappedPacket {
 public:
  RedWrappedPacket(size_t length, uint16_t header_length)
      : data_(std::make_unique<uint8_t[]>(length)), length_(length), header_length_(header_length) {}
  uint8_t* data() const { return data_.get(); }
  size_t length() const { return length_; }
  uint16_t header_length() const { return header_length_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t length_;
  uint16_t header_length_;
};

// Gathers the media packets of up to max-frames frames (48 packets at most) and turns them
// into FEC packets once the group is worth protecting.
class FecProducer {
 public:
  explicit FecProducer(ForwardErrorCorrection* fec) : fec_(fec) {}

  void SetProtection(const RtpFecParameters& params, int num_first_partition);
  // packet holds header_length + payload_length bytes.
  int32_t AddMediaPacket(const uint8_t* packet, uint16_t payload_length, uint16_t header_length);
  bool HasFecPacket() const { return !fec_packets_.empty(); }
  // The next FEC packet in RED behind the last media packet's header (its own sequence
  // number, no marker), or null when none is waiting.
  std::unique_ptr<RedWrappedPacket> TakeFecPacket(uint8_t red_payload_type, uint8_t fec_payload_type,
                                                  uint16_t sequence_number, uint16_t header_length);
  static std::unique_ptr<RedWrappedPacket> WrapInRed(const uint8_t* packet, uint16_t payload_length,
                                                     uint16_t header_length, uint8_t red_payload_type);

  size_t media_packets_held() const { return media_packets_.size(); }

 private:
  bool ExcessOverheadBelowMax() const;
  bool MinimumMediaPacketsReached() const;
  void DeletePackets();

  ForwardErrorCorrection* fec_;
  std::list<FecPacketRef> media_packets_;
  std::list<FecPacketRef> fec_packets_;
  int num_frames_ = 0;
  bool incomplete_frame_ = false;
  int num_first_partition_ = 0;
  int minimum_media_packets_fec_ = 1;
  RtpFecParameters params_;
  RtpFecParameters new_params_;
};

class RTPSenderVideo {
 public:
  RTPSenderVideo(int32_t id, RtpClock* clock, RTPSenderInterface* rtp_sender);
  virtual ~RTPSenderVideo();

  virtual RtpVideoCodecType VideoCodecType() const;

  int32_t RegisterVideoPayload(const char payload_name[kRtpPayloadNameSize], int8_t payload_type, uint32_t max_bitrate,
                               RtpPayload** payload);
  void SetVideoType(RtpVideoCodecType type);
  void SetMaxVideoBitrate(uint32_t max_bitrate) { max_bitrate_ = max_bitrate; }
  uint32_t MaxConfiguredBitrateVideo() const { return max_bitrate_; }
  uint16_t FecOverheadBytes() const;
  void ProcessBitrates();
  uint32_t VideoBitrateSent() const { return video_bitrate_.BitrateLast(); }
  uint32_t FecOverheadRate() const { return fec_overhead_rate_.BitrateLast(); }

  int32_t SendVideo(RtpVideoCodecType video_type, FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                    int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                    const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* video_header);

  // An RTCP-style full intra request (8 bytes: version, type 192, length 1, our SSRC) on the
  // RTP path, for receivers that ask senders of old for a key frame this way.
  int32_t SendRTPIntraRequest();

  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec);
  int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) const;
  int32_t SetFecParameters(const RtpFecParameters* delta_params, const RtpFecParameters* key_params);
  int SelectiveRetransmissions() const { return retransmission_settings_; }
  int SetSelectiveRetransmissions(uint8_t settings) {
    retransmission_settings_ = settings;
    return 0;
  }

  virtual int32_t SendMediaPacket(uint8_t* data_buffer, uint16_t payload_length, uint16_t rtp_header_length,
                                  int64_t capture_time_ms, StorageType storage, bool protect);

 private:
  int32_t SendGenericVideo(int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                      const uint8_t* payload, uint32_t size);
  int32_t SendVP8(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                  const uint8_t* payload, uint32_t size, const RTPVideoHeader* video_header);

  int32_t id_;
  RTPSenderInterface* rtp_sender_;
  mutable CriticalSectionWrapper send_video_critsect_;
  RtpVideoCodecType video_type_ = kRtpGenericVideo;
  uint32_t max_bitrate_ = 0;
  int32_t retransmission_settings_ = kRetransmitBaseLayer;

  ForwardErrorCorrection fec_;
  bool fec_enabled_ = false;
  uint8_t payload_type_red_ = 255;
  uint8_t payload_type_fec_ = 255;
  int32_t number_first_partition_ = 0;
  RtpFecParameters delta_fec_params_;
  RtpFecParameters key_fec_params_;
  FecProducer producer_fec_;

  RateMeter fec_overhead_rate_;
  RateMeter video_bitrate_;
};

}  // namespace engine
