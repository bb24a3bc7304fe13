// The per-channel audio coding module: 10 ms capture blocks in, encoded packets out through
// the packetization callback (optionally as RFC 2198 redundancy); received payloads into the
// jitter buffer (a master and, for stereo, a slave instance) and 10 ms of audio out.
// Every failure traces its text and returns -1; outside lengths are checked before copying.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/acm_generic_codec.h"
#include "engine/coding/acm_resampler.h"
#include "engine/coding/audio_frame.h"
#include "engine/coding/neteq.h"
#include "engine/rtp/rtp_rtcp_defines.h"

namespace engine {

class AudioPacketizationCallback {
 public:
  virtual ~AudioPacketizationCallback() = default;
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           const uint8_t* payload, uint16_t length,
                           const RTPFragmentationHeader* fragmentation) = 0;
};

// Told the encoding type of every packet sent: 0 nothing, 1 active speech, 2 passive speech,
// 3..6 comfort noise at 8, 16, 32, 48 kHz.
class ACMVADCallback {
 public:
  virtual ~ACMVADCallback() = default;
  virtual int32_t InFrameType(int16_t frame_type) = 0;
};

struct NetworkStatistics {
  uint16_t currentBufferSize = 0;
  uint16_t preferredBufferSize = 0;
  bool jitterPeaksFound = false;
  uint16_t currentPacketLossRate = 0;
  uint16_t currentDiscardRate = 0;
  uint16_t currentExpandRate = 0;
  uint16_t currentPreemptiveRate = 0;
  uint16_t currentAccelerateRate = 0;
  int32_t clockDriftPPM = 0;
  // Waiting times in the jitter buffer of the frames played since the last read, in ms;
  // -1 when no frame was played.
  int32_t meanWaitingTimeMs = -1;
  int32_t medianWaitingTimeMs = -1;
  int32_t minWaitingTimeMs = -1;
  int32_t maxWaitingTimeMs = -1;
};

class AudioCodingModuleImpl {
 public:
  static constexpr int kRedBufferBytes = 7680;
  static constexpr int kPayloadBytes = 15360;

  explicit AudioCodingModuleImpl(int32_t id);
  ~AudioCodingModuleImpl();
  static std::unique_ptr<AudioCodingModuleImpl> Create(int32_t id);

  // Send side.
  int32_t RegisterSendCodec(const CodecInst& codec);
  int32_t SendCodec(CodecInst* codec) const;
  int32_t InitializeSender();
  int32_t RegisterTransportCallback(AudioPacketizationCallback* callback);
  int32_t Add10MsData(const AudioFrame& frame);
  int32_t Process();
  int32_t TimeUntilNextProcess();
  int32_t SetFECStatus(bool enable);
  bool FECStatus() const { return red_enabled_; }
  int32_t SetVAD(bool dtx, bool vad, int mode);
  // The format parameters negotiated for the send codec (the SDP fmtp value). G.729 takes its
  // Annex B from them ("annexb=no" refuses it, otherwise it is on); other codecs take none.
  // -1 without a send codec or when the codec cannot follow them.
  int32_t SetSendCodecFormatParameters(const char* fmtp);
  int32_t VAD(bool* dtx, bool* vad, int* mode) const;
  int32_t ChangeUniqueId(int32_t id);
  int32_t ResetEncoder();
  int32_t SendFrequency() const;
  int32_t SendBitrate() const;
  int32_t SetReceivedEstimatedBandwidth(int32_t bps);
  // true: the engine's DTX replaces the codec's own (codecs that have one).
  int32_t ReplaceInternalDTXWithEngine(bool use_engine_dtx);
  int32_t IsInternalDTXReplacedWithEngine(bool* replaced);
  int32_t RegisterVADCallback(ACMVADCallback* callback);
  int32_t SetISACMaxRate(int32_t bps);
  int32_t SetISACMaxPayloadSize(int32_t bytes);
  int32_t ConfigISACBandwidthEstimator(int16_t frame_size_ms, int32_t rate_bps, bool fixed_frame_size);

  // Receive side.
  int32_t InitializeReceiver();
  int32_t RegisterReceiveCodec(const CodecInst& codec);
  int32_t UnregisterReceiveCodec(int16_t payload_type);
  int32_t IncomingPacket(const uint8_t* payload, int32_t length, const RTPHeader& header);
  int32_t PlayoutData10Ms(int32_t desired_rate, AudioFrame* frame);
  // The jitter buffer's target delay in ms as of its last output block, readable from any
  // thread without waiting for the decoder; 0 while it has no target (nothing received yet).
  int PlayoutTargetMs() const { return playout_target_ms_.load(std::memory_order_relaxed); }
  int32_t SetMinimumPlayoutDelay(int32_t ms);
  int32_t SetDtmfPlayoutStatus(bool enable);
  bool DtmfPlayoutStatus() const;
  int32_t SetPlayoutMode(int mode);
  int PlayoutMode() const;
  // The codec of the last received audio packet; -1 (payload type -1) when none.
  int32_t ReceiveCodec(CodecInst* codec) const;
  // A payload without an RTP header (files, tests): the module keeps a header of its own and
  // advances it by the codec's packet duration. A timestamp of 0 continues from the last one.
  int32_t IncomingPayload(const uint8_t* payload, int32_t length, uint8_t payload_type, uint32_t timestamp);
  int32_t ResetDecoder();
  int32_t PlayoutTimestamp(uint32_t* timestamp);
  int32_t SetBackgroundNoiseMode(int mode);
  int32_t BackgroundNoiseMode(int* mode) const;
  int32_t SetReceiveVADMode(int mode);
  int ReceiveVADMode() const;
  int32_t DecoderEstimatedBandwidth() const;
  int32_t ReceiveFrequency() const;
  int32_t PlayoutFrequency() const;
  int32_t GetNetworkStatistics(NetworkStatistics* stats);
  bool stereo_receive_registered() const { return slave_ != nullptr; }
  // The jitter buffers' own playout mode (master, slave or -1 without one).
  int neteq_playout_mode(bool slave) const {
    return slave ? (slave_ ? slave_->playout_mode() : -1) : master_.playout_mode();
  }

 private:
  int RegisterInNetEq(NetEq* neteq, ACMGenericCodec* codec, const CodecInst& ci);
  int UnregisterRow(int row);
  int CodecChange(int row);
  ACMGenericCodec* SlotFor(int row, const CodecInst& ci, std::unique_ptr<ACMGenericCodec>* slots);

  // The send wrapper after the valid-encoder check (traces with the operation's name).
  ACMGenericCodec* SendWrapper(const char* operation) const;
  int InitReceiveVad(NetEq* neteq, std::unique_ptr<VoiceDetection>* vad);
  void SetSpeechTypeAndActivity(int output_type, AudioFrame* frame);

  int32_t id_;
  mutable std::recursive_mutex lock_;
  std::mutex callback_lock_;
  mutable std::mutex decode_lock_;
  std::atomic<int> playout_target_ms_{0};
  AudioPacketizationCallback* callback_ = nullptr;
  ACMVADCallback* vad_callback_ = nullptr;

  // Send state.
  CodecInst send_codec_;
  int send_codec_index_ = -1;
  bool send_codec_registered_ = false;
  bool stereo_send_ = false;
  uint8_t cng_pt_[4] = {13, 98, 99, 100};
  uint8_t red_pt_ = 127;
  bool vad_enabled_ = false, dtx_enabled_ = false;
  int vad_mode_ = 0;
  uint32_t last_input_ts_ = 0xD87F3F9F;
  uint32_t last_frame_ts_ = 0xD87F3F9F;
  uint8_t previous_pt_ = 0;
  bool red_enabled_ = false;
  bool first_red_ = true;
  uint8_t red_buffer_[kRedBufferBytes] = {};
  uint32_t last_red_ts_ = 0;
  RTPFragmentationHeader fragmentation_;
  ACMResampler input_resampler_;
  std::unique_ptr<ACMGenericCodec> codecs_[ACMCodecDB::kMaxNumCodecs];

  // Receive state.
  std::unique_ptr<ACMGenericCodec> slave_codecs_[ACMCodecDB::kMaxNumCodecs];
  bool stereo_receive_[ACMCodecDB::kMaxNumCodecs] = {};
  int16_t registered_pt_[ACMCodecDB::kNumCodecs];
  NetEq master_;
  std::unique_ptr<NetEq> slave_;
  MasterSlaveInfo stereo_link_;  // lags and stretch outcome the slave follows
  bool receiver_initialized_ = false;
  int receive_codec_index_ = -1;
  int expected_channels_ = 1;
  uint8_t last_received_pt_ = 255;
  uint8_t receive_red_pt_ = 255;
  int playout_mode_ = 0;
  int extra_delay_ms_ = 0;
  bool avt_playout_ = true;
  ACMResampler output_resampler_;
  // Post-decode voice detection of the master and slave buffers: on once the receiver is
  // initialised; speech type and activity of each played frame follow from it.
  std::unique_ptr<VoiceDetection> master_vad_, slave_vad_;
  bool receive_vad_on_ = false;
  int receive_vad_mode_ = 0;
  AudioFrame::VADActivity previous_activity_ = AudioFrame::kVadUnknown;
  // Header of payloads that arrive without one (IncomingPayload).
  bool payload_header_ready_ = false;
  RTPHeader payload_header_;
  int16_t payload_duration_ = 0;
};

}  // namespace engine
