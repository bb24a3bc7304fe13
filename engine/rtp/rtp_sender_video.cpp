// RTP video sender: generic and VP8 packetisation, RED wrapping and the FEC producer.
#include "engine/rtp/rtp_sender_video.h"

#include <cstring>

#include "engine/rtp/rtp_sender.h"
#include "engine/rtp/vp8_packetizer.h"
#include "engine/system/trace.h"

namespace engine {

namespace {
// One RED block header byte in front of every wrapped packet.
constexpr uint16_t kRedForFecHeaderLength = 1;
// Beyond this many FEC bytes per 256 media bytes over the asked-for factor, a group waits
// for more packets: small groups round the FEC count up badly.
constexpr int kMaxExcessOverhead = 50;
// Fewest media packets a group needs before FEC may be made early. Rates above 80 need 4, while 80
// itself still needs 1; MinimumMediaPacketsReached adds one more when frames are large.
constexpr int kMinimumMediaPackets = 1;
constexpr int kMinimumMediaPacketsHighFactor = 4;
constexpr int kHighProtectionThreshold = 80;
}  // namespace

// ---- FecProducer ----

void FecProducer::SetProtection(const RtpFecParameters& params, int num_first_partition) {
  // Only parked here: AddMediaPacket copies it to params_ when a new group starts, so that one
  // group is judged and encoded with one set of parameters. The partition count and the packet
  // minimum below apply at once, even to a group already begun.
  new_params_ = params;
  num_first_partition_ = num_first_partition > kMaxMediaPackets ? kMaxMediaPackets : num_first_partition;
  minimum_media_packets_fec_ =
      params.fec_rate > kHighProtectionThreshold ? kMinimumMediaPacketsHighFactor : kMinimumMediaPackets;
}

// Returns a new packet one byte longer than the input, with the media payload type moved behind
// the header and the RED type in its place. With the marker set, media type 96 and RED type 100,
// byte 1 goes from 0xE0 to 0xE4 and the added byte is 0x60.
std::unique_ptr<RedWrappedPacket> FecProducer::WrapInRed(const uint8_t* packet, uint16_t payload_length,
                                                         uint16_t header_length, uint8_t red_payload_type) {
  auto red = std::make_unique<RedWrappedPacket>(size_t{payload_length} + header_length + kRedForFecHeaderLength,
                                                static_cast<uint16_t>(header_length + kRedForFecHeaderLength));
  uint8_t* out = red->data();
  std::memcpy(out, packet, header_length);
  out[1] = static_cast<uint8_t>((packet[1] & 0x80) | (red_payload_type & 0x7F));
  // One block, so the F bit stays clear and only the media payload type follows.
  out[header_length] = packet[1] & 0x7F;
  std::memcpy(out + header_length + kRedForFecHeaderLength, packet + header_length, payload_length);
  return red;
}

// Tells whether the whole-number FEC packet count stays close enough to the requested rate. At a
// rate of 100, one FEC packet for one media packet is 256, an excess of 156, so the group waits;
// one for two is 128, an excess of 28, which passes.
bool FecProducer::ExcessOverheadBelowMax() const {
  const int n = static_cast<int>(media_packets_.size());
  if (n == 0) return false;
  // Multiplying before dividing keeps the fraction that integer division would lose. The return
  // for an empty group above prevents a division by zero.
  const int overhead = ForwardErrorCorrection::FecPacketCount(n, params_.fec_rate) * 256 / n;
  return overhead - params_.fec_rate < kMaxExcessOverhead;
}

bool FecProducer::MinimumMediaPacketsReached() const {
  const int n = static_cast<int>(media_packets_.size());
  const float average_packets_per_frame = num_frames_ > 0 ? static_cast<float>(n) / num_frames_ : 0.0f;
  // Frames averaging two or more packets raise the minimum by one. With a minimum of 1, a single
  // frame of one packet is enough, while a single frame of two packets must meet a minimum of 2
  // and does.
  if (average_packets_per_frame < 2.0f) return n >= minimum_media_packets_fec_;
  return n >= minimum_media_packets_fec_ + 1;
}

void FecProducer::DeletePackets() { media_packets_.clear(); }

// Copies a media packet into the current group and, once a frame is complete and the group is
// ready, generates FEC for all of it. A result of 0 can mean that the group is still waiting, so
// callers ask HasFecPacket.
int32_t FecProducer::AddMediaPacket(const uint8_t* packet, uint16_t payload_length, uint16_t header_length) {
  const size_t length = size_t{payload_length} + header_length;
  // The copy goes into a fixed-size buffer, and the marker is read from byte 1, so both sizes are
  // checked first.
  if (length > kFecPacketBufferSize || header_length < kRtpHeaderSize) return -1;
  // The group is empty only at its start, which makes this the one place where new parameters take
  // over.
  if (media_packets_.empty()) params_ = new_params_;
  incomplete_frame_ = true;
  const bool marker = (packet[1] & 0x80) != 0;
  // Packets beyond the limit are left out of the group, but their marker is still evaluated, so
  // the frame can complete.
  if (media_packets_.size() < static_cast<size_t>(kMaxMediaPackets)) {
    auto copy = std::make_shared<FecPacket>();
    std::memcpy(copy->data, packet, length);
    copy->length = static_cast<uint16_t>(length);
    media_packets_.push_back(std::move(copy));
  }
  if (marker) {
    ++num_frames_;
    incomplete_frame_ = false;
  }
  if (incomplete_frame_) return 0;
  // Reaching max_fec_frames forces generation. Before that, the overhead and the packet count must
  // both be acceptable. With a maximum of 3, a group may close after frame 1 or 2 if both checks
  // pass, and closes at frame 3 in any case.
  if (num_frames_ != params_.max_fec_frames && !(ExcessOverheadBelowMax() && MinimumMediaPacketsReached())) return 0;
  fec_packets_.clear();
  // On success the media packets and the frame count are kept, because TakeFecPacket still needs
  // the last media packet for its header.
  const int32_t ret = fec_->GenerateFEC(media_packets_, params_.fec_rate, num_first_partition_,
                                        params_.use_uep_protection, params_.fec_mask_type, &fec_packets_);
  if (fec_packets_.empty() || ret != 0) {
    // Nothing to send for this group (factor 0, or a group the engine refused): start over
    // rather than let a refused group grow.
    fec_packets_.clear();
    num_frames_ = 0;
    DeletePackets();
  }
  return ret;
}

// Wraps the oldest FEC packet in RED and removes it from the list. Returns null when there is none
// or when the header would be longer than the media packet it is copied from.
std::unique_ptr<RedWrappedPacket> FecProducer::TakeFecPacket(uint8_t red_payload_type, uint8_t fec_payload_type,
                                                             uint16_t sequence_number, uint16_t header_length) {
  if (fec_packets_.empty() || media_packets_.empty()) return nullptr;
  const FecPacketRef fec = fec_packets_.front();
  const FecPacketRef& last_media = media_packets_.back();
  if (header_length > last_media->length) return nullptr;
  auto red = std::make_unique<RedWrappedPacket>(size_t{fec->length} + header_length + kRedForFecHeaderLength,
                                                static_cast<uint16_t>(header_length + kRedForFecHeaderLength));
  uint8_t* out = red->data();
  // Timestamp and SSRC of the last protected packet; own sequence number; no marker.
  std::memcpy(out, last_media->data, header_length);
  out[1] = red_payload_type & 0x7F;
  out[2] = static_cast<uint8_t>(sequence_number >> 8);
  out[3] = static_cast<uint8_t>(sequence_number);
  out[header_length] = fec_payload_type & 0x7F;
  std::memcpy(out + header_length + kRedForFecHeaderLength, fec->data, fec->length);
  fec_packets_.pop_front();
  // The group ends only with its last FEC packet, as each one copies its header from the last
  // media packet. Emptying the list lets the next media packet start a group with fresh
  // parameters.
  if (fec_packets_.empty()) {
    DeletePackets();
    num_frames_ = 0;
  }
  return red;
}

// ---- RTPSenderVideo ----

RTPSenderVideo::RTPSenderVideo(int32_t id, RtpClock* clock, RTPSenderInterface* rtp_sender)
    : id_(id),
      rtp_sender_(rtp_sender),
      fec_(id),
      producer_fec_(&fec_),
      fec_overhead_rate_(clock),
      video_bitrate_(clock) {}

RTPSenderVideo::~RTPSenderVideo() = default;

RtpVideoCodecType RTPSenderVideo::VideoCodecType() const {
  ScopedCriticalSection l(send_video_critsect_);
  return video_type_;
}

void RTPSenderVideo::SetVideoType(RtpVideoCodecType type) {
  ScopedCriticalSection l(send_video_critsect_);
  video_type_ = type;
}

// Accepts VP8 and I420, the latter sent as generic video; another name gives -1 and no record. The
// caller receives the record as a raw pointer allocated with new.
int32_t RTPSenderVideo::RegisterVideoPayload(const char payload_name[kRtpPayloadNameSize], int8_t payload_type,
                                             uint32_t max_bitrate, RtpPayload** payload) {
  ScopedCriticalSection l(send_video_critsect_);
  RtpVideoCodecType type;
  if (NameEquals(payload_name, "VP8", 3)) {
    type = kRtpVp8Video;
  } else if (NameEquals(payload_name, "I420", 4)) {
    type = kRtpGenericVideo;
  } else {
    return -1;
  }
  auto* record = new RtpPayload;
  std::memset(record, 0, sizeof *record);
  std::strncpy(record->name, payload_name, kRtpPayloadNameSize - 1);
  record->audio = false;
  record->videoSpec.videoCodecType = type;
  record->videoSpec.maxRate = max_bitrate;
  (void)payload_type;
  *payload = record;
  return 0;
}

int32_t RTPSenderVideo::SendRTPIntraRequest() {
  // The last two bytes are the RTCP length, counted in 32-bit words less one: 8 bytes are 2 words,
  // so 1. The sender's SSRC fills the second word.
  uint8_t data[8] = {0x80, 192, 0, 1};
  WriteBigEndian32(data + 4, rtp_sender_->SSRC());
  // Not an RTP packet: never stored for retransmission.
  return rtp_sender_->SendToNetwork(data, 0, 8, -1, kDontStore);
}

// Also resets both parameter sets, so values set earlier with SetFecParameters are lost and have
// to be set again after this call.
int32_t RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
  ScopedCriticalSection l(send_video_critsect_);
  fec_enabled_ = enable;
  payload_type_red_ = payload_type_red;
  payload_type_fec_ = payload_type_fec;
  delta_fec_params_ = RtpFecParameters();
  key_fec_params_ = RtpFecParameters();
  return 0;
}

int32_t RTPSenderVideo::GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) const {
  ScopedCriticalSection l(send_video_critsect_);
  enable = fec_enabled_;
  payload_type_red = payload_type_red_;
  payload_type_fec = payload_type_fec_;
  return 0;
}

// Both sets are required; with either one null nothing changes. SendVideo picks one of them for
// each frame.
int32_t RTPSenderVideo::SetFecParameters(const RtpFecParameters* delta_params, const RtpFecParameters* key_params) {
  if (!delta_params || !key_params) return -1;
  ScopedCriticalSection l(send_video_critsect_);
  delta_fec_params_ = *delta_params;
  key_fec_params_ = *key_params;
  return 0;
}

// Space that SendGenericVideo leaves free in each packet for the FEC headers and the RED byte. It
// is 0 while FEC is off, so packets can then be larger.
uint16_t RTPSenderVideo::FecOverheadBytes() const {
  ScopedCriticalSection l(send_video_critsect_);
  if (fec_enabled_) return static_cast<uint16_t>(kFecHeaderSize + kUlpHeaderSizeLBitSet + kRedForFecHeaderLength);
  return 0;
}

void RTPSenderVideo::ProcessBitrates() {
  ScopedCriticalSection l(send_video_critsect_);
  video_bitrate_.Process();
  fec_overhead_rate_.Process();
}

// Sends one finished RTP packet, wrapped in RED when FEC is on, and then the FEC packets that it
// may have completed. With protect false the packet is still wrapped but does not join a group.
int32_t RTPSenderVideo::SendMediaPacket(uint8_t* data_buffer, uint16_t payload_length, uint16_t rtp_header_length,
                                        int64_t capture_time_ms, StorageType storage, bool protect) {
  bool fec_enabled;
  uint8_t red_type, fec_type;
  int32_t retransmission_settings;
  {
    // The settings are copied once, so that the whole call works with one consistent set and the
    // lock is not held during network sends.
    ScopedCriticalSection l(send_video_critsect_);
    fec_enabled = fec_enabled_;
    red_type = payload_type_red_;
    fec_type = payload_type_fec_;
    retransmission_settings = retransmission_settings_;
  }
  if (!fec_enabled) {
    const int32_t ret = rtp_sender_->SendToNetwork(data_buffer, payload_length, rtp_header_length, capture_time_ms,
                                                   storage);
    if (ret == 0) {
      ScopedCriticalSection l(send_video_critsect_);
      video_bitrate_.Update(uint32_t{payload_length} + rtp_header_length);
    }
    return ret;
  }
  std::unique_ptr<RedWrappedPacket> red =
      FecProducer::WrapInRed(data_buffer, payload_length, rtp_header_length, red_type);
  // The RED byte counts as payload here. With a 12-byte header and 1000 bytes of payload,
  // red->length() is 1013 and the size passed is 1001.
  int32_t ret = rtp_sender_->SendToNetwork(red->data(), static_cast<int>(red->length() - rtp_header_length),
                                           rtp_header_length, capture_time_ms, storage);
  if (ret == 0) {
    ScopedCriticalSection l(send_video_critsect_);
    video_bitrate_.Update(static_cast<uint32_t>(red->length()));
  }
  if (protect) {
    // The producer gets the packet without its RED byte; TakeFecPacket adds one to the FEC packets
    // itself.
    const int32_t added = producer_fec_.AddMediaPacket(data_buffer, payload_length, rtp_header_length);
    if (added != 0) return added;
  }
  // Emptying the list right away puts the FEC packets directly behind the packet that closed the
  // group. Each takes a sequence number of its own.
  while (producer_fec_.HasFecPacket()) {
    std::unique_ptr<RedWrappedPacket> fec_packet =
        producer_fec_.TakeFecPacket(red_type, fec_type, rtp_sender_->IncreaseSequenceNumber(), rtp_header_length);
    if (!fec_packet) break;
    // FEC packets may be retransmitted only if the settings ask for it, whatever storage the media
    // packet uses.
    const StorageType fec_storage =
        (retransmission_settings & kRetransmitFECPackets) ? kAllowRetransmission : kDontRetransmit;
    const int32_t fec_ret =
        rtp_sender_->SendToNetwork(fec_packet->data(), static_cast<int>(fec_packet->length() - rtp_header_length),
                                   rtp_header_length, capture_time_ms, fec_storage);
    if (fec_ret == 0) {
      ScopedCriticalSection l(send_video_critsect_);
      fec_overhead_rate_.Update(static_cast<uint32_t>(fec_packet->length()));
    } else {
      // A failed FEC send does not stop the remaining ones, but the caller gets -1 at the end.
      ret = -1;
    }
  }
  return ret == 0 ? 0 : -1;
}

int32_t RTPSenderVideo::SendVideo(RtpVideoCodecType video_type, FrameType frame_type, int8_t payload_type,
                                  uint32_t capture_timestamp, int64_t capture_time_ms, const uint8_t* payload_data,
                                  uint32_t payload_size, const RTPFragmentationHeader*,
                                  const RTPVideoHeader* video_header) {
  if (payload_size == 0 || payload_data == nullptr) return -1;
  {
    ScopedCriticalSection l(send_video_critsect_);
    // Key and delta frames have separate protection settings, and the choice must reach the
    // producer before the first packet of the frame does.
    producer_fec_.SetProtection(frame_type == kVideoFrameKey ? key_fec_params_ : delta_fec_params_,
                                number_first_partition_);
    number_first_partition_ = 0;
  }
  int32_t ret;
  switch (video_type) {
    case kRtpGenericVideo:
      ret = SendGenericVideo(payload_type, capture_timestamp, capture_time_ms, payload_data, payload_size);
      break;
    case kRtpVp8Video:
      ret = SendVP8(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data, payload_size,
                    video_header);
      break;
    default:
      return -1;
  }
  if (ret <= 0) return ret;
  Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "%s(timestamp:%u)", "engine::RTPSenderVideo::SendVideo",
             capture_timestamp);
  return 0;
}

// Cuts the frame into chunks of at most room bytes and marks the last one. With room for 1200, a
// frame of 2500 bytes becomes 1200, 1200 and 100. The first failure abandons the rest of the
// frame.
int32_t RTPSenderVideo::SendGenericVideo(int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                                    const uint8_t* payload, uint32_t size) {
  const uint16_t header_length = rtp_sender_->RTPHeaderLength();
  // Kept as a signed int so that headers larger than the limit give a value at or below 0, which
  // is refused, instead of wrapping to a huge size.
  const int room = rtp_sender_->MaxPayloadLength() - FecOverheadBytes() - header_length;
  if (room <= 0) return -1;
  uint8_t buffer[kIpPacketSize];
  uint32_t remaining = size;
  while (remaining > 0) {
    const uint32_t chunk = remaining < static_cast<uint32_t>(room) ? remaining : static_cast<uint32_t>(room);
    const bool last = chunk == remaining;
    const int32_t h = rtp_sender_->BuildRTPheader(buffer, payload_type, last, capture_timestamp);
    // The chunk size was worked out from header_length, so a header of a different size is refused
    // before the payload is copied behind it.
    if (h != header_length) return -1;
    std::memcpy(buffer + h, payload + (size - remaining), chunk);
    remaining -= chunk;
    if (SendMediaPacket(buffer, static_cast<uint16_t>(chunk), header_length, capture_time_ms, kAllowRetransmission,
                        true) == -1)
      return -1;
  }
  return 0;
}

// Lets the packetizer split the frame and chooses retransmission and FEC by temporal layer.
// Without a video header it uses a default-constructed VP8 description.
int32_t RTPSenderVideo::SendVP8(FrameType, int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                                const uint8_t* payload, uint32_t size, const RTPVideoHeader* video_header) {
  const uint16_t header_length = rtp_sender_->RTPHeaderLength();
  const RTPVideoHeaderVP8 info = video_header ? video_header->vp8 : RTPVideoHeaderVP8();
  Vp8Packetizer packetizer(payload, size, info, rtp_sender_->MaxDataPayloadLength());

  int32_t retransmission_settings;
  {
    ScopedCriticalSection l(send_video_critsect_);
    retransmission_settings = retransmission_settings_;
  }
  StorageType storage = kAllowRetransmission;
  // Layer 0 and the layers above it have separate retransmission flags. A packet whose flag is
  // missing is sent as kDontRetransmit.
  if (info.temporalIdx == 0 && !(retransmission_settings & kRetransmitBaseLayer)) storage = kDontRetransmit;
  if (info.temporalIdx > 0 && !(retransmission_settings & kRetransmitHigherLayers)) storage = kDontRetransmit;
  // Only the base layer (or a stream without layers) is worth FEC: higher layers are not
  // referenced by the frames that follow.
  const bool protect = info.temporalIdx < 1;

  bool last = false;
  while (!last) {
    uint8_t buffer[kIpPacketSize] = {0};
    int payload_bytes = 0;
    // The payload is written first, behind the space left for the header, because only this call
    // tells whether the packet is the last one, and the header needs that for its marker.
    if (packetizer.TakeNextPacket(buffer + header_length, sizeof buffer - header_length, &payload_bytes, &last) < 0)
      return -1;
    // The payload already sits at header_length, so a header of another size would leave a gap or
    // overwrite it.
    if (rtp_sender_->BuildRTPheader(buffer, payload_type, last, capture_timestamp) != header_length) return -1;
    // Unlike in SendGenericVideo, a failed send is logged and the loop goes on with the next
    // packet; the result is still 0.
    if (SendMediaPacket(buffer, static_cast<uint16_t>(payload_bytes), header_length, capture_time_ms, storage,
                        protect) == -1) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "RTPSenderVideo::SendVP8 failed to send packet number %d",
                 rtp_sender_->SequenceNumber());
    }
  }
  return 0;
}

}  // namespace engine
