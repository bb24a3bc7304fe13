// RTP receiver and its audio side.
#include "engine/rtp/rtp_receiver.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/system/trace.h"

namespace engine {

// Takes parsed RTP packets, matches them to registered payload types and hands their payload to
// the data callback. IncomingRTPPacket runs the steps in a fixed order: undo RTX and filter,
// notice a new SSRC, notice a new payload type, compare CSRCs, parse as audio or video, then
// update statistics, which need the previous packet's values until then. The receiver lock guards
// stream state and the payload map, audio_lock_ the telephone-event and comfort-noise state, and
// critical_section_cbs_ the callback pointers. Callbacks run under the last of these, after the
// receiver lock has been released.
RTPReceiver::RTPReceiver(int32_t id, bool audio, RtpClock* clock, RTPReceiverOwner* owner)
    : id_(id), audio_(audio), clock_(clock), owner_(owner), bitrate_(clock) {
  if (!audio) video_ = std::make_unique<RTPReceiverVideo>(id, this);
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTPReceiver::RTPReceiver");
}

RTPReceiver::~RTPReceiver() { Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "RTPReceiver::~RTPReceiver"); }

RtpVideoCodecType RTPReceiver::VideoCodecType() const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return last_received_video_codec_type_;
}

// The callback lock is held during the call, so a thread that replaces or clears the callback
// waits until delivery has returned.
int32_t RTPReceiver::DeliverVideoPayload(const uint8_t* payload, uint16_t length, const RTPHeader* header) {
  ScopedCriticalSection l(critical_section_cbs_);
  if (!cb_rtp_data_) return -1;
  return cb_rtp_data_->OnReceivedPayloadData(payload, length, header);
}

// Passing null unregisters; delivery then returns -1.
int32_t RTPReceiver::RegisterIncomingDataCallback(RtpData* cb) {
  ScopedCriticalSection l(critical_section_cbs_);
  cb_rtp_data_ = cb;
  return 0;
}

int32_t RTPReceiver::RegisterIncomingRTPCallback(RtpFeedback* cb) {
  ScopedCriticalSection l(critical_section_cbs_);
  cb_rtp_feedback_ = cb;
  return 0;
}

int32_t RTPReceiver::RegisterIncomingAudioCallback(RtpAudioFeedback* cb) {
  ScopedCriticalSection l(critical_section_cbs_);
  cb_audio_feedback_ = cb;
  return 0;
}

// Has three outcomes for a payload type: the same codec again only refreshes its rate, a different
// codec on a used number is refused, and a free number gets a new entry.
int32_t RTPReceiver::RegisterReceivePayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType,
                                            uint32_t frequency, uint8_t channels, uint32_t rate) {
  if (!payloadName || payloadType < 0) return -1;
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  // With the marker bit these would read as RTCP packet types on a shared port.
  if (payloadType == 64 || (payloadType >= 72 && payloadType <= 79)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid payloadtype:%d", "RTPReceiver::RegisterReceivePayload",
               payloadType);
    return -1;
  }
  // Bounded because a name may fill its buffer without a terminator.
  const size_t name_length = strnlen(payloadName, kRtpPayloadNameSize);
  auto it = payload_type_map_.find(payloadType);
  if (it != payload_type_map_.end()) {
    RtpPayload& p = it->second;
    if (strnlen(p.name, kRtpPayloadNameSize) == name_length && NameEquals(p.name, payloadName, static_cast<int>(name_length))) {
      // A rate of 0 on either side matches any rate, and the new value is stored even when it is
      // 0.
      if (audio_ && p.audio && p.audioSpec.frequency == frequency && p.audioSpec.channels == channels &&
          (p.audioSpec.rate == rate || p.audioSpec.rate == 0 || rate == 0)) {
        p.audioSpec.rate = rate;
        return 0;
      }
      if (!audio_ && !p.audio) {
        p.videoSpec.maxRate = rate;
        return 0;
      }
    }
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument payloadType:%d already registered",
               "RTPReceiver::RegisterReceivePayload", payloadType);
    return -1;
  }
  if (audio_) {
    // A codec registered again under another payload type moves there.
    for (auto e = payload_type_map_.begin(); e != payload_type_map_.end(); ++e) {
      RtpPayload& p = e->second;
      if (strnlen(p.name, kRtpPayloadNameSize) != name_length || !NameEquals(p.name, payloadName, static_cast<int>(name_length)))
        continue;
      // RED is stored as a non-audio entry even in an audio receiver, so it is matched by name
      // alone; other codecs must also agree in frequency, channels and rate.
      bool same = (!p.audio && NameEquals(payloadName, "red", 3)) ||
                  (p.audio && p.audioSpec.frequency == frequency && p.audioSpec.channels == channels &&
                   (p.audioSpec.rate == rate || p.audioSpec.rate == 0 || rate == 0));
      if (same) {
        // Erasing invalidates the iterator, so the loop must end here.
        payload_type_map_.erase(e);
        break;
      }
    }
  }
  RtpPayload payload;
  // Together with the copy of one byte less than the buffer, the zero fill leaves the name
  // terminated.
  std::memset(&payload, 0, sizeof payload);
  std::strncpy(payload.name, payloadName, kRtpPayloadNameSize - 1);
  if (name_length == 3 && NameEquals(payloadName, "red", 3)) {
    // RED only wraps other payloads. CheckPayloadChanged compares against this number to know when
    // to look inside for the real type.
    red_payload_type_ = payloadType;
    payload.audio = false;
  } else if (audio_) {
    ScopedCriticalSection a(audio_lock_);
    if (NameEquals(payloadName, "telephone-event", 15)) telephone_event_payload_type_ = payloadType;
    if (NameEquals(payloadName, "cn", 2)) {
      // Comfort noise has one payload type for each clock rate, and CNGPayloadType later derives
      // the frequency from the number. Another rate fails here, before the map is written.
      switch (frequency) {
        case 8000: cng_nb_payload_type_ = payloadType; break;
        case 16000: cng_wb_payload_type_ = payloadType; break;
        case 32000: cng_swb_payload_type_ = payloadType; break;
        case 48000: cng_fb_payload_type_ = payloadType; break;
        default:
          Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s filed to register payload", "RTPReceiver::RegisterReceivePayload");
          return -1;
      }
    }
    payload.audio = true;
    payload.audioSpec.frequency = frequency;
    payload.audioSpec.channels = channels;
    payload.audioSpec.rate = rate;
  } else {
    RtpPayload* video = video_->RegisterVideoPayload(payloadName, payloadType, rate);
    if (!video) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s filed to register payload", "RTPReceiver::RegisterReceivePayload");
      return -1;
    }
    // The video side hands over a heap object; it is copied into the map and deleted here.
    payload = *video;
    delete video;
  }
  payload_type_map_[payloadType] = payload;
  // Forgets the last type, so the next packet takes the full path in CheckPayloadChanged even if
  // its number is unchanged, as the number may now mean another codec.
  last_received_payload_type_ = -1;
  last_received_media_payload_type_ = -1;
  return 0;
}

int32_t RTPReceiver::DeRegisterReceivePayload(int8_t payloadType) {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  if (video_) video_->DeRegisterVideoPayload(payloadType);
  if (!payload_type_map_.erase(payloadType)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to find payloadType:%d", "RTPReceiver::DeRegisterReceivePayload",
               payloadType);
    return -1;
  }
  return 0;
}

bool RTPReceiver::HasReceivePayload(int8_t payloadType) const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return payload_type_map_.count(payloadType) != 0;
}

// Finds the number of a registered codec; payloadType is written only on success. A requested rate
// of 0 accepts any stored rate, but a stored 0 does not match a non-zero request, unlike in
// registration. For non-audio entries the name alone decides.
int32_t RTPReceiver::ReceivePayloadType(const char payloadName[kRtpPayloadNameSize], uint32_t frequency,
                                        uint8_t channels, uint32_t rate, int8_t* payloadType) const {
  if (!payloadType || !payloadName) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "RTPReceiver::ReceivePayloadType");
    return -1;
  }
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  const size_t name_length = strnlen(payloadName, kRtpPayloadNameSize);
  for (const auto& e : payload_type_map_) {
    const RtpPayload& p = e.second;
    if (strnlen(p.name, kRtpPayloadNameSize) != name_length || !NameEquals(p.name, payloadName, static_cast<int>(name_length)))
      continue;
    if (!p.audio || (p.audioSpec.frequency == frequency && p.audioSpec.channels == channels &&
                     (rate == 0 || p.audioSpec.rate == rate))) {
      *payloadType = e.first;
      return 0;
    }
  }
  return -1;
}

// Changes rtp_header in place when it unwraps RTX or RED, so the caller sees the inner packet
// afterwards. A packet refused on the way, or one the parser fails, leaves the statistics at the
// end untouched.
int32_t RTPReceiver::IncomingRTPPacket(RTPHeader* rtp_header, const uint8_t* packet, uint16_t packet_length) {
  int32_t length =
      static_cast<int32_t>(packet_length) - rtp_header->header.paddingLength - rtp_header->header.headerLength;
  // Padding comes from the wire: 100 bytes with a 12-byte header and 90 bytes of stated padding
  // give -2 and are refused. From here on the length fits 16 bits.
  if (length < 0 || rtp_header->header.headerLength > packet_length) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "RTPReceiver::IncomingRTPPacket");
    return -1;
  }
  bool first = false;
  {
    ScopedCriticalSection l(critical_section_rtp_receiver_);
    if (rtx_ && ssrc_rtx_ == rtp_header->header.ssrc) {
      // A retransmission carries the original sequence number in front of the payload.
      if (length < 2) return -1;
      // The header is rewritten to that of the original packet, and the two bytes count as header
      // from now on. This comes before the filter, so the filter sees the media SSRC and not the
      // RTX one.
      rtp_header->header.ssrc = ssrc_;
      rtp_header->header.sequenceNumber = ReadBigEndian16(packet + rtp_header->header.headerLength);
      rtp_header->header.headerLength = static_cast<uint16_t>(rtp_header->header.headerLength + 2);
      length -= 2;
    }
    if (use_ssrc_filter_ && rtp_header->header.ssrc != ssrc_filter_) {
      Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "%s drop packet due to SSRC filter", "RTPReceiver::IncomingRTPPacket");
      return -1;
    }
    // Zero means nothing received yet. PacketTimeout sets it back to 0, so the first packet after
    // a silence is announced again.
    first = last_receive_time_ == 0;
  }
  if (first) {
    ScopedCriticalSection l(critical_section_cbs_);
    if (cb_rtp_feedback_) cb_rtp_feedback_->OnReceivedPacket(id_, length == 0 ? 1 : 0);
  }
  const uint8_t* payload = packet + rtp_header->header.headerLength;
  // Needed for RED, whose first byte names the inner payload type. An empty payload gives 0
  // instead of a read past the header.
  int8_t first_payload_byte = length > 0 ? static_cast<int8_t>(payload[0]) : 0;
  // Must precede CheckPayloadChanged: it compares the packet with last_received_payload_type_,
  // which that method overwrites.
  CheckSSRCChanged(rtp_header);
  bool is_red = false;
  // These defaults stand where CheckPayloadChanged returns early: a telephone event leaves
  // frequency at 0, and comfort noise leaves channels at 1.
  uint32_t frequency = 0, rate = 0;
  uint8_t channels = 1;
  if (CheckPayloadChanged(rtp_header, first_payload_byte, is_red, frequency, channels, rate) == -1) {
    // An empty packet of unknown type is accepted as a keepalive, but it returns before
    // last_receive_time_ and the counters are touched.
    if (length == 0) {
      Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "%s received keepalive", "RTPReceiver::IncomingRTPPacket");
      return 0;
    }
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s received invalid payloadtype", "RTPReceiver::IncomingRTPPacket");
    return -1;
  }
  CheckCSRC(rtp_header);
  int32_t ret;
  if (audio_) {
    ret = ParseAudioCodecSpecific(rtp_header, payload, static_cast<uint16_t>(length), frequency, channels, is_red);
  } else {
    RtpVideoCodecType codec_type;
    uint16_t last_sequence_number;
    uint32_t last_timestamp;
    {
      // Copies the previous packet's values and lets go of the lock, so that it is not held while
      // the video parser runs.
      ScopedCriticalSection l(critical_section_rtp_receiver_);
      codec_type = last_received_video_codec_type_;
      last_sequence_number = last_received_sequence_number_;
      last_timestamp = last_received_timestamp_;
    }
    ret = video_->ParseVideoCodecSpecific(rtp_header, payload, static_cast<uint16_t>(length), codec_type, is_red,
                                          packet, packet_length, last_sequence_number, last_timestamp);
  }
  if (ret < 0) return ret;
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  // Decided before anything below changes. UpdateStatistics moves received_seq_max_, after which
  // this packet would no longer test as in order, and the receive time and timestamp are also
  // compared with their old values.
  bool old = RetransmitOfOldPacket(rtp_header->header.sequenceNumber, rtp_header->header.timestamp);
  UpdateStatistics(rtp_header, static_cast<uint16_t>(length), old);
  last_receive_time_ = clock_->TimeInMilliseconds();
  last_received_payload_length_ = static_cast<uint16_t>(length);
  // A late retransmission must not pull the last sequence number and timestamp back.
  if (!old) {
    // Packets of one frame share a timestamp, so the frame time marks the arrival of the first of
    // them.
    if (last_received_timestamp_ != rtp_header->header.timestamp) {
      last_received_timestamp_ = rtp_header->header.timestamp;
      last_received_frame_time_ms_ = clock_->TimeInMilliseconds();
    }
    last_received_sequence_number_ = rtp_header->header.sequenceNumber;
    last_received_transmission_time_offset_ = rtp_header->extension.transmissionTimeOffset;
  }
  return ret;
}

void RTPReceiver::CheckSSRCChanged(const RTPHeader* rtp_header) {
  bool new_ssrc = false;
  bool re_initialize_decoder = false;
  char name[kRtpPayloadNameSize] = {0};
  uint32_t frequency = 8000, rate = 0;
  uint8_t channels = 1;
  {
    ScopedCriticalSection l(critical_section_rtp_receiver_);
    // The second condition covers a first stream whose SSRC really is 0; it equals the initial
    // value and would otherwise go unnoticed.
    if (ssrc_ != rtp_header->header.ssrc || (last_received_payload_type_ == -1 && ssrc_ == 0)) {
      new_ssrc = true;
      // Sequence numbers, timestamps and jitter of the old source mean nothing for the new one.
      // With the counters at zero, UpdateStatistics takes the next packet as the first.
      ResetStatisticsLocked();
      last_received_timestamp_ = 0;
      last_received_sequence_number_ = 0;
      last_received_transmission_time_offset_ = 0;
      last_received_frame_time_ms_ = 0;
      // With the payload type unchanged, CheckPayloadChanged sees nothing new, so the decoder
      // restart for the new source has to be requested here. A non-zero ssrc_ means there was an
      // earlier stream.
      if (ssrc_ != 0 && rtp_header->header.payloadType == last_received_payload_type_) {
        re_initialize_decoder = true;
        auto it = payload_type_map_.find(rtp_header->header.payloadType);
        if (it == payload_type_map_.end()) return;
        std::memcpy(name, it->second.name, kRtpPayloadNameSize);
        name[kRtpPayloadNameSize - 1] = 0;
        if (it->second.audio) {
          frequency = it->second.audioSpec.frequency;
          channels = it->second.audioSpec.channels;
          rate = it->second.audioSpec.rate;
        } else {
          // RTP video runs on a 90 kHz clock.
          frequency = 90000;
        }
      }
      ssrc_ = rtp_header->header.ssrc;
    }
  }
  if (!new_ssrc) return;
  // The receiver lock is released by now. Keep it so, or it would be held for as long as the owner
  // and the decoder start take.
  if (owner_) owner_->SetRemoteSSRC(rtp_header->header.ssrc);
  ScopedCriticalSection l(critical_section_cbs_);
  if (cb_rtp_feedback_) {
    cb_rtp_feedback_->OnIncomingSSRCChanged(id_, rtp_header->header.ssrc);
    if (re_initialize_decoder &&
        cb_rtp_feedback_->OnInitializeDecoder(id_, static_cast<int8_t>(rtp_header->header.payloadType), name,
                                              static_cast<int>(frequency), channels, rate) == -1) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create decoder for payload type:%d",
                 rtp_header->header.payloadType);
    }
  }
}

bool RTPReceiver::TelephoneEventPayloadType(int8_t payloadType) const {
  ScopedCriticalSection l(audio_lock_);
  return telephone_event_payload_type_ == payloadType;
}

// More than a query: a match also records the type as current and may reset the statistics, so the
// caller must hold the receiver lock. On false, frequency is left as it was.
bool RTPReceiver::CNGPayloadType(int8_t payloadType, uint32_t& frequency) {
  ScopedCriticalSection l(audio_lock_);
  uint32_t f;
  if (payloadType == cng_nb_payload_type_) f = 8000;
  else if (payloadType == cng_wb_payload_type_) f = 16000;
  else if (payloadType == cng_swb_payload_type_) f = 32000;
  else if (payloadType == cng_fb_payload_type_) f = 48000;
  else return false;
  frequency = f;
  // Another comfort-noise type means another clock rate, and figures counted in the old clock's
  // units cannot be carried on. The value -1 means none was seen before.
  if (cng_payload_type_ != -1 && cng_payload_type_ != payloadType) ResetStatisticsLocked();
  cng_payload_type_ = payloadType;
  return true;
}

// Finds the payload format and asks for a new decoder when it differs from the last. A type equal
// to the last one skips the lookup and answers from the cached values. Returns -1 for an unknown
// or refused type.
int32_t RTPReceiver::CheckPayloadChanged(const RTPHeader* rtp_header, int8_t first_payload_byte, bool& is_red,
                                         uint32_t& frequency, uint8_t& channels, uint32_t& rate) {
  int8_t payload_type = static_cast<int8_t>(rtp_header->header.payloadType);
  bool re_initialize = false;
  char name[kRtpPayloadNameSize] = {0};
  {
    ScopedCriticalSection l(critical_section_rtp_receiver_);
    if (payload_type != last_received_payload_type_) {
      if (red_payload_type_ == payload_type) {
        // The low seven bits are the inner type and the top bit says that more blocks follow: both
        // 0x60 and 0xE0 name type 96.
        payload_type = first_payload_byte & 0x7f;
        is_red = true;
        // RED inside RED is refused rather than unwrapped again.
        if (red_payload_type_ == payload_type) return -1;
        // last_received_payload_type_ holds the inner type, so RED packets come through this
        // branch each time. The same inner type again must not restart the decoder.
        if (payload_type == last_received_payload_type_) {
          frequency = last_received_frequency_cache_;
          channels = last_received_channels_cache_;
          rate = last_received_rate_cache_;
          return 0;
        }
      } else {
        is_red = false;
      }
      if (audio_) {
        // Telephone events, and comfort noise below, return before the last type is changed.
        // Speech that resumes with its old type then continues without a decoder restart.
        if (TelephoneEventPayloadType(payload_type)) {
          is_red = false;
          return 0;
        }
        uint32_t cn_frequency;
        if (CNGPayloadType(payload_type, cn_frequency)) {
          frequency = cn_frequency;
          is_red = false;
          return 0;
        }
      }
      auto it = payload_type_map_.find(payload_type);
      if (it == payload_type_map_.end()) return -1;
      if (!audio_ && !it->second.audio && it->second.videoSpec.videoCodecType == kRtpFecVideo) {
        // An FEC block inside RED: the media decoder stays as it is.
        if (!is_red) return -1;
        return 0;
      }
      last_received_payload_type_ = payload_type;
      re_initialize = true;
      std::memcpy(name, it->second.name, kRtpPayloadNameSize);
      name[kRtpPayloadNameSize - 1] = 0;
      if (it->second.audio) {
        last_received_frequency_cache_ = it->second.audioSpec.frequency;
        last_received_channels_cache_ = it->second.audioSpec.channels;
        last_received_rate_cache_ = it->second.audioSpec.rate;
        // Audio jitter is counted in ticks of the codec's sample clock, which may differ for the
        // new type.
        ResetStatisticsLocked();
      } else if (!audio_ && !it->second.audio) {
        last_received_video_codec_type_ = static_cast<RtpVideoCodecType>(it->second.videoSpec.videoCodecType);
        last_received_frequency_cache_ = 90000;
        last_received_channels_cache_ = 1;
        last_received_rate_cache_ = it->second.videoSpec.maxRate;
      } else {
        return -1;
      }
    } else {
      is_red = false;
    }
    frequency = last_received_frequency_cache_;
    channels = last_received_channels_cache_;
    rate = last_received_rate_cache_;
  }
  // Done after the lock is released, from the copied name and values. If the callback returns -1,
  // the packet is refused.
  if (re_initialize) {
    ScopedCriticalSection l(critical_section_cbs_);
    if (cb_rtp_feedback_ && cb_rtp_feedback_->OnInitializeDecoder(id_, payload_type, name, static_cast<int>(frequency),
                                                                  channels, rate) == -1) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create audio decoder for payload type:%d", payload_type);
      return -1;
    }
  }
  return 0;
}

// Compares the contributing sources with those of the last packet and reports each arrival and
// departure. Telephone-event packets are left out, so they do not disturb the list.
void RTPReceiver::CheckCSRC(const RTPHeader* rtp_header) {
  if (TelephoneEventPayloadType(static_cast<int8_t>(rtp_header->header.payloadType))) return;
  uint8_t old_count;
  uint32_t old_csrcs[kRtpCsrcSize];
  uint8_t new_count = rtp_header->header.numCSRCs;
  {
    ScopedCriticalSection l(critical_section_rtp_receiver_);
    // Limited to the size of the destination array. This happens before the early return below, so
    // the energy levels are refreshed even when there are no CSRCs.
    num_energy_ = rtp_header->type.Audio.numEnergy > kRtpCsrcSize ? kRtpCsrcSize : rtp_header->type.Audio.numEnergy;
    if (num_energy_ > 0) std::memcpy(current_remote_energy_, rtp_header->type.Audio.arrOfEnergy, num_energy_);
    old_count = num_csrcs_;
    std::memcpy(old_csrcs, current_remote_csrc_, sizeof old_csrcs);
    if (old_count == 0 && new_count == 0) return;
    // The limit protects the copy here and also the loops below, which index the header's array by
    // new_count.
    if (new_count > kRtpCsrcSize) new_count = kRtpCsrcSize;
    num_csrcs_ = new_count;
    std::memcpy(current_remote_csrc_, rtp_header->header.arrOfCSRCs, new_count * sizeof(uint32_t));
  }
  bool have_called = false;
  ScopedCriticalSection l(critical_section_cbs_);
  if (!cb_rtp_feedback_) return;
  // Arrivals are reported before departures: from {1, 2} to {2, 3}, the calls are 3 with true,
  // then 1 with false.
  for (uint8_t i = 0; i < new_count; ++i) {
    uint32_t c = rtp_header->header.arrOfCSRCs[i];
    if (c == 0) continue;
    bool found = false;
    for (uint8_t j = 0; j < old_count; ++j)
      if (old_csrcs[j] == c) found = true;
    if (!found) {
      have_called = true;
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, c, true);
    }
  }
  for (uint8_t i = 0; i < old_count; ++i) {
    uint32_t c = old_csrcs[i];
    if (c == 0) continue;
    bool found = false;
    for (uint8_t j = 0; j < new_count; ++j)
      if (rtp_header->header.arrOfCSRCs[j] == c) found = true;
    if (!found) {
      have_called = true;
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, c, false);
    }
  }
  // Covers a change in count that produced no call, such as {5} becoming {5, 5}; it is reported as
  // source 0 with true for growth and false for shrinkage.
  if (!have_called && old_count != new_count) cb_rtp_feedback_->OnIncomingCSRCChanged(id_, 0, new_count > old_count);
}

// Handles telephone events, marks comfort noise, unwraps single-block RED and delivers the rest.
// An empty payload returns 0, so the caller still counts the packet.
int32_t RTPReceiver::ParseAudioCodecSpecific(RTPHeader* rtp_header, const uint8_t* payload, uint16_t length,
                                             uint32_t frequency, uint8_t channels, bool is_red) {
  if (length == 0) return 0;
  const bool is_event = TelephoneEventPayloadType(static_cast<int8_t>(rtp_header->header.payloadType));
  if (is_event) {
    // Changes are collected under audio_lock_ and reported afterwards under the callback lock, so
    // the two are not held together.
    std::vector<uint8_t> started, ended;
    bool report, detect_end;
    {
      ScopedCriticalSection l(audio_lock_);
      // Events come as records of four bytes: the code, then a byte whose top bit marks the end,
      // then the duration. At most ten records are used.
      if (length % 4 != 0) return -1;
      int events = length / 4;
      if (events > 10) events = 10;
      for (int n = 0; n < events; ++n) {
        uint8_t code = payload[4 * n];
        bool end = (payload[4 * n + 1] & 0x80) != 0;
        bool in_progress = telephone_event_reported_.count(code) != 0;
        // Senders repeat event packets, so the set of codes in progress decides what is new. Only
        // the first packet of a tone starts it and only the first end packet ends it; an end
        // without a start is ignored.
        if (!in_progress && !end) {
          telephone_event_reported_.insert(code);
          started.push_back(code);
        } else if (in_progress && end) {
          telephone_event_reported_.erase(code);
          ended.push_back(code);
        }
      }
      report = telephone_event_;
      detect_end = telephone_event_detect_end_of_tone_;
    }
    {
      ScopedCriticalSection l(critical_section_cbs_);
      if (report && cb_audio_feedback_) {
        for (uint8_t c : started) cb_audio_feedback_->OnReceivedTelephoneEvent(id_, c, false);
        if (detect_end)
          for (uint8_t c : ended) cb_audio_feedback_->OnReceivedTelephoneEvent(id_, c, true);
      }
    }
  } else {
    ScopedCriticalSection l(audio_lock_);
    // Later read as the clock rate for jitter and for the estimated remote timestamp. Events skip
    // this and leave the media rate in place.
    last_received_frequency_ = frequency;
  }
  {
    ScopedCriticalSection l(audio_lock_);
    // Besides matching the current comfort-noise type, the number must still be one of the four
    // registered, since registration can move them.
    bool cng = cng_payload_type_ != -1 && rtp_header->header.payloadType == static_cast<uint8_t>(cng_payload_type_) &&
               (cng_payload_type_ == cng_nb_payload_type_ || cng_payload_type_ == cng_wb_payload_type_ ||
                cng_payload_type_ == cng_swb_payload_type_ || cng_payload_type_ == cng_fb_payload_type_);
    if (cng) {
      rtp_header->frameType = kAudioFrameCN;
      rtp_header->type.Audio.isCNG = true;
    } else {
      rtp_header->frameType = kAudioFrameSpeech;
      rtp_header->type.Audio.isCNG = false;
    }
    if (is_event) {
      // The event has been reported by now; without forwarding, its packet ends here as a success
      // and does not reach the decoder.
      if (!telephone_event_forward_to_decoder_) return 0;
      // Codes 0 to 15 are the DTMF tones. When the first code in progress lies above them, the
      // packet is not forwarded.
      if (!telephone_event_reported_.empty() && *telephone_event_reported_.begin() > 15) return 0;
    }
  }
  ScopedCriticalSection l(critical_section_cbs_);
  if (!cb_rtp_data_) return -1;
  // A clear top bit means one block behind a one-byte header, so that byte is removed and its type
  // put in the header. With the bit set, the payload goes out whole, RED headers included. The
  // length is at least 1 here.
  if (is_red && !(payload[0] & 0x80)) {
    rtp_header->header.payloadType = payload[0];
    return cb_rtp_data_->OnReceivedPayloadData(payload + 1, static_cast<uint16_t>(length - 1), rtp_header);
  }
  rtp_header->type.Audio.channel = channels;
  return cb_rtp_data_->OnReceivedPayloadData(payload, length, rtp_header);
}

// Tells whether a number moves the stream forward. After 65,500, number 10 is a wrap and true;
// after 10, number 65,500 is a late packet and false. A step back of more than 256 counts as a new
// run: after 1000, 700 is true and 900 is false. A repeated number is false.
bool RTPReceiver::InOrderPacket(uint16_t s) const {
  const uint16_t m = received_seq_max_;
  if (m < s) {
    return !(s > 0xff00 && m < 0xff);
  }
  if (m > 0xff00 && s < 0xff) return true;
  return s < static_cast<int32_t>(m) - 256;
}

// Separates a retransmission from mere reordering by time: a packet that took longer than its
// timestamp and an allowance explain is old. With a minimum RTT of 60 ms the allowance is 60 / 3 +
// 1 = 21 ms, so a packet with the last timestamp counts as old after 40 ms but not after 10. The
// caller holds the receiver lock.
bool RTPReceiver::RetransmitOfOldPacket(uint16_t sequence_number, uint32_t rtp_timestamp) const {
  if (InOrderPacket(sequence_number)) return false;
  uint32_t frequency_khz = audio_ ? last_received_frequency_ / 1000 : 90;
  // Before any audio frequency is known the division above gives 0, which must not become a
  // divisor.
  if (frequency_khz == 0) frequency_khz = 1;
  int64_t time_diff_ms = clock_->TimeInMilliseconds() - last_receive_time_;
  // Timestamps from the wire may lie anywhere: the sum below is formed in 64 bits.
  const int64_t rtp_time_diff_ms = static_cast<int32_t>((rtp_timestamp - last_received_timestamp_) / frequency_khz);
  uint16_t min_rtt = owner_ ? owner_->MinRttFor(ssrc_) : 0;
  int32_t max_delay_ms;
  if (min_rtt == 0) {
    // Without a round-trip time the allowance is twice the square root of the jitter, turned from
    // clock ticks into milliseconds and at least 1.
    float jitter_std = std::sqrt(static_cast<float>(jitter_q4_ >> 4));
    max_delay_ms = static_cast<int32_t>((2 * jitter_std) / frequency_khz);
    if (max_delay_ms == 0) max_delay_ms = 1;
  } else {
    max_delay_ms = (min_rtt / 3) + 1;
  }
  return time_diff_ms > rtp_time_diff_ms + static_cast<int64_t>(max_delay_ms);
}

// Counts the packet and updates jitter. It must run before the caller stores this packet's
// timestamp and offset, because it measures against those of the previous one. Bytes and bitrate
// include old packets.
void RTPReceiver::UpdateStatistics(const RTPHeader* rtp_header, uint16_t bytes, bool old_packet) {
  uint32_t freq = audio_ ? last_received_frequency_ : 90000;
  bitrate_.Update(bytes);
  received_byte_count_ += bytes;
  const uint16_t s = rtp_header->header.sequenceNumber;
  // Both at zero means no packet since the last reset. This one only sets the starting point, as
  // there is no earlier arrival to measure against.
  if (received_seq_max_ == 0 && received_seq_wraps_ == 0) {
    received_seq_first_ = s;
    received_seq_max_ = s;
    received_inorder_packet_count_ = 1;
    local_time_last_received_timestamp_ = CurrentRtpTime(clock_, freq);
    return;
  }
  if (InOrderPacket(s)) {
    const uint32_t rtp_time = CurrentRtpTime(clock_, freq);
    ++received_inorder_packet_count_;
    // In order yet numerically lower means the 16-bit number has wrapped, as from 65,535 to 0.
    if (static_cast<int32_t>(s) - static_cast<int32_t>(received_seq_max_) < 0) ++received_seq_wraps_;
    received_seq_max_ = s;
    // Only a new timestamp is measured; further packets of one frame share it and say nothing
    // about the network's timing.
    if (rtp_header->header.timestamp != last_received_timestamp_ && received_inorder_packet_count_ > 1) {
      // The gap between arrivals less the gap between timestamps, both in clock ticks: arrivals
      // 3,600 apart for timestamps 3,000 apart differ by 600. Unsigned subtraction keeps this
      // right when the timestamp wraps.
      int32_t diff = static_cast<int32_t>((rtp_time - local_time_last_received_timestamp_) -
                                          (rtp_header->header.timestamp - last_received_timestamp_));
      uint32_t d = static_cast<uint32_t>(std::abs(static_cast<int64_t>(diff)));
      // A jump this large, 5 seconds at 90 kHz, is left out so that it does not swamp the average.
      if (d < 450000) {
        // Jitter is kept times 16 and moves a sixteenth of the way to each new value; the 8
        // rounds. From 0, a difference of 600 gives (9,600 + 8) >> 4 = 600, which is reported as
        // 600 >> 4 = 37.
        int32_t jitter_diff_q4 = static_cast<int32_t>(d << 4) - static_cast<int32_t>(jitter_q4_);
        jitter_q4_ = static_cast<uint32_t>(static_cast<int32_t>(jitter_q4_) + ((jitter_diff_q4 + 8) >> 4));
      }
      // The same measure with each timestamp corrected by its transmission offset, so time the
      // sender spent before transmission does not count as network jitter. A negative offset works
      // through unsigned wraparound.
      int32_t diff_off = static_cast<int32_t>(
          (rtp_time - local_time_last_received_timestamp_) -
          ((rtp_header->header.timestamp + static_cast<uint32_t>(rtp_header->extension.transmissionTimeOffset)) -
           (last_received_timestamp_ + static_cast<uint32_t>(last_received_transmission_time_offset_))));
      uint32_t d2 = static_cast<uint32_t>(std::abs(static_cast<int64_t>(diff_off)));
      if (d2 < 450000) {
        int32_t diff_q4 = static_cast<int32_t>(d2 << 4) - static_cast<int32_t>(jitter_q4_transmission_time_offset_);
        jitter_q4_transmission_time_offset_ =
            static_cast<uint32_t>(static_cast<int32_t>(jitter_q4_transmission_time_offset_) + ((diff_q4 + 8) >> 4));
      }
    }
    local_time_last_received_timestamp_ = rtp_time;
  } else if (old_packet) {
    // Old packets are counted apart so that Statistics can decide whether they make up for a loss.
    // A merely reordered packet counts as normally received below.
    ++received_old_packet_count_;
  } else {
    ++received_inorder_packet_count_;
  }
  uint16_t packet_oh = static_cast<uint16_t>(rtp_header->header.headerLength + rtp_header->header.paddingLength);
  // A running average with weight 1/16 for the new packet: from 20, an overhead of 36 gives (300 +
  // 36) >> 4 = 21.
  received_packet_oh_ = static_cast<uint16_t>((15 * received_packet_oh_ + packet_oh) >> 4);
}

int32_t RTPReceiver::Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                uint32_t* max_jitter, uint32_t* jitter_offset, bool reset) const {
  int32_t missing;
  return Statistics(fraction_lost, cum_lost, ext_max, jitter, max_jitter, jitter_offset, &missing, reset);
}

// With reset, closes the interval since the last report and computes new figures; without it,
// repeats the last report's figures and leaves missing unset. Output pointers other than missing
// may be null. Although const, it moves the report baseline, so a second caller using reset would
// shorten the interval of the first.
int32_t RTPReceiver::Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                uint32_t* max_jitter, uint32_t* jitter_offset, int32_t* missing, bool reset) const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  if (!missing) return -1;
  if (received_seq_first_ == 0 && received_byte_count_ == 0) return -1;
  if (!reset) {
    // Zero also serves as the sign that no report has been made yet, so there is nothing to
    // repeat.
    if (last_report_inorder_packets_ == 0) return -1;
    if (fraction_lost) *fraction_lost = last_report_fraction_lost_;
    if (cum_lost) *cum_lost = last_report_cumulative_lost_;
    if (ext_max) *ext_max = last_report_extended_high_seq_num_;
    if (jitter) *jitter = last_report_jitter_;
    if (max_jitter) *max_jitter = jitter_max_q4_ >> 4;
    if (jitter_offset) *jitter_offset = last_report_jitter_transmission_time_offset_;
    return 0;
  }
  // The first report starts one before the first number, so that packet counts as expected: 100 to
  // 109 gives 109 - 99 = 10.
  if (last_report_inorder_packets_ == 0) last_report_seq_max_ = static_cast<uint16_t>(received_seq_first_ - 1);
  uint16_t exp_since_last = 0;
  if (received_seq_max_ >= last_report_seq_max_) exp_since_last = static_cast<uint16_t>(received_seq_max_ - last_report_seq_max_);
  uint32_t rec_since_last = received_inorder_packet_count_ - last_report_inorder_packets_;
  // With NACK off, late packets fill gaps and count as received. With NACK on they are probably
  // answers to requests, so the loss they repaired stays visible.
  if (nack_method_ == kNackOff) rec_since_last += received_old_packet_count_ - last_report_old_packets_;
  *missing = 0;
  if (exp_since_last > rec_since_last) *missing = static_cast<int32_t>(exp_since_last - rec_since_last);
  uint8_t local_fraction_lost = 0;
  // Loss as a fraction of 255: with 10 expected and 8 received, 255 * 2 / 10 = 51.
  if (exp_since_last) local_fraction_lost = static_cast<uint8_t>((255 * *missing) / exp_since_last);
  if (fraction_lost) *fraction_lost = local_fraction_lost;
  cumulative_loss_ += static_cast<uint32_t>(*missing);
  if (jitter_q4_ > jitter_max_q4_) jitter_max_q4_ = jitter_q4_;
  if (cum_lost) *cum_lost = cumulative_loss_;
  // Wraps in the upper half and the sequence number in the lower: one wrap and number 5 give
  // 65,541.
  uint32_t ext = (uint32_t{received_seq_wraps_} << 16) + received_seq_max_;
  if (ext_max) *ext_max = ext;
  if (jitter) *jitter = jitter_q4_ >> 4;
  if (max_jitter) *max_jitter = jitter_max_q4_ >> 4;
  if (jitter_offset) *jitter_offset = jitter_q4_transmission_time_offset_ >> 4;
  last_report_fraction_lost_ = local_fraction_lost;
  last_report_cumulative_lost_ = cumulative_loss_;
  last_report_extended_high_seq_num_ = ext;
  last_report_jitter_ = jitter_q4_ >> 4;
  last_report_jitter_transmission_time_offset_ = jitter_q4_transmission_time_offset_ >> 4;
  // The counters become the baseline that the next report subtracts.
  last_report_inorder_packets_ = received_inorder_packet_count_;
  last_report_old_packets_ = received_old_packet_count_;
  last_report_seq_max_ = received_seq_max_;
  return 0;
}

int32_t RTPReceiver::DataCounters(uint32_t* bytes, uint32_t* packets) const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  if (bytes) *bytes = received_byte_count_;
  if (packets) *packets = received_old_packet_count_ + received_inorder_packet_count_;
  return 0;
}

// The caller must hold the receiver lock. Clearing the highest number and the wraps makes the next
// packet the first one for UpdateStatistics. The SSRC, the receive time and the bitrate are left
// alone.
void RTPReceiver::ResetStatisticsLocked() {
  last_report_inorder_packets_ = 0;
  last_report_old_packets_ = 0;
  last_report_seq_max_ = 0;
  last_report_fraction_lost_ = 0;
  last_report_cumulative_lost_ = 0;
  last_report_extended_high_seq_num_ = 0;
  last_report_jitter_ = 0;
  last_report_jitter_transmission_time_offset_ = 0;
  jitter_q4_ = 0;
  jitter_max_q4_ = 0;
  cumulative_loss_ = 0;
  jitter_q4_transmission_time_offset_ = 0;
  received_seq_wraps_ = 0;
  received_seq_max_ = 0;
  received_seq_first_ = 0;
  received_byte_count_ = 0;
  received_old_packet_count_ = 0;
  received_inorder_packet_count_ = 0;
}

int32_t RTPReceiver::ResetStatistics() {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  ResetStatisticsLocked();
  return 0;
}

int32_t RTPReceiver::ResetDataCounters() {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  received_byte_count_ = 0;
  received_old_packet_count_ = 0;
  received_inorder_packet_count_ = 0;
  // Must go to zero with the packet count, because Statistics subtracts it and the unsigned result
  // would wrap. The next report then starts from the first sequence number again.
  last_report_inorder_packets_ = 0;
  return 0;
}

uint16_t RTPReceiver::PacketOHReceived() const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return received_packet_oh_;
}

uint32_t RTPReceiver::BitrateReceivedNow() const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return bitrate_.BitrateNow();
}

void RTPReceiver::ProcessBitrate() {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  bitrate_.Process();
}

// A value of 0 turns the timeout off.
void RTPReceiver::SetPacketTimeout(uint32_t ms) {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  packet_timeout_ms_ = ms;
}

// Reports a silence once, since clearing last_receive_time_ keeps later calls quiet until a packet
// arrives. With 5,000 ms and a last packet at 10,000, it fires from 15,001 on.
void RTPReceiver::PacketTimeout() {
  bool fired = false;
  {
    ScopedCriticalSection l(critical_section_rtp_receiver_);
    if (packet_timeout_ms_ == 0 || last_receive_time_ == 0) return;
    int64_t now = clock_->TimeInMilliseconds();
    if (now - last_receive_time_ > packet_timeout_ms_) {
      fired = true;
      last_receive_time_ = 0;
      // Forgetting the type makes the stream start its decoder anew when packets return.
      last_received_payload_type_ = -1;
      last_received_media_payload_type_ = -1;
    }
  }
  ScopedCriticalSection l(critical_section_cbs_);
  if (fired && cb_rtp_feedback_) cb_rtp_feedback_->OnPacketTimeout(id_);
}

void RTPReceiver::ProcessDeadOrAlive(bool rtcp_alive, int64_t now) {
  RTPAliveType alive = kRtpDead;
  {
    ScopedCriticalSection l(critical_section_rtp_receiver_);
    // Media within the last second means alive: at 5,000, a packet from 4,001 still counts and one
    // from 4,000 does not. Failing that, an audio stream whose last payload was under 10 bytes is
    // not called dead while RTCP still arrives.
    if (last_receive_time_ + 1000 > now) alive = kRtpAlive;
    else if (rtcp_alive && audio_ && last_received_payload_length_ < 10) alive = kRtpNoRtp;
  }
  ScopedCriticalSection l(critical_section_cbs_);
  if (cb_rtp_feedback_) cb_rtp_feedback_->OnPeriodicDeadOrAlive(id_, alive);
}

uint32_t RTPReceiver::SSRC() const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return ssrc_;
}

// The array must hold kRtpCsrcSize entries. It is left unwritten when the returned count is 0.
int32_t RTPReceiver::CSRCs(uint32_t arr[kRtpCsrcSize]) const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  if (num_csrcs_ > 0) std::memcpy(arr, current_remote_csrc_, num_csrcs_ * sizeof(uint32_t));
  return num_csrcs_;
}

uint32_t RTPReceiver::TimeStamp() const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return last_received_timestamp_;
}

// The arrival of the last new timestamp, which can be earlier than that of the last packet.
int64_t RTPReceiver::LastReceivedTimeMs() const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return last_received_frame_time_ms_;
}

// Carries the last timestamp forward by the local time since it arrived: last 1,000, local clock
// then 50,000 and now 50,900 gives 1,900. The unsigned sum holds across a wrap.
int32_t RTPReceiver::EstimatedRemoteTimeStamp(uint32_t& timestamp) const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  if (local_time_last_received_timestamp_ == 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "RTPReceiver::EstimatedRemoteTimeStamp");
    return -1;
  }
  uint32_t freq = audio_ ? last_received_frequency_ : 90000;
  timestamp = CurrentRtpTime(clock_, freq) + last_received_timestamp_ - local_time_last_received_timestamp_;
  return 0;
}

int32_t RTPReceiver::SetSSRCFilter(bool enable, uint32_t allowed) {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  use_ssrc_filter_ = enable;
  ssrc_filter_ = enable ? allowed : 0;
  return 0;
}

// Fails when no filter is set, leaving allowed untouched, so an SSRC of 0 cannot be mistaken for a
// filter.
int32_t RTPReceiver::SSRCFilter(uint32_t& allowed) const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  if (!use_ssrc_filter_) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "RTPReceiver::SSRCFilter");
    return -1;
  }
  allowed = ssrc_filter_;
  return 0;
}

int32_t RTPReceiver::SetNACKStatus(int32_t method) {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  nack_method_ = method;
  return 0;
}

void RTPReceiver::SetRTXStatus(bool enable, uint32_t ssrc) {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  rtx_ = enable;
  ssrc_rtx_ = ssrc;
}

// Both pointers are written without a test and must not be null.
void RTPReceiver::RTXStatus(bool* enable, uint32_t* ssrc) const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  *enable = rtx_;
  *ssrc = ssrc_rtx_;
}

int32_t RTPReceiver::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return rtp_header_extension_map_.Register(type, id);
}

int32_t RTPReceiver::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return rtp_header_extension_map_.Deregister(type);
}

// The extension map has no lock of its own, so the receiver lock is held for the whole parse to
// keep registration from changing it midway.
bool RTPReceiver::ParseRtpHeader(const RTPHeaderParser& parser, RTPHeader& header) const {
  ScopedCriticalSection l(critical_section_rtp_receiver_);
  return parser.Parse(header, &rtp_header_extension_map_);
}

// Turning events off only stops the reports; ParseAudioCodecSpecific goes on tracking tones, so
// its set is current when they are turned on again.
int32_t RTPReceiver::SetTelephoneEventStatus(bool enable, bool forward, bool detect_end) {
  ScopedCriticalSection l(audio_lock_);
  telephone_event_ = enable;
  telephone_event_forward_to_decoder_ = forward;
  telephone_event_detect_end_of_tone_ = detect_end;
  return 0;
}

bool RTPReceiver::TelephoneEvent() const {
  ScopedCriticalSection l(audio_lock_);
  return telephone_event_;
}

bool RTPReceiver::TelephoneEventForwardToDecoder() const {
  ScopedCriticalSection l(audio_lock_);
  return telephone_event_forward_to_decoder_;
}

}  // namespace engine
