// The voice engine as its clients see it: one VoiceEngine object and the sub-interfaces a
// client takes with GetInterface and gives back with Release. Every operation returns 0 or
// -1; after -1 the reason is in LastError (codes in voe_errors.h).
#pragma once

#include <cstdint>

#include "engine/voice/module_runner.h"
#include "engine/coding/codec_inst.h"
#include "engine/coding/audio_coding_module.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/file_wrapper.h"
#include "engine/system/udp_transport.h"
#include "engine/voice/voice_interfaces.h"

namespace engine {
class RtpRtcp;
}

namespace engine::voe {

class VoiceDeviceModule;

// Time and the periodic-module runner are injectable; null means the system clock and a
// thread of the engine's own.
struct VoiceEngineConfig {
  RtpClock* clock = nullptr;
  ModuleRunner* runner = nullptr;
};

class VoiceEngine {
 public:
  static VoiceEngine* Create(const VoiceEngineConfig& config = {});
  static bool Delete(VoiceEngine*& engine);
  // The engine's trace level filter (process-wide); the call is traced under the old filter
  // and, when that was 0, again under the new one.
  static int SetTraceFilter(unsigned int filter);

 protected:
  VoiceEngine() = default;
  virtual ~VoiceEngine() = default;
};

class VoEBase {
 public:
  static VoEBase* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) = 0;
  virtual int DeRegisterVoiceEngineObserver() = 0;
  // Null: the platform's audio device module; otherwise the client's device, which must
  // outlive Terminate.
  virtual int Init(VoiceDeviceModule* device = nullptr) = 0;
  virtual int Terminate() = 0;
  virtual int MaxNumOfChannels() = 0;
  virtual int CreateChannel() = 0;
  virtual int DeleteChannel(int channel) = 0;
  // share_ports: the caller still holds both ports with sockets that allow sharing and closes
  // them once this returns (see UdpTransport::InitializeReceiveSockets).
  virtual int SetLocalReceiver(int channel, int port, int rtcp_port = -1, const char* ip = nullptr,
                               const char* multicast_ip = nullptr, bool share_ports = false) = 0;
  virtual int GetLocalReceiver(int channel, int& port, int& rtcp_port, char ip[64]) = 0;
  virtual int SetSendDestination(int channel, int port, const char* ip, int source_port = -1, int rtcp_port = -1) = 0;
  virtual int GetSendDestination(int channel, int& port, char ip[64], int& source_port, int& rtcp_port) = 0;
  virtual int StartReceive(int channel) = 0;
  virtual int StopListen(int channel) = 0;
  virtual int StartPlayout(int channel) = 0;
  virtual int StopPlayout(int channel) = 0;
  virtual int StartSend(int channel) = 0;
  virtual int StopSend(int channel) = 0;
  virtual int GetVersion(char version[1024]) = 0;
  virtual int LastError() = 0;
  virtual int SetOnHoldStatus(int channel, bool enable, OnHoldModes mode = kHoldSendAndPlay) = 0;
  virtual int GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) = 0;
  virtual int SetNetEQPlayoutMode(int channel, NetEqModes mode) = 0;
  virtual int GetNetEQPlayoutMode(int channel, NetEqModes& mode) = 0;
  virtual int SetNetEQBGNMode(int channel, NetEqBgnModes mode) = 0;
  virtual int GetNetEQBGNMode(int channel, NetEqBgnModes& mode) = 0;

 protected:
  virtual ~VoEBase() = default;
};

class VoECodec {
 public:
  static VoECodec* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int NumOfCodecs() = 0;
  virtual int GetCodec(int index, CodecInst& codec) = 0;
  virtual int SetSendCodec(int channel, const CodecInst& codec) = 0;
  // The format parameters the peer gave the send codec (an SDP fmtp value, "" for none); codecs
  // that take none ignore them. Applies to the send codec set last.
  virtual int SetSendCodecFormatParameters(int channel, const char* fmtp) = 0;
  virtual int GetSendCodec(int channel, CodecInst& codec) = 0;
  virtual int GetRecCodec(int channel, CodecInst& codec) = 0;
  virtual int SetRecPayloadType(int channel, const CodecInst& codec) = 0;
  virtual int GetRecPayloadType(int channel, CodecInst& codec) = 0;
  virtual int SetSendCNPayloadType(int channel, int type, PayloadFrequencies frequency = kFreq16000Hz) = 0;
  virtual int SetVADStatus(int channel, bool enable, int mode = 0, bool disable_dtx = false) = 0;
  virtual int GetVADStatus(int channel, bool& enabled, int& mode, bool& disabled_dtx) = 0;
  virtual int SetAMREncFormat(int channel, int mode) = 0;
  virtual int SetAMRDecFormat(int channel, int mode) = 0;
  virtual int SetAMRWbEncFormat(int channel, int mode) = 0;
  virtual int SetAMRWbDecFormat(int channel, int mode) = 0;
  // Only when the send codec is iSAC; the limits depend on its rate (16 or 32 kHz).
  virtual int SetISACInitTargetRate(int channel, int rate_bps, bool use_fixed_frame_size = false) = 0;
  virtual int SetISACMaxRate(int channel, int rate_bps) = 0;
  virtual int SetISACMaxPayloadSize(int channel, int size_bytes) = 0;

 protected:
  virtual ~VoECodec() = default;
};

class VoEDtmf {
 public:
  static VoEDtmf* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int SendTelephoneEvent(int channel, int event_code, bool out_of_band = true, int length_ms = 160,
                                 int attenuation_db = 10) = 0;
  virtual int SetSendTelephoneEventPayloadType(int channel, unsigned char type) = 0;
  virtual int GetSendTelephoneEventPayloadType(int channel, unsigned char& type) = 0;
  virtual int SetDtmfPlayoutStatus(int channel, bool enable) = 0;
  virtual int GetDtmfPlayoutStatus(int channel, bool& enabled) = 0;
  virtual int SetDtmfFeedbackStatus(bool enable, bool direct_feedback = false) = 0;
  virtual int GetDtmfFeedbackStatus(bool& enabled, bool& direct_feedback) = 0;
  virtual int PlayDtmfTone(int event_code, int length_ms = 200, int attenuation_db = 10) = 0;
  virtual int StartPlayingDtmfTone(int event_code, int attenuation_db = 10) = 0;
  virtual int StopPlayingDtmfTone() = 0;
  // Detecting received telephone events is not offered: all three answer "not supported".
  virtual int RegisterTelephoneEventDetection(int channel, int detection_method, void* observer) = 0;
  virtual int DeRegisterTelephoneEventDetection(int channel) = 0;
  virtual int GetTelephoneEventDetectionStatus(int channel, bool& enabled, int& detection_method) = 0;

 protected:
  virtual ~VoEDtmf() = default;
};

class VoEVolumeControl {
 public:
  static VoEVolumeControl* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int SetSpeakerVolume(unsigned int volume) = 0;
  virtual int GetSpeakerVolume(unsigned int& volume) = 0;
  virtual int SetMicVolume(unsigned int volume) = 0;
  virtual int GetMicVolume(unsigned int& volume) = 0;
  // The device's own mutes (the system mixer), as opposed to the engine's input mute.
  virtual int SetSystemOutputMute(bool enable) = 0;
  virtual int GetSystemOutputMute(bool& enabled) = 0;
  virtual int SetSystemInputMute(bool enable) = 0;
  virtual int GetSystemInputMute(bool& enabled) = 0;
  virtual int SetInputMute(int channel, bool enable) = 0;
  virtual int GetInputMute(int channel, bool& enabled) = 0;
  virtual int GetSpeechInputLevel(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevel(int channel, unsigned int& level) = 0;
  virtual int GetSpeechInputLevelFullRange(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) = 0;
  virtual int SetChannelOutputVolumeScaling(int channel, float scaling) = 0;
  virtual int GetChannelOutputVolumeScaling(int channel, float& scaling) = 0;
  virtual int SetOutputVolumePan(int channel, float left, float right) = 0;
  virtual int GetOutputVolumePan(int channel, float& left, float& right) = 0;

 protected:
  virtual ~VoEVolumeControl() = default;
};

class VoEAudioProcessing {
 public:
  static VoEAudioProcessing* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
  virtual int GetNsStatus(bool& enabled, NsModes& mode) = 0;
  virtual int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) = 0;
  virtual int GetAgcStatus(bool& enabled, AgcModes& mode) = 0;
  virtual int SetAgcConfig(const AgcConfig& config) = 0;
  virtual int GetAgcConfig(AgcConfig& config) = 0;
  virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
  virtual int GetEcStatus(bool& enabled, EcModes& mode) = 0;
  virtual int EnableHighPassFilter(bool enable) = 0;
  virtual bool IsHighPassFilterEnabled() = 0;
  virtual int SetRxNsStatus(int channel, bool enable, NsModes mode = kNsUnchanged) = 0;
  virtual int GetRxNsStatus(int channel, bool& enabled, NsModes& mode) = 0;
  virtual int SetRxAgcStatus(int channel, bool enable, AgcModes mode = kAgcUnchanged) = 0;
  virtual int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) = 0;
  virtual int SetEcMetricsStatus(bool enable) = 0;
  virtual int GetEchoMetrics(int& erl, int& erle, int& rerl, int& a_nlp) = 0;
  virtual int SetTypingDetectionStatus(bool enable) = 0;
  virtual int EnableDriftCompensation(bool enable) = 0;
  virtual bool DriftCompensationEnabled() = 0;
  virtual void SetDelayOffsetMs(int offset) = 0;
  virtual int DelayOffsetMs() = 0;
  virtual int SetAECMMode(AecmModes mode = kAecmSpeakerphone, bool enable_cng = true) = 0;
  virtual int GetAECMMode(AecmModes& mode, bool& enabled_cng) = 0;
  virtual int SetRxAgcConfig(int channel, const AgcConfig& config) = 0;
  virtual int GetRxAgcConfig(int channel, AgcConfig& config) = 0;
  virtual int RegisterRxVadObserver(int channel, VoERxVadCallback& observer) = 0;
  virtual int DeRegisterRxVadObserver(int channel) = 0;
  // The last receive-side voice decision of the channel (1 voice, 0 none), -1 before any.
  virtual int VoiceActivityIndicator(int channel) = 0;
  virtual int GetEcMetricsStatus(bool& enabled) = 0;
  virtual int GetEcDelayMetrics(int& delay_median, int& delay_std) = 0;
  virtual int StartDebugRecording(const char* file_name_utf8) = 0;
  virtual int StopDebugRecording() = 0;
  virtual int GetTypingDetectionStatus(bool& enabled) = 0;
  virtual int TimeSinceLastTyping(int& seconds) = 0;
  // A value of 0 keeps that parameter.
  virtual int SetTypingDetectionParameters(int time_window, int cost_per_typing, int reporting_threshold,
                                           int penalty_decay, int type_event_delay = 0) = 0;
  virtual void EnableStereoChannelSwapping(bool enable) = 0;
  virtual bool IsStereoChannelSwappingEnabled() = 0;

 protected:
  virtual ~VoEAudioProcessing() = default;
};

class VoEExternalMedia {
 public:
  static VoEExternalMedia* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& process) = 0;
  virtual int DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) = 0;
  // The client captures and plays out itself: the device is then left alone, and the client
  // calls the two data operations every 10 ms (mono, 16, 32 or 48 kHz).
  virtual int SetExternalRecordingStatus(bool enable) = 0;
  virtual int SetExternalPlayoutStatus(bool enable) = 0;
  virtual int ExternalRecordingInsertData(const int16_t samples[], int length_samples, int sampling_freq_hz,
                                          int current_delay_ms) = 0;
  virtual int ExternalPlayoutGetData(int16_t samples[], int sampling_freq_hz, int current_delay_ms,
                                     int& length_samples) = 0;

 protected:
  virtual ~VoEExternalMedia() = default;
};

class VoEHardware {
 public:
  static VoEHardware* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int GetNumOfRecordingDevices(int& devices) = 0;
  virtual int GetNumOfPlayoutDevices(int& devices) = 0;
  virtual int GetRecordingDeviceName(int index, char name_utf8[128], char guid_utf8[128]) = 0;
  virtual int GetPlayoutDeviceName(int index, char name_utf8[128], char guid_utf8[128]) = 0;
  // Index -1 is the default communication device, -2 the default device; a running stream
  // is stopped, switched and started again.
  virtual int SetRecordingDevice(int index, int recording_channel = 2) = 0;
  virtual int SetPlayoutDevice(int index) = 0;
  // 0 platform default; 1..4 a given layer. Only before Init.
  virtual int SetAudioDeviceLayer(int audio_layer) = 0;
  virtual int GetAudioDeviceLayer(int& audio_layer) = 0;
  virtual int ResetAudioDevice() = 0;
  virtual int SetLoudspeakerStatus(bool enable) = 0;
  virtual int GetLoudspeakerStatus(bool& enabled) = 0;
  virtual int GetRecordingDeviceStatus(bool& is_available) = 0;
  virtual int GetPlayoutDeviceStatus(bool& is_available) = 0;
  // The device's own processing load, and the machine's (sampled once a second).
  virtual int GetCPULoad(int& load_percent) = 0;
  virtual int GetSystemCPULoad(int& load_percent) = 0;
  virtual int AudioDeviceControl(unsigned int a, unsigned int b, unsigned int c) = 0;
  virtual int EnableBuiltInAEC(bool enable) = 0;
  virtual bool BuiltInAECIsEnabled() = 0;

 protected:
  virtual ~VoEHardware() = default;
};

class VoEVideoSync {
 public:
  static VoEVideoSync* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int SetMinimumPlayoutDelay(int channel, int delay_ms) = 0;  // 0..1000
  virtual int GetDelayEstimate(int channel, int& delay_ms) = 0;
  // Only before sending starts.
  virtual int SetInitTimestamp(int channel, unsigned int timestamp) = 0;
  virtual int SetInitSequenceNumber(int channel, short sequence_number) = 0;
  // RTP timestamp of the audio the listener hears now (the device's playout delay included).
  virtual int GetPlayoutTimestamp(int channel, unsigned int& timestamp) = 0;
  virtual int GetPlayoutBufferSize(int& buffer_ms) = 0;
  virtual int GetRtpRtcp(int channel, RtpRtcp*& rtp_rtcp) = 0;

 protected:
  virtual ~VoEVideoSync() = default;
};

class VoEFile {
 public:
  static VoEFile* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  // format: 1 WAV, 7/8/9 raw 16-bit PCM at 16/8/32 kHz, 2 compressed.
  // start and stop points in ms into the file (stop 0: to its end; otherwise at least 20 ms
  // after the start). A file that does not loop ends at the stop point.
  virtual int StartPlayingFileLocally(int channel, const char* file_name_utf8, bool loop = false, int format = 1,
                                      float volume_scaling = 1.0f, int start_point_ms = 0,
                                      int stop_point_ms = 0) = 0;
  // Stream forms: the client's stream instead of a named file (it loops when it rewinds).
  virtual int StartPlayingFileLocally(int channel, InStream* stream, int format = 1, float volume_scaling = 1.0f,
                                      int start_point_ms = 0, int stop_point_ms = 0) = 0;
  virtual int StopPlayingFileLocally(int channel) = 0;
  virtual int IsPlayingFileLocally(int channel) = 0;
  // channel -1: every sending channel (the captured audio itself).
  virtual int StartPlayingFileAsMicrophone(int channel, const char* file_name_utf8, bool loop = false,
                                           bool mix_with_microphone = false, int format = 1,
                                           float volume_scaling = 1.0f) = 0;
  virtual int StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mix_with_microphone = false,
                                           int format = 1, float volume_scaling = 1.0f) = 0;
  virtual int StopPlayingFileAsMicrophone(int channel) = 0;
  virtual int IsPlayingFileAsMicrophone(int channel) = 0;
  virtual int ScaleLocalFilePlayout(int channel, float scale) = 0;
  virtual int ScaleFileAsMicrophonePlayout(int channel, float scale) = 0;
  // channel -1: everything played out. codec null: raw 16 kHz PCM; L16, PCMU and PCMA give a
  // WAV file, other codecs their compressed file. The maximum size is not enforced.
  virtual int StartRecordingPlayout(int channel, const char* file_name_utf8, const CodecInst* codec = nullptr,
                                    int max_size_bytes = -1) = 0;
  virtual int StopRecordingPlayout(int channel) = 0;
  // The processed microphone audio; starts the device when no channel sends.
  virtual int StartRecordingMicrophone(const char* file_name_utf8, const CodecInst* codec = nullptr,
                                       int max_size_bytes = -1) = 0;
  virtual int StopRecordingMicrophone() = 0;
  virtual int GetFileDuration(const char* file_name_utf8, int& duration_ms, int format = 7) = 0;
  virtual int GetPlaybackPosition(int channel, int& position_ms) = 0;
  // "PCM" is raw 16-bit PCM at 16 kHz.
  virtual int ConvertPCMToWAV(const char* file_name_in_utf8, const char* file_name_out_utf8) = 0;
  virtual int ConvertWAVToPCM(const char* file_name_in_utf8, const char* file_name_out_utf8) = 0;
  virtual int ConvertPCMToCompressed(const char* file_name_in_utf8, const char* file_name_out_utf8,
                                     const CodecInst* compression) = 0;
  virtual int ConvertCompressedToPCM(const char* file_name_in_utf8, const char* file_name_out_utf8) = 0;
  // Stream forms: the client's streams instead of named files (mono codecs only).
  virtual int StartRecordingPlayout(int channel, OutStream* stream, const CodecInst* codec = nullptr) = 0;
  virtual int StartRecordingMicrophone(OutStream* stream, const CodecInst* codec = nullptr) = 0;
  virtual int ConvertPCMToWAV(InStream* stream_in, OutStream* stream_out) = 0;
  virtual int ConvertWAVToPCM(InStream* stream_in, OutStream* stream_out) = 0;
  virtual int ConvertPCMToCompressed(InStream* stream_in, OutStream* stream_out, const CodecInst* compression) = 0;
  virtual int ConvertCompressedToPCM(InStream* stream_in, OutStream* stream_out) = 0;

 protected:
  virtual ~VoEFile() = default;
};

class VoENetwork {
 public:
  static VoENetwork* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int RegisterExternalTransport(int channel, Transport& transport) = 0;
  virtual int DeRegisterExternalTransport(int channel) = 0;
  virtual int ReceivedRTPPacket(int channel, const void* data, unsigned int length) = 0;
  virtual int ReceivedRTCPPacket(int channel, const void* data, unsigned int length) = 0;
  virtual int GetSourceInfo(int channel, int& rtp_port, int& rtcp_port, char ip[64]) = 0;
  virtual int SetPacketTimeoutNotification(int channel, bool enable, int timeout_seconds = 2) = 0;
  virtual int GetPacketTimeoutNotification(int channel, bool& enabled, int& timeout_seconds) = 0;
  virtual int RegisterDeadOrAliveObserver(int channel, VoEConnectionObserver& observer) = 0;
  virtual int DeRegisterDeadOrAliveObserver(int channel) = 0;
  virtual int SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sample_time_seconds = 2) = 0;
  virtual int GetPeriodicDeadOrAliveStatus(int channel, bool& enabled, int& sample_time_seconds) = 0;
  virtual int SendUDPPacket(int channel, const void* data, unsigned int length, int& transmitted_bytes,
                            bool use_rtcp_socket = false) = 0;
  // The host's address as text (IPv6: eight full groups of four hex digits).
  virtual int GetLocalIP(char ip[64], bool ipv6 = false) = 0;
  virtual int EnableIPv6(int channel) = 0;
  virtual bool IPv6IsEnabled(int channel) = 0;
  // Narrows the agreed peer further: packets must also come from these ports (0: any) and,
  // when given, this address.
  virtual int SetSourceFilter(int channel, int rtp_port, int rtcp_port = 0, const char* ip = nullptr) = 0;
  virtual int GetSourceFilter(int channel, int& rtp_port, int& rtcp_port, char ip[64]) = 0;
  virtual int SetSendTOS(int channel, int dscp, int priority = -1, bool use_set_sockopt = false) = 0;
  virtual int GetSendTOS(int channel, int& dscp, int& priority, bool& use_set_sockopt) = 0;
  // Generic QoS is a Windows facility; both answer "not supported".
  virtual int SetSendGQoS(int channel, bool enable, int service_type, int override_dscp = 0) = 0;
  virtual int GetSendGQoS(int channel, bool& enabled, int& service_type, int& override_dscp) = 0;

 protected:
  virtual ~VoENetwork() = default;
};

class VoERTP_RTCP {
 public:
  static VoERTP_RTCP* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int SetLocalSSRC(int channel, unsigned int ssrc) = 0;
  virtual int GetLocalSSRC(int channel, unsigned int& ssrc) = 0;
  virtual int GetRemoteSSRC(int channel, unsigned int& ssrc) = 0;
  virtual int SetRTCPStatus(int channel, bool enable) = 0;
  virtual int GetRTCPStatus(int channel, bool& enabled) = 0;
  virtual int SetRTCP_CNAME(int channel, const char* name) = 0;
  virtual int GetRemoteRTCP_CNAME(int channel, char name[256]) = 0;
  virtual int RegisterRTPObserver(int channel, VoERTPObserver& observer) = 0;
  virtual int DeRegisterRTPObserver(int channel) = 0;
  virtual int RegisterRTCPObserver(int channel, VoERTCPObserver& observer) = 0;
  virtual int DeRegisterRTCPObserver(int channel) = 0;
  virtual int GetRTPAudioLevelIndicationStatus(int channel, bool& enabled, unsigned char& id) = 0;
  // Returns the number of contributing sources written (at most 15).
  virtual int GetRemoteCSRCs(int channel, unsigned int csrcs[15]) = 0;
  virtual int GetRTCP_CNAME(int channel, char name[256]) = 0;
  virtual int GetRemoteRTCPData(int channel, unsigned int& ntp_high, unsigned int& ntp_low, unsigned int& timestamp,
                                unsigned int& playout_timestamp, unsigned int* jitter = nullptr,
                                unsigned short* fraction_lost = nullptr) = 0;
  virtual int GetRemoteRTCPSenderInfo(int channel, SenderInfo* sender_info) = 0;
  virtual int GetRemoteRTCPReportBlocks(int channel, std::vector<ReportBlock>* report_blocks) = 0;
  // data: a whole number of 32-bit words.
  virtual int SendApplicationDefinedRTCPPacket(int channel, unsigned char sub_type, unsigned int name,
                                               const char* data, unsigned short data_length_in_bytes) = 0;
  virtual int GetFECStatus(int channel, bool& enabled, int& red_payload_type) = 0;
  // Packets in the rtpdump format, as received (after decryption) or as sent (before encryption).
  virtual int StartRTPDump(int channel, const char* file_name_utf8, RTPDirections direction = kRtpIncoming) = 0;
  virtual int StopRTPDump(int channel, RTPDirections direction = kRtpIncoming) = 0;
  virtual int RTPDumpIsActive(int channel, RTPDirections direction = kRtpIncoming) = 0;
  virtual int GetRTPStatistics(int channel, unsigned int& average_jitter_ms, unsigned int& max_jitter_ms,
                               unsigned int& discarded_packets) = 0;
  virtual int GetRTCPStatistics(int channel, CallStatistics& stats) = 0;
  virtual int SetFECStatus(int channel, bool enable, int red_payload_type = -1) = 0;
  virtual int InsertExtraRTPPacket(int channel, unsigned char payload_type, bool marker_bit, const char* payload,
                                   unsigned short payload_size) = 0;
  virtual int SetRTPAudioLevelIndicationStatus(int channel, bool enable, unsigned char id = 1) = 0;

 protected:
  virtual ~VoERTP_RTCP() = default;
};

class VoEEncryption {
 public:
  static VoEEncryption* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  // Built-in SRTP is not offered: both answer "not supported".
  virtual int EnableSRTPSend(int channel) = 0;
  virtual int EnableSRTPReceive(int channel) = 0;
  virtual int DisableSRTPSend(int channel) = 0;
  virtual int DisableSRTPReceive(int channel) = 0;
  virtual int RegisterExternalEncryption(int channel, Encryption& encryption) = 0;
  virtual int DeRegisterExternalEncryption(int channel) = 0;

 protected:
  virtual ~VoEEncryption() = default;
};

// The jitter buffer's network statistics of a channel.
class VoENetEqStats {
 public:
  static VoENetEqStats* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  virtual int GetNetworkStatistics(int channel, NetworkStatistics& stats) = 0;

 protected:
  virtual ~VoENetEqStats() = default;
};

// Summaries for a call report and the report as a text file.
class VoECallReport {
 public:
  static VoECallReport* GetInterface(VoiceEngine* engine);
  virtual int Release() = 0;
  // channel -1: every channel. Restarts the echo metrics and the channels' counters.
  virtual int ResetCallReportStatistics(int channel) = 0;
  virtual int GetEchoMetricSummary(EchoMetrics& metrics) = 0;
  virtual int GetRoundTripTimeSummary(int channel, ValueSummary& delays_ms) = 0;
  virtual int GetDeadOrAliveSummary(int channel, int& num_of_dead_detections, int& num_of_alive_detections) = 0;
  virtual int WriteReportToFile(const char* file_name_utf8) = 0;

 protected:
  virtual ~VoECallReport() = default;
};

}  // namespace engine::voe
