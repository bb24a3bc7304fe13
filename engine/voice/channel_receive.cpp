// The channel's receive side: packets from the UDP transport (only from the agreed peer), the
// RTP/RTCP module's payloads into the jitter buffer, and the 10 ms playout frame the output
// mixer pulls: decode, receive-side processing, gain, pan, hold, the per-channel playback
// hook and the level meter.
#include <cstring>

#include "engine/coding/acm_codec_database.h"
#include "engine/system/clock_source.h"
#include "engine/voice/channel.h"
#include "engine/voice/frame_operations.h"
#include "engine/voice/output_mixer.h"
#include "engine/voice/statistics.h"
#include "engine/voice/voe_errors.h"
#include "platform/text.h"

namespace engine::voe {

// Called on the decrypted bytes, before the packet reaches the dump or the RTP module. The header
// checks need no lock and come first, so stray traffic is dropped cheaply; the peer, the filter
// and the latches are then judged together under peer_lock_. The minimum lengths also cover the
// reads below: the SSRC ends at byte 11 of a 12-byte RTP header and at byte 7 of the 8 bytes asked
// of RTCP.
bool Channel::AcceptFrom(const uint8_t* packet, int32_t length, const char* from_ip, uint16_t from_port, bool rtcp) {
  // Only packets of this call's streams may latch or move a source: version 2, and for RTP a
  // payload type we receive, for RTCP a compound that starts with a sender or receiver report.
  if (length < (rtcp ? 8 : 12) || (packet[0] >> 6) != 2) return false;
  // 200 is a sender report and 201 a receiver report. In RTP the top bit of the second byte is the
  // marker, so it is masked off: 0xE0 is payload type 96 with the marker set.
  if (rtcp ? (packet[1] != 200 && packet[1] != 201) : !rtp_->HasReceivePayload(static_cast<int8_t>(packet[1] & 0x7F)))
    return false;
  // The SSRC sits after the timestamp in RTP and directly after the common header in RTCP, in
  // network byte order in both.
  const int at = rtcp ? 4 : 8;
  const uint32_t ssrc = static_cast<uint32_t>(packet[at]) << 24 | static_cast<uint32_t>(packet[at + 1]) << 16 |
                        static_cast<uint32_t>(packet[at + 2]) << 8 | packet[at + 3];
  std::lock_guard<std::mutex> l(peer_lock_);
  // Until the call has agreed a peer nothing is accepted.
  if (!peer_agreed_ || !from_ip) return false;
  // A client's source filter narrows what may be latched; it never widens it.
  if (filter_ip_[0] != '\0' && std::strcmp(from_ip, filter_ip_) != 0) return false;
  // A filter port of 0 lets any port through, just as an empty filter address lets any address
  // through.
  const uint16_t filter_port = rtcp ? filter_rtcp_port_ : filter_rtp_port_;
  if (filter_port != 0 && filter_port != from_port) return false;
  // RTP and RTCP latch separately, since the two streams may come from different ports of the
  // peer.
  return (rtcp ? rtcp_latch_ : rtp_latch_).Accept(from_ip, from_port, ssrc);
}

// `src` cut to `size` - 1 characters and terminated.
static void CopyAddress(char* dst, const char* src, size_t size) {
  // strncpy writes no terminator when `src` has `size` - 1 characters or more, so the last byte is
  // set by hand.
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

// Runs after AcceptFrom() has taken a packet and points our sending at the place that packet's
// stream comes from. The target is compared and rewritten under peer_lock_; the sockets are set up
// from local copies once the lock is released, so packet checks don't wait for socket work.
void Channel::FollowLatchedSource(bool rtcp) {
  char ip[64] = {}, old_ip[64] = {};
  uint16_t rtp_port = 0, rtcp_port = 0, old_port = 0;
  {
    std::lock_guard<std::mutex> l(peer_lock_);
    RtpSourceLatch& latch = rtcp ? rtcp_latch_ : rtp_latch_;
    SendTarget& target = rtcp ? rtcp_target_ : rtp_target_;
    if (!peer_agreed_ || !latch.Established()) return;
    // The usual case: the destination already matches the latched source, so a packet costs one
    // comparison and no socket is touched.
    if (target.port == latch.LatchedPort() && std::strcmp(target.ip, latch.LatchedIp()) == 0) return;
    // The old address is kept only for the trace line at the end.
    std::memcpy(old_ip, target.ip, sizeof old_ip);
    old_port = target.port;
    CopyAddress(target.ip, latch.LatchedIp(), sizeof target.ip);
    target.port = latch.LatchedPort();
    CopyAddress(ip, target.ip, sizeof ip);
    // The RTCP target is already stored at this point. If RTP still goes elsewhere the sockets
    // stay as they are, and a later RTP move to this address finds the stored RTCP port and uses
    // it.
    if (rtcp) {
      // One address serves both streams: RTCP moves alone only on the address RTP goes to.
      if (rtp_target_.port == 0 || std::strcmp(rtp_target_.ip, ip) != 0) return;
      rtp_port = rtp_target_.port, rtcp_port = target.port;
    } else {
      rtp_port = target.port;
      // RTCP follows its own established source on that address, or sits beside RTP.
      const bool rtcpHere = rtcp_target_.port != 0 && std::strcmp(rtcp_target_.ip, ip) == 0;
      // With RTP moved to port 5004 and no RTCP target on that address, reports go to 5005, the
      // customary neighbour port.
      rtcp_port = rtcpHere ? rtcp_target_.port : static_cast<uint16_t>(rtp_port + 1);
    }
  }
  if (udp_->InitializeSendSockets(ip, rtp_port, rtcp_port) != 0) return;
  Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(instance_id_, channel_id_),
             "Channel::FollowLatchedSource() %s destination moves from %s:%u to %s:%u (where its stream comes from)",
             rtcp ? "RTCP" : "RTP", old_ip, old_port, ip, rtcp ? rtcp_port : rtp_port);
}

// Undoes the application's encryption in place of `data`; false when it fails.
bool Channel::Decrypt(const uint8_t*& data, int32_t& length, uint8_t (&plain)[1500], bool rtcp) {
  // With no encryption in use `data` and `length` stay as they came and the packet is used
  // directly, without a copy.
  if (!encrypting_) return true;  // the flag is atomic: no lock for the common case
  // The lock keeps the encryption object in place during the call and guards encryption_buffer_,
  // which RTP and RTCP packets share. The flag is tested again because it may have changed while
  // this thread waited.
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (!encrypting_ || !encryption_) return true;
  int out = 0;
  // The copy fits because both callers refuse packets longer than 1500 bytes, the size of `plain`.
  std::memcpy(plain, data, length);
  if (rtcp)
    encryption_->decrypt_rtcp(channel_id_, plain, encryption_buffer_, length, &out);
  else
    encryption_->decrypt(channel_id_, plain, encryption_buffer_, length, &out);
  // `out` starts at 0, so a callback that reports no length counts as a failure. The upper bound
  // protects the copy back into `plain`.
  if (out <= 0 || out > 1500) {
    statistics_->SetLastError(VE_DECRYPTION_FAILED, kTraceError,
                              rtcp ? "Channel::IncomingRTCPPacket() decryption failed"
                                   : "Channel::IncomingRTPPacket() decryption failed");
    return false;
  }
  std::memcpy(plain, encryption_buffer_, out);
  // The caller's pointer now refers to its own `plain` buffer, which therefore has to live as long
  // as `data` is used.
  data = plain;
  length = out;
  return true;
}

// Decryption has to come first, because the source check reads the version, payload type and SSRC
// from the header, and the application may have encrypted those too. Only an accepted packet may
// move the send destination, be dumped or reach the RTP module.
void Channel::IncomingRTPPacket(const int8_t* packet, int32_t length, const char* from_ip, uint16_t from_port) {
  if (!packet || length <= 0 || length > 1500) return;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(packet);
  uint8_t plain[1500];
  if (!Decrypt(data, length, plain, false)) return;
  // Packets the application feeds in itself (external transport) come from its own sockets.
  if (!external_transport_ && !AcceptFrom(data, length, from_ip, from_port, false)) {
    // A refused packet is only counted: it sets no error and doesn't appear in the dump.
    ++foreign_packets_;
    return;
  }
  if (!external_transport_) FollowLatchedSource(false);
  // The dump holds the packet after decryption, as the RTP module sees it.
  rtp_dump_in_->DumpPacket(data, static_cast<uint16_t>(length));
  if (rtp_->IncomingPacket(data, static_cast<uint16_t>(length)) != 0)
    statistics_->SetLastError(VE_RECEIVE_SOCKET_ERROR, kTraceWarning, "Channel::IncomingRTPPacket() RTP packet is invalid");
}

// Takes the same steps as IncomingRTPPacket(), with the RTCP decryption call, the RTCP latch and
// the RTCP send target. RTCP goes into the same incoming dump and the same module entry point as
// RTP.
void Channel::IncomingRTCPPacket(const int8_t* packet, int32_t length, const char* from_ip, uint16_t from_port) {
  if (!packet || length <= 0 || length > 1500) return;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(packet);
  uint8_t plain[1500];
  if (!Decrypt(data, length, plain, true)) return;
  if (!external_transport_ && !AcceptFrom(data, length, from_ip, from_port, true)) {
    ++foreign_packets_;
    return;
  }
  if (!external_transport_) FollowLatchedSource(true);
  rtp_dump_in_->DumpPacket(data, static_cast<uint16_t>(length));
  if (rtp_->IncomingPacket(data, static_cast<uint16_t>(length)) != 0)
    statistics_->SetLastError(VE_RECEIVE_SOCKET_ERROR, kTraceWarning, "Channel::IncomingRTPPacket() RTCP packet is invalid");
  // What the listener hears while this report arrives, for matching it against the sender's clock.
  uint32_t playout = 0;
  // When the ACM has no playout time the earlier value stays. GetRemoteRTCPData() hands it out
  // beside the sender information.
  if (acm_->PlayoutTimestamp(&playout) == 0) playout_timestamp_rtcp_ = playout;
}

// Payloads that arrive while the channel isn't playing are counted and dropped with a result of 0,
// so the caller doesn't take them for errors. Otherwise the jitter buffer would fill with audio
// that nobody pulls.
int32_t Channel::OnReceivedPayloadData(const uint8_t* payload, uint16_t size, const RTPHeader* header) {
  if (!header) return -1;
  if (!playing_) {
    ++discarded_packets_;
    return 0;
  }
  // Has to be stored before UpdatePacketDelay() runs, which uses it to decide whether its cached
  // clock rate still applies.
  last_received_payload_type_.store(header->header.payloadType, std::memory_order_relaxed);  // a figure for the API
  if (acm_->IncomingPacket(payload, size, *header) != 0) {
    statistics_->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceWarning,
                              "Channel::OnReceivedPayloadData() unable to push data to the ACM");
    return -1;
  }
  // GetAudioFrame() collects this time for the mixer. If several packets come between two frames,
  // the last one's time is kept.
  packet_came_us_.store(MonotonicMicroseconds(), std::memory_order_relaxed);
  UpdatePacketDelay(header->header.timestamp, header->header.sequenceNumber);
  return 0;
}

// Divides by the ticks per millisecond: 8, 16, 32 or 48. 160 ticks at 8000 Hz and 960 at 48000 Hz
// both give 20 ms. `diff` is an unsigned difference, so a timestamp that wraps past 2^32 still
// gives the right distance. Another rate clears `ok`, and the 0 returned then means nothing.
static int TimestampToMs(uint32_t diff, int rate, bool& ok) {
  ok = true;
  switch (rate) {
    case 8000: return static_cast<int>(diff >> 3);
    case 16000: return static_cast<int>(diff >> 4);
    case 32000: return static_cast<int>(diff >> 5);
    case 48000: return static_cast<int>(diff / 48);
    default: ok = false; return 0;
  }
}

// Keeps two figures: a running average of how far arriving packets are ahead of the playout
// timestamp, and the spacing of consecutive packets in milliseconds. Both need the RTP clock rate,
// which for some codecs differs from the audio rate the ACM reports.
void Channel::UpdatePacketDelay(uint32_t timestamp, uint16_t sequence_number) {
  int rate = acm_->ReceiveFrequency();
  // Finding the received codec scans the codec table against the receive payloads, so its
  // answer is kept until another payload type arrives or the receive payloads change. The
  // change count is read before the scan: a change during it makes the next packet look again.
  const int pt = last_received_payload_type_;
  // The acquire pairs with the release increments in SetRecPayloadType() and
  // RegisterReceiveCodecsToRTPModule(), so a new count also makes the changed payloads visible.
  const uint32_t payloads = receive_payloads_changed_.load(std::memory_order_acquire);
  if (pt != packet_clock_pt_ || payloads != packet_clock_payloads_) {
    // 0 means the codec has no special clock and the ACM's rate is used. With G.722, a 20 ms
    // packet advances the timestamp by 160: 20 ms at 8000 Hz, but only 10 ms if read at 16000 Hz.
    packet_clock_rate_ = 0;
    CodecInst codec;
    if (GetRecCodec(codec) == 0) {
      // G.722's RTP clock runs at 8 kHz for 16 kHz audio; opus's at 48 kHz.
      if (platform::EqualsNoCase(codec.plname, "G722")) packet_clock_rate_ = 8000;
      else if (platform::EqualsNoCase(codec.plname, "opus")) packet_clock_rate_ = 48000;
    }
    // The key is stored even when no codec was found, so a failed lookup isn't repeated for the
    // packets that follow.
    packet_clock_pt_ = pt;
    packet_clock_payloads_ = payloads;
  }
  if (packet_clock_rate_ != 0) rate = packet_clock_rate_;
  bool ok = true;
  if (timestamp != playout_timestamp_rtp_) {
    int diff_ms = TimestampToMs(timestamp - playout_timestamp_rtp_, rate, ok);
    if (!ok) {
      Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
                 "Channel::UpdatePacketDelay() invalid sample rate");
      return;
    }
    // A packet behind the playout point gives a huge unsigned difference: 80 ticks late at 8000 Hz
    // becomes 536870902 ms. This limit turns such values, and jumps of more than five seconds,
    // into 0.
    if (diff_ms > 5000 || diff_ms < 0) diff_ms = 0;
    // The old average weighs 7/8 and the new value is scaled by ten, so the figure settles in
    // tenths of a millisecond; the 4 rounds the division by 8. With a steady 40 ms it holds at
    // 400: (2800 + 400 + 4) >> 3.
    if (average_delay_ms_ == 0) average_delay_ms_ = static_cast<uint32_t>(diff_ms);
    else average_delay_ms_ = (7 * average_delay_ms_ + 10 * static_cast<uint32_t>(diff_ms) + 4) >> 3;
    // Only two packets in direct sequence show the packet length, since a loss or reordering would
    // stretch or reverse the gap. The cast lets 65535 be followed by 0, but number 0 is then left
    // out of the measurement. Spacings outside 10 to 60 ms are ignored and the last good value
    // stays.
    if (sequence_number == static_cast<uint16_t>(previous_sequence_number_ + 1) && sequence_number != 0) {
      const int spacing = TimestampToMs(timestamp - previous_timestamp_, rate, ok);
      if (ok && spacing >= 10 && spacing <= 60) packet_delay_ms_ = static_cast<uint16_t>(spacing);
    }
  }
  previous_sequence_number_ = sequence_number;
  previous_timestamp_ = timestamp;
}

// The order of the steps decides who hears what. The file recorder sits before the hold, so it
// still records the far end while the channel is on hold; the playback hook and the level meter
// sit after it and get silence from the hold. The meter comes last and measures whatever the hook
// left in the frame.
int32_t Channel::GetAudioFrame(int32_t /*id*/, AudioFrame& frame) {
  // Swapping in 0 hands an arrival time to the mixer once; 0 means no packet came since the last
  // frame.
  if (const uint64_t came = packet_came_us_.exchange(0, std::memory_order_relaxed)) output_mixer_->PacketCame(came);
  // The frame comes in carrying the sample rate the caller wants, and the ACM is asked for that
  // rate.
  if (acm_->PlayoutData10Ms(frame.sample_rate_hz, &frame) != 0) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::GetAudioFrame() PlayoutData10Ms() failed!");
    return -1;
  }
  if (rx_vad_observer_) {
    // The jitter buffer's own voice decision on the far end's audio.
    const int decision = frame.vad_activity == AudioFrame::kVadActive ? 1 : 0;
    // The observer hears only changes, so the lock is taken only then. The pointer is read again
    // under the lock, because DeRegisterRxVadObserver() may have cleared it since the test above.
    if (decision != rx_vad_decision_) {
      std::lock_guard<std::recursive_mutex> l(callback_lock_);
      if (VoERxVadCallback* observer = rx_vad_observer_.load()) observer->OnRxVad(channel_id_, decision);
      rx_vad_decision_ = decision;
    }
  }
  frame.id &= 0xFFFF;
  output_speech_type_.store(frame.speech_type, std::memory_order_relaxed);  // a figure for the API
  if (rx_apm_on_ && rx_apm_)
    rx_apm_->ProcessStream(frame.data, frame.samples_per_channel, frame.sample_rate_hz, frame.num_channels, nullptr);
  // Gains within one percent of 1.0 count as unity and skip the scaling.
  const float gain = output_gain_;
  if (gain < 0.99f || gain > 1.01f) AudioFrameOperations::ScaleWithSat(gain, frame);
  // Both values are read once, so the test and the scaling agree. A mono frame needs a second
  // channel before it can be panned and stays stereo for the steps after this.
  const float left = pan_left_, right = pan_right_;
  if (left != 1.0f || right != 1.0f) {
    if (frame.num_channels == 1) AudioFrameOperations::MonoToStereo(frame);
    AudioFrameOperations::Scale(left, right, frame);
  }
  if (output_file_playing_) MixAudioWithFile(frame);
  if (output_file_recording_) {
    // The flag is only a quick test; the recorder itself may be gone by the time the lock is held,
    // so the pointer is checked again.
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    if (output_file_recorder_) output_file_recorder_->RecordAudioToFile(frame);
  }
  if (output_on_hold_) AudioFrameOperations::Mute(frame);
  // Without a hook the audio thread pays for one atomic read and no lock. Holding callback_lock_
  // during Process() keeps the hook registered until it returns.
  if (output_media_.load(std::memory_order_acquire)) {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    if (VoEMediaProcess* hook = output_media_.load())
      hook->Process(channel_id_, kPlaybackPerChannel, frame.data, frame.samples_per_channel, frame.sample_rate_hz,
                    frame.num_channels == 2);
  }
  output_level_.ComputeLevel(frame);
  return 0;
}

// Picks the highest of the received codec's rate, the ACM's playout rate and the playing file's
// preferred rate, so that none of them loses bandwidth: 8000, 16000 and a 32000 Hz file give
// 32000.
int32_t Channel::NeededFrequency(int32_t /*id*/) {
  const int receive = acm_->ReceiveFrequency();
  const int playout = acm_->PlayoutFrequency();
  int needed = receive > playout ? receive : playout;
  if (output_file_playing_) {
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    if (output_file_player_ && output_file_player_->PreferredFrequency() > needed)
      needed = output_file_player_->PreferredFrequency();
  }
  return needed;
}

// Does nothing when already receiving. With the built-in transport the local sockets must have
// been set up first; an external transport feeds packets in itself and needs no sockets.
int32_t Channel::StartReceiving() {
  if (receiving_) return 0;
  if (!external_transport_) {
    if (!udp_->ReceiveSocketsInitialized())
      return Error(VE_SOCKETS_NOT_INITED, kTraceError, "StartReceive() must set local receiver first");
    if (udp_->StartReceiving(8) != 0)
      return Error(VE_RECEIVE_SOCKET_ERROR, kTraceError, "StartReceiving() failed to start receiving");
  }
  receiving_ = true;
  // The count of payloads dropped for lack of playout starts over with this receiving session.
  discarded_packets_ = 0;
  return 0;
}

// If the sockets can't be stopped the channel still counts as receiving, so the call can be
// repeated.
int32_t Channel::StopReceiving() {
  if (!receiving_) return 0;
  if (!external_transport_ && udp_->ReceiveSocketsInitialized()) {
    if (udp_->StopReceiving() != 0)
      return Error(VE_RECEIVE_SOCKET_ERROR, kTraceError, "StopReceiving() failed to stop receiving.");
  }
  // A failure here is only recorded as a warning; stopping goes on.
  if (rtp_->SetTelephoneEventStatus(rtp_->TelephoneEvent(), true, true) != 0)
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning, "StopReceiving() failed to restore telephone-event status.");
  // Registers the codec table's payload types with the RTP module again, which also makes the next
  // packet look up its clock rate anew.
  RegisterReceiveCodecsToRTPModule();
  receiving_ = false;
  return 0;
}

// Offers the whole codec table to the RTP module. Rows that can't be read are skipped and a
// refused registration is ignored, so the result is 0 regardless.
int32_t Channel::RegisterReceiveCodecsToRTPModule() {
  for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
    CodecInst codec;
    if (ACMCodecDB::Codec(i, codec) != 0) continue;
    rtp_->RegisterReceivePayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq,
                                 static_cast<uint8_t>(codec.channels), codec.rate);
  }
  // One increment after the loop is enough: UpdatePacketDelay() only checks whether the count
  // differs from the one it kept.
  receive_payloads_changed_.fetch_add(1, std::memory_order_release);
  return 0;
}

// The channel joins the mixer before it is marked as playing, so a refusal leaves it stopped and
// incoming payloads are still discarded.
int32_t Channel::StartPlayout() {
  if (playing_) return 0;
  if (output_mixer_->SetMixabilityStatus(*this, true) != 0)
    return Error(VE_CONF_MIX_ERROR, kTraceError, "StartPlayout() failed to add participant to mixer");
  playing_ = true;
  if (output_file_playing_ && MixLocalFileAlways() != 0) return -1;
  return 0;
}

// Leaves the mixer first; if that fails the channel still counts as playing and the call can be
// repeated. The meter is cleared so it doesn't go on showing the last frame's level.
int32_t Channel::StopPlayout() {
  if (!playing_) return 0;
  if (output_mixer_->SetMixabilityStatus(*this, false) != 0)
    return Error(VE_CONF_MIX_ERROR, kTraceError, "StartPlayout() failed to remove participant from mixer");
  playing_ = false;
  output_level_.Clear();
  return 0;
}

// Payload types can change only while the channel neither plays nor receives. A pltype of -1
// removes the codec from the RTP module and then from the ACM, and a codec the RTP module doesn't
// know is no error. Any other value registers the codec with both modules, because one parses the
// packets and the other decodes them.
int32_t Channel::SetRecPayloadType(const CodecInst& codec) {
  if (playing_) return Error(VE_ALREADY_PLAYING, kTraceError, "SetRecPayloadType() unable to set PT while playing");
  if (receiving_) return Error(VE_ALREADY_LISTENING, kTraceError, "SetRecPayloadType() unable to set PT while listening");
  if (codec.pltype == -1) {
    int8_t pt = -1;
    if (rtp_->ReceivePayloadType(codec.plname, codec.plfreq, static_cast<uint8_t>(codec.channels), codec.rate, &pt) == 0) {
      const int32_t deregistered = rtp_->DeRegisterReceivePayload(pt);
      // Counted before the result is checked, so that the error return can't skip it.
      receive_payloads_changed_.fetch_add(1, std::memory_order_release);
      if (deregistered != 0)
        return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "SetRecPayloadType() RTP/RTCP-module deregistration failed");
      if (acm_->UnregisterReceiveCodec(pt) != 0)
        return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetRecPayloadType() ACM deregistration failed - 1");
    }
    return 0;
  }
  const bool registered = rtp_->RegisterReceivePayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq,
                                                       static_cast<uint8_t>(codec.channels), codec.rate) == 0;
  if (!registered) {
    // The number may still be bound to an earlier registration, so it is released and the
    // registration tried once more.
    rtp_->DeRegisterReceivePayload(static_cast<int8_t>(codec.pltype));
    const bool again = rtp_->RegisterReceivePayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq,
                                                    static_cast<uint8_t>(codec.channels), codec.rate) == 0;
    // The release above may already have changed the payload map, so the change is counted even if
    // the second try fails.
    receive_payloads_changed_.fetch_add(1, std::memory_order_release);
    if (!again)
      return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "SetRecPayloadType() RTP/RTCP-module registration failed");
  }
  receive_payloads_changed_.fetch_add(1, std::memory_order_release);
  if (acm_->RegisterReceiveCodec(codec) != 0) {
    // The ACM gets the same treatment: release the payload type, then one more try.
    acm_->UnregisterReceiveCodec(static_cast<int16_t>(codec.pltype));
    if (acm_->RegisterReceiveCodec(codec) != 0)
      return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetRecPayloadType() ACM registration failed - 1");
  }
  return 0;
}

// The caller fills in name, frequency, channels and rate; on success only pltype is written, and
// on failure `codec` stays as it was.
int32_t Channel::GetRecPayloadType(CodecInst& codec) {
  int8_t pt = -1;
  if (rtp_->ReceivePayloadType(codec.plname, codec.plfreq, static_cast<uint8_t>(codec.channels), codec.rate, &pt) != 0) {
    statistics_->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceWarning,
                              "GetRecPayloadType() failed to retrieve RX payload type");
    return -1;
  }
  codec.pltype = pt;
  return 0;
}

// Builds a codec description from what the RTP module announces and registers it with the ACM, so
// that the payloads that follow can be decoded.
int32_t Channel::OnInitializeDecoder(int32_t /*id*/, int8_t payload_type, const char name[kRtpPayloadNameSize],
                                     int frequency, uint8_t channels, uint32_t rate) {
  CodecInst codec;
  codec.pltype = payload_type;
  // The precision cuts the name to 31 characters and also bounds how far `name` is read.
  std::snprintf(codec.plname, sizeof codec.plname, "%.31s", name);
  codec.plfreq = frequency;
  codec.channels = channels;
  codec.rate = static_cast<int32_t>(rate);
  CodecInst row;
  // The announcement carries no packet size, so it is taken from the codec table when the codec is
  // listed there.
  if (AudioCodingModule::CodecByName(codec.plname, row, frequency, channels) >= 0) codec.pacsize = row.pacsize;
  if (acm_->RegisterReceiveCodec(codec) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::OnInitializeDecoder() invalid codec (pt=%d, name=%s) received - 1", payload_type, name);
    statistics_->SetLastError(VE_AUDIO_CODING_MODULE_ERROR);
    return -1;
  }
  return 0;
}

// GetAudioFrame() picks the value up with the next frame; 1.0 leaves the audio unchanged.
int32_t Channel::SetChannelOutputVolumeScaling(float scaling) {
  output_gain_ = scaling;
  return 0;
}

int32_t Channel::GetChannelOutputVolumeScaling(float& scaling) const {
  scaling = output_gain_;
  return 0;
}

// 1.0 on both sides skips panning and leaves a mono frame mono; any other pair makes the output
// stereo.
int32_t Channel::SetOutputVolumePan(float left, float right) {
  pan_left_ = left;
  pan_right_ = right;
  return 0;
}

int32_t Channel::GetOutputVolumePan(float& left, float& right) const {
  left = pan_left_;
  right = pan_right_;
  return 0;
}

// kAgcUnchanged keeps the mode the module already has, and the default mode means adaptive
// digital. The mode is set before the switch, so gain control starts in the requested mode.
int32_t Channel::SetRxAgcStatus(bool enable, AgcModes mode) {
  AudioProcessingAdapter::AgcMode m = rx_apm_->GainControlMode();
  switch (mode) {
    case kAgcUnchanged: break;
    case kAgcDefault:
    case kAgcAdaptiveDigital: m = AudioProcessingAdapter::kAdaptiveDigital; break;
    case kAgcFixedDigital: m = AudioProcessingAdapter::kFixedDigital; break;
    default: return Error(VE_INVALID_ARGUMENT, kTraceError, "SetRxAgcStatus() invalid Agc mode");
  }
  if (rx_apm_->SetGainControlMode(m) != 0) return Error(VE_APM_ERROR, kTraceError, "SetRxAgcStatus() failed to set Agc mode");
  if (rx_apm_->EnableGainControl(enable) != 0)
    return Error(VE_APM_ERROR, kTraceError, "SetRxAgcStatus() failed to set Agc state");
  rx_agc_on_ = enable;
  // GetAudioFrame() tests only this one flag, so it stays set while either gain control or noise
  // suppression is on: turning one off must not stop the other.
  rx_apm_on_ = rx_agc_on_ || rx_ns_on_;
  return 0;
}

int32_t Channel::GetRxAgcStatus(bool& enabled, AgcModes& mode) {
  enabled = rx_apm_->GainControlEnabled();
  switch (rx_apm_->GainControlMode()) {
    case AudioProcessingAdapter::kAdaptiveDigital: mode = kAgcAdaptiveDigital; break;
    case AudioProcessingAdapter::kFixedDigital: mode = kAgcFixedDigital; break;
    default: return Error(VE_APM_ERROR, kTraceError, "GetRxAgcStatus() invalid Agc mode");
  }
  return 0;
}

// Translates the interface's modes into the module's levels 0 to 3; a mode not listed here gets
// level 1. The flags change only once the module has accepted both settings.
int32_t Channel::SetRxNsStatus(bool enable, NsModes mode) {
  int level = rx_apm_->NoiseSuppressionLevel();
  switch (mode) {
    case kNsUnchanged: break;
    case kNsConference:
    case kNsHighSuppression: level = 2; break;
    case kNsLowSuppression: level = 0; break;
    case kNsVeryHighSuppression: level = 3; break;
    default: level = 1; break;
  }
  if (rx_apm_->SetNoiseSuppressionLevel(level) != 0 || rx_apm_->EnableNoiseSuppression(enable) != 0)
    return Error(VE_APM_ERROR, kTraceError, "SetRxNsStatus() failed to set Ns state");
  rx_ns_on_ = enable;
  rx_apm_on_ = rx_agc_on_ || rx_ns_on_;
  return 0;
}

int32_t Channel::GetRxNsStatus(bool& enabled, NsModes& mode) {
  enabled = rx_apm_->NoiseSuppressionEnabled();
  // Relies on the modes being numbered upwards by level from kNsLowSuppression: level 2 comes back
  // as kNsLowSuppression + 2.
  mode = static_cast<NsModes>(kNsLowSuppression + rx_apm_->NoiseSuppressionLevel());
  return 0;
}

int32_t Channel::SetNetEQPlayoutMode(NetEqModes mode) {
  // The interface numbers streaming 1 and fax 2; the coding module numbers them the other way.
  const int coding_mode = mode == kNetEqStreaming ? 2 : mode == kNetEqFax ? 1 : 0;
  if (acm_->SetPlayoutMode(coding_mode) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetNetEQPlayoutMode() failed to set playout mode");
  // Kept in the interface's numbering and only after the ACM accepted it, so GetNetEQPlayoutMode()
  // needs no translation back.
  neteq_mode_ = mode;
  return 0;
}

// Answers in the coding module's numbering: 2 for streaming and 1 for fax.
int Channel::CodingModulePlayoutMode() const { return acm_->PlayoutMode(); }

int32_t Channel::GetNetEQPlayoutMode(NetEqModes& mode) {
  mode = neteq_mode_;
  return 0;
}

int32_t Channel::SetNetEQBGNMode(NetEqBgnModes mode) {
  const int coding_mode = mode == kBgnFade ? 1 : mode == kBgnOff ? 2 : 0;
  if (acm_->SetBackgroundNoiseMode(coding_mode) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetBackgroundNoiseMode() failed to set noise mode");
  return 0;
}

// The module's number is cast straight back, so the interface's modes must be numbered as the
// setter maps them: fade 1 and off 2.
int32_t Channel::GetNetEQBGNMode(NetEqBgnModes& mode) {
  int coding_mode = 0;
  acm_->BackgroundNoiseMode(&coding_mode);
  mode = static_cast<NetEqBgnModes>(coding_mode);
  return 0;
}

int32_t Channel::GetNetworkStatistics(NetworkStatistics& stats) { return acm_->GetNetworkStatistics(&stats); }

// The settings are applied one after another, and the first failure ends the call with the earlier
// ones already in force.
int32_t Channel::SetRxAgcConfig(const AgcConfig& config) {
  if (!rx_apm_) return Error(VE_APM_ERROR, kTraceError, "SetRxAgcConfig() failed to set target peak |level|(or envelope) of the Agc");
  if (rx_apm_->SetTargetLevelDbfs(config.targetLeveldBOv) != 0)
    return Error(VE_APM_ERROR, kTraceError, "SetRxAgcConfig() failed to set target peak |level|(or envelope) of the Agc");
  if (rx_apm_->SetCompressionGainDb(config.digitalCompressionGaindB) != 0)
    return Error(VE_APM_ERROR, kTraceError,
                 "SetRxAgcConfig() failed to set the range in |gain| the digital compression stage may apply");
  if (rx_apm_->EnableLimiter(config.limiterEnable) != 0)
    return Error(VE_APM_ERROR, kTraceError, "SetRxAgcConfig() failed to set hard limiter to the signal");
  return 0;
}

int32_t Channel::GetRxAgcConfig(AgcConfig& config) {
  if (!rx_apm_) return -1;
  config.targetLeveldBOv = static_cast<unsigned short>(rx_apm_->TargetLevelDbfs());
  config.digitalCompressionGaindB = static_cast<unsigned short>(rx_apm_->CompressionGainDb());
  config.limiterEnable = rx_apm_->LimiterEnabled();
  return 0;
}

// One observer at a time: a second registration fails and keeps the first. Only the address is
// stored, so the observer must live until it is deregistered.
int32_t Channel::RegisterRxVadObserver(VoERxVadCallback& observer) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (rx_vad_observer_) return Error(VE_INVALID_OPERATION, kTraceError, "RegisterRxVadObserver() observer already enabled");
  rx_vad_observer_ = &observer;
  return 0;
}

// GetAudioFrame() calls the observer under this same lock, so once this returns no call is still
// running on another thread. Deregistering twice only leaves a warning and returns 0.
int32_t Channel::DeRegisterRxVadObserver() {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (!rx_vad_observer_)
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning, "DeRegisterRxVadObserver() observer already disabled");
  rx_vad_observer_ = nullptr;
  return 0;
}

}  // namespace engine::voe
