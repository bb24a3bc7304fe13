// The one object behind VoiceEngine and all its sub-interfaces, with the shared state they
// work on: the channel registry, the last-error store, the two mixers, the capture-side audio
// processing and the device. Release through any sub-interface drops a reference on the
// whole engine; the last one destroys it.
//   voe_base_impl.cpp       engine life, device start/stop rules, the 10 ms device callbacks
//   voe_codec_dtmf_impl.cpp codecs and telephone events
//   voe_volume_apm_impl.cpp volumes, levels, pan, audio processing
//   voe_network_impl.cpp    network, RTP/RTCP, video sync, external media, encryption
//   voe_hardware_impl.cpp   endpoints, endpoint switches, the audio device layer
//   voe_file_impl.cpp       files played locally or in place of the microphone
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/audio_processing/audio_processing_adapter.h"
#include "engine/system/cpu.h"
#include "engine/voice/adm_voice_device.h"
#include "engine/voice/channel.h"
#include "engine/voice/channel_manager.h"
#include "engine/voice/module_runner.h"
#include "engine/voice/output_mixer.h"
#include "engine/voice/playout_phase.h"
#include "engine/voice/statistics.h"
#include "engine/voice/transmit_mixer.h"
#include "engine/voice/voice_device.h"
#include "engine/voice/voice_engine.h"

namespace engine::voe {

// Gathers the client's sub-interfaces and the device callbacks in a single object, so that they
// work on the same members. Client calls mostly name a channel by integer id, which the private
// helpers turn into a channel after checking that the engine is initialised, so Init comes before
// such calls. Audio moves on device threads instead: recorded blocks are pushed in through
// RecordedDataIsAvailable, and playout blocks are pulled out through NeedMorePlayData. Locks and
// atomics among the members exist because these two sides run at the same time. The order of the
// members matters, since C++ builds them in declaration order and destroys them in reverse.
class VoiceEngineImpl : public VoiceEngine,
                        public VoEAudioProcessing,
                        public VoECodec,
                        public VoEDtmf,
                        public VoEEncryption,
                        public VoEExternalMedia,
                        public VoEFile,
                        public VoEHardware,
                        public VoENetwork,
                        public VoERTP_RTCP,
                        public VoEVideoSync,
                        public VoEVolumeControl,
                        public VoEBase,
                        public VoENetEqStats,
                        public VoECallReport,
                        public AudioTransport,
                        public AudioDeviceObserver {
 public:
  // The mutex and atomic members make the object impossible to copy or move, so its address stays
  // fixed for life. With this many base classes, a pointer to one sub-interface can differ in
  // value from a pointer to another; convert with static_cast or implicitly, because a trip
  // through void* to a different base gives a wrong address.
  explicit VoiceEngineImpl(const VoiceEngineConfig& config);
  ~VoiceEngineImpl() override;
  // Returns the count after the increment. The count starts at 0, so a newly built engine is held
  // by nobody until the first AddRef, which returns 1.
  int AddRef() { return ++ref_count_; }
  // One override serves each base that declares a virtual Release with this signature, which is
  // why it does not matter which sub-interface the client holds. After its own Release a caller
  // must not touch the object, since that call may have been the last one.
  int Release() override;
  int32_t InstanceId() const { return instance_id_; }

  // VoEBase
  int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) override;
  int DeRegisterVoiceEngineObserver() override;
  // A null device makes the engine use its own platform device, held in own_device_. A device
  // passed in stays the client's property, because device_ is a plain pointer, and so it has to
  // outlive the engine's use of it.
  int Init(VoiceDeviceModule* device) override;
  int Terminate() override;
  int MaxNumOfChannels() override;
  // The result is an id, not a pointer. Later calls look it up afresh each time, so using an id
  // that is no longer registered ends in error 8002 instead of a dangling pointer.
  int CreateChannel() override;
  int DeleteChannel(int channel) override;
  int SetLocalReceiver(int channel, int port, int rtcp_port, const char* ip, const char* multicast_ip,
                       bool share_ports) override;
  // The array bound in the parameter is not enforced by the compiler; the caller must really
  // supply 64 bytes. The longest textual IPv6 address takes 45 characters plus the terminator, 46
  // bytes, so it fits.
  int GetLocalReceiver(int channel, int& port, int& rtcp_port, char ip[64]) override;
  int SetSendDestination(int channel, int port, const char* ip, int source_port, int rtcp_port) override;
  int GetSendDestination(int channel, int& port, char ip[64], int& source_port, int& rtcp_port) override;
  int StartReceive(int channel) override;
  int StopListen(int channel) override;
  int StartPlayout(int channel) override;
  int StopPlayout(int channel) override;
  int StartSend(int channel) override;
  int StopSend(int channel) override;
  int GetVersion(char version[1024]) override;
  // There is one error store for the whole engine, neither per channel nor per thread. A failure
  // on another thread can replace the value between a failed call and this one.
  int LastError() override;
  int SetOnHoldStatus(int channel, bool enable, OnHoldModes mode) override;
  int GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) override;
  int SetNetEQPlayoutMode(int channel, NetEqModes mode) override;
  int GetNetEQPlayoutMode(int channel, NetEqModes& mode) override;
  int SetNetEQBGNMode(int channel, NetEqBgnModes mode) override;
  int GetNetEQBGNMode(int channel, NetEqBgnModes& mode) override;

  // AudioTransport and AudioDeviceObserver (device threads).
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t n_samples, uint8_t bytes_per_sample,
                                  uint8_t n_channels, uint32_t samples_per_sec, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level, uint32_t& new_mic_level) override;
  // Runs against the playout deadline: the next block is due one period later, so slow work or a
  // long wait for a lock here is heard as a gap. For a 10 ms period at 48000 Hz the device wants
  // 480 samples per channel. The number produced goes back through n_samples_out.
  int32_t NeedMorePlayData(uint32_t n_samples, uint8_t bytes_per_sample, uint8_t n_channels, uint32_t samples_per_sec,
                           void* samples, uint32_t& n_samples_out) override;
  void OnErrorIsReported(int error) override;
  void OnWarningIsReported(int warning) override;

  // VoECodec
  int NumOfCodecs() override;
  int GetCodec(int index, CodecInst& codec) override;
  int SetSendCodec(int channel, const CodecInst& codec) override;
  int SetSendCodecFormatParameters(int channel, const char* fmtp) override;
  int GetSendCodec(int channel, CodecInst& codec) override;
  int GetRecCodec(int channel, CodecInst& codec) override;
  int SetRecPayloadType(int channel, const CodecInst& codec) override;
  int GetRecPayloadType(int channel, CodecInst& codec) override;
  int SetSendCNPayloadType(int channel, int type, PayloadFrequencies frequency) override;
  int SetVADStatus(int channel, bool enable, int mode, bool disable_dtx) override;
  int GetVADStatus(int channel, bool& enabled, int& mode, bool& disabled_dtx) override;
  int SetAMREncFormat(int channel, int mode) override;
  int SetAMRDecFormat(int channel, int mode) override;
  int SetAMRWbEncFormat(int channel, int mode) override;
  int SetAMRWbDecFormat(int channel, int mode) override;
  int SetISACInitTargetRate(int channel, int rate_bps, bool use_fixed_frame_size) override;
  int SetISACMaxRate(int channel, int rate_bps) override;
  int SetISACMaxPayloadSize(int channel, int size_bytes) override;

  // VoEDtmf
  int SendTelephoneEvent(int channel, int event_code, bool out_of_band, int length_ms, int attenuation_db) override;
  // The RTP header gives the payload type seven bits, so only 0 to 127 can be carried, although
  // unsigned char admits values up to 255.
  int SetSendTelephoneEventPayloadType(int channel, unsigned char type) override;
  int GetSendTelephoneEventPayloadType(int channel, unsigned char& type) override;
  int SetDtmfPlayoutStatus(int channel, bool enable) override;
  int GetDtmfPlayoutStatus(int channel, bool& enabled) override;
  int SetDtmfFeedbackStatus(bool enable, bool direct_feedback) override;
  int GetDtmfFeedbackStatus(bool& enabled, bool& direct_feedback) override;
  int PlayDtmfTone(int event_code, int length_ms, int attenuation_db) override;
  // Takes no length, unlike PlayDtmfTone, so the caller is the one who ends the tone with
  // StopPlayingDtmfTone.
  int StartPlayingDtmfTone(int event_code, int attenuation_db) override;
  int StopPlayingDtmfTone() override;
  int RegisterTelephoneEventDetection(int channel, int detection_method, void* observer) override;
  int DeRegisterTelephoneEventDetection(int channel) override;
  int GetTelephoneEventDetectionStatus(int channel, bool& enabled, int& detection_method) override;

  // VoEVolumeControl
  int SetSpeakerVolume(unsigned int volume) override;
  int GetSpeakerVolume(unsigned int& volume) override;
  int SetMicVolume(unsigned int volume) override;
  int GetMicVolume(unsigned int& volume) override;
  int SetSystemOutputMute(bool enable) override;
  int GetSystemOutputMute(bool& enabled) override;
  int SetSystemInputMute(bool enable) override;
  int GetSystemInputMute(bool& enabled) override;
  int SetInputMute(int channel, bool enable) override;
  int GetInputMute(int channel, bool& enabled) override;
  int GetSpeechInputLevel(unsigned int& level) override;
  int GetSpeechOutputLevel(int channel, unsigned int& level) override;
  int GetSpeechInputLevelFullRange(unsigned int& level) override;
  int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) override;
  int SetChannelOutputVolumeScaling(int channel, float scaling) override;
  int GetChannelOutputVolumeScaling(int channel, float& scaling) override;
  int SetOutputVolumePan(int channel, float left, float right) override;
  int GetOutputVolumePan(int channel, float& left, float& right) override;

  // VoEAudioProcessing
  int SetNsStatus(bool enable, NsModes mode) override;
  int GetNsStatus(bool& enabled, NsModes& mode) override;
  int SetAgcStatus(bool enable, AgcModes mode) override;
  int GetAgcStatus(bool& enabled, AgcModes& mode) override;
  int SetAgcConfig(const AgcConfig& config) override;
  int GetAgcConfig(AgcConfig& config) override;
  int SetEcStatus(bool enable, EcModes mode) override;
  int GetEcStatus(bool& enabled, EcModes& mode) override;
  int EnableHighPassFilter(bool enable) override;
  // A bool result leaves no room for an error code, so a failure cannot be told from a plain "off"
  // by the return value alone. The same holds for the other queries here that return bool.
  bool IsHighPassFilterEnabled() override;
  int SetRxNsStatus(int channel, bool enable, NsModes mode) override;
  int GetRxNsStatus(int channel, bool& enabled, NsModes& mode) override;
  int SetRxAgcStatus(int channel, bool enable, AgcModes mode) override;
  int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) override;
  int SetEcMetricsStatus(bool enable) override;
  int GetEchoMetrics(int& erl, int& erle, int& rerl, int& a_nlp) override;
  int SetTypingDetectionStatus(bool enable) override;
  int EnableDriftCompensation(bool enable) override;
  bool DriftCompensationEnabled() override;
  void SetDelayOffsetMs(int offset) override;
  int DelayOffsetMs() override;
  int SetAECMMode(AecmModes mode, bool enable_cng) override;
  int GetAECMMode(AecmModes& mode, bool& enabled_cng) override;
  int SetRxAgcConfig(int channel, const AgcConfig& config) override;
  int GetRxAgcConfig(int channel, AgcConfig& config) override;
  int RegisterRxVadObserver(int channel, VoERxVadCallback& observer) override;
  int DeRegisterRxVadObserver(int channel) override;
  int VoiceActivityIndicator(int channel) override;
  int GetEcMetricsStatus(bool& enabled) override;
  int GetEcDelayMetrics(int& delay_median, int& delay_std) override;
  int StartDebugRecording(const char* file_name_utf8) override;
  int StopDebugRecording() override;
  int GetTypingDetectionStatus(bool& enabled) override;
  int TimeSinceLastTyping(int& seconds) override;
  int SetTypingDetectionParameters(int time_window, int cost_per_typing, int reporting_threshold, int penalty_decay,
                                   int type_event_delay) override;
  void EnableStereoChannelSwapping(bool enable) override;
  bool IsStereoChannelSwappingEnabled() override;

  // VoEExternalMedia
  int RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& process) override;
  int DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) override;
  int SetExternalRecordingStatus(bool enable) override;
  int SetExternalPlayoutStatus(bool enable) override;
  // The samples are 16-bit and the count is given apart from the rate, so the two must agree: 10
  // ms at 16000 Hz is 160 samples.
  int ExternalRecordingInsertData(const int16_t samples[], int length_samples, int sampling_freq_hz,
                                  int current_delay_ms) override;
  // No capacity is passed in, so the caller must size the array from the sampling rate it asks
  // for; 10 ms of one channel at 48000 Hz needs 480 samples. length_samples is an output only and
  // cannot serve as a limit.
  int ExternalPlayoutGetData(int16_t samples[], int sampling_freq_hz, int current_delay_ms,
                             int& length_samples) override;

  // VoEFile
  int StartPlayingFileLocally(int channel, const char* file_name_utf8, bool loop, int format, float volume_scaling,
                              int start_point_ms, int stop_point_ms) override;
  // The stream form has no loop argument, so the argument positions shift by one against the file
  // name form. No default arguments are declared in this class, and defaults follow the static
  // type of the object, so a call made through this class has to spell out each argument.
  int StartPlayingFileLocally(int channel, InStream* stream, int format, float volume_scaling, int start_point_ms,
                              int stop_point_ms) override;
  int StopPlayingFileLocally(int channel) override;
  // The result is an int, so in a bare if any nonzero value counts as true, and a negative failure
  // value would too. Compare it with an explicit value.
  int IsPlayingFileLocally(int channel) override;
  int StartPlayingFileAsMicrophone(int channel, const char* file_name_utf8, bool loop, bool mix_with_microphone,
                                   int format, float volume_scaling) override;
  int StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mix_with_microphone, int format,
                                   float volume_scaling) override;
  int StopPlayingFileAsMicrophone(int channel) override;
  int IsPlayingFileAsMicrophone(int channel) override;
  int ScaleLocalFilePlayout(int channel, float scale) override;
  int ScaleFileAsMicrophonePlayout(int channel, float scale) override;
  int StartRecordingPlayout(int channel, const char* file_name_utf8, const CodecInst* codec,
                            int max_size_bytes) override;
  int StopRecordingPlayout(int channel) override;
  int StartRecordingMicrophone(const char* file_name_utf8, const CodecInst* codec, int max_size_bytes) override;
  int StopRecordingMicrophone() override;
  int GetFileDuration(const char* file_name_utf8, int& duration_ms, int format) override;
  int GetPlaybackPosition(int channel, int& position_ms) override;
  int ConvertPCMToWAV(const char* file_name_in_utf8, const char* file_name_out_utf8) override;
  int ConvertWAVToPCM(const char* file_name_in_utf8, const char* file_name_out_utf8) override;
  int ConvertPCMToCompressed(const char* file_name_in_utf8, const char* file_name_out_utf8,
                             const CodecInst* compression) override;
  int ConvertCompressedToPCM(const char* file_name_in_utf8, const char* file_name_out_utf8) override;
  int StartRecordingPlayout(int channel, OutStream* stream, const CodecInst* codec) override;
  int StartRecordingMicrophone(OutStream* stream, const CodecInst* codec) override;
  int ConvertPCMToWAV(InStream* stream_in, OutStream* stream_out) override;
  int ConvertWAVToPCM(InStream* stream_in, OutStream* stream_out) override;
  int ConvertPCMToCompressed(InStream* stream_in, OutStream* stream_out, const CodecInst* compression) override;
  int ConvertCompressedToPCM(InStream* stream_in, OutStream* stream_out) override;

  // VoEHardware
  int GetNumOfRecordingDevices(int& devices) override;
  int GetNumOfPlayoutDevices(int& devices) override;
  // The buffers hold 128 bytes of UTF-8, not 128 characters. With the terminator there is room for
  // 127 bytes, for example 42 characters of three bytes each.
  int GetRecordingDeviceName(int index, char name_utf8[128], char guid_utf8[128]) override;
  int GetPlayoutDeviceName(int index, char name_utf8[128], char guid_utf8[128]) override;
  int SetRecordingDevice(int index, int recording_channel) override;
  int SetPlayoutDevice(int index) override;
  int SetAudioDeviceLayer(int audio_layer) override;
  int GetAudioDeviceLayer(int& audio_layer) override;
  int ResetAudioDevice() override;
  int SetLoudspeakerStatus(bool enable) override;
  int GetLoudspeakerStatus(bool& enabled) override;
  int GetRecordingDeviceStatus(bool& is_available) override;
  int GetPlayoutDeviceStatus(bool& is_available) override;
  int GetCPULoad(int& load_percent) override;
  int GetSystemCPULoad(int& load_percent) override;
  int AudioDeviceControl(unsigned int a, unsigned int b, unsigned int c) override;
  int EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() override;

  // VoENetwork
  int RegisterExternalTransport(int channel, Transport& transport) override;
  int DeRegisterExternalTransport(int channel) override;
  int ReceivedRTPPacket(int channel, const void* data, unsigned int length) override;
  int ReceivedRTCPPacket(int channel, const void* data, unsigned int length) override;
  int GetSourceInfo(int channel, int& rtp_port, int& rtcp_port, char ip[64]) override;
  int SetPacketTimeoutNotification(int channel, bool enable, int timeout_seconds) override;
  int GetPacketTimeoutNotification(int channel, bool& enabled, int& timeout_seconds) override;
  int RegisterDeadOrAliveObserver(int channel, VoEConnectionObserver& observer) override;
  int DeRegisterDeadOrAliveObserver(int channel) override;
  int SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sample_time_seconds) override;
  int GetPeriodicDeadOrAliveStatus(int channel, bool& enabled, int& sample_time_seconds) override;
  int SendUDPPacket(int channel, const void* data, unsigned int length, int& transmitted_bytes,
                    bool use_rtcp_socket) override;
  int GetLocalIP(char ip[64], bool ipv6) override;
  int EnableIPv6(int channel) override;
  bool IPv6IsEnabled(int channel) override;
  int SetSourceFilter(int channel, int rtp_port, int rtcp_port, const char* ip) override;
  int GetSourceFilter(int channel, int& rtp_port, int& rtcp_port, char ip[64]) override;
  // DSCP is a six-bit value, 0 to 63, and sits in the upper bits of the old TOS byte. DSCP 46
  // therefore corresponds to the byte value 184, and the two must not be mixed up.
  int SetSendTOS(int channel, int dscp, int priority, bool use_set_sockopt) override;
  int GetSendTOS(int channel, int& dscp, int& priority, bool& use_set_sockopt) override;
  int SetSendGQoS(int channel, bool enable, int service_type, int override_dscp) override;
  int GetSendGQoS(int channel, bool& enabled, int& service_type, int& override_dscp) override;

  // VoERTP_RTCP
  int SetLocalSSRC(int channel, unsigned int ssrc) override;
  int GetLocalSSRC(int channel, unsigned int& ssrc) override;
  int GetRemoteSSRC(int channel, unsigned int& ssrc) override;
  int SetRTCPStatus(int channel, bool enable) override;
  int GetRTCPStatus(int channel, bool& enabled) override;
  int SetRTCP_CNAME(int channel, const char* name) override;
  // An RTCP source description item has an eight-bit length, so a CNAME has at most 255 bytes;
  // with the terminator that makes the 256 of the buffer.
  int GetRemoteRTCP_CNAME(int channel, char name[256]) override;
  int RegisterRTPObserver(int channel, VoERTPObserver& observer) override;
  int DeRegisterRTPObserver(int channel) override;
  int RegisterRTCPObserver(int channel, VoERTCPObserver& observer) override;
  int DeRegisterRTCPObserver(int channel) override;
  int GetRTPAudioLevelIndicationStatus(int channel, bool& enabled, unsigned char& id) override;
  // The contributing source count in an RTP header is four bits wide, so 15 entries cover the
  // largest possible list.
  int GetRemoteCSRCs(int channel, unsigned int csrcs[15]) override;
  int GetRTCP_CNAME(int channel, char name[256]) override;
  // The NTP time is split in two 32-bit halves: whole seconds in the high word, and fractions of
  // 1/2^32 second in the low word. A low word of 0x80000000 means half a second.
  int GetRemoteRTCPData(int channel, unsigned int& ntp_high, unsigned int& ntp_low, unsigned int& timestamp,
                        unsigned int& playout_timestamp, unsigned int* jitter, unsigned short* fraction_lost) override;
  int GetRemoteRTCPSenderInfo(int channel, SenderInfo* sender_info) override;
  int GetRemoteRTCPReportBlocks(int channel, std::vector<ReportBlock>* report_blocks) override;
  // The RTCP application packet limits these values more than their types do: the subtype has five
  // bits, 0 to 31, the name is four ASCII characters packed in 32 bits ("ABCD" is 0x41424344), and
  // the data must be a multiple of four bytes long.
  int SendApplicationDefinedRTCPPacket(int channel, unsigned char sub_type, unsigned int name, const char* data,
                                       unsigned short data_length_in_bytes) override;
  int GetFECStatus(int channel, bool& enabled, int& red_payload_type) override;
  int StartRTPDump(int channel, const char* file_name_utf8, RTPDirections direction) override;
  int StopRTPDump(int channel, RTPDirections direction) override;
  int RTPDumpIsActive(int channel, RTPDirections direction) override;
  int GetRTPStatistics(int channel, unsigned int& average_jitter_ms, unsigned int& max_jitter_ms,
                       unsigned int& discarded_packets) override;
  int GetRTCPStatistics(int channel, CallStatistics& stats) override;
  int SetFECStatus(int channel, bool enable, int red_payload_type) override;
  int InsertExtraRTPPacket(int channel, unsigned char payload_type, bool marker_bit, const char* payload,
                           unsigned short payload_size) override;
  int SetRTPAudioLevelIndicationStatus(int channel, bool enable, unsigned char id) override;

  // VoEVideoSync
  int SetMinimumPlayoutDelay(int channel, int delay_ms) override;
  int GetDelayEstimate(int channel, int& delay_ms) override;
  int SetInitTimestamp(int channel, unsigned int timestamp) override;
  // RTP sequence numbers are unsigned 16-bit, but this parameter is signed. A start of 40000
  // arrives as -25536, and converting that to uint16_t gives 40000 again, so a negative value is
  // not an error in itself.
  int SetInitSequenceNumber(int channel, short sequence_number) override;
  int GetPlayoutTimestamp(int channel, unsigned int& timestamp) override;
  int GetPlayoutBufferSize(int& buffer_ms) override;
  // Takes the caller's pointer by reference and overwrites it. The raw pointer transfers no
  // ownership by its type.
  int GetRtpRtcp(int channel, RtpRtcp*& rtp_rtcp) override;

  // VoEEncryption
  int EnableSRTPSend(int channel) override;
  int EnableSRTPReceive(int channel) override;
  int DisableSRTPSend(int channel) override;
  int DisableSRTPReceive(int channel) override;

  // VoENetEqStats
  int GetNetworkStatistics(int channel, NetworkStatistics& stats) override;

  // VoECallReport
  int ResetCallReportStatistics(int channel) override;
  int GetEchoMetricSummary(EchoMetrics& metrics) override;
  int GetRoundTripTimeSummary(int channel, ValueSummary& delays_ms) override;
  int GetDeadOrAliveSummary(int channel, int& num_of_dead_detections, int& num_of_alive_detections) override;
  int WriteReportToFile(const char* file_name_utf8) override;
  int RegisterExternalEncryption(int channel, Encryption& encryption) override;
  int DeRegisterExternalEncryption(int channel) override;

  // Shared state, for the sub-interface implementations and tests.
  Statistics& statistics() { return statistics_; }
  // Like its neighbours it hands out a reference to a member, which is valid only while the engine
  // lives, so whoever keeps it needs a reference count on the engine.
  ChannelManager& channel_manager() { return channel_manager_; }
  TransmitMixer& transmit_mixer() { return transmit_mixer_; }
  OutputMixer& output_mixer() { return output_mixer_; }
  // Returns null while apm_ is empty, so unlike the references beside it the result needs a check
  // before use.
  AudioProcessingAdapter* audio_processing() { return apm_.get(); }
  // Counts over all channels, which is what a decision about the shared recording device needs;
  // the state of one channel does not tell whether others still send.
  uint16_t NumOfSendingChannels();

 private:
  int TerminateInternal();
  // Pumps 10 ms blocks at 16 kHz from a player of one format into a recorder of another.
  // Either the names or the streams are given.
  int StartPlayingFileAsMicrophoneFrom(int channel, bool from_stream, const char* file_name, InStream* stream, bool loop,
                                       bool mix_with_microphone, int format, float volume_scaling);
  // At 16 kHz a 10 ms block is 160 samples, so one second of audio takes 100 rounds. The codec is
  // a reference here but a pointer in the public calls, and some of those have no codec argument
  // at all, so a concrete codec must be settled before this is called.
  int ConvertFile(const char* in, InStream* in_stream, FileFormat in_format, const char* out, OutStream* out_stream,
                  FileFormat out_format, const CodecInst& out_codec, const char* operation);
  // Has no flag to say which target is meant, so the choice between file and stream can only be
  // read from the two pointers.
  int StartRecordingMicrophoneTo(const char* file_name, OutStream* stream, const CodecInst* codec);
  int StartPlayoutDevice();
  // There is one playout device for all channels, hence no channel argument. Stopping it cuts off
  // each channel that is playing, so a per-channel stop must first know that no other channel
  // needs it.
  int StopPlayoutDevice();
  int StartRecordingDevice();
  int StopRecordingDevice();
  // The per-channel pattern: initialised check (8026), then the lookup (8002 with message).
  bool Ready();
  // The ScopedChannel belongs to the caller so that it outlives this call. Use the returned
  // pointer only while that object is in scope, and test it first, because the lookup can fail.
  Channel* Locate(ScopedChannel& scoped, const char* method);

  // Shared by all engines in the process, and atomic because engines may be created on different
  // threads.
  static std::atomic<int32_t> instance_counter_;
  const int32_t instance_id_;
  // Atomic so that references can be added and dropped on different threads. The decision to
  // destroy must rest on the value the decrement itself returns; a separate read afterwards could
  // let two threads both see 0.
  std::atomic<int> ref_count_{0};
  std::unique_ptr<RtpClock> own_clock_;  // before clock_: it is filled while clock_ is made
  RtpClock* clock_;
  // Must stay above runner_: its null initialiser runs first, and in the opposite order it would
  // wipe a pointer stored while runner_ was being set up. As a raw pointer it is not freed with
  // the other members and needs an explicit release.
  ProcessThread* own_runner_ = nullptr;  // made when the client gives none
  ModuleRunner* runner_;
  // Recursive, so a public method that holds it may call another one that takes it again on the
  // same thread. Each lock still needs its own unlock before other threads get in.
  std::recursive_mutex api_lock_;
  // Built before the channel manager and the mixers and destroyed after them, so it is still there
  // while their constructors and destructors run.
  Statistics statistics_;
  ChannelManager channel_manager_;
  VoiceDeviceModule* device_ = nullptr;
  // Declared above the mixers and apm_, so the device object is destroyed after them.
  std::unique_ptr<AdmVoiceDevice> own_device_;  // the platform device when the client gives none
  OutputMixer output_mixer_;
  TransmitMixer transmit_mixer_;
  // Destroyed before both mixers, since it is declared below them. A mixer that keeps a raw
  // pointer to it must not use that pointer in its destructor.
  std::unique_ptr<AudioProcessingAdapter> apm_;
  int audio_device_layer_ = 0;
  // Creating cpu_ on demand is a check followed by a store, so the lock has to span both;
  // otherwise two first callers could each start a poller. This mutex is not recursive, and a
  // thread must not take it twice.
  std::mutex cpu_lock_;
  std::unique_ptr<CpuWrapper> cpu_;  // made on the first system-load question: it runs a poller
  // Atomics can be read on a device thread without waiting for a lock. Each one is consistent only
  // by itself: a reader may see a new flag together with an old delay.
  std::atomic<bool> external_recording_{false}, external_playout_{false};
  std::atomic<int> external_playout_delay_ms_{0};
  // Kept apart from playout_frame_, so that external playout and the device callback do not write
  // into the same frame.
  AudioFrame external_playout_frame_;
  bool ec_in_use_ = true;  // full echo canceller (true) or mobile (false)
  // A new engine starts with feedback on and direct feedback off. These are plain bools, so access
  // from more than one thread needs a lock.
  bool dtmf_feedback_ = true, dtmf_direct_feedback_ = false;

  // Recursive, so a client callback made while it is held may come back into the engine on the
  // same thread and take it again. Where it is held together with api_lock_, the order must be the
  // same everywhere, or two threads can block each other.
  std::recursive_mutex callback_lock_;
  // The observer is registered by reference and not owned, so the client must keep it alive until
  // it is deregistered. Null means that nobody is registered.
  VoiceEngineObserver* observer_ = nullptr;
  uint32_t old_voe_mic_level_ = 0;
  uint32_t old_mic_level_ = 0;
  AudioFrame playout_frame_;
  PlayoutPhase playout_phase_;  // playout thread
  // Takes the time in microseconds, so a 10 ms callback period is 10000. The 64-bit type matters:
  // a 32-bit microsecond count would wrap after about 71.6 minutes. It belongs with playout_phase_
  // and so to the playout thread.
  void KeepPlayoutPhase(uint64_t now_us);
};

}  // namespace engine::voe
