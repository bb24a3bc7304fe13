// RTP sender: identity, payload registry, header writer, sending, retransmission.
#include "engine/rtp/rtp_sender.h"

#include <cstring>

#include "engine/rtp/rtp_sender_audio.h"
#include "engine/rtp/rtp_sender_video.h"
#include "engine/rtp/ssrc_database.h"
#include "engine/system/trace.h"
#include "engine/system/udp_transport.h"
#include "platform/random.h"

namespace engine {

namespace {
// Builds, sends and resends the RTP packets of one audio or video stream. SendOutgoingData checks
// the payload type and hands the frame to the audio or video sender, which was given this object
// so that it can reach BuildRTPheader and SendToNetwork. SendToNetwork stores the packet, then
// either sends it at once or queues it for TimeToSendPackets, which reads it back from the store.
// OnReceivedNACK resends lost packets from the same store within a bit-rate budget. A transport
// has to be registered before packets can leave, and a frame's payload type has to be known before
// the frame is accepted.
uint16_t RandomSequenceNumber() {
  // Kept below 2^15 so that the first wrap is far away, as receivers expect.
  return static_cast<uint16_t>(platform::SecureRandomUInt32() & 0x7FFF);
}
}  // namespace

RTPSender::RTPSender(int32_t id, bool audio, RtpClock* clock)
    : id_(id),
      audio_configured_(audio),
      clock_(clock),
      total_bitrate_sent_(clock),
      nack_bitrate_(clock),
      packet_history_(clock),
      send_bucket_(clock),
      last_bucket_run_(clock->TimeInMilliseconds()),
      ssrc_db_(SSRCDatabase::GetSSRCDatabase()) {
  // The identity is set before the media sender is built, because that sender receives this object
  // and could ask for the SSRC or sequence number from then on.
  ssrc_ = ssrc_db_->CreateSSRC();
  sequence_number_ = RandomSequenceNumber();
  start_time_stamp_ = platform::SecureRandomUInt32();
  // Exactly one of audio_ and video_ is created and neither is replaced later, so the rest of the
  // class tests these pointers to tell which kind of stream it serves.
  if (audio)
    audio_ = std::make_unique<RTPSenderAudio>(id, clock, this);
  else
    video_ = std::make_unique<RTPSenderVideo>(id, clock, this);
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTPSender::RTPSender");
}

RTPSender::~RTPSender() {
  // The SSRCs go back before the database itself is released, since ssrc_db_ is the handle they
  // are returned through.
  ssrc_db_->ReturnSSRC(ssrc_);
  if (rtx_) ssrc_db_->ReturnSSRC(ssrc_rtx_);
  SSRCDatabase::ReturnSSRCDatabase();
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "RTPSender::~RTPSender");
}

int32_t RTPSender::ChangeUniqueId(int32_t id) {
  // The id labels the traces and accompanies each packet to the transport, so later packets go out
  // under the new one.
  id_ = id;
  return 0;
}

void RTPSender::SetTargetSendBitrate(uint32_t bits) {
  ScopedCriticalSection l(send_critsect_);
  // Kept in whole kilobits per second: 1500999 becomes 1500. The padding, resending and pacing
  // budgets are all worked out from this value.
  target_send_bitrate_ = static_cast<uint16_t>(bits / 1000);
}

uint16_t RTPSender::ActualSendBitrateKbit() const {
  ScopedCriticalSection l(send_critsect_);
  return static_cast<uint16_t>(total_bitrate_sent_.BitrateNow() / 1000);
}

uint32_t RTPSender::NackOverheadRate() const {
  ScopedCriticalSection l(send_critsect_);
  return nack_bitrate_.BitrateLast();
}

int32_t RTPSender::RegisterPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadNumber,
                                   uint32_t frequency, uint8_t channels, uint32_t rate) {
  ScopedCriticalSection l(send_critsect_);
  // Refusing negative numbers leaves -1 free to mean "no type chosen yet" in payload_type_.
  if (!payloadName || payloadNumber < 0) return -1;
  auto it = payload_type_map_.find(payloadNumber);
  if (it != payload_type_map_.end()) {
    RtpPayload& p = it->second;
    // A number already in use can be registered again only under the same name. To give it to
    // another codec, call DeRegisterSendPayload first.
    if (!NameEquals(p.name, payloadName, kRtpPayloadNameSize - 1)) return -1;
    // Audio must also match in clock frequency, while a rate of 0 on either side matches any rate.
    // An entry with rate 0 accepts 64000 and stores it; going from 64000 to 32000 fails.
    if (audio_configured_ && p.audio && p.audioSpec.frequency == frequency &&
        (p.audioSpec.rate == rate || p.audioSpec.rate == 0 || rate == 0)) {
      p.audioSpec.rate = rate;
      return 0;
    }
    if (video_ && !p.audio) return 0;
    return -1;
  }
  RtpPayload* payload = nullptr;
  int32_t r = audio_ ? audio_->RegisterAudioPayload(payloadName, payloadNumber, frequency, channels, rate, &payload)
                     : video_->RegisterVideoPayload(payloadName, payloadNumber, rate, &payload);
  // The media sender allocates the entry and this method takes ownership, copies it into the map
  // and frees it. If none was allocated, nothing is stored, but the media sender's result is still
  // returned.
  if (payload) {
    payload_type_map_[payloadNumber] = *payload;
    delete payload;
  }
  return r;
}

int32_t RTPSender::DeRegisterSendPayload(int8_t payloadType) {
  ScopedCriticalSection l(send_critsect_);
  return payload_type_map_.erase(payloadType) ? 0 : -1;
}

int8_t RTPSender::SendPayloadType() const {
  ScopedCriticalSection l(send_critsect_);
  return payload_type_;
}

int RTPSender::SendPayloadFrequency() const { return audio_ ? static_cast<int>(audio_->AudioFrequency()) : 90000; }

int32_t RTPSender::SetMaxPayloadLength(uint16_t length, uint16_t packetOverHead) {
  // A refused length leaves both settings as they were. The upper bound matches the size of the
  // packet buffers used for sending and resending.
  if (length > kIpPacketSize || length < 100) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "RTPSender::SetMaxPayloadLength");
    return -1;
  }
  ScopedCriticalSection l(send_critsect_);
  max_payload_length_ = length;
  packet_over_head_ = packetOverHead;
  Trace::Add(kTraceInfo, kTraceRtpRtcp, id_, "SetMaxPayloadLength to %d.", length);
  return 0;
}

uint16_t RTPSender::MaxDataPayloadLength() const {
  const uint16_t fec_overhead = video_ ? video_->FecOverheadBytes() : 0;
  // The last term keeps room for the two bytes that ReSendPacket inserts. With a maximum of 1200,
  // rtx_ on and no CSRCs, extensions or FEC, 1200 - 12 - 2 = 1186 bytes remain. Without that term
  // a full packet would exceed the maximum when resent.
  return static_cast<uint16_t>(max_payload_length_ - RTPHeaderLength() - fec_overhead - (rtx_ ? 2 : 0));
}

uint16_t RTPSender::MaxPayloadLength() const { return max_payload_length_; }
uint16_t RTPSender::PacketOverHead() const { return packet_over_head_; }

void RTPSender::SetTransmissionSmoothingStatus(bool enable) {
  ScopedCriticalSection l(send_critsect_);
  // While this is on, SendToNetwork only queues packets, so TimeToSendPackets has to be called
  // regularly or they stay in the queue.
  transmission_smoothing_ = enable;
}

bool RTPSender::TransmissionSmoothingStatus() const {
  ScopedCriticalSection l(send_critsect_);
  return transmission_smoothing_;
}

void RTPSender::SetRTXStatus(bool enable, bool set_ssrc, uint32_t SSRC) {
  ScopedCriticalSection l(send_critsect_);
  // An SSRC held from an earlier call is returned first, so that enabling twice does not keep two
  // of them reserved.
  if (rtx_) ssrc_db_->ReturnSSRC(ssrc_rtx_);
  rtx_ = enable;
  if (enable) {
    if (set_ssrc) {
      ssrc_rtx_ = SSRC;
      ssrc_db_->RegisterSSRC(SSRC);
    } else {
      ssrc_rtx_ = ssrc_db_->CreateSSRC();
    }
  }
}

void RTPSender::RTXStatus(bool* enable, uint32_t* SSRC) const {
  ScopedCriticalSection l(send_critsect_);
  *enable = rtx_;
  *SSRC = ssrc_rtx_;
}

// This does more than check: a registered type that differs from the current one becomes the
// active type, and a video sender switches its codec type and maximum bit rate along with it.
int32_t RTPSender::CheckPayloadType(int8_t payloadType, RtpVideoCodecType* video_type) {
  ScopedCriticalSection l(send_critsect_);
  if (payloadType < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tinvalid payloadType (%d)", payloadType);
    return -1;
  }
  if (audio_) {
    int8_t red;
    // RED is accepted without touching payload_type_, since it wraps another payload and does not
    // replace the active codec.
    if (audio_->RED(red) == 0 && red == payloadType) return 0;
  }
  // Successive frames tend to repeat the active type, so this path needs no map lookup. The codec
  // type comes from video_, which was told of it at the last switch.
  if (payload_type_ == payloadType) {
    if (video_ && video_type) *video_type = video_->VideoCodecType();
    return 0;
  }
  auto it = payload_type_map_.find(payloadType);
  if (it == payload_type_map_.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tpayloadType:%d not registered", payloadType);
    return -1;
  }
  payload_type_ = payloadType;
  if (video_ && !it->second.audio) {
    const auto type = static_cast<RtpVideoCodecType>(it->second.videoSpec.videoCodecType);
    video_->SetVideoType(type);
    video_->SetMaxVideoBitrate(it->second.videoSpec.maxRate);
    if (video_type) *video_type = type;
  }
  return 0;
}

int32_t RTPSender::SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                    int64_t capture_time_ms,
                                    const uint8_t* payload_data, uint32_t payload_size,
                                    const RTPFragmentationHeader* fragmentation,
                                    const RTPVideoHeader* video_header) {
  {
    ScopedCriticalSection l(send_critsect_);
    // While media is switched off, frames are dropped and reported as success, so callers need not
    // treat the pause as an error.
    if (!sending_media_) return 0;
  }
  // Telephone events go out on their own payload type; the frame's own type is only
  // checked when the frame's audio is sent.
  RtpVideoCodecType video_type = kRtpGenericVideo;
  if (CheckPayloadType(payload_type, &video_type) != 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument failed to find payloadType:%d",
               "RTPSender::SendOutgoingData", payload_type);
    return -1;
  }
  if (video_) {
    if (frame_type == kFrameEmpty) return SendPadData(payload_type, capture_timestamp, capture_time_ms, 0);
    // send_critsect_ is not held here, because the media sender can come back through
    // BuildRTPheader and SendToNetwork, which take it themselves.
    return video_->SendVideo(video_type, frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data,
                             payload_size, fragmentation, video_header);
  }
  return audio_->SendAudio(frame_type, payload_type, capture_timestamp, payload_data, payload_size, fragmentation);
}

// An empty video frame fills the gap between the target rate and what was sent with
// padding-only packets (at most 224 padding bytes each).
int32_t RTPSender::SendPadData(int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms, int32_t) {
  if (!video_) return -1;
  int32_t bytes;
  {
    ScopedCriticalSection l(send_critsect_);
    const int64_t measured = total_bitrate_sent_.BitrateNow();
    // Both figures are in bits per second: a target of 1000 kbit/s with 600000 measured leaves
    // 400000 wanted. At or above the target no padding is sent.
    const int64_t wanted = int64_t{target_send_bitrate_} * 1000 - measured;
    if (wanted <= 0) return 0;
    if (measured > 0) {
      // The cap equals 200 ms of traffic at the target rate, 25000 bytes for 1000 kbit/s. If
      // 400000 bits are wanted, 400000 / 8 = 50000 bytes is above it, so 25000 are sent.
      const int64_t cap = int64_t{target_send_bitrate_} * 25;
      bytes = static_cast<int32_t>(wanted / 8 < cap ? wanted / 8 : cap);
    } else {
      // With nothing measured the whole target is missing, so just a thirtieth of a second is
      // filled: 1000000 / 240 = 4166 bytes, sent as 18 packets with 224 bytes and one with 128.
      bytes = static_cast<int32_t>(wanted / 240);
    }
  }
  constexpr int32_t kMaxPadding = 224;
  uint8_t buffer[kIpPacketSize];
  for (; bytes > 0; bytes -= kMaxPadding) {
    // Asked again for each packet, so that switching media off stops a long run of padding.
    if (!SendingMedia()) break;
    int32_t padding = kMaxPadding;
    // The last packet is rounded to the nearest multiple of 32: 100 gives 96, 20 gives 32, and
    // anything below 16 gives 0 and ends the loop. The multiple also lets the four-byte fill below
    // cover the padding exactly.
    if (bytes < kMaxPadding) padding = ((bytes + 16) / 32) * 32;
    if (padding == 0) break;
    const int32_t header_length = BuildRTPheader(buffer, payload_type, false, capture_timestamp, true, true);
    if (header_length < 0 || header_length + padding > kIpPacketSize) return -1;
    // This is the RTP padding bit. It obliges the last byte of the packet to hold the padding
    // length, itself included, so that byte is written after the random fill. The largest value,
    // 224, still fits in it.
    buffer[0] |= 0x20;
    for (int32_t i = 0; i + 4 <= padding; i += 4) {
      const uint32_t word = platform::SecureRandomUInt32();
      std::memcpy(buffer + header_length + i, &word, 4);
    }
    buffer[header_length + padding - 1] = static_cast<uint8_t>(padding);
    // With kDontRetransmit, ReSendPacket skips this packet if a NACK asks for it.
    if (SendToNetwork(buffer, padding, header_length, capture_time_ms, kDontRetransmit) != 0) break;
  }
  // A loop that ran to its end leaves at most 15 bytes, so more than 31 means it stopped early,
  // because media was switched off or a send failed.
  return bytes > 31 ? -1 : 0;
}

void RTPSender::SetStorePacketsStatus(bool enable, uint16_t numberToStore) {
  packet_history_.SetStorePacketsStatus(enable, numberToStore);
}

bool RTPSender::StorePackets() const { return packet_history_.StorePackets(); }

int32_t RTPSender::SendPacketToTransport(const uint8_t* data, int length) {
  // Sending under this lock makes RegisterSendTransport wait for a packet in progress; once that
  // call returns, the previous transport is no longer used. The callers in this class release
  // send_critsect_ first, so a slow transport does not hold up the setters.
  ScopedCriticalSection l(transport_critsect_);
  if (!transport_) return -1;
  return transport_->SendPacket(id_, data, length);
}

void RTPSender::UpdateSendCounters(int bytes_sent, int header_length) {
  ScopedCriticalSection l(send_critsect_);
  // The meter counts whole packets, the byte total only what follows the header: 1012 bytes sent
  // with a 12-byte header add 1012 to one and 1000 to the other. Resent packets count as well.
  total_bitrate_sent_.Update(static_cast<uint32_t>(bytes_sent));
  ++packets_sent_;
  if (bytes_sent > header_length) payload_bytes_sent_ += static_cast<uint32_t>(bytes_sent - header_length);
}

// The result tells OnReceivedNACK how to go on: 0 means nothing was sent and the packet is
// skipped, -1 means the transport failed, and a positive value is the number of bytes sent.
int32_t RTPSender::ReSendPacket(uint16_t packet_id, uint32_t min_resend_time) {
  uint8_t data_buffer[kIpPacketSize];
  uint16_t length = kIpPacketSize;
  int64_t stored_time_ms;
  StorageType type;
  if (!packet_history_.GetRTPPacket(packet_id, min_resend_time, data_buffer, &length, &stored_time_ms, &type)) return 0;
  if (length == 0 || type == kDontRetransmit) return 0;
  uint8_t out[kIpPacketSize + 2];
  const uint8_t* to_send = data_buffer;
  int send_length = length;
  RTPHeader header;
  RTPHeaderParser parser(data_buffer, length);
  if (!parser.Parse(header)) return 0;
  {
    ScopedCriticalSection l(send_critsect_);
    // A retransmission travels as a stream of its own, with its own sequence number and SSRC. The
    // original sequence number goes between header and payload so that the receiver can restore
    // the packet. A 1012-byte packet with a 12-byte header becomes 1014 bytes, with packet_id at
    // offset 12 and the payload from 14.
    if (rtx_) {
      const uint16_t hl = header.header.headerLength;
      std::memcpy(out, data_buffer, hl);
      WriteBigEndian16(out + 2, sequence_number_rtx_++);
      WriteBigEndian32(out + 8, ssrc_rtx_);
      WriteBigEndian16(out + hl, packet_id);
      std::memcpy(out + hl + 2, data_buffer + hl, length - hl);
      to_send = out;
      send_length = length + 2;
    }
  }
  int bytes_sent = SendPacketToTransport(to_send, send_length);
  if (bytes_sent <= 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Transport failed to resend packet_id %u", packet_id);
    return -1;
  }
  UpdateSendCounters(bytes_sent, header.header.headerLength);
  // Recorded only after a successful send, so that a failed attempt does not delay the next
  // request for this packet.
  packet_history_.UpdateResendTime(packet_id);
  return bytes_sent;
}

int32_t RTPSender::RegisterSendTransport(Transport* transport) {
  ScopedCriticalSection l(transport_critsect_);
  transport_ = transport;
  return 0;
}

void RTPSender::OnReceivedNACK(uint16_t count, const uint16_t* seqs, uint16_t avgRTT) {
  const uint32_t now = static_cast<uint32_t>(clock_->TimeInMilliseconds());
  uint16_t target;
  {
    ScopedCriticalSection l(send_critsect_);
    target = target_send_bitrate_;
  }
  if (!ProcessNACKBitRate(now)) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "NACK bitrate reached. Skip sending NACK response. Target %d", target);
    return;
  }
  uint32_t bytes_resent = 0;
  for (uint16_t i = 0; i < count; ++i) {
    // A repeated request arriving within a round trip may have crossed the packet already resent.
    // With an RTT of 100 ms the history is asked for a minimum gap of 105 ms.
    int32_t bytes = ReSendPacket(seqs[i], static_cast<uint32_t>(avgRTT) + 5);
    if (bytes == 0) continue;
    if (bytes < 0) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed resending RTP packet %d, Discard rest of packets", seqs[i]);
      break;
    }
    bytes_resent += static_cast<uint32_t>(bytes);
    // Milliseconds times kilobits per second gives bits, so one call resends about one round
    // trip's worth: 100 ms at 1000 kbit/s allows 12500 bytes, and the loop stops after the packet
    // that passes this. A target or RTT of 0 lifts the limit.
    if (target != 0 && avgRTT != 0 && bytes_resent > static_cast<uint32_t>(avgRTT) * target / 8) break;
  }
  // Reached after an early stop too, so that bytes already sent still count. The table limits
  // later NACKs, while the meter supplies NackOverheadRate.
  if (bytes_resent > 0) {
    UpdateNACKBitRate(bytes_resent, now);
    ScopedCriticalSection l(send_critsect_);
    nack_bitrate_.Update(bytes_resent);
  }
}

bool RTPSender::ProcessNACKBitRate(uint32_t now) {
  ScopedCriticalSection l(send_critsect_);
  // Without a target there is nothing to measure against, so resending is allowed.
  if (target_send_bitrate_ == 0) return true;
  uint32_t num = 0;
  int32_t byte_count = 0;
  const uint32_t avg_interval = 1000;
  // Slot 0 is the newest, so the sum can stop at the first slot older than one second. Unsigned
  // subtraction gives the right age even after the 32-bit millisecond count has wrapped.
  for (num = 0; num < kNackByteCountSize; ++num) {
    if (now - nack_byte_count_times_[num] > avg_interval) break;
    byte_count += nack_byte_count_[num];
  }
  int32_t time_interval = avg_interval;
  // When all slots fall within the second, older ones may have been pushed out, so the interval
  // shrinks to the age of the last slot. If that is 400 ms, a target of 500 kbit/s allows 200000
  // bits instead of 500000.
  if (num == kNackByteCountSize) {
    time_interval = static_cast<int32_t>(now - nack_byte_count_times_[num - 1]);
    if (time_interval < 0) time_interval = avg_interval;
  }
  // Both sides are in bits. At 500 kbit/s over 1000 ms, 50000 bytes make 400000 and pass, while
  // 70000 make 560000 and do not. The 64-bit products cannot overflow.
  return static_cast<int64_t>(byte_count) * 8 < static_cast<int64_t>(target_send_bitrate_) * time_interval;
}

void RTPSender::UpdateNACKBitRate(uint32_t bytes, uint32_t now) {
  ScopedCriticalSection l(send_critsect_);
  if (bytes == 0) return;
  // A time of 0 marks an unused slot, so bytes resent at clock 0 are added to slot 0 without a
  // time or a shift.
  if (now == 0) {
    nack_byte_count_[0] += static_cast<int32_t>(bytes);
    return;
  }
  if (nack_byte_count_times_[0] != 0) {
    // Runs from the back so that no entry is overwritten before it is copied; the oldest one drops
    // out.
    for (int i = kNackByteCountSize - 2; i >= 0; --i) {
      nack_byte_count_[i + 1] = nack_byte_count_[i];
      nack_byte_count_times_[i + 1] = nack_byte_count_times_[i];
    }
  }
  nack_byte_count_[0] = static_cast<int32_t>(bytes);
  nack_byte_count_times_[0] = now;
}

void RTPSender::TimeToSendPackets() {
  int64_t now = clock_->TimeInMilliseconds();
  uint16_t target;
  {
    ScopedCriticalSection l(send_critsect_);
    if (!transmission_smoothing_) return;
    int64_t elapsed = now - last_bucket_run_;
    last_bucket_run_ = now;
    target = target_send_bitrate_;
    // The sending budget grows with the time since the last run. A clock that stepped back counts
    // as no time passed.
    send_bucket_.UpdateBudget(static_cast<uint32_t>(elapsed < 0 ? 0 : elapsed), target);
  }
  while (!send_bucket_.IsEmpty()) {
    int32_t seq = send_bucket_.NextPacketToSend();
    if (seq < 0) break;
    uint8_t data_buffer[kIpPacketSize];
    uint16_t length = kIpPacketSize;
    int64_t stored_time_ms;
    StorageType type;
    // The bucket supplies only a sequence number, and the packet itself comes from the history.
    // The minimum resend time is 0 because this is the packet's first transmission.
    if (!packet_history_.GetRTPPacket(static_cast<uint16_t>(seq), 0, data_buffer, &length, &stored_time_ms, &type))
      break;
    RTPHeader header;
    RTPHeaderParser parser(data_buffer, length);
    if (!parser.Parse(header)) continue;
    // The offset has to include the wait in the queue, so it is written just before sending.
    UpdateTransmissionTimeOffset(data_buffer, length, header, now - stored_time_ms);
    int bytes_sent = SendPacketToTransport(data_buffer, length);
    if (bytes_sent > 0) UpdateSendCounters(bytes_sent, header.header.headerLength);
  }
}

int32_t RTPSender::SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length, int64_t capture_time_ms,
                                 StorageType storage) {
  const int length = payload_length + rtp_header_length;
  Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "OutgoingPacket(packetLength:%u)", rtp_header_length);
  if (length > kIpPacketSize) return -1;
  // Storing comes before the pacing decision, because the bucket receives only the sequence
  // number, timestamp and length, and TimeToSendPackets needs the stored packet.
  if (packet_history_.PutRTPPacket(buffer, static_cast<uint16_t>(length), max_payload_length_ + 8, capture_time_ms,
                                   storage) != 0)
    return -1;
  {
    ScopedCriticalSection l(send_critsect_);
    if (transmission_smoothing_) {
      send_bucket_.AddPacket(ReadBigEndian16(buffer + 2), ReadBigEndian32(buffer + 4), static_cast<uint16_t>(length));
      // Success here means queued; the counters move once TimeToSendPackets has sent the packet.
      return 0;
    }
  }
  // Without a capture time no delay can be worked out, and an offset field keeps the 0 it was
  // built with.
  if (capture_time_ms > 0) {
    RTPHeader header;
    RTPHeaderParser parser(buffer, static_cast<size_t>(length));
    if (parser.Parse(header))
      UpdateTransmissionTimeOffset(buffer, static_cast<uint16_t>(length), header,
                                   clock_->TimeInMilliseconds() - capture_time_ms);
  }
  int bytes_sent = SendPacketToTransport(buffer, length);
  if (bytes_sent <= 0) return -1;
  UpdateSendCounters(bytes_sent, rtp_header_length);
  return 0;
}

void RTPSender::ProcessBitrate() {
  {
    ScopedCriticalSection l(send_critsect_);
    total_bitrate_sent_.Process();
    nack_bitrate_.Process();
  }
  if (video_) video_->ProcessBitrates();
}

uint32_t RTPSender::VideoBitrateSent() const { return video_ ? video_->VideoBitrateSent() : 0; }
uint32_t RTPSender::FecOverheadRate() const { return video_ ? video_->FecOverheadRate() : 0; }

int32_t RTPSender::SetGenericFECStatus(bool enable, uint8_t red, uint8_t fec) {
  return video_ ? video_->SetGenericFECStatus(enable, red, fec) : -1;
}
int32_t RTPSender::GenericFECStatus(bool& enable, uint8_t& red, uint8_t& fec) const {
  return video_ ? video_->GenericFECStatus(enable, red, fec) : -1;
}
int32_t RTPSender::SetFecParameters(const RtpFecParameters* delta_params, const RtpFecParameters* key_params) {
  return video_ ? video_->SetFecParameters(delta_params, key_params) : -1;
}
int32_t RTPSender::SetSelectiveRetransmissions(uint8_t settings) {
  return video_ ? video_->SetSelectiveRetransmissions(settings) : -1;
}
int32_t RTPSender::SelectiveRetransmissions() const { return video_ ? video_->SelectiveRetransmissions() : -1; }
uint32_t RTPSender::MaxConfiguredBitrateVideo() const { return video_ ? video_->MaxConfiguredBitrateVideo() : 0; }
int32_t RTPSender::SendRTPIntraRequest() { return video_ ? video_->SendRTPIntraRequest() : -1; }
RtpVideoCodecType RTPSender::VideoCodecType() const { return video_ ? video_->VideoCodecType() : kRtpGenericVideo; }

uint16_t RTPSender::RTPHeaderLength() const {
  ScopedCriticalSection l(send_critsect_);
  // This has to agree with what BuildRTPheader writes, as payload sizes are planned from it. Two
  // CSRCs and no extension give 12 + 8 = 20.
  uint16_t length = 12;
  if (include_csrcs_) length = static_cast<uint16_t>(length + 4 * csrcs_count_);
  return static_cast<uint16_t>(length + rtp_header_extension_map_.GetTotalLengthInBytes());
}

uint16_t RTPSender::IncreaseSequenceNumber() {
  ScopedCriticalSection l(send_critsect_);
  // The caller gets the value from before the increment and so owns that number; 65535 is followed
  // by 0.
  return sequence_number_++;
}

void RTPSender::ResetDataCounters() {
  ScopedCriticalSection l(send_critsect_);
  // Only the totals restart; the bit-rate meters keep running.
  packets_sent_ = 0;
  payload_bytes_sent_ = 0;
}

uint32_t RTPSender::Packets() const {
  ScopedCriticalSection l(send_critsect_);
  return packets_sent_;
}

uint32_t RTPSender::Bytes() const {
  ScopedCriticalSection l(send_critsect_);
  return payload_bytes_sent_;
}

int32_t RTPSender::BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit, uint32_t captureTimeStamp,
                                  bool timeStampProvided, bool incSequenceNumber) {
  // Held for the whole header, so that two threads building packets at once cannot take the same
  // sequence number.
  ScopedCriticalSection l(send_critsect_);
  dataBuffer[0] = 0x80;
  dataBuffer[1] = static_cast<uint8_t>(payloadType);
  if (markerBit) dataBuffer[1] |= 0x80;
  // The sum wraps modulo 2^32 as RTP timestamps do: base 4294967290 plus 10 gives 4. Without a
  // timestamp the last one moves on by one tick.
  if (timeStampProvided) time_stamp_ = start_time_stamp_ + captureTimeStamp;
  else time_stamp_ += 1;
  WriteBigEndian16(dataBuffer + 2, sequence_number_);
  WriteBigEndian32(dataBuffer + 4, time_stamp_);
  WriteBigEndian32(dataBuffer + 8, ssrc_);
  int32_t header_length = 12;
  if (include_csrcs_ && csrcs_count_ > 0) {
    // Tested before the sequence number moves on, so a failure leaves no gap in the numbering.
    if (csrcs_count_ > kRtpCsrcSize) return -1;
    for (int i = 0; i < csrcs_count_; ++i) WriteBigEndian32(dataBuffer + 12 + 4 * i, csrcs_[i]);
    dataBuffer[0] = static_cast<uint8_t>((dataBuffer[0] & 0xF0) | csrcs_count_);
    header_length += 4 * csrcs_count_;
  }
  // The header already holds the old value, so sequence_number_ is always the next one to use. If
  // the increment is left out, the next header repeats this number.
  if (incSequenceNumber) ++sequence_number_;
  uint16_t len = BuildRTPHeaderExtension(dataBuffer + header_length);
  if (len) {
    dataBuffer[0] |= 0x10;
    header_length += len;
  }
  return header_length;
}

uint16_t RTPSender::BuildRTPHeaderExtension(uint8_t* dataBuffer) const {
  // Takes no lock of its own; BuildRTPheader calls it with send_critsect_ held.
  if (rtp_header_extension_map_.Size() == 0) return 0;
  const int kHeaderLength = 4;
  WriteBigEndian16(dataBuffer, kRtpOneByteHeaderExtensionId);
  uint16_t total = 0;
  for (RTPExtensionType type = rtp_header_extension_map_.First(); type != kRtpExtensionNone;
       type = rtp_header_extension_map_.Next(type)) {
    if (type == kRtpExtensionTransmissionTimeOffset)
      total = static_cast<uint16_t>(total + BuildTransmissionTimeOffsetExtension(dataBuffer + kHeaderLength + total));
  }
  if (total == 0) return 0;
  // The length field counts 32-bit words without the four bytes in front of them. One time offset
  // element gives 1 here and a return value of 8.
  WriteBigEndian16(dataBuffer + 2, static_cast<uint16_t>(total / 4));
  return static_cast<uint16_t>(kHeaderLength + total);
}

uint8_t RTPSender::BuildTransmissionTimeOffsetExtension(uint8_t* dataBuffer) const {
  uint8_t id;
  if (rtp_header_extension_map_.GetId(kRtpExtensionTransmissionTimeOffset, &id) != 0) return 0;
  // The upper four bits hold the id and the lower four the data length minus one: id 3 gives 0x32,
  // followed by three bytes.
  dataBuffer[0] = static_cast<uint8_t>((id << 4) + 2);
  // This value stays 0 and reserves the space; UpdateTransmissionTimeOffset overwrites it in the
  // finished packet.
  WriteBigEndian24(dataBuffer + 1, static_cast<uint32_t>(transmission_time_offset_));
  return 4;
}

bool RTPSender::UpdateTransmissionTimeOffset(uint8_t* packet, uint16_t length, const RTPHeader& header,
                                             int64_t time_diff_ms) const {
  ScopedCriticalSection l(send_critsect_);
  int32_t offset = rtp_header_extension_map_.GetLengthUntilBlockStartInBytes(kRtpExtensionTransmissionTimeOffset);
  if (offset < 0) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update transmission time offset, not registered.");
    return false;
  }
  // The element lies behind the fixed header, the CSRCs and the start of the extension block. The
  // checks on length, block marker and element id all have to pass before anything is written, as
  // a wrong position would damage other header fields or the payload.
  const int block_pos = 12 + 4 * header.header.numCSRCs + offset;
  if (length < block_pos + 4 || header.header.headerLength < block_pos + 4) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to update transmission time offset, invalid length.");
    return false;
  }
  const int ext_pos = 12 + 4 * header.header.numCSRCs;
  if (!(packet[ext_pos] == 0xBE && packet[ext_pos + 1] == 0xDE)) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to update transmission time offset, hdr extension not found.");
    return false;
  }
  uint8_t id;
  if (rtp_header_extension_map_.GetId(kRtpExtensionTransmissionTimeOffset, &id) != 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to update transmission time offset, no id.");
    return false;
  }
  if (packet[block_pos] != static_cast<uint8_t>((id << 4) + 2)) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to update transmission time offset.");
    return false;
  }
  // Each millisecond counts as 90 ticks, so a delay of 20 ms is written as 1800. The id byte stays
  // as it is, and the value takes the three bytes after it.
  WriteBigEndian24(packet + block_pos + 1, static_cast<uint32_t>(time_diff_ms * 90));
  return true;
}

int32_t RTPSender::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  ScopedCriticalSection l(send_critsect_);
  return rtp_header_extension_map_.Register(type, id);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  ScopedCriticalSection l(send_critsect_);
  return rtp_header_extension_map_.Deregister(type);
}

uint16_t RTPSender::RtpHeaderExtensionTotalLength() const {
  ScopedCriticalSection l(send_critsect_);
  return rtp_header_extension_map_.GetTotalLengthInBytes();
}

void RTPSender::SetSendingStatus(bool enabled) {
  if (enabled) {
    ScopedCriticalSection l(send_critsect_);
    // Each start draws a new random timestamp base unless the caller has forced one.
    if (!start_time_stamp_forced_) start_time_stamp_ = platform::SecureRandomUInt32();
    return;
  }
  ScopedCriticalSection l(send_critsect_);
  // Stopping gives up the identity, so that a later start looks like a new stream. A forced SSRC
  // keeps both SSRC and numbering; a forced sequence number carries on under the new SSRC.
  if (!ssrc_forced_) {
    ssrc_db_->ReturnSSRC(ssrc_);
    ssrc_ = ssrc_db_->CreateSSRC();
  }
  if (!sequence_number_forced_ && !ssrc_forced_) sequence_number_ = RandomSequenceNumber();
}

void RTPSender::SetSendingMediaStatus(bool enabled) {
  ScopedCriticalSection l(send_critsect_);
  sending_media_ = enabled;
}

bool RTPSender::SendingMedia() const {
  ScopedCriticalSection l(send_critsect_);
  return sending_media_;
}

uint32_t RTPSender::Timestamp() const {
  ScopedCriticalSection l(send_critsect_);
  return time_stamp_;
}

uint32_t RTPSender::StartTimestamp() const {
  ScopedCriticalSection l(send_critsect_);
  return start_time_stamp_;
}

void RTPSender::SetStartTimestamp(uint32_t timestamp, bool force) {
  ScopedCriticalSection l(send_critsect_);
  if (force) {
    start_time_stamp_forced_ = true;
    start_time_stamp_ = timestamp;
  } else if (!start_time_stamp_forced_) {
    start_time_stamp_ = timestamp;
  }
}

uint32_t RTPSender::GenerateNewSSRC() {
  ScopedCriticalSection l(send_critsect_);
  // A return of 0 tells the caller that the SSRC was fixed through SetSSRC and has not changed.
  if (ssrc_forced_) return 0;
  ssrc_ = ssrc_db_->CreateSSRC();
  return ssrc_;
}

void RTPSender::SetSSRC(uint32_t ssrc) {
  ScopedCriticalSection l(send_critsect_);
  // Setting the same forced value again changes nothing, which keeps the sequence numbers running
  // instead of restarting them.
  if (ssrc_ == ssrc && ssrc_forced_) return;
  ssrc_forced_ = true;
  ssrc_db_->ReturnSSRC(ssrc_);
  ssrc_db_->RegisterSSRC(ssrc);
  ssrc_ = ssrc;
  if (!sequence_number_forced_) sequence_number_ = RandomSequenceNumber();
}

uint32_t RTPSender::SSRC() const {
  ScopedCriticalSection l(send_critsect_);
  return ssrc_;
}

void RTPSender::SetCSRCStatus(bool include) {
  ScopedCriticalSection l(send_critsect_);
  // Switching this off leaves the list out of headers and header lengths but keeps it stored for
  // later.
  include_csrcs_ = include;
}

int32_t RTPSender::SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength) {
  // A list that is too long leaves the old one in place, and a length of 0 empties it.
  if (arrLength > kRtpCsrcSize) return -1;
  ScopedCriticalSection l(send_critsect_);
  for (int i = 0; i < arrLength; ++i) csrcs_[i] = arrOfCSRC[i];
  csrcs_count_ = arrLength;
  return 0;
}

int32_t RTPSender::CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const {
  if (!arrOfCSRC) return -1;
  ScopedCriticalSection l(send_critsect_);
  for (int i = 0; i < csrcs_count_ && i < kRtpCsrcSize; ++i) arrOfCSRC[i] = csrcs_[i];
  return csrcs_count_;
}

void RTPSender::SetSequenceNumber(uint16_t seq) {
  ScopedCriticalSection l(send_critsect_);
  sequence_number_forced_ = true;
  sequence_number_ = seq;
}

uint16_t RTPSender::SequenceNumber() const {
  ScopedCriticalSection l(send_critsect_);
  // This is the number the next header will carry, not that of the last packet built.
  return sequence_number_;
}

int32_t RTPSender::RegisterAudioCallback(RtpAudioFeedback* cb) { return audio_ ? audio_->RegisterAudioCallback(cb) : -1; }
int32_t RTPSender::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  return audio_ ? audio_->SendTelephoneEvent(key, time_ms, level) : -1;
}
bool RTPSender::SendTelephoneEventActive(int8_t& ev) const { return audio_ ? audio_->SendTelephoneEventActive(ev) : false; }
int32_t RTPSender::SetAudioPacketSize(uint16_t n) { return audio_ ? audio_->SetAudioPacketSize(n) : -1; }
int32_t RTPSender::SetAudioLevelIndicationStatus(bool enable, uint8_t ID) {
  if (!audio_) return -1;
  // One-byte header extensions can use ids 1 to 14, as 0 means padding and 15 is reserved.
  // Disabling ignores the id.
  if (enable && (ID < 1 || ID > 14)) return -1;
  return audio_->SetAudioLevelIndicationStatus(enable, ID);
}
int32_t RTPSender::AudioLevelIndicationStatus(bool& enable, uint8_t& ID) const {
  return audio_ ? audio_->AudioLevelIndicationStatus(enable, ID) : -1;
}
int32_t RTPSender::SetAudioLevel(uint8_t level) { return audio_ ? audio_->SetAudioLevel(level) : -1; }
int32_t RTPSender::SetRED(int8_t pt) { return audio_ ? audio_->SetRED(pt) : -1; }
int32_t RTPSender::RED(int8_t& pt) const { return audio_ ? audio_->RED(pt) : -1; }
uint32_t RTPSender::AudioFrequency() const { return audio_ ? audio_->AudioFrequency() : 90000; }

}  // namespace engine
