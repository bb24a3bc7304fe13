// What the RTP/RTCP module notices about the incoming stream, turned into observer calls:
// packet time-out and restart (once per gap), dead-or-alive verdicts, SSRC changes and
// telephone events; plus the per-channel RTP/RTCP settings and statistics.
#include <cstring>

#include "engine/voice/channel.h"
#include "engine/voice/output_mixer.h"
#include "engine/voice/statistics.h"
#include "engine/voice/voice_device.h"
#include "engine/voice/voe_errors.h"
#include "platform/text.h"

namespace engine::voe {

// One observer at a time: a second registration is refused and the first stays. Only the address
// is kept, so the observer must live until it is deregistered. The lock is the one OnPacketTimeout
// and OnReceivedPacket hold while they call the observer.
int32_t Channel::RegisterVoiceEngineObserver(VoiceEngineObserver& observer) {
  std::lock_guard<std::recursive_mutex> l(*engine_callback_lock_);
  if (engine_observer_)
    return Error(VE_INVALID_OPERATION, kTraceError, "RegisterVoiceEngineObserver() observer already enabled");
  engine_observer_ = &observer;
  return 0;
}

// Because callbacks run under the same lock, this waits for one in progress on another thread, and
// none reaches the old observer after it returns. With nothing registered it still returns 0 and
// leaves only a warning as the last error.
int32_t Channel::DeRegisterVoiceEngineObserver() {
  std::lock_guard<std::recursive_mutex> l(*engine_callback_lock_);
  if (!engine_observer_)
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                              "DeRegisterVoiceEngineObserver() observer already disabled");
  engine_observer_ = nullptr;
  return 0;
}

// This observer is guarded by callback_lock_, not by engine_callback_lock_, which serves the
// engine observer. Here too the first registration wins and the caller keeps ownership.
int32_t Channel::RegisterDeadOrAliveObserver(VoEConnectionObserver& observer) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (dead_or_alive_observer_)
    return Error(VE_INVALID_OPERATION, kTraceError, "RegisterDeadOrAliveObserver() observer already enabled");
  dead_or_alive_observer_ = &observer;
  return 0;
}

int32_t Channel::DeRegisterDeadOrAliveObserver() {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (!dead_or_alive_observer_)
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                              "DeRegisterDeadOrAliveObserver() observer already disabled");
  dead_or_alive_observer_ = nullptr;
  return 0;
}

int32_t Channel::SetPacketTimeoutNotification(bool enable, int timeout_seconds) {
  if (enable) {
    // The module takes milliseconds, so 5 seconds is passed as 5000; the seconds are kept
    // separately for GetPacketTimeoutNotification().
    rtp_->SetPacketTimeout(static_cast<uint32_t>(timeout_seconds) * 1000, 0);
    timeout_seconds_ = static_cast<uint32_t>(timeout_seconds);
    timeout_notification_ = true;
  } else {
    rtp_->SetPacketTimeout(0, 0);
    timeout_seconds_ = 0;
    timeout_notification_ = false;
  }
  return 0;
}

int32_t Channel::GetPacketTimeoutNotification(bool& enabled, int& timeout_seconds) {
  enabled = timeout_notification_;
  // With notification off, timeout_seconds is left as the caller had it, so enabled has to be
  // looked at first.
  if (enabled) timeout_seconds = static_cast<int>(timeout_seconds_);
  return 0;
}

int32_t Channel::SetPeriodicDeadOrAliveStatus(bool enable, int sample_time_seconds) {
  // Each enabling starts a new count, even if the reports were already on. Switching off leaves
  // the totals alone, but GetDeadOrAliveCounters() then no longer hands them out.
  if (enable) count_alive_ = count_dead_ = 0;
  bool current = false;
  uint8_t previous_sample = 0;
  rtp_->PeriodicDeadOrAliveStatus(current, previous_sample);
  // Switching off keeps the configured sample time, whatever the caller passed with it; with
  // nothing ever configured there is nothing to switch off.
  if (!enable && previous_sample == 0) return 0;
  // The module keeps the sample time in 8 bits, so an enabling caller has to pass a value that
  // fits. After enabling with 10, a call with enable false and 3 sends the module false and 10.
  const uint8_t sample = enable ? static_cast<uint8_t>(sample_time_seconds) : previous_sample;
  if (rtp_->SetPeriodicDeadOrAliveStatus(enable, sample) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                 "SetPeriodicDeadOrAliveStatus() failed to set dead-or-alive status");
  return 0;
}

int32_t Channel::GetPeriodicDeadOrAliveStatus(bool& enabled, int& sample_time_seconds) {
  uint8_t sample = 0;
  rtp_->PeriodicDeadOrAliveStatus(enabled, sample);
  sample_time_seconds = sample;
  return 0;
}

int32_t Channel::GetDeadOrAliveCounters(int& count_dead, int& count_alive) {
  bool enabled = false;
  uint8_t sample = 0;
  rtp_->PeriodicDeadOrAliveStatus(enabled, sample);
  // Counts are given only while the periodic reports are on; otherwise both outputs stay untouched
  // and no last error is set.
  if (!enabled) return -1;
  count_dead = static_cast<int>(count_dead_);
  count_alive = static_cast<int>(count_alive_);
  return 0;
}

void Channel::OnPacketTimeout(int32_t /*id*/) {
  std::lock_guard<std::recursive_mutex> l(*engine_callback_lock_);
  // Silence matters only when packets are expected, that is while receiving or with an external
  // transport. The flag is set only together with a report, so a restart is never announced for a
  // time-out the observer was not told about.
  if (engine_observer_ && (receiving_ || external_transport_)) {
    rtp_timed_out_ = true;
    engine_observer_->CallbackOnError(channel_id_, VE_RECEIVE_PACKET_TIMEOUT);
  }
}

void Channel::OnReceivedPacket(int32_t /*id*/, int packet_type) {
  // This runs for received packets, so the usual case leaves without taking the lock. A packet of
  // a type other than 0 does not end the gap.
  if (!rtp_timed_out_ || packet_type != 0) return;
  std::lock_guard<std::recursive_mutex> l(*engine_callback_lock_);
  // The flag is tested again under the lock, since another thread may have handled the restart in
  // between. Clearing it before the call gives one restart report per time-out: later packets
  // leave at the first test until OnPacketTimeout sets the flag again.
  if (engine_observer_ && rtp_timed_out_) {
    rtp_timed_out_ = false;
    engine_observer_->CallbackOnError(channel_id_, VE_PACKET_RECEIPT_RESTARTED);
  }
}

void Channel::OnPeriodicDeadOrAlive(int32_t /*id*/, RTPAliveType alive) {
  // Without an observer the verdict is dropped before it is counted, so the counters stand still
  // too.
  if (!dead_or_alive_observer_) return;
  bool is_alive = true;
  // A dead verdict from the module is final. With kRtpNoRtp the last played audio decides: while
  // playing, kPLCCNG output means dead and any other speech type alive. A channel that is not
  // playing has no such evidence and counts as alive.
  if (alive == kRtpDead) is_alive = false;
  else if (alive == kRtpNoRtp && playing_) is_alive = output_speech_type_ != AudioFrame::kPLCCNG;
  if (is_alive) ++count_alive_;
  else ++count_dead_;
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  // The pointer is loaded again because the observer may have been deregistered since the first
  // test. Calling it under the lock makes DeRegisterDeadOrAliveObserver() on another thread wait
  // until the call is over.
  if (VoEConnectionObserver* observer = dead_or_alive_observer_.load()) observer->OnPeriodicDeadOrAlive(channel_id_, is_alive);
}

void Channel::OnReceivedTelephoneEvent(int32_t, uint8_t, bool) {}

void Channel::OnPlayTelephoneEvent(int32_t /*id*/, uint8_t event, uint16_t length_ms, uint8_t volume) {
  // Telephone events 0 to 15 are the DTMF keys; higher ones are ignored, as is everything when
  // out-of-band playing is off or there is no mixer. The tone is 80 ms shorter than the event: 200
  // ms gives a tone of 120 ms.
  if (play_outband_dtmf_ && event <= 15 && output_mixer_)
    output_mixer_->PlayDtmfTone(event, length_ms - 80, volume);
}

// There is one slot per direction, playback in output_media_ and recording in input_media_, and a
// taken slot is refused, not replaced. The processor is not owned and must outlive its
// registration. Another type gives -1 without setting a last error.
int32_t Channel::RegisterExternalMediaProcessing(ProcessingTypes type, VoEMediaProcess& process) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (type == kPlaybackPerChannel) {
    if (output_media_)
      return Error(VE_INVALID_OPERATION, kTraceError, "Channel::RegisterExternalMediaProcessing() output external media already enabled");
    output_media_ = &process;
  } else if (type == kRecordingPerChannel) {
    if (input_media_)
      return Error(VE_INVALID_OPERATION, kTraceError, "Channel::RegisterExternalMediaProcessing() input external media already enabled");
    input_media_ = &process;
  } else {
    return -1;
  }
  return 0;
}

// Clearing an empty slot counts as success with a warning; only an unknown type returns -1. The
// two directions are independent, so removing one leaves the other registered.
int32_t Channel::DeRegisterExternalMediaProcessing(ProcessingTypes type) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (type == kPlaybackPerChannel) {
    if (!output_media_) {
      statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                "Channel::DeRegisterExternalMediaProcessing() output external media already disabled");
      return 0;
    }
    output_media_ = nullptr;
  } else if (type == kRecordingPerChannel) {
    if (!input_media_) {
      statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                "Channel::DeRegisterExternalMediaProcessing() input external media already disabled");
      return 0;
    }
    input_media_ = nullptr;
  } else {
    return -1;
  }
  return 0;
}

int32_t Channel::SetLocalSSRC(unsigned int ssrc) {
  // The SSRC names the stream to its receivers, and a change while sending would look to them like
  // a new source. It therefore has to be set before sending starts.
  if (sending_) return Error(VE_ALREADY_SENDING, kTraceError, "SetLocalSSRC() already sending");
  if (rtp_->SetSSRC(ssrc) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "SetLocalSSRC() failed to set SSRC");
  return 0;
}

int32_t Channel::GetLocalSSRC(unsigned int& ssrc) {
  ssrc = rtp_->SSRC();
  return 0;
}

int32_t Channel::GetRemoteSSRC(unsigned int& ssrc) {
  ssrc = rtp_->RemoteSSRC();
  return 0;
}

int32_t Channel::SetRTCPStatus(bool enable) {
  if (rtp_->SetRTCPStatus(enable ? kRtcpCompound : kRtcpOff) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "SetRTCPStatus() failed to set RTCP status");
  return 0;
}

int32_t Channel::GetRTCPStatus(bool& enabled) {
  // Any mode other than off counts as enabled, not just the compound mode that SetRTCPStatus()
  // selects.
  enabled = rtp_->RTCP() != kRtcpOff;
  return 0;
}

int32_t Channel::SetRTCP_CNAME(const char* name) {
  if (!name) return Error(VE_INVALID_ARGUMENT, kTraceError, "SetRTCP_CNAME() invalid CNAME input string");
  char cname[256] = {};
  // Longer names are cut to 255 characters plus the terminator, which is also the most an RTCP
  // CNAME item can carry. The zeroed buffer is a full 256 bytes whatever the length of the name.
  std::snprintf(cname, sizeof cname, "%s", name);
  if (rtp_->SetCNAME(cname) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "SetRTCP_CNAME() failed to set RTCP CNAME");
  return 0;
}

int32_t Channel::GetRemoteRTCP_CNAME(char name[256]) {
  if (!name) return Error(VE_INVALID_ARGUMENT, kTraceError, "GetRemoteRTCP_CNAME() invalid CNAME input buffer");
  // The name is looked up for the SSRC the module currently reports as remote, so the answer
  // follows the stream when its source changes. The caller must supply room for 256 bytes.
  if (rtp_->RemoteCNAME(rtp_->RemoteSSRC(), name) != 0)
    return Error(VE_CANNOT_RETRIEVE_CNAME, kTraceError, "GetRemoteRTCP_CNAME() failed to retrieve remote RTCP CNAME");
  return 0;
}

int32_t Channel::GetRTPStatistics(unsigned int& average_jitter_ms, unsigned int& max_jitter_ms,
                                  unsigned int& discarded_packets) {
  uint8_t fraction = 0;
  uint32_t cum = 0, ext = 0, jitter = 0, max_jitter = 0;
  if (rtp_->StatisticsRTP(&fraction, &cum, &ext, &jitter, &max_jitter) != 0)
    return Error(VE_CANNOT_RETRIEVE_RTP_STAT, kTraceWarning, "GetRTPStatistics() failed to read RTP statistics from the RTP/RTCP module");
  // Jitter is counted in samples and needs a rate to become milliseconds. If the ACM reports no
  // positive rate, 8000 stands in, which also keeps the divisor from being zero. A jitter of 160
  // at 8000 Hz gives 160 / 8 = 20 ms.
  const int rate = acm_->ReceiveFrequency() > 0 ? acm_->ReceiveFrequency() : 8000;
  average_jitter_ms = jitter / (rate / 1000);
  max_jitter_ms = max_jitter / (rate / 1000);
  discarded_packets = discarded_packets_;
  return 0;
}

int32_t Channel::GetRTPStatistics(CallStatistics& stats) {
  uint8_t fraction = 0;
  uint32_t cum = 0, ext = 0, jitter = 0;
  // A failed read is only traced here: the loss and jitter fields are then reported from the
  // zeroed locals and the remaining statistics are still collected.
  if (rtp_->StatisticsRTP(&fraction, &cum, &ext, &jitter) != 0)
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "GetRTPStatistics() failed to read RTP statistics from the RTP/RTCP module");
  stats.fractionLost = fraction;
  stats.cumulativeLost = cum;
  stats.extendedMax = ext;
  stats.jitterSamples = jitter;
  uint16_t rtt = 0, avg = 0, mn = 0, mx = 0;
  // The average round-trip time is reported, not the latest one; -1 means that none is available,
  // as 0 could be a real value.
  stats.rttMs = rtp_->RTT(rtp_->RemoteSSRC(), &rtt, &avg, &mn, &mx) == 0 ? avg : -1;
  uint32_t bytes_sent = 0, packets_sent = 0, bytes_received = 0, packets_received = 0;
  // On this failure the loss, jitter and round-trip fields are already filled in, while the four
  // byte and packet counts keep what the caller had in them.
  if (rtp_->DataCountersRTP(&bytes_sent, &packets_sent, &bytes_received, &packets_received) != 0)
    return Error(VE_CANNOT_RETRIEVE_RTP_STAT, kTraceWarning,
                 "GetRTPStatistics() failed to retrieve RTP datacounters => output will not be complete");
  stats.bytesSent = static_cast<int>(bytes_sent);
  stats.packetsSent = static_cast<int>(packets_sent);
  stats.bytesReceived = static_cast<int>(bytes_received);
  stats.packetsReceived = static_cast<int>(packets_received);
  return 0;
}

int32_t Channel::SetFECStatus(bool enable, int red_payload_type) {
  if (enable) {
    // An RTP payload type has 7 bits, hence 0 to 127. RED is registered with the module before the
    // ACM starts producing redundant audio, so that such packets have a type to go out under. When
    // switching off, the argument is not looked at.
    if (red_payload_type < 0 || red_payload_type > 127)
      return Error(VE_INVALID_PLTYPE, kTraceError, "SetFECStatus() invalid RED payload type");
    if (rtp_->SetSendREDPayloadType(static_cast<int8_t>(red_payload_type)) != 0)
      return Error(VE_CODEC_ERROR, kTraceError, "SetFECStatus() RED registration in RTP/RTCP module failed");
  }
  if (acm_->SetFECStatus(enable) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetFECStatus() failed to set FEC state in the ACM");
  return 0;
}

int32_t Channel::SetInitTimestamp(unsigned int timestamp) {
  if (sending_) return Error(VE_SENDING, kTraceError, "SetInitTimestamp() already sending");
  if (rtp_->SetStartTimestamp(timestamp) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "SetInitTimestamp() failed to set timestamp");
  return 0;
}

int32_t Channel::SetInitSequenceNumber(short sequence_number) {
  if (sending_) return Error(VE_SENDING, kTraceError, "SetInitSequenceNumber() already sending");
  // The signed argument is reinterpreted as the 16-bit sequence number, so the upper half is
  // reached through negative values: -1 becomes 65535.
  if (rtp_->SetSequenceNumber(static_cast<uint16_t>(sequence_number)) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "SetInitSequenceNumber() failed to set sequence number");
  return 0;
}

int32_t Channel::SetMinimumPlayoutDelay(int delay_ms) {
  // The cast lets one comparison catch both ends: -1 becomes 4294967295 and is refused like 1001,
  // while 0 and 1000 pass.
  if (static_cast<unsigned>(delay_ms) > 1000)
    return Error(VE_INVALID_ARGUMENT, kTraceError, "SetMinimumPlayoutDelay() invalid min delay");
  if (acm_->SetMinimumPlayoutDelay(delay_ms) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetMinimumPlayoutDelay() failed to set min playout delay");
  return 0;
}

int32_t Channel::GetDelayEstimate(int& delay_ms) const {
  // The average is held at ten times the scale of the result; adding 5 before dividing rounds to
  // the nearest. With 237 stored and a packet delay of 20 the estimate is 20 + 24 = 44 ms.
  delay_ms = packet_delay_ms_ + static_cast<int>((average_delay_ms_ + 5) / 10);
  return 0;
}

int32_t Channel::GetPlayoutTimestamp(unsigned int& timestamp) {
  uint32_t ts = 0;
  uint16_t delay_ms = 0;
  // The device is optional: without one, delay_ms stays 0 and the ACM's timestamp is returned as
  // it is. With one, both reads have to succeed.
  if (acm_->PlayoutTimestamp(&ts) != 0 || (device_ && device_->PlayoutDelay(&delay_ms) != 0))
    return Error(VE_CANNOT_RETRIEVE_VALUE, kTraceError, "GetPlayoutTimestamp() failed to retrieve timestamp");
  int frequency = acm_->PlayoutFrequency();
  CodecInst codec;
  if (GetRecCodec(codec) == 0) {
    // The RTP clocks of these two differ from their sample rates.
    if (platform::EqualsNoCase(codec.plname, "G722")) frequency = 8000;
    else if (platform::EqualsNoCase(codec.plname, "opus")) frequency = 48000;
  }
  // The ACM's timestamp is ahead of what is heard by the audio still waiting in the device, so
  // that delay is taken off in RTP ticks. For 50 ms, opus subtracts 50 * 48 = 2400 and G722 50 * 8
  // = 400. Unsigned arithmetic wraps just as RTP timestamps do.
  timestamp = ts - delay_ms * static_cast<uint32_t>(frequency / 1000);
  return 0;
}

}  // namespace engine::voe
