// Base of every codec wrapper of the audio coding module: collects 10 ms blocks until a
// packet is complete, keeps their timestamps, runs the encode loop, and describes the
// decoder to the jitter buffer. Plus the plain wrappers (G.711, L16, CN, RED, events).
// The input buffer is fixed (2,560 samples); overflow drops the oldest samples, never writes
// past the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/cng.h"
#include "engine/audio_processing/voice_detection.h"
#include "engine/coding/g722.h"
#include "engine/coding/neteq_defines.h"

namespace engine {

struct ACMEncoderParams {
  CodecInst codec;
  bool enable_dtx = false;
  bool enable_vad = false;
  int32_t vad_mode = 0;
};

enum EncodingType { kNoEncoding = 0, kActiveNormalEncoded = 1, kPassiveNormalEncoded = 2,
                    kPassiveDTXNB = 3, kPassiveDTXWB = 4, kPassiveDTXSWB = 5, kPassiveDTXFB = 6 };

class ACMGenericCodec {
 public:
  static constexpr int kMaxBufferSamples = 2560;
  static constexpr int kMaxTimestamps = 32;
  static constexpr int kMaxPayloadBytes = 7680;

  explicit ACMGenericCodec(int codec_id) : codec_id_(codec_id) {}
  virtual ~ACMGenericCodec() = default;

  // Returns 0, -1 on a malformed block, or minus the samples dropped to make room.
  int Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t samples_per_channel,
                  uint8_t channels);
  // Encodes one packet when enough is buffered; returns bytes (0: nothing yet) or -1.
  int16_t Encode(uint8_t* payload, int16_t* length, uint32_t* timestamp, EncodingType* type);
  int InitEncoder(const ACMEncoderParams& params, bool force);
  int InitDecoder(const ACMEncoderParams& params, bool force);
  // Changes the encoder's rate under the codec lock (SetBitRateSafe does the codec's part).
  int SetBitRate(int32_t rate);
  virtual bool DecoderParams(ACMEncoderParams* out, uint8_t payload_type) const;
  // The encoder's parameters; -1 (output cleared) while no encoder is initialised.
  int EncoderParams(ACMEncoderParams* out) const;
  // Empties the input and restarts the encoder with its parameters, keeping DTX and VAD
  // settings. 0 when there is no encoder yet.
  int ResetEncoder();
  // Restarts the decoder with the parameters registered for the payload type (0 when the
  // decoder is not initialised).
  int ResetDecoder(int16_t payload_type);
  // Voice-activity detection and the engine's discontinuous transmission (comfort-noise SID
  // frames instead of silent speech frames). Returns 1 when VAD had to be switched on for
  // DTX although not asked for, 0, or -1.
  int SetVAD(bool dtx, bool vad, int mode);
  bool DtxEnabled() const;
  bool VadEnabled() const;
  int VadMode() const;
  // Decision per VAD block of the last encoded frame (1 active, 0 passive).
  void VadLabels(int16_t labels[6]) const;
  // Engine DTX on or off; -1 where the codec's own DTX is in force.
  virtual int EnableDTX();
  virtual int DisableDTX();
  bool HasInternalDTX() const { return has_internal_dtx_; }
  // Use the engine's DTX instead of the codec's own (codecs with an internal DTX only).
  virtual int ReplaceInternalDTX(bool replace);
  virtual int IsInternalDTXReplaced(bool* replaced);
  // Bandwidth estimation and the iSAC controls: only codecs with a bandwidth estimator
  // answer; the others refuse with -1.
  virtual int32_t GetEstimatedBandwidth();
  virtual int SetEstimatedBandwidth(int32_t bps);
  virtual int SetISACMaxRate(int32_t bps);
  virtual int SetISACMaxPayloadSize(int16_t bytes);
  virtual int ConfigISACBandwidthEstimator(int16_t frame_size_ms, int32_t rate_bps, bool fixed_frame_size);
  // A redundant copy of the last payload for codecs that make one themselves; -1 otherwise.
  virtual int GetRedPayload(uint8_t* payload, int16_t* length);
  // A re-encoding of the last packet at another rate and bandwidth index, marked redundant:
  // iSAC only, every other codec refuses with -1.
  virtual int16_t REDPayloadISAC(int32_t rate, int16_t bandwidth_index, uint8_t* payload, int16_t* length);
  // Sample-rate changes of codecs with more than one rate; single-rate codecs refuse.
  virtual int UpdateDecoderSampFreq(int16_t row);
  virtual int UpdateEncoderSampFreq(uint16_t rate_hz);
  // Whether the decoder belongs to the master or the slave jitter buffer.
  void SetIsMaster(bool master);
  bool IsMaster() const;
  void SetUniqueID(int32_t id) { id_ = id; }
  bool EncoderInitialized() const { return encoder_initialized_; }
  bool DecoderInitialized() const { return decoder_initialized_; }
  int SamplesLeftToEncode() const;
  int codec_id() const { return codec_id_; }
  virtual int EncoderSampFreq() const { return ACMCodecDB::CodecFrequency(codec_id_); }
  void ReleaseEncoder();
  void ReleaseDecoder();
  int32_t dropped_samples() const { return dropped_samples_; }

  // Codec-specific parts.
  virtual int CodecDef(CodecFuncInst* def, const CodecInst& codec) = 0;
  // De-interleaves a stereo payload in place; false when it cannot be split safely.
  virtual bool SplitStereoPacket(uint8_t*, int32_t) { return true; }
  virtual int DecoderRate() const { return EncoderSampFreq(); }
  // The RTP clock of the buffered blocks; G.722 counts at half its sampling rate.
  virtual uint32_t BufferTimestamp(uint32_t ts) const { return ts; }

 protected:
  // Encodes frame_len_ x channels_ samples from in_[consumed_]; returns bytes or -1.
  virtual int16_t InternalEncode(uint8_t* payload) = 0;
  virtual int InternalInitEncoder(const ACMEncoderParams&) { return 0; }
  virtual int InternalInitDecoder(const ACMEncoderParams&) { return 0; }
  // Restarts the encoder instance; the default initialises it again with its parameters.
  virtual int InternalResetEncoder(const ACMEncoderParams& params) { return InternalInitEncoder(params); }
  // The codec's part of a rate change, called under the codec lock. The base accepts only
  // the catalogue row's own rate.
  virtual int SetBitRateSafe(int32_t rate);
  // For codec slots that run outside the locked entry points of this class.
  std::mutex& codec_lock() const { return lock_; }
  // For codecs that choose their own packet size or rate: keeps the reported encoder
  // parameters current (called from the codec's own slots, under the wrapper's lock).
  void SetEncoderPacketSizeAndRate(int32_t packet_size, int32_t rate) {
    encoder_params_.codec.pacsize = packet_size;
    encoder_params_.codec.rate = rate;
  }

  int16_t in_[kMaxBufferSamples] = {};
  int buffered_ = 0;
  int consumed_ = 0;
  int16_t frame_len_ = -1;
  int16_t channels_ = 1;
  int codec_id_;
  int32_t id_ = 0;
  bool has_internal_dtx_ = false;

 private:
  int SetVADLocked(bool dtx, bool vad, int mode);
  int EnableDTXLocked();
  int DisableDTXLocked();
  int EnableVADLocked(int mode);
  void DisableVADLocked();
  mutable std::mutex lock_;
  uint32_t timestamps_[kMaxTimestamps] = {};
  int ts_count_ = 0;
  int32_t dropped_samples_ = 0;
  bool encoder_initialized_ = false;
  bool decoder_initialized_ = false;
  ACMEncoderParams encoder_params_;
  ACMEncoderParams decoder_params_;
  uint32_t last_timestamp_ = 0xD87F3F9F;
  // Runs VAD (and DTX) over the frame at the front of the buffer; returns the samples turned
  // into comfort noise (written as SID bytes into payload, length in *sid_len), or -1.
  int RunVadDtx(uint8_t* payload, int16_t* sid_len);
  // Made when VAD is first enabled, released with the encoder.
  std::unique_ptr<VoiceDetection> vad_;
  bool vad_enabled_ = false;
  int vad_mode_ = 0;
  bool dtx_enabled_ = false;
  bool is_master_ = true;
  int16_t vad_labels_[6] = {};
  CngEncoderState cng_enc_;
  bool prev_frame_sid_ = false;
  bool prev_dtx_block_ = false;
};

class ACMPCMU : public ACMGenericCodec {
 public:
  using ACMGenericCodec::ACMGenericCodec;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
  bool SplitStereoPacket(uint8_t* payload, int32_t length) override;
 protected:
  int16_t InternalEncode(uint8_t* payload) override;
};

class ACMPCMA : public ACMGenericCodec {
 public:
  using ACMGenericCodec::ACMGenericCodec;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
  bool SplitStereoPacket(uint8_t* payload, int32_t length) override;
 protected:
  int16_t InternalEncode(uint8_t* payload) override;
};

class ACMPCM16B : public ACMGenericCodec {
 public:
  using ACMGenericCodec::ACMGenericCodec;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
  bool SplitStereoPacket(uint8_t* payload, int32_t length) override;
 protected:
  int16_t InternalEncode(uint8_t* payload) override;
};

// Registration-only wrappers: the jitter buffer handles these payloads itself.
class ACMRED : public ACMGenericCodec {
 public:
  using ACMGenericCodec::ACMGenericCodec;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
 protected:
  int16_t InternalEncode(uint8_t*) override { return 0; }
};

class ACMDTMFPlayout : public ACMGenericCodec {
 public:
  using ACMGenericCodec::ACMGenericCodec;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
 protected:
  int16_t InternalEncode(uint8_t*) override { return 0; }
};

class ACMCNG : public ACMGenericCodec {
 public:
  using ACMGenericCodec::ACMGenericCodec;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
 protected:
  int16_t InternalEncode(uint8_t*) override { return -1; }
  int InternalInitEncoder(const ACMEncoderParams&) override { return -1; }
};

// G.722 at 16 kHz with its 8 kHz RTP clock; stereo payloads interleave the two channels
// codes by nibbles.
class ACMG722 : public ACMGenericCodec {
 public:
  using ACMGenericCodec::ACMGenericCodec;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
  bool SplitStereoPacket(uint8_t* payload, int32_t length) override;
  uint32_t BufferTimestamp(uint32_t ts) const override { return ts >> 1; }
 protected:
  int16_t InternalEncode(uint8_t* payload) override;
  int InternalInitEncoder(const ACMEncoderParams& params) override;
  int InternalInitDecoder(const ACMEncoderParams& params) override;
 private:
  G722State encoder_[2] = {};
  G722State decoder_ = {};
};

struct OpusEncRecord;
struct OpusDecRecord;

// Opus at 48 kHz; decoded audio reaches the jitter buffer at 32 kHz.
class ACMOpus : public ACMGenericCodec {
 public:
  explicit ACMOpus(int codec_id);
  ~ACMOpus() override;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
  int32_t bit_rate() const { return bit_rate_; }
 protected:
  int SetBitRateSafe(int32_t rate) override;
  int16_t InternalEncode(uint8_t* payload) override;
  int InternalInitEncoder(const ACMEncoderParams& params) override;
  int InternalInitDecoder(const ACMEncoderParams& params) override;
 private:
  OpusEncRecord* encoder_ = nullptr;
  OpusDecRecord* decoder_ = nullptr;
  int32_t bit_rate_ = 20000;
};

// The wrapper factory: chooses by name (case-insensitive) and channel count / rate.
std::unique_ptr<ACMGenericCodec> CreateCodec(const CodecInst& codec);

}  // namespace engine
