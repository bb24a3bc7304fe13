// Audio packetisation, RED and telephone events. The event volume field is six bits: a
// larger level is clamped so that it cannot spill into the end and reserved bits.
#include "engine/rtp/rtp_sender_audio.h"

#include <cstring>

#include "engine/rtp/rtp_sender.h"
#include "engine/system/trace.h"

namespace engine {

// Builds and sends RTP packets for audio frames, and replaces the audio with telephone-event
// packets while a queued tone plays. SendTelephoneEvent puts a tone in the queue; a later
// SendAudio call takes it out, and from then on the capture timestamps of the incoming frames
// drive its duration until the end packets go out. With no tone active, a frame passes through the
// marker decision, the header, an optional audio-level extension and an optional redundancy
// layout. Queue, send state and feedback callback have separate locks, and packets go to the
// network with none of them held.
int16_t DtmfEventQueue::AddDTMF(uint8_t key, uint16_t len, uint8_t level) {
  ScopedCriticalSection l(dtmf_critsect_);
  if (next_empty_index_ >= kDtmfOutbandMax) return -1;
  dtmf_key_[next_empty_index_] = key;
  dtmf_length_[next_empty_index_] = len;
  dtmf_level_[next_empty_index_] = level;
  ++next_empty_index_;
  return 0;
}

// Hands out the oldest tone. On an empty queue it returns -1 and leaves the three outputs
// untouched.
int8_t DtmfEventQueue::NextDTMF(uint8_t* key, uint16_t* len, uint8_t* level) {
  ScopedCriticalSection l(dtmf_critsect_);
  if (next_empty_index_ == 0) return -1;
  *key = dtmf_key_[0];
  *len = dtmf_length_[0];
  *level = dtmf_level_[0];
  // Entries stay packed from index 0, so the rest shift down by one; the ranges overlap, hence
  // memmove. It counts bytes: with 3 tones queued, 2 entries move, which is 2 bytes of keys but 4
  // bytes of lengths.
  std::memmove(dtmf_key_, dtmf_key_ + 1, next_empty_index_ - 1);
  std::memmove(dtmf_length_, dtmf_length_ + 1, (next_empty_index_ - 1) * sizeof(uint16_t));
  std::memmove(dtmf_level_, dtmf_level_ + 1, next_empty_index_ - 1);
  --next_empty_index_;
  return 0;
}

// The answer can be outdated once the lock is released, so SendAudio still checks the result of
// NextDTMF.
bool DtmfEventQueue::PendingDTMF() const {
  ScopedCriticalSection l(dtmf_critsect_);
  return next_empty_index_ > 0;
}

// Setting the count to 0 is enough, as later adds overwrite the old entries. A tone that SendAudio
// has already taken out keeps playing.
void DtmfEventQueue::ResetDTMF() {
  ScopedCriticalSection l(dtmf_critsect_);
  next_empty_index_ = 0;
}

RTPSenderAudio::RTPSenderAudio(int32_t id, RtpClock* clock, RTPSenderInterface* rtpSender)
    : id_(id), clock_(clock), rtp_sender_(rtpSender) {}

// Uses the lock that SendAudio holds during the callback, so a change waits until a running
// callback has returned. Null turns the feedback off.
int32_t RTPSenderAudio::RegisterAudioCallback(RtpAudioFeedback* cb) {
  ScopedCriticalSection l(audio_feedback_critsect_);
  audio_feedback_ = cb;
  return 0;
}

int32_t RTPSenderAudio::SetAudioPacketSize(uint16_t n) {
  ScopedCriticalSection l(send_audio_critsect_);
  packet_size_samples_ = n;
  return 0;
}

// Stores the payload types that need special treatment and allocates a record for the others,
// which the caller receives as a raw pointer. Comfort noise gets both: its type is kept per sample
// rate for MarkerBit, and a record is created as well.
int32_t RTPSenderAudio::RegisterAudioPayload(const char name[kRtpPayloadNameSize], int8_t payloadType,
                                             uint32_t frequency, uint8_t channels, uint32_t rate,
                                             RtpPayload** payload) {
  ScopedCriticalSection l(send_audio_critsect_);
  if (NameEquals(name, "cn", 2)) {
    switch (frequency) {
      case 8000: cngnb_payload_type_ = payloadType; break;
      case 16000: cngwb_payload_type_ = payloadType; break;
      case 32000: cngswb_payload_type_ = payloadType; break;
      case 48000: cngfb_payload_type_ = payloadType; break;
      default: return -1;
    }
  }
  if (NameEquals(name, "telephone-event", 15)) {
    // Telephone events get no record: the result is 0 but *payload stays as the caller left it.
    dtmf_payload_type_ = payloadType;
    return 0;
  }
  auto* p = new RtpPayload();
  std::memset(p, 0, sizeof *p);
  // The record is zeroed and the copy stops one byte short, so a name that is too long is cut and
  // still ends in a null.
  std::strncpy(p->name, name, kRtpPayloadNameSize - 1);
  p->audio = true;
  p->audioSpec.frequency = frequency;
  p->audioSpec.channels = channels;
  p->audioSpec.rate = rate;
  *payload = p;
  return 0;
}

int8_t RTPSenderAudio::TelephoneEventPayloadType() const {
  ScopedCriticalSection l(send_audio_critsect_);
  return dtmf_payload_type_;
}

// Compares the frame with last_payload_type_, which SendAudio updates later, and changes
// inband_vad_active_ on the way. It must therefore run once per audio frame, before that update.
bool RTPSenderAudio::MarkerBit(FrameType frameType, int8_t payloadType) {
  ScopedCriticalSection l(send_audio_critsect_);
  bool marker = false;
  if (last_payload_type_ != payloadType) {
    // A switch to comfort noise starts no talk spurt, so it gets no marker. The test for -1 keeps
    // unregistered slots, which also hold -1, from matching.
    if (payloadType != -1 && (cngnb_payload_type_ == payloadType || cngwb_payload_type_ == payloadType ||
                              cngswb_payload_type_ == payloadType || cngfb_payload_type_ == payloadType)) {
      return false;
    }
    if (last_payload_type_ == -1) {
      if (frameType != kAudioFrameCN) return true;
      inband_vad_active_ = true;
      return false;
    }
    marker = true;
  }
  // Covers comfort noise sent under the same payload type as speech. In a running stream, the
  // frames speech, CN, CN, speech give false, false, false, true.
  if (frameType == kAudioFrameCN) {
    inband_vad_active_ = true;
  } else if (inband_vad_active_) {
    inband_vad_active_ = false;
    marker = true;
  }
  return marker;
}

// A tone counts as active until 100 ms after its end; during that time the key of the finished
// tone is still reported. After that the output is -1.
bool RTPSenderAudio::SendTelephoneEventActive(int8_t& telephoneEvent) const {
  ScopedCriticalSection l(send_audio_critsect_);
  if (!dtmf_event_is_on_ && clock_->TimeInMilliseconds() - dtmf_time_last_sent_ >= 100) {
    telephoneEvent = -1;
    return false;
  }
  telephoneEvent = static_cast<int8_t>(dtmf_key_);
  return true;
}

// While a tone plays, the payload arguments are ignored: only the frame type and the capture
// timestamp matter, and the audio of that frame is dropped.
int32_t RTPSenderAudio::SendAudio(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                  const uint8_t* payloadData, uint32_t dataSize,
                                  const RTPFragmentationHeader* fragmentation) {
  const uint16_t max_payload_length = rtp_sender_->MaxPayloadLength();
  bool dtmf_started = false;
  uint16_t dtmf_length_ms = 0;
  uint8_t key = 0, level = 0;
  if (!dtmf_event_is_on_ && PendingDTMF()) {
    ScopedCriticalSection l(send_audio_critsect_);
    // Keeps more than 100 ms between the end of one tone and the start of the next. Until then the
    // tone stays queued and audio is sent as usual.
    if (clock_->TimeInMilliseconds() - dtmf_time_last_sent_ > 100) {
      dtmf_timestamp_ = captureTimeStamp;
      if (NextDTMF(&key, &dtmf_length_ms, &level) >= 0) {
        dtmf_event_first_packet_sent_ = false;
        dtmf_key_ = key;
        dtmf_level_ = level;
        // Converts milliseconds to timestamp units: 100 ms at 8000 Hz is 8 * 100 = 800 samples.
        dtmf_length_samples_ = (frequency_ / 1000) * dtmf_length_ms;
        dtmf_event_is_on_ = true;
        dtmf_started = true;
      }
    }
  }
  if (dtmf_started) {
    // The send lock is already released, so the callback does not run with the send state locked.
    ScopedCriticalSection l(audio_feedback_critsect_);
    if (audio_feedback_) audio_feedback_->OnPlayTelephoneEvent(id_, key, dtmf_length_ms, level);
  }
  {
    // Locked by hand because the lock must be dropped before sending. Every way out of this block
    // needs its own Leave().
    send_audio_critsect_.Enter();
    if (dtmf_event_is_on_) {
      // Empty frames move the tone on only after a full packet interval. The unsigned subtraction
      // stays correct when the timestamp wraps.
      if (frameType == kFrameEmpty && captureTimeStamp - dtmf_timestamp_last_sent_ < packet_size_samples_) {
        send_audio_critsect_.Leave();
        return 0;
      }
      uint32_t dtmf_duration_samples = captureTimeStamp - dtmf_timestamp_;
      dtmf_timestamp_last_sent_ = captureTimeStamp;
      bool ended = false;
      bool send = true;
      // An 800-sample tone fed every 160 samples sends nothing at 0, one packet each at 160, 320,
      // 480 and 640, and ends at 800. A tone of length 0 ends on its first frame.
      if (dtmf_length_samples_ > dtmf_duration_samples) {
        if (dtmf_duration_samples <= 0) send = false;
      } else {
        ended = true;
        dtmf_event_is_on_ = false;
        dtmf_time_last_sent_ = clock_->TimeInMilliseconds();
      }
      send_audio_critsect_.Leave();
      if (!send) return 0;
      bool first;
      {
        // A peer tells a new event from a repeat of the last one by the marker of its first
        // packet: only that packet carries it.
        ScopedCriticalSection l(send_audio_critsect_);
        // Read and set only after the return for unsent frames, so the silent starting frame does
        // not use up the marker.
        first = !dtmf_event_first_packet_sent_;
        dtmf_event_first_packet_sent_ = true;
      }
      // The duration field has 16 bits, so a longer value is sent in two parts: 65600 becomes
      // 65535 and then 65. Only the first part may carry the marker.
      if (dtmf_duration_samples > 0xFFFF) {
        int32_t r = SendTelephoneEventPacket(ended, dtmf_timestamp_, 0xFFFF, first);
        {
          ScopedCriticalSection l(send_audio_critsect_);
          dtmf_length_samples_ -= 0xFFFF;
          dtmf_duration_samples -= 0xFFFF;
          dtmf_timestamp_ = captureTimeStamp;
        }
        (void)r;
        return SendTelephoneEventPacket(ended, dtmf_timestamp_, static_cast<uint16_t>(dtmf_duration_samples), false);
      }
      return SendTelephoneEventPacket(ended, dtmf_timestamp_, static_cast<uint16_t>(dtmf_duration_samples),
                                      first);
    }
    send_audio_critsect_.Leave();
  }
  if (dataSize == 0 || payloadData == nullptr) return frameType == kFrameEmpty ? 0 : -1;

  uint8_t data_buffer[kIpPacketSize + 8];
  bool marker_bit = MarkerBit(frameType, payloadType);
  int32_t rtp_header_length = 0;
  uint16_t timestamp_offset = 0;
  int8_t red_pt;
  {
    ScopedCriticalSection l(send_audio_critsect_);
    red_pt = red_payload_type_;
  }
  const bool red_form = red_pt >= 0 && fragmentation && fragmentation->fragmentationVectorSize > 1 && !marker_bit;
  if (red_form) {
    // The old timestamp must be read before the header is built; the difference tells how far the
    // redundant block lies behind the primary one.
    uint32_t old_timestamp = rtp_sender_->Timestamp();
    rtp_header_length = rtp_sender_->BuildRTPheader(data_buffer, red_pt, marker_bit, captureTimeStamp);
    timestamp_offset = static_cast<uint16_t>(rtp_sender_->Timestamp() - old_timestamp);
  } else {
    rtp_header_length = rtp_sender_->BuildRTPheader(data_buffer, payloadType, marker_bit, captureTimeStamp);
  }
  if (rtp_header_length <= 0) return -1;
  {
    ScopedCriticalSection l(send_audio_critsect_);
    // Eight bytes: the 0xBEDE mark, a length of one 32-bit word, the ID with a zero length nibble
    // (one data byte), the level with the voice flag in its top bit, and two padding bytes. ID 1
    // gives 0x10.
    if (include_audio_level_indication_) {
      data_buffer[0] |= 0x10;
      uint8_t* p = data_buffer + rtp_header_length;
      p[0] = 0xBE;
      p[1] = 0xDE;
      p[2] = 0x00;
      p[3] = 0x01;
      p[4] = static_cast<uint8_t>(audio_level_indication_id_ << 4);
      p[5] = static_cast<uint8_t>(audio_level_dbov_ | (frameType == kAudioFrameSpeech ? 0x80 : 0));
      p[6] = 0;
      p[7] = 0;
      rtp_header_length += 8;
    }
  }
  if (static_cast<uint32_t>(rtp_header_length) + dataSize > max_payload_length) return -1;
  uint32_t payload_length;
  uint8_t* out = data_buffer + rtp_header_length;
  // The primary block alone, behind a one-byte payload-type header.
  auto primary_only = [&](uint32_t len0, uint32_t off0) {
    out[0] = fragmentation->fragmentationPlType[0];
    std::memcpy(out + 1, payloadData + off0, len0);
    rtp_header_length += 1;
    payload_length = len0;
  };
  if (red_form) {
    const uint32_t len0 = fragmentation->fragmentationLength[0];
    const uint32_t len1 = fragmentation->fragmentationLength[1];
    const uint32_t off0 = fragmentation->fragmentationOffset[0];
    const uint32_t off1 = fragmentation->fragmentationOffset[1];
    // Offsets point into the caller's encoder buffer; the lengths must add up to the
    // size the caller reported, which the packet-size check above has bounded.
    if (len0 > dataSize || len1 > dataSize - len0) return -1;
    // The block header has 14 bits for the offset and 10 for the length. Offset 160 and length 50
    // give (160 << 10) + 50 = 0x028032. With a larger offset only the primary block is sent.
    if (timestamp_offset <= 0x3FFF) {
      if (fragmentation->fragmentationVectorSize != 2) return -1;
      if (len1 > 0x3FF) return -1;
      // The high bit announces a further block. The redundant data, fragment 1, goes first and the
      // primary, fragment 0, last.
      out[0] = fragmentation->fragmentationPlType[1] | 0x80;
      uint32_t block = (uint32_t{timestamp_offset} << 10) + len1;
      WriteBigEndian24(out + 1, block);
      out[4] = fragmentation->fragmentationPlType[0];
      std::memcpy(out + 5, payloadData + off1, len1);
      std::memcpy(out + 5 + len1, payloadData + off0, len0);
      rtp_header_length += 5;
      payload_length = len0 + len1;
    } else {
      primary_only(len0, off0);
    }
  } else if (fragmentation && fragmentation->fragmentationVectorSize > 0) {
    const uint32_t len0 = fragmentation->fragmentationLength[0];
    if (len0 > dataSize) return -1;
    primary_only(len0, fragmentation->fragmentationOffset[0]);
  } else {
    std::memcpy(out, payloadData, dataSize);
    payload_length = dataSize;
  }
  {
    ScopedCriticalSection l(send_audio_critsect_);
    // Set after the checks above, so a refused frame does not hide a payload type change from the
    // next one.
    last_payload_type_ = payloadType;
  }
  return rtp_sender_->SendToNetwork(data_buffer, static_cast<int>(payload_length), rtp_header_length, -1,
                                    kAllowRetransmission);
}

int32_t RTPSenderAudio::SetAudioLevelIndicationStatus(bool enable, uint8_t ID) {
  // In the one-byte extension format ID 0 is padding and 15 is reserved. The ID is checked only
  // when enabling.
  if (enable && (ID < 1 || ID > 14)) return -1;
  ScopedCriticalSection l(send_audio_critsect_);
  include_audio_level_indication_ = enable;
  audio_level_indication_id_ = ID;
  return 0;
}

int32_t RTPSenderAudio::AudioLevelIndicationStatus(bool& enable, uint8_t& ID) const {
  ScopedCriticalSection l(send_audio_critsect_);
  enable = include_audio_level_indication_;
  ID = audio_level_indication_id_;
  return 0;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dBov) {
  // The level shares its byte with the voice flag, which leaves it seven bits.
  if (level_dBov > 127) return -1;
  ScopedCriticalSection l(send_audio_critsect_);
  audio_level_dbov_ = level_dBov;
  return 0;
}

int32_t RTPSenderAudio::SetRED(int8_t payloadType) {
  // -1 switches redundancy off; lower values are refused.
  if (payloadType < -1) return -1;
  ScopedCriticalSection l(send_audio_critsect_);
  red_payload_type_ = payloadType;
  return 0;
}

int32_t RTPSenderAudio::RED(int8_t& payloadType) const {
  ScopedCriticalSection l(send_audio_critsect_);
  if (red_payload_type_ == -1) return -1;
  payloadType = red_payload_type_;
  return 0;
}

// A result of 0 means queued, not sent. It is -1 without a registered event payload type or when
// the queue is full.
int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  {
    ScopedCriticalSection l(send_audio_critsect_);
    if (dtmf_payload_type_ < 0) return -1;
  }
  return AddDTMF(key, time_ms, level);
}

int32_t RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmfTimeStamp, uint16_t duration,
                                                 bool markerBit) {
  // The end of a tone is sent three times, so that losing one or two packets does not hide it.
  // Only the first copy can have the marker.
  const int send_count = ended ? 3 : 1;
  uint8_t buffer[kIpPacketSize];
  int32_t result = 0;
  for (int i = 0; i < send_count; ++i) {
    uint8_t key, level;
    int8_t pt;
    {
      ScopedCriticalSection l(send_audio_critsect_);
      pt = dtmf_payload_type_;
      key = dtmf_key_;
      level = dtmf_level_ > 0x3F ? 0x3F : dtmf_level_;
    }
    if (rtp_sender_->BuildRTPheader(buffer, pt, markerBit && i == 0, dtmfTimeStamp) < 0) return -1;
    // Events carry no CSRCs and no extension: the payload starts at byte 12.
    buffer[0] &= 0xE0;
    buffer[12] = key;
    // End flag in the top bit, volume in the low six: the last packet of a tone at level 10 has
    // 0x8A here.
    buffer[13] = static_cast<uint8_t>((ended ? 0x80 : 0) | level);
    WriteBigEndian16(buffer + 14, duration);
    result = rtp_sender_->SendToNetwork(buffer, 4, 12, -1, kAllowRetransmission);
    if (result < 0) break;
  }
  return result;
}

}  // namespace engine
