// One voice channel: a call's audio in both directions. It owns the audio coding module, the
// RTP/RTCP module, the UDP transport, the receive-side audio processing and the in-band DTMF
// state; the modules call back into it through their callback interfaces, and every RTP and
// RTCP packet leaves through its Transport. Packets are accepted only from the peer the call
// agreed on (the send destination's address; each port latches on its first packet), so no
// other host can put audio into a call.
//   channel.cpp          construction, Init, transport and network settings
//   channel_send.cpp     the 10 ms send path, hold, mute, codecs, DTMF sending
//   channel_receive.cpp  packets in, the playout frame, receive-side processing
//   channel_events.cpp   observers, time-outs, dead-or-alive, statistics
//   channel_file.cpp     files in place of the microphone and played locally
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/voice/module_runner.h"
#include "engine/audio_processing/audio_processing_adapter.h"
#include "engine/coding/audio_coding_module.h"
#include "engine/coding/audio_frame.h"
#include "engine/coding/codec_inst.h"
#include "engine/device/audio_conference_mixer.h"
#include "engine/device/file_player.h"
#include "engine/device/rtp_dump.h"
#include "engine/rtp/rtp_rtcp.h"
#include "engine/rtp/rtp_source_latch.h"
#include "engine/system/trace.h"
#include "engine/system/udp_transport.h"
#include "engine/voice/dtmf_inband.h"
#include "engine/voice/voice_interfaces.h"

namespace engine::voe {

class Statistics;
class OutputMixer;
class TransmitMixer;
class VoiceDeviceModule;

class Channel : public RtpData,
                public RtpFeedback,
                public RtcpFeedback,
                public UdpTransportData,
                public Transport,
                public RtpAudioFeedback,
                public AudioPacketizationCallback,
                public MixerParticipant,
                public FileCallback {
 public:
  static int32_t CreateChannel(Channel*& channel, int32_t channel_id, int32_t instance_id);
  ~Channel() override;

  int32_t SetEngineInformation(Statistics& statistics, OutputMixer& output_mixer, TransmitMixer& transmit_mixer,
                               ModuleRunner& runner, VoiceDeviceModule* device, RtpClock* clock,
                               VoiceEngineObserver* observer, std::recursive_mutex* callback_lock);
  int32_t Init();
  int32_t ChannelId() const { return channel_id_; }

  // Transport and network.
  // share_ports: see UdpTransport::InitializeReceiveSockets.
  int32_t SetLocalReceiver(uint16_t rtp_port, uint16_t rtcp_port, const char* ip, const char* multicast_ip,
                           bool share_ports = false);
  int32_t GetLocalReceiver(int& port, int& rtcp_port, char ip[64]);
  int32_t SetSendDestination(uint16_t rtp_port, const char* ip, int source_port, uint16_t rtcp_port);
  int32_t GetSendDestination(int& port, char ip[64], int& source_port, int& rtcp_port);
  bool SendSocketsInitialized() const;
  bool ExternalTransport() const { return external_transport_; }
  int32_t RegisterExternalTransport(Transport& transport);
  int32_t DeRegisterExternalTransport();
  int32_t ReceivedRTPPacket(const int8_t* data, int32_t length);
  int32_t ReceivedRTCPPacket(const int8_t* data, int32_t length);
  int32_t GetSourceInfo(int& rtp_port, int& rtcp_port, char ip[64]);
  int32_t SetSendTOS(int dscp, int priority, bool use_set_sockopt);
  int32_t GetSendTOS(int& dscp, int& priority, bool& use_set_sockopt);
  int32_t EnableIPv6();
  bool IPv6IsEnabled() const;
  int32_t SetSendGQoS(bool enable, int service_type, int override_dscp);
  int32_t GetSendGQoS(bool& enabled, int& service_type, int& override_dscp);
  int32_t SendUDPPacket(const void* data, unsigned int length, int& transmitted_bytes, bool use_rtcp_socket);
  int32_t RegisterExternalEncryption(Encryption& encryption);
  int32_t DeRegisterExternalEncryption();
  uint32_t DroppedForeignPackets() const { return foreign_packets_.load(); }

  // Send path (capture thread).
  int32_t Demultiplex(const AudioFrame& frame);
  int32_t PrepareEncodeAndSend(int mixing_frequency);
  int32_t EncodeAndSend();
  int32_t AdvanceSendTimestamp();
  // Whether the capture block of `age_ms` (-1: unknown) is too old to be sent; see
  // channel_send.cpp. The answer holds for the block until the next call.
  bool SkipsStaleCapture(int age_ms);
  bool SkippingStaleCapture() const { return skipping_stale_; }
  int32_t StartSend();
  int32_t StopSend();
  bool Sending() const;
  int32_t SetOnHoldStatus(bool enable, OnHoldModes mode);
  int32_t GetOnHoldStatus(bool& enabled, OnHoldModes& mode);
  bool InputIsOnHold() const { return input_on_hold_; }
  int32_t SetMute(bool enable);
  bool Mute() const { return mute_; }
  int32_t SetSendCodec(const CodecInst& codec);
  int32_t SetSendCodecFormatParameters(const char* fmtp);
  int32_t SetISACInitTargetRate(int rate_bps, bool use_fixed_frame_size);
  int32_t SetISACMaxRate(int rate_bps);
  int32_t SetISACMaxPayloadSize(int size_bytes);
  int32_t GetSendCodec(CodecInst& codec);
  int32_t GetRecCodec(CodecInst& codec);
  int32_t SetSendCNPayloadType(int type, PayloadFrequencies frequency);
  int32_t SetVADStatus(bool enable, int mode, bool disable_dtx);
  int32_t GetVADStatus(bool& enabled, int& mode, bool& disabled_dtx);
  int32_t SendTelephoneEventOutband(unsigned char event, int length_ms, int attenuation_db, bool play_event);
  int32_t SendTelephoneEventInband(unsigned char event, int length_ms, int attenuation_db, bool play_event);
  int32_t SetSendTelephoneEventPayloadType(unsigned char type);
  int32_t GetSendTelephoneEventPayloadType(unsigned char& type);
  int32_t SetDtmfPlayoutStatus(bool enable);
  bool DtmfPlayoutStatus() const { return dtmf_playout_; }
  int32_t InsertExtraRTPPacket(unsigned char payload_type, bool marker_bit, const char* payload,
                               unsigned short payload_size);
  int32_t SetRTPAudioLevelIndicationStatus(bool enable, unsigned char id);

  // Receive and playout.
  int32_t StartReceiving();
  int32_t StopReceiving();
  bool Receiving() const { return receiving_; }
  int32_t StartPlayout();
  int32_t StopPlayout();
  bool Playing() const { return playing_; }
  int32_t GetAudioFrame(int32_t id, AudioFrame& frame) override;  // playout thread
  int32_t NeededFrequency(int32_t id) override;
  int32_t SetRecPayloadType(const CodecInst& codec);
  int32_t GetRecPayloadType(CodecInst& codec);
  int32_t SetChannelOutputVolumeScaling(float scaling);
  int32_t GetChannelOutputVolumeScaling(float& scaling) const;
  int32_t SetOutputVolumePan(float left, float right);
  int32_t GetOutputVolumePan(float& left, float& right) const;
  int32_t SetRxAgcStatus(bool enable, AgcModes mode);
  int32_t GetRxAgcStatus(bool& enabled, AgcModes& mode);
  int32_t SetRxNsStatus(bool enable, NsModes mode);
  int32_t GetRxNsStatus(bool& enabled, NsModes& mode);
  int32_t SetRxAgcConfig(const AgcConfig& config);
  int32_t GetRxAgcConfig(AgcConfig& config);
  int32_t RegisterRxVadObserver(VoERxVadCallback& observer);
  int32_t DeRegisterRxVadObserver();
  int VoiceActivityIndicator() const { return rx_vad_decision_; }
  int32_t SetNetEQPlayoutMode(NetEqModes mode);
  int32_t GetNetEQPlayoutMode(NetEqModes& mode);
  // The playout mode in the coding module's own numbering.
  int CodingModulePlayoutMode() const;
  int32_t SetNetEQBGNMode(NetEqBgnModes mode);
  int32_t GetNetEQBGNMode(NetEqBgnModes& mode);
  int32_t GetNetworkStatistics(NetworkStatistics& stats);
  uint32_t DiscardedPackets() const { return discarded_packets_.load(); }
  uint16_t PacketDelayMs() const { return packet_delay_ms_; }
  uint32_t AverageDelayTimesTen() const { return average_delay_ms_; }
  int8_t SpeechOutputLevel() const { return output_level_.Level(); }
  int16_t SpeechOutputLevelFullRange() const { return output_level_.LevelFullRange(); }

  // External media hooks (0 playback per channel, 2 recording per channel).
  int32_t RegisterExternalMediaProcessing(ProcessingTypes type, VoEMediaProcess& process);
  int32_t DeRegisterExternalMediaProcessing(ProcessingTypes type);

  // Files (channel_file.cpp): a file in place of (or mixed with) the microphone, and a file
  // played to the local listener along with the call.
  // Start and stop points in ms (0: from the start, to the end); the codec is for
  // pre-encoded files only.
  int32_t StartPlayingFileAsMicrophone(const char* file_name, bool loop, FileFormat format, uint32_t start_ms,
                                       float volume_scaling, uint32_t stop_ms, const CodecInst* codec);
  int32_t StartPlayingFileAsMicrophone(InStream* stream, FileFormat format, uint32_t start_ms, float volume_scaling,
                                       uint32_t stop_ms, const CodecInst* codec);
  int32_t StopPlayingFileAsMicrophone();
  bool IsPlayingFileAsMicrophone() const { return input_file_playing_; }
  void SetMixFileWithMicrophone(bool mix) { mix_file_with_microphone_ = mix; }
  int32_t StartPlayingFileLocally(const char* file_name, bool loop, FileFormat format, uint32_t start_ms,
                                  float volume_scaling, uint32_t stop_ms, const CodecInst* codec);
  int32_t StartPlayingFileLocally(InStream* stream, FileFormat format, uint32_t start_ms, float volume_scaling,
                                  uint32_t stop_ms, const CodecInst* codec);
  int32_t StopPlayingFileLocally();
  bool IsPlayingFileLocally() const { return output_file_playing_; }
  int32_t ScaleLocalFilePlayout(float scale);
  int32_t ScaleFileAsMicrophonePlayout(float scale);
  int32_t GetLocalPlayoutPosition(int& position_ms);
  // What this channel plays out, written to a file or a stream (codec null: raw 16 kHz PCM).
  int32_t StartRecordingPlayout(const char* file_name, OutStream* stream, const CodecInst* codec);
  int32_t StopRecordingPlayout();
  bool IsRecordingPlayout() const { return output_file_recording_; }
  void PlayNotification(int32_t, uint32_t) override {}
  void RecordNotification(int32_t, uint32_t) override {}
  void PlayFileEnded(int32_t id) override;
  void RecordFileEnded(int32_t id) override;

  // Observers, time-outs and statistics.
  int32_t RegisterVoiceEngineObserver(VoiceEngineObserver& observer);
  int32_t DeRegisterVoiceEngineObserver();
  int32_t RegisterDeadOrAliveObserver(VoEConnectionObserver& observer);
  int32_t DeRegisterDeadOrAliveObserver();
  int32_t SetPacketTimeoutNotification(bool enable, int timeout_seconds);
  int32_t GetPacketTimeoutNotification(bool& enabled, int& timeout_seconds);
  int32_t SetPeriodicDeadOrAliveStatus(bool enable, int sample_time_seconds);
  int32_t GetPeriodicDeadOrAliveStatus(bool& enabled, int& sample_time_seconds);
  int32_t GetDeadOrAliveCounters(int& count_dead, int& count_alive);
  int32_t SetLocalSSRC(unsigned int ssrc);
  int32_t GetLocalSSRC(unsigned int& ssrc);
  int32_t GetRemoteSSRC(unsigned int& ssrc);
  int32_t SetRTCPStatus(bool enable);
  int32_t GetRTCPStatus(bool& enabled);
  int32_t SetRTCP_CNAME(const char* name);
  int32_t GetRemoteRTCP_CNAME(char name[256]);
  int32_t GetRTPStatistics(unsigned int& average_jitter_ms, unsigned int& max_jitter_ms,
                           unsigned int& discarded_packets);
  int32_t GetRTPStatistics(CallStatistics& stats);
  int32_t SetFECStatus(bool enable, int red_payload_type);
  int32_t GetFECStatus(bool& enabled, int& red_payload_type);
  int32_t RegisterRTPObserver(VoERTPObserver& observer);
  int32_t DeRegisterRTPObserver();
  int32_t RegisterRTCPObserver(VoERTCPObserver& observer);
  int32_t DeRegisterRTCPObserver();
  int32_t GetRTPAudioLevelIndicationStatus(bool& enabled, unsigned char& id);
  int32_t GetRemoteCSRCs(unsigned int csrcs[15]);
  int32_t GetRTCP_CNAME(char name[256]);
  int32_t GetRemoteRTCPData(unsigned int& ntp_high, unsigned int& ntp_low, unsigned int& timestamp,
                            unsigned int& playout_timestamp, unsigned int* jitter, unsigned short* fraction_lost);
  int32_t GetRemoteRTCPSenderInfo(SenderInfo* sender_info);
  int32_t GetRemoteRTCPReportBlocks(std::vector<ReportBlock>* report_blocks);
  int32_t SendApplicationDefinedRTCPPacket(unsigned char sub_type, unsigned int name, const char* data,
                                           unsigned short data_length_in_bytes);
  int32_t ResetRTCPStatistics();
  int32_t GetRoundTripTimeSummary(ValueSummary& delays_ms);
  void ResetDeadOrAliveCounters();
  int32_t StartRTPDump(const char* file_name, RTPDirections direction);
  int32_t StopRTPDump(RTPDirections direction);
  bool RTPDumpIsActive(RTPDirections direction);
  int32_t SetSourceFilter(uint16_t rtp_port, uint16_t rtcp_port, const char* ip);
  int32_t GetSourceFilter(int& rtp_port, int& rtcp_port, char ip[64]);
  int32_t SetInitTimestamp(unsigned int timestamp);
  int32_t SetInitSequenceNumber(short sequence_number);
  int32_t SetMinimumPlayoutDelay(int delay_ms);
  int32_t GetDelayEstimate(int& delay_ms) const;
  int32_t GetPlayoutTimestamp(unsigned int& timestamp);

  // Module callbacks.
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t size, const RTPHeader* header) override;
  int32_t OnInitializeDecoder(int32_t id, int8_t payload_type, const char name[kRtpPayloadNameSize],
                              int frequency, uint8_t channels, uint32_t rate) override;
  void OnPacketTimeout(int32_t id) override;
  void OnReceivedPacket(int32_t id, int packet_type) override;
  void OnPeriodicDeadOrAlive(int32_t id, RTPAliveType alive) override;
  void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) override;
  void OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added) override;
  void OnApplicationDataReceived(int32_t id, uint8_t sub_type, uint32_t name, uint16_t length,
                                 const uint8_t* data) override;
  void IncomingRTPPacket(const int8_t* packet, int32_t length, const char* from_ip, uint16_t from_port) override;
  void IncomingRTCPPacket(const int8_t* packet, int32_t length, const char* from_ip, uint16_t from_port) override;
  int SendPacket(int channel, const void* data, int len) override;
  int SendRTCPPacket(int channel, const void* data, int len) override;
  void OnReceivedTelephoneEvent(int32_t id, uint8_t event, bool end_of_event) override;
  void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t length_ms, uint8_t volume) override;
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload,
                   uint16_t length, const RTPFragmentationHeader* fragmentation) override;

  RtpRtcp* RtpModule() { return rtp_.get(); }

 private:
  Channel(int32_t channel_id, int32_t instance_id);
  int32_t Error(int32_t code, TraceLevel level, const char* message) const;
  bool Decrypt(const uint8_t*& data, int32_t& length, uint8_t (&plain)[1500], bool rtcp);
  bool AcceptFrom(const uint8_t* packet, int32_t length, const char* from_ip, uint16_t from_port, bool rtcp);
  int32_t InsertInbandDtmfTone();
  int32_t MixOrReplaceAudioWithFile(int mixing_frequency);
  // Makes `player` anew for the file or stream and starts it; sets the error and leaves no
  // player on failure.
  // A locally played file is heard whatever the other calls do: the channel is mixed in
  // every pass while it plays. On failure the file stops.
  int32_t MixLocalFileAlways();
  int32_t StartFilePlayer(FilePlayer*& player, int32_t id, const char* file_name, InStream* stream, bool loop,
                          FileFormat format, uint32_t start_ms, float volume_scaling, uint32_t stop_ms,
                          const CodecInst* codec, const char* format_message);
  int32_t MixAudioWithFile(AudioFrame& frame);
  void UpdatePacketDelay(uint32_t timestamp, uint16_t sequence_number);
  int32_t RegisterReceiveCodecsToRTPModule();

  const int32_t instance_id_;
  const int32_t channel_id_;
  const int32_t module_id_;

  std::recursive_mutex callback_lock_;
  std::unique_ptr<AudioCodingModuleImpl> acm_;
  std::unique_ptr<RtpRtcp> rtp_;
  UdpTransport* udp_ = nullptr;
  std::unique_ptr<AudioProcessingAdapter> rx_apm_;
  AudioLevel output_level_;
  DtmfInbandQueue dtmf_queue_;
  DtmfInband dtmf_generator_;
  AudioFrame send_frame_;

  std::recursive_mutex file_lock_;  // re-entered when a player reports its end while being read
  FilePlayer* input_file_player_ = nullptr;
  FilePlayer* output_file_player_ = nullptr;
  FileRecorder* output_file_recorder_ = nullptr;
  std::atomic<bool> output_file_recording_{false};
  std::atomic<bool> input_file_playing_{false}, output_file_playing_{false};
  std::atomic<bool> mix_file_with_microphone_{false};

  // Engine links.
  Statistics* statistics_ = nullptr;
  OutputMixer* output_mixer_ = nullptr;
  TransmitMixer* transmit_mixer_ = nullptr;
  ModuleRunner* runner_ = nullptr;
  VoiceDeviceModule* device_ = nullptr;
  VoiceEngineObserver* engine_observer_ = nullptr;
  std::recursive_mutex* engine_callback_lock_ = nullptr;
  bool registered_with_runner_ = false;

  Transport* transport_ = nullptr;
  std::atomic<bool> external_transport_{false};
  Encryption* encryption_ = nullptr;
  std::atomic<bool> encrypting_{false};
  uint8_t encryption_buffer_[1500] = {};

  // Agreed peer: once a send destination is set, each stream latches symmetrically on the
  // source its packets come from (which may differ from the destination's address).
  std::mutex peer_lock_;
  bool peer_agreed_ = false;
  RtpSourceLatch rtp_latch_, rtcp_latch_;
  std::atomic<uint32_t> foreign_packets_{0};
  // Symmetric RTP: where each stream is sent once its received stream's source is established
  // (empty ip: still the agreed destination). Under peer_lock_.
  struct SendTarget {
    char ip[64] = {};
    uint16_t port = 0;
  };
  SendTarget rtp_target_, rtcp_target_;
  // Sends a stream to its latched source when that is established and not where it goes now.
  void FollowLatchedSource(bool rtcp);

  // Source filter set by the client on top of the agreed peer (0 / empty: no further limit).
  uint16_t filter_rtp_port_ = 0, filter_rtcp_port_ = 0;
  char filter_ip_[64] = {};

  std::atomic<VoERTPObserver*> rtp_observer_{nullptr};
  std::atomic<VoERTCPObserver*> rtcp_observer_{nullptr};
  std::unique_ptr<RtpDump> rtp_dump_in_, rtp_dump_out_;
  std::atomic<uint32_t> playout_timestamp_rtcp_{0};

  // Set and cleared under the callback lock; the 10 ms paths take the lock only when one is set.
  std::atomic<VoEMediaProcess*> input_media_{nullptr};
  std::atomic<VoEMediaProcess*> output_media_{nullptr};

  uint32_t send_timestamp_ = 0;
  uint8_t send_telephone_event_pt_ = 106;
  std::atomic<uint32_t> discarded_packets_{0};
  int32_t send_frame_type_ = 0;

  std::atomic<VoEConnectionObserver*> dead_or_alive_observer_{nullptr};
  std::atomic<bool> output_on_hold_{false};
  std::atomic<bool> input_on_hold_{false};
  bool skipping_stale_ = false;  // capture thread only
  int stale_skipped_ms_ = 0;     // capture left out in the present run of stale blocks
  std::atomic<bool> playing_{false};
  // When the last packet went into the jitter buffer (monotonic us), until the playout takes
  // it (0 then): where the speaker's requests fall against the packets.
  std::atomic<uint64_t> packet_came_us_{0};
  std::atomic<bool> sending_{false};
  std::atomic<bool> receiving_{false};
  std::atomic<bool> mute_{false};
  // Written by API threads, read by the capture, playout and process threads.
  std::atomic<bool> play_outband_dtmf_{false};
  std::atomic<bool> play_inband_dtmf_{false};
  std::atomic<bool> dtmf_playout_{true};
  std::atomic<bool> insert_extra_packet_{false};
  bool extra_marker_bit_ = false;
  uint8_t extra_payload_type_ = 0;
  std::atomic<bool> include_audio_level_{false};
  // Energy of the audio encoded since the last packet, for the RFC 6464 level (capture thread).
  double level_energy_ = 0;
  uint32_t level_samples_ = 0;
  std::atomic<bool> rtp_timed_out_{false};
  bool timeout_notification_ = false;
  uint32_t timeout_seconds_ = 0;
  std::atomic<uint32_t> count_alive_{0}, count_dead_{0};
  std::atomic<int32_t> output_speech_type_{0};
  std::atomic<float> pan_left_{1.0f}, pan_right_{1.0f}, output_gain_{1.0f};
  uint32_t last_local_timestamp_ = 0;
  int8_t last_payload_type_ = 0;

  // Delay estimate.
  uint32_t average_delay_ms_ = 0;  // ten times milliseconds
  uint16_t previous_sequence_number_ = 0;
  uint32_t previous_timestamp_ = 0;
  uint16_t packet_delay_ms_ = 20;
  uint32_t playout_timestamp_rtp_ = 0;
  // The RTP clock rate the delay estimate uses for a payload type (0: the receive frequency),
  // for the payload type and receive-payload change count it was found with; packet thread only.
  int packet_clock_pt_ = -2;
  uint32_t packet_clock_payloads_ = 0;
  int packet_clock_rate_ = 0;
  // Counts changes to the RTP module's receive payloads.
  std::atomic<uint32_t> receive_payloads_changed_{0};

  bool vad_enabled_ = false, dtx_disabled_ = false;
  int vad_mode_ = 0;
  std::atomic<int> last_received_payload_type_{-1};
  std::atomic<bool> rx_apm_on_{false};
  std::atomic<VoERxVadCallback*> rx_vad_observer_{nullptr};
  std::atomic<int> rx_vad_decision_{-1};
  bool rx_agc_on_ = false, rx_ns_on_ = false;
  NetEqModes neteq_mode_ = kNetEqDefault;
  NetEqBgnModes bgn_mode_ = kBgnOn;
};

}  // namespace engine::voe
