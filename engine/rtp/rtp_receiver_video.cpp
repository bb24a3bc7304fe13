// RTP video receive side: RED and FEC, the VP8 descriptor, the header's video part.
#include "engine/rtp/rtp_receiver_video.h"

#include <cstring>

#include "engine/rtp/vp8_payload_descriptor.h"
#include "engine/system/trace.h"

namespace engine {

RTPReceiverVideo::RTPReceiverVideo(int32_t id, RTPReceiverVideoSink* sink) : id_(id), sink_(sink) {}

RTPReceiverVideo::~RTPReceiverVideo() = default;

// Returns a heap-allocated payload that the caller must delete; no pointer to it is kept here. An
// unknown name gives nullptr and leaves the type map as it was.
RtpPayload* RTPReceiverVideo::RegisterVideoPayload(const char payload_name[kRtpPayloadNameSize], int8_t payload_type,
                                                   uint32_t max_rate) {
  RtpVideoCodecType type;
  // The bound keeps the scan inside the buffer when the name has no terminator. The exact length
  // tests below stop a longer name such as "VP80" from matching on its first three characters.
  const size_t name_length = strnlen(payload_name, kRtpPayloadNameSize);
  ScopedCriticalSection l(critical_section_receiver_video_);
  if (name_length == 3 && NameEquals(payload_name, "VP8", 3)) {
    type = kRtpVp8Video;
  } else if (name_length == 4 && NameEquals(payload_name, "I420", 4)) {
    type = kRtpGenericVideo;
  } else if (name_length == 6 && NameEquals(payload_name, "ULPFEC", 6)) {
    // Created once and then reused: registering ULPFEC again only changes the payload type, and
    // the FEC receiver keeps its state.
    if (!receive_fec_) receive_fec_ = std::make_unique<ReceiverFEC>(id_, this);
    receive_fec_->SetFecPayloadType(payload_type);
    type = kRtpFecVideo;
  } else {
    return nullptr;
  }
  auto* payload = new RtpPayload;
  // Zeroing first also guarantees the terminator, because strncpy below copies at most
  // kRtpPayloadNameSize - 1 characters.
  std::memset(payload, 0, sizeof *payload);
  std::strncpy(payload->name, payload_name, kRtpPayloadNameSize - 1);
  payload->audio = false;
  payload->videoSpec.videoCodecType = type;
  payload->videoSpec.maxRate = max_rate;
  // Registering a type number a second time replaces its codec.
  video_payload_types_[payload_type] = type;
  return payload;
}

// Recovered packets of this type are refused from now on. The FEC receiver stays, and an
// unregistered type is simply ignored.
void RTPReceiverVideo::DeRegisterVideoPayload(int8_t payload_type) {
  ScopedCriticalSection l(critical_section_receiver_video_);
  video_payload_types_.erase(payload_type);
}

// Becomes true at the first ReceiveRecoveredPacket call, even if that packet's type turns out to
// be unknown.
bool RTPReceiverVideo::FecReceived() const {
  ScopedCriticalSection l(critical_section_receiver_video_);
  return received_fec_;
}

// Plain packets are parsed and delivered at once. RED packets go to the FEC receiver instead, and
// media reaches the sink by way of ReceiveRecoveredPacket. The lock is held throughout, including
// the sink calls, so a callback on the same thread needs it to be re-entrant.
int32_t RTPReceiverVideo::ParseVideoCodecSpecific(RTPHeader* header, const uint8_t* payload, uint16_t payload_length,
                                                  RtpVideoCodecType codec_type, bool is_red, const uint8_t* packet,
                                                  uint16_t packet_length, uint16_t last_sequence_number,
                                                  uint32_t last_timestamp) {
  ScopedCriticalSection l(critical_section_receiver_video_);
  // Kept as members because ReceiveGenericCodec compares against them, also when it is reached
  // through ReceiveRecoveredPacket, which has no such parameters.
  last_sequence_number_ = last_sequence_number;
  last_timestamp_ = last_timestamp;
  if (!is_red) return ParseVideoCodecSpecificSwitch(header, payload, payload_length, codec_type);
  // RED cannot be unpacked until ULPFEC has been registered.
  if (!receive_fec_) return -1;
  if (header->header.headerLength > packet_length) return -1;
  bool fec_packet = false;
  if (receive_fec_->AddReceivedFECPacket(*header, packet, payload_length, fec_packet) != 0) return -1;
  if (receive_fec_->ProcessReceivedFEC() != 0) return -1;
  if (fec_packet) {
    // Nothing to decode, but the sink sees the sequence number go by.
    header->frameType = kFrameEmpty;
    header->type.Video.codec = kRtpFecVideoCodec;
    return sink_->DeliverVideoPayload(nullptr, 0, header);
  }
  return 0;
}

// Looks the codec up by the recovered header's own payload type, since the caller passes no codec
// type here.
int32_t RTPReceiverVideo::ReceiveRecoveredPacket(const RTPHeader& recovered, const uint8_t* payload,
                                                 uint16_t length) {
  ScopedCriticalSection l(critical_section_receiver_video_);
  received_fec_ = true;
  auto it = video_payload_types_.find(static_cast<int8_t>(recovered.header.payloadType));
  if (it == video_payload_types_.end()) return -1;
  // Parsing writes into the header, so it works on a copy of the const input.
  RTPHeader header = recovered;
  return ParseVideoCodecSpecificSwitch(&header, payload, length, it->second);
}

// Stamps the codec into the header first, because the receive functions deliver that header to the
// sink. A FEC payload arriving outside RED ends in the default case and returns -1.
int32_t RTPReceiverVideo::ParseVideoCodecSpecificSwitch(RTPHeader* header, const uint8_t* payload, uint16_t length,
                                                        RtpVideoCodecType codec_type) {
  switch (codec_type) {
    case kRtpGenericVideo: header->type.Video.codec = kRtpNoVideo; break;
    case kRtpVp8Video: header->type.Video.codec = kRtpVp8VideoCodec; break;
    case kRtpFecVideo: header->type.Video.codec = kRtpFecVideoCodec; break;
  }
  Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "%s(timestamp:%u)", "engine::RTPReceiverVideo::ParseVideoCodecSpecific",
             header->header.timestamp);
  switch (codec_type) {
    case kRtpGenericVideo: return ReceiveGenericCodec(header, payload, length);
    case kRtpVp8Video: return ReceiveVp8Codec(header, payload, length);
    default: return -1;
  }
}

int32_t RTPReceiverVideo::ReceiveGenericCodec(RTPHeader* header, const uint8_t* payload, uint16_t length) {
  // There is no descriptor to tell frame types apart, so every packet is marked as key.
  header->frameType = kVideoFrameKey;
  // A frame start needs both a new timestamp and no gap: after packet 100, packet 101 with a new
  // timestamp is first, but 102 is not, as the real start may be lost. The cast is needed because
  // the addition is done in int: 65535 + 1 must become 0, not 65536.
  header->type.Video.isFirstPacket = header->header.sequenceNumber == static_cast<uint16_t>(last_sequence_number_ + 1) &&
                                     header->header.timestamp != last_timestamp_;
  return sink_->DeliverVideoPayload(payload, length, header);
}

int32_t RTPReceiverVideo::ReceiveVp8Codec(RTPHeader* header, const uint8_t* payload, uint16_t length) {
  RTPPayloadVP8Parsed parsed;
  bool has_data = false;
  // An empty payload skips the parser and is delivered as an empty frame; a payload that fails to
  // parse returns -1 and never reaches the sink.
  if (length > 0) {
    if (!ParseVp8Payload(payload, length, &parsed, id_)) return -1;
    has_data = parsed.vp8.dataLength > 0;
  }
  if (!has_data) {
    header->frameType = kFrameEmpty;
    return sink_->DeliverVideoPayload(nullptr, 0, header);
  }
  const RTPPayloadVP8& vp8 = parsed.vp8;
  header->frameType = parsed.frameType == kRtpVideoKeyFrame ? kVideoFrameKey : kVideoFrameDelta;
  RTPVideoHeader& video = header->type.Video;
  // Later partitions also have a beginning, so the partition number must be 0 as well.
  video.isFirstPacket = vp8.beginningOfPartition && vp8.partitionID == 0;
  video.vp8.nonReference = vp8.nonReferenceFrame;
  // Optional descriptor fields become -1 when absent, since 0 is a valid value. Picture IDs have
  // at most 15 bits, so they fit a signed 16-bit field.
  video.vp8.pictureId = static_cast<int16_t>(vp8.hasPictureID ? vp8.pictureID : -1);
  video.vp8.tl0PicIdx = static_cast<int16_t>(vp8.hasTl0PicIdx ? vp8.tl0PicIdx : -1);
  video.vp8.temporalIdx = static_cast<int8_t>(vp8.hasTID ? vp8.tID : -1);
  video.vp8.layerSync = vp8.hasTID && vp8.layerSync;
  video.vp8.keyIdx = vp8.hasKeyIdx ? vp8.keyIdx : -1;
  video.vp8.partitionId = vp8.partitionID;
  video.vp8.beginningOfPartition = vp8.beginningOfPartition;
  video.width = static_cast<uint16_t>(vp8.frameWidth);
  video.height = static_cast<uint16_t>(vp8.frameHeight);
  // Passes on the parsed data pointer and length instead of the original payload, so the sink does
  // not get the descriptor.
  return sink_->DeliverVideoPayload(vp8.data, static_cast<uint16_t>(vp8.dataLength), header);
}

}  // namespace engine
