// Network, RTP/RTCP, external media and encryption interfaces: thin gates to the channel.
#include <algorithm>
#include <cstring>

#include "engine/voice/voe_errors.h"
#include "engine/voice/voe_locate.h"
#include "engine/voice/voice_engine_impl.h"

namespace engine::voe {

// The type decides who takes the callback. The mixed and preprocessing types go to the engine-wide
// mixers and ignore `channel`, so even an invalid channel number is accepted for them. The
// remaining types need an existing channel.
int VoiceEngineImpl::RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& process) {
  if (!Ready()) return -1;
  if (type == kPlaybackAllChannelsMixed) return output_mixer_.RegisterExternalMediaProcessing(process);
  if (type == kRecordingAllChannelsMixed || type == kRecordingPreprocessing)
    return transmit_mixer_.RegisterExternalMediaProcessing(process, type);
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "RegisterExternalMediaProcessing");
  return ch ? ch->RegisterExternalMediaProcessing(type, process) : -1;
}

// The routing mirrors RegisterExternalMediaProcessing, so a callback is only reached for removal
// when the same type is passed here. For per-channel types the same channel is needed too.
int VoiceEngineImpl::DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) {
  if (!Ready()) return -1;
  if (type == kPlaybackAllChannelsMixed) return output_mixer_.DeRegisterExternalMediaProcessing();
  if (type == kRecordingAllChannelsMixed || type == kRecordingPreprocessing)
    return transmit_mixer_.DeRegisterExternalMediaProcessing(type);
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "DeRegisterExternalMediaProcessing");
  return ch ? ch->DeRegisterExternalMediaProcessing(type) : -1;
}

// There is no Ready() gate, so the flag can be set before the engine is initialised; a null device
// counts as not recording. Once the device records, the flag is frozen, since it selects where the
// audio to be sent comes from.
int VoiceEngineImpl::SetExternalRecordingStatus(bool enable) {
  if (device_ && device_->Recording()) {
    statistics_.SetLastError(VE_ALREADY_SENDING, kTraceError, "SetExternalRecordingStatus() cannot set state while sending");
    return -1;
  }
  external_recording_ = enable;
  return 0;
}

// This flag does two jobs: it opens ExternalPlayoutGetData, and it makes
// ExternalRecordingInsertData take its playout delay from the client's last report instead of from
// the device. It therefore cannot change while the device plays.
int VoiceEngineImpl::SetExternalPlayoutStatus(bool enable) {
  if (device_ && device_->Playing()) {
    statistics_.SetLastError(VE_ALREADY_SENDING, kTraceError, "SetExternalPlayoutStatus() cannot set state while playing");
    return -1;
  }
  external_playout_ = enable;
  return 0;
}

// The rates the engine's resampler takes for a 10 ms block.
static bool ExternalRate(int rate) { return rate == 16000 || rate == 32000 || rate == 48000; }

// Feeds client-recorded mono audio through the transmit mixer as if the device had captured it.
// All arguments are checked before the first block is processed, so a refused call sends nothing.
// The buffer may hold several 10 ms blocks, but no partial one.
int VoiceEngineImpl::ExternalRecordingInsertData(const int16_t samples[], int length_samples, int sampling_freq_hz,
                                                 int current_delay_ms) {
  if (!Ready()) return -1;
  if (!external_recording_) {
    statistics_.SetLastError(VE_INVALID_OPERATION, kTraceError,
                             "ExternalRecordingInsertData() external recording is not enabled");
    return -1;
  }
  if (NumOfSendingChannels() == 0) {
    statistics_.SetLastError(VE_ALREADY_SENDING, kTraceError, "SetExternalRecordingStatus() no channel is sending");
    return -1;
  }
  if (!ExternalRate(sampling_freq_hz)) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetExternalRecordingStatus() invalid sample rate");
    return -1;
  }
  // Samples in 10 ms: 160 at 16000 Hz, 320 at 32000 Hz, 480 at 48000 Hz. The rate check above
  // guarantees a non-zero divisor for the modulo below.
  const int block = sampling_freq_hz / 100;
  if (!samples || length_samples <= 0 || length_samples % block != 0) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetExternalRecordingStatus() invalid buffer size");
    return -1;
  }
  if (current_delay_ms < 0) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetExternalRecordingStatus() invalid delay)");
    return -1;
  }
  // Declared outside the loop and zero at the start, so without a device the total is just the
  // caller's own delay.
  uint16_t device_delay = 0;
  // One pass per block. For 480 samples at 16000 Hz the block is 160, so `i` runs over 0, 1 and 2
  // and the offsets are 0, 160 and 320.
  for (int i = 0; i * block < length_samples; ++i) {
    int total_delay;
    if (external_playout_) {
      // Each later block in the buffer lowers the total by its 10 ms offset. With a playout delay
      // of 40 and a current delay of 20, three blocks get 60, 50 and 40. The clamp at 0 keeps a
      // long buffer from going negative before the cast to uint16_t.
      total_delay = std::max(0, external_playout_delay_ms_ + current_delay_ms - 10 * i);
    } else {
      // A failed delay query only leaves a warning as the last error; the audio is still sent and
      // the call still returns 0.
      if (device_ && device_->PlayoutDelay(&device_delay) != 0)
        statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceWarning, "PlayoutDelay() unable to get the playout delay");
      total_delay = device_delay + current_delay_ms;
    }
    // The three mixer steps run in this order for each block before the next one is loaded, so
    // every 10 ms is mixed and encoded on its own.
    transmit_mixer_.PrepareDemux(samples + i * block, static_cast<uint32_t>(block), 1,
                                 static_cast<uint32_t>(sampling_freq_hz), static_cast<uint16_t>(total_delay), 0, 0);
    transmit_mixer_.DemuxAndMix();
    transmit_mixer_.EncodeAndSend();
  }
  return 0;
}

// Pulls one mixed mono block for a client that plays the audio itself. `length_samples` is output
// only, so the buffer's capacity is never known here: the caller must provide room for a whole
// block at the chosen rate.
int VoiceEngineImpl::ExternalPlayoutGetData(int16_t samples[], int sampling_freq_hz, int current_delay_ms,
                                            int& length_samples) {
  if (!Ready()) return -1;
  if (!external_playout_) {
    statistics_.SetLastError(VE_INVALID_OPERATION, kTraceError, "ExternalPlayoutGetData() external playout is not enabled");
    return -1;
  }
  if (!ExternalRate(sampling_freq_hz)) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "ExternalPlayoutGetData() invalid sample rate");
    return -1;
  }
  if (current_delay_ms < 0 || !samples) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "ExternalPlayoutGetData() invalid delay)");
    return -1;
  }
  // Mixing comes first because the later steps work on its result: the combined signal is
  // processed, then GetMixedAudio delivers it at the requested rate.
  output_mixer_.MixActiveChannels();
  output_mixer_.ForgetPacketsCame();  // the client's own device keeps its phase
  output_mixer_.DoOperationsOnCombinedSignal();
  if (output_mixer_.GetMixedAudio(sampling_freq_hz, 1, external_playout_frame_) != 0) return -1;
  // The frame was requested with one channel, so samples per channel is also the total count; 160
  // samples copy 320 bytes.
  std::memcpy(samples, external_playout_frame_.data, sizeof(int16_t) * external_playout_frame_.samples_per_channel);
  length_samples = external_playout_frame_.samples_per_channel;
  // Stored only after a successful pull. ExternalRecordingInsertData adds this value to its own
  // delay while external playout is on, so the client should report it afresh with every block.
  external_playout_delay_ms_ = current_delay_ms;
  return 0;
}

// VOE_LOCATE expands to several statements that declare `scoped` and `ch` and may return -1. It
// must therefore stand at the top level of a method, once per scope, and never as the body of an
// unbraced `if`.
int VoiceEngineImpl::RegisterExternalTransport(int channel, Transport& transport) {
  VOE_LOCATE("RegisterExternalTransport");
  return ch->RegisterExternalTransport(transport);
}

int VoiceEngineImpl::DeRegisterExternalTransport(int channel) {
  VOE_LOCATE("DeRegisterExternalTransport");
  return ch->DeRegisterExternalTransport();
}

// Entry point for RTP packets that the client received over its own transport. Size and pointer
// are checked before the channel is looked up, so a bad packet is reported as such even when the
// channel does not exist.
int VoiceEngineImpl::ReceivedRTPPacket(int channel, const void* data, unsigned int length) {
  if (!Ready()) return -1;
  // An RTP fixed header takes 12 bytes, so anything shorter cannot be parsed. The length test
  // precedes the null test: a null pointer with length 0 is reported as an invalid packet, not as
  // an invalid argument.
  if (length < 12 || length > 807) {
    statistics_.SetLastError(VE_INVALID_PACKET, kTraceError, "ReceivedRTPPacket() invalid packet length");
    return -1;
  }
  if (!data) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "ReceivedRTPPacket() invalid data vector");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "ReceivedRTPPacket");
  if (!ch) return -1;
  // Packets may be injected only while the channel has an external transport; otherwise the
  // channel is expected to receive through its own sockets.
  if (!ch->ExternalTransport()) {
    statistics_.SetLastError(VE_INVALID_OPERATION, kTraceError, "ReceivedRTPPacket() external transport is not enabled");
    return -1;
  }
  return ch->ReceivedRTPPacket(static_cast<const int8_t*>(data), static_cast<int32_t>(length));
}

// Same order of checks as ReceivedRTPPacket, with limits of 4 to 1500 bytes. The lower one is the
// size of the common RTCP header.
int VoiceEngineImpl::ReceivedRTCPPacket(int channel, const void* data, unsigned int length) {
  if (!Ready()) return -1;
  if (length < 4 || length > 1500) {
    statistics_.SetLastError(VE_INVALID_PACKET, kTraceError, "ReceivedRTCPPacket() invalid packet length");
    return -1;
  }
  if (!data) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "ReceivedRTCPPacket() invalid data vector");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "ReceivedRTCPPacket");
  if (!ch) return -1;
  if (!ch->ExternalTransport()) {
    statistics_.SetLastError(VE_INVALID_OPERATION, kTraceError, "ReceivedRTCPPacket() external transport is not enabled");
    return -1;
  }
  return ch->ReceivedRTCPPacket(static_cast<const int8_t*>(data), static_cast<int32_t>(length));
}

// The source address is known only when the channel's own sockets receive, so this requires the
// opposite of ReceivedRTPPacket: the call is refused while an external transport is registered.
// The caller's buffer must hold 64 characters.
int VoiceEngineImpl::GetSourceInfo(int channel, int& rtp_port, int& rtcp_port, char ip[64]) {
  if (!Ready()) return -1;
  if (!ip) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "GetSourceInfo() invalid IP-address buffer");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "GetSourceInfo");
  if (!ch) return -1;
  if (ch->ExternalTransport()) {
    statistics_.SetLastError(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError, "GetSourceInfo() external transport is enabled");
    return -1;
  }
  return ch->GetSourceInfo(rtp_port, rtcp_port, ip);
}

// The range 1 to 150 seconds applies only when switching on. Switching off accepts any timeout
// value, 0 included, and hands it to the channel unchanged.
int VoiceEngineImpl::SetPacketTimeoutNotification(int channel, bool enable, int timeout_seconds) {
  if (!Ready()) return -1;
  if (enable && (timeout_seconds < 1 || timeout_seconds > 150)) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetPacketTimeoutNotification() invalid timeout size");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetPacketTimeoutNotification");
  return ch ? ch->SetPacketTimeoutNotification(enable, timeout_seconds) : -1;
}

int VoiceEngineImpl::GetPacketTimeoutNotification(int channel, bool& enabled, int& timeout_seconds) {
  VOE_LOCATE("GetPacketTimeoutNotification");
  return ch->GetPacketTimeoutNotification(enabled, timeout_seconds);
}

int VoiceEngineImpl::RegisterDeadOrAliveObserver(int channel, VoEConnectionObserver& observer) {
  VOE_LOCATE("RegisterDeadOrAliveObserver");
  return ch->RegisterDeadOrAliveObserver(observer);
}

int VoiceEngineImpl::DeRegisterDeadOrAliveObserver(int channel) {
  VOE_LOCATE("DeRegisterDeadOrAliveObserver");
  return ch->DeRegisterDeadOrAliveObserver();
}

// Follows the rule of SetPacketTimeoutNotification: the sample time must lie within 1 to 150
// seconds to enable and is not examined to disable.
int VoiceEngineImpl::SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sample_time_seconds) {
  if (!Ready()) return -1;
  if (enable && (sample_time_seconds < 1 || sample_time_seconds > 150)) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetPeriodicDeadOrAliveStatus() invalid sample time");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetPeriodicDeadOrAliveStatus");
  return ch ? ch->SetPeriodicDeadOrAliveStatus(enable, sample_time_seconds) : -1;
}

int VoiceEngineImpl::GetPeriodicDeadOrAliveStatus(int channel, bool& enabled, int& sample_time_seconds) {
  VOE_LOCATE("GetPeriodicDeadOrAliveStatus");
  return ch->GetPeriodicDeadOrAliveStatus(enabled, sample_time_seconds);
}

// Neither the data pointer, the length nor the transport mode is checked here, unlike in the two
// receive methods; the channel's result is returned as it is.
int VoiceEngineImpl::SendUDPPacket(int channel, const void* data, unsigned int length, int& transmitted_bytes,
                                   bool use_rtcp_socket) {
  VOE_LOCATE("SendUDPPacket");
  return ch->SendUDPPacket(data, length, transmitted_bytes, use_rtcp_socket);
}

int VoiceEngineImpl::SetLocalSSRC(int channel, unsigned int ssrc) {
  VOE_LOCATE("SetLocalSSRC");
  return ch->SetLocalSSRC(ssrc);
}

int VoiceEngineImpl::GetLocalSSRC(int channel, unsigned int& ssrc) {
  VOE_LOCATE("GetLocalSSRC");
  return ch->GetLocalSSRC(ssrc);
}

int VoiceEngineImpl::GetRemoteSSRC(int channel, unsigned int& ssrc) {
  VOE_LOCATE("GetRemoteSSRC");
  return ch->GetRemoteSSRC(ssrc);
}

int VoiceEngineImpl::SetRTCPStatus(int channel, bool enable) {
  VOE_LOCATE("SetRTCPStatus");
  return ch->SetRTCPStatus(enable);
}

int VoiceEngineImpl::GetRTCPStatus(int channel, bool& enabled) {
  VOE_LOCATE("GetRTCPStatus");
  return ch->GetRTCPStatus(enabled);
}

int VoiceEngineImpl::SetRTCP_CNAME(int channel, const char* name) {
  VOE_LOCATE("SetRTCP_CNAME");
  return ch->SetRTCP_CNAME(name);
}

// The bound in `name[256]` is not enforced by the language, as the parameter is a plain pointer.
// Callers must really supply 256 bytes.
int VoiceEngineImpl::GetRemoteRTCP_CNAME(int channel, char name[256]) {
  VOE_LOCATE("GetRemoteRTCP_CNAME");
  return ch->GetRemoteRTCP_CNAME(name);
}

int VoiceEngineImpl::GetRTPStatistics(int channel, unsigned int& average_jitter_ms, unsigned int& max_jitter_ms,
                                      unsigned int& discarded_packets) {
  VOE_LOCATE("GetRTPStatistics");
  return ch->GetRTPStatistics(average_jitter_ms, max_jitter_ms, discarded_packets);
}

// Uses the channel's GetRTPStatistics overload that fills a CallStatistics, not the one with three
// separate counters used above.
int VoiceEngineImpl::GetRTCPStatistics(int channel, CallStatistics& stats) {
  VOE_LOCATE("GetRTPStatistics");
  return ch->GetRTPStatistics(stats);
}

int VoiceEngineImpl::SetFECStatus(int channel, bool enable, int red_payload_type) {
  VOE_LOCATE("SetFECStatus");
  return ch->SetFECStatus(enable, red_payload_type);
}

int VoiceEngineImpl::InsertExtraRTPPacket(int channel, unsigned char payload_type, bool marker_bit,
                                          const char* payload, unsigned short payload_size) {
  VOE_LOCATE("InsertExtraRTPPacket");
  return ch->InsertExtraRTPPacket(payload_type, marker_bit, payload, payload_size);
}

int VoiceEngineImpl::SetRTPAudioLevelIndicationStatus(int channel, bool enable, unsigned char id) {
  if (!Ready()) return -1;
  // The one-byte header extension form has ids 1..14; checked also when switching off.
  if (id < 1 || id > 14) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetRTPAudioLevelIndicationStatus() invalid ID parameter");
    return -1;
  }
  // Ready() runs a second time inside the macro. The earlier call is still needed so that an
  // uninitialised engine is reported before a bad id.
  VOE_LOCATE("SetRTPAudioLevelIndicationStatus");
  return ch->SetRTPAudioLevelIndicationStatus(enable, id);
}

int VoiceEngineImpl::SetMinimumPlayoutDelay(int channel, int delay_ms) {
  VOE_LOCATE("SetMinimumPlayoutDelay");
  return ch->SetMinimumPlayoutDelay(delay_ms);
}

int VoiceEngineImpl::GetDelayEstimate(int channel, int& delay_ms) {
  VOE_LOCATE("GetDelayEstimate");
  return ch->GetDelayEstimate(delay_ms);
}

int VoiceEngineImpl::SetInitTimestamp(int channel, unsigned int timestamp) {
  VOE_LOCATE("SetInitTimestamp");
  return ch->SetInitTimestamp(timestamp);
}

// RTP sequence numbers are unsigned 16-bit values, while this parameter is signed, so the upper
// half arrives as negatives: 40000 is passed as -25536.
int VoiceEngineImpl::SetInitSequenceNumber(int channel, short sequence_number) {
  VOE_LOCATE("SetInitSequenceNumber");
  return ch->SetInitSequenceNumber(sequence_number);
}

int VoiceEngineImpl::GetPlayoutTimestamp(int channel, unsigned int& timestamp) {
  VOE_LOCATE("GetPlayoutTimestamp");
  return ch->GetPlayoutTimestamp(timestamp);
}

// Fails for every channel without consulting Ready(), so the error is "not supported" even on an
// engine that was never initialised.
int VoiceEngineImpl::EnableSRTPSend(int) {
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "EnableSRTPSend() SRTP is not supported");
  return -1;
}

int VoiceEngineImpl::EnableSRTPReceive(int) {
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "EnableSRTPReceive() SRTP is not supported");
  return -1;
}

int VoiceEngineImpl::RegisterExternalEncryption(int channel, Encryption& encryption) {
  VOE_LOCATE("RegisterExternalEncryption");
  return ch->RegisterExternalEncryption(encryption);
}

int VoiceEngineImpl::DeRegisterExternalEncryption(int channel) {
  VOE_LOCATE("DeRegisterExternalEncryption");
  return ch->DeRegisterExternalEncryption();
}

}  // namespace engine::voe
