// Sender-side rate control of the video coding module: splits the channel's target rate
// between protection (retransmissions, forward error correction) and the encoder, tracks
// the incoming frame rate and the sent bit rate, and feeds the frame dropper.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/rtp/rtp_utility.h"
#include "engine/video/exp_filter.h"
#include "engine/video/frame_dropper.h"
#include "engine/video/qm_select.h"
#include "engine/video/video_codec_interface.h"

namespace engine {

enum ProtectionMethodType { kNackProtection = 0, kFecProtection = 1, kNackFecProtection = 2, kNoProtection = 3 };
enum FilterPacketLossMode { kNoFilter = 0, kAvgFilter = 1, kMaxFilter = 2 };

// FEC protection factor (0..128, relative to all packets of a frame) by rate index 0..49
// (effective kbit per frame in steps of 5) and loss 0..128 (1/255 units).
uint8_t FecRateTable(int rate_index, int loss);
// Average recovery (1/255 units per source packet) of a code of fec <= source packets,
// source 1..24, at loss 0..128; 0 for codes the table does not number.
uint8_t FecRecoveryTable(int fec_packets, int source_packets, int loss);
// Index of the (fec, source) pair: pairs with fec <= source, numbered over source then fec.
int FecCodeIndex(int fec_packets, int source_packets);
// A factor relative to all packets turned into one relative to source packets.
uint8_t ConvertFecRate(uint8_t rate);

// Input of one UpdateParameters call. Each field has a default, so a fresh set stands for a
// channel without loss or rate and for a stream of one layer.
struct ProtectionParameters {
  int rtt = 0;
  float lossPr = 0;
  float bitRate = 0;
  float packetsPerFrame = 0;
  float packetsPerFrameKey = 0;
  float frameRate = 0;
  float keyFrameSize = 0;
  uint8_t fecRateDelta = 0;
  uint8_t fecRateKey = 0;
  float residualPacketLossFec = 0;
  uint16_t codecWidth = 0;
  uint16_t codecHeight = 0;
  int numLayers = 1;
};

struct FecProtectionParams {
  int fec_rate = 0;
  bool use_uep_protection = false;
  int max_fec_frames = 1;
  int fec_mask_type = 0;
};

class ProtectionCallback {
 public:
  virtual ~ProtectionCallback() = default;
  // The first two arguments have the same type, delta frames before key frames, so swapping them
  // compiles silently. The three sent rates come back through the pointers in bit/s, whereas
  // SetTargetRates takes its rate in kbit/s.
  virtual int32_t ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                                    uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                    uint32_t* sent_fec_rate_bps) = 0;
};

// Strategy base: UpdateParameters is where a derived class does its calculation, and the getters
// just read the protected fields. A getter called before the first update therefore returns the
// initial values, such as a protection factor of 0.
class ProtectionMethod {
 public:
  explicit ProtectionMethod(ProtectionMethodType type) : type_(type) {}
  // LossProtectionLogic deletes the method through a base pointer held in a unique_ptr, which
  // needs a virtual destructor.
  virtual ~ProtectionMethod() = default;
  virtual bool UpdateParameters(const ProtectionParameters& parameters) = 0;
  float RequiredBitRate() const { return overhead_; }
  uint8_t RequiredPacketLossER() const { return effective_packet_loss_; }
  uint8_t RequiredProtectionFactorK() const { return protection_factor_k_; }
  uint8_t RequiredProtectionFactorD() const { return protection_factor_d_; }
  bool RequiredUepProtectionK() const { return use_uep_k_; }
  bool RequiredUepProtectionD() const { return use_uep_d_; }
  // The answer for methods that do not vary it. Of the classes here only NackFecMethod overrides
  // it, with a member that also starts at 1.
  virtual int MaxFramesFec() const { return 1; }
  ProtectionMethodType Type() const { return type_; }
  float residual_loss() const { return residual_packet_loss_fec_; }
  float fec_cost_correction() const { return corr_fec_cost_; }

 protected:
  // FEC protection factors for key and delta frames from the loss and the rate per frame.
  bool ProtectionFactor(const ProtectionParameters& parameters);
  bool EffectivePacketLossFec(const ProtectionParameters& parameters);
  uint8_t AvgRecoveryFec(const ProtectionParameters& parameters) const;
  static int BitsPerFrame(const ProtectionParameters& parameters);

  uint8_t effective_packet_loss_ = 0;
  uint8_t protection_factor_k_ = 0;
  uint8_t protection_factor_d_ = 0;
  float residual_packet_loss_fec_ = 0;
  float scale_protection_key_ = 2.0f;
  int max_payload_size_ = 1460;
  bool use_uep_k_ = false;
  // Delta frames start with the flag on and key frames with it off, so the two getters differ
  // until something changes the fields.
  bool use_uep_d_ = true;
  float corr_fec_cost_ = 1.0f;
  ProtectionMethodType type_;
  float overhead_ = 0;
};

class NackMethod : public ProtectionMethod {
 public:
  NackMethod() : ProtectionMethod(kNackProtection) {}
  bool UpdateParameters(const ProtectionParameters& parameters) override;
};

class FecMethod : public ProtectionMethod {
 public:
  FecMethod() : ProtectionMethod(kFecProtection) {}
  bool UpdateParameters(const ProtectionParameters& parameters) override;
};

class NackFecMethod : public ProtectionMethod {
 public:
  // Both thresholds are plain ints in milliseconds, low before high. Swapped arguments would
  // compile and turn the range between them inside out.
  NackFecMethod(int low_rtt_threshold_ms, int high_rtt_threshold_ms)
      : ProtectionMethod(kNackFecProtection),
        low_rtt_nack_threshold_ms_(low_rtt_threshold_ms),
        high_rtt_nack_threshold_ms_(high_rtt_threshold_ms) {}
  bool UpdateParameters(const ProtectionParameters& parameters) override;
  int MaxFramesFec() const override { return max_frames_fec_; }

 private:
  int low_rtt_nack_threshold_ms_;
  int high_rtt_nack_threshold_ms_;
  int max_frames_fec_ = 1;
};

// Holds the channel and stream figures next to the method they are meant for. The inline setters
// store a value and stop there, so a new round trip time or rate does not reach the selected
// method through the setter alone.
class LossProtectionLogic {
 public:
  explicit LossProtectionLogic(int64_t now_ms);
  bool SetMethod(ProtectionMethodType type);
  bool RemoveMethod(ProtectionMethodType type);
  // Lends the pointer without giving up ownership. It is null until a method is set, so callers
  // test it, and it must not be kept across a call that can replace or remove the method.
  ProtectionMethod* SelectedMethod() const { return selected_method_.get(); }
  bool UpdateMethod();

  void UpdateRtt(int rtt) { rtt_ = rtt; }
  void UpdateResidualPacketLoss(float residual) { residual_packet_loss_fec_ = residual; }
  void UpdateBitRate(float bit_rate) { bit_rate_ = bit_rate; }
  void UpdateFrameRate(float frame_rate) { frame_rate_ = frame_rate; }
  void UpdateFrameSize(uint16_t width, uint16_t height) {
    codec_width_ = width;
    codec_height_ = height;
  }
  // A caller that reports 0 layers gets the single-layer value, the same as the default of
  // num_layers_.
  void UpdateNumLayers(int layers) { num_layers_ = layers == 0 ? 1 : layers; }
  void UpdateKeyFrameSize(float size) { key_frame_size_ = size; }
  // Turns the byte scale into a fraction from 0 to 1: a loss of 51 is stored as 0.2 and 255 as 1.
  // An integer division would give 0 for everything below 255.
  void UpdateFilteredLossPr(uint8_t loss) { loss_pr_ = static_cast<float>(loss) / 255.0f; }
  void UpdatePacketsPerFrame(float packets, int64_t now_ms);
  void UpdatePacketsPerFrameKey(float packets, int64_t now_ms);
  uint8_t FilteredLoss(int64_t now_ms, FilterPacketLossMode mode, uint8_t loss);
  void Reset(int64_t now_ms);

 private:
  static constexpr int kLossPrHistorySize = 10;
  static constexpr int64_t kLossPrShortFilterWinMs = 1000;
  void UpdateMaxLossHistory(uint8_t loss, int64_t now_ms);
  uint8_t MaxFilteredLossPr(int64_t now_ms) const;

  std::unique_ptr<ProtectionMethod> selected_method_;
  ProtectionParameters current_parameters_;
  int rtt_ = 0;
  float loss_pr_ = 0;
  float bit_rate_ = 0;
  float frame_rate_ = 0;
  float key_frame_size_ = 0;
  uint8_t fec_rate_key_ = 0;
  uint8_t fec_rate_delta_ = 0;
  int64_t last_pr_update_t_ = 0;
  int64_t last_packet_per_frame_update_t_ = 0;
  int64_t last_packet_per_frame_update_t_key_ = 0;
  ExpFilter loss_pr_255_{0.9999f};
  // A slot starts with time -1, so one that was never filled can be told from a sample taken at
  // time 0 with no loss.
  struct LossSample {
    uint8_t loss = 0;
    int64_t time_ms = -1;
  } loss_pr_history_[kLossPrHistorySize];
  uint8_t short_max_loss_pr_255_ = 0;
  ExpFilter packets_per_frame_{0.9999f};
  ExpFilter packets_per_frame_key_{0.9999f};
  float residual_packet_loss_fec_ = 0;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  int num_layers_ = 1;
};

// Told the picture size and frame rate quality modes chose.
class QMSettingsCallback {
 public:
  virtual ~QMSettingsCallback() = default;
  virtual int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) = 0;
};

// Joins the frame dropper, the loss protection and the quality modes of one sending encoder. The
// clock and both callbacks are raw pointers, so they have to stay valid for as long as a call on
// this object can reach them.
class MediaOptimization {
 public:
  MediaOptimization(int32_t id, RtpClock* clock);
  ~MediaOptimization();

  void Reset();
  int32_t SetEncodingData(VideoCodecType send_codec_type, int32_t max_bit_rate_kbps, uint32_t frame_rate,
                          uint32_t bit_rate_kbps, uint16_t width, uint16_t height, int num_layers);
  // Only stores the size. The protection method has a max_payload_size_ of its own, which starts
  // at the same 1460 and is not touched here.
  void SetMtu(int32_t mtu) { max_payload_size_ = mtu; }
  // The rate left for the encoder (kbit/s) after protection.
  uint32_t SetTargetRates(uint32_t bit_rate_kbps, uint8_t& fraction_lost, uint32_t round_trip_time_ms);
  void EnableProtectionMethod(bool enable, ProtectionMethodType method);
  void EnableFrameDropper(bool enable) { frame_dropper_.Enable(enable); }
  // A later registration replaces the earlier one and null unregisters; the result is 0 either
  // way.
  int32_t RegisterProtectionCallback(ProtectionCallback* callback) {
    protection_callback_ = callback;
    return 0;
  }
  // Quality modes run while a callback is registered and frames come with content metrics.
  int32_t RegisterVideoQMCallback(QMSettingsCallback* callback) {
    video_qm_settings_callback_ = callback;
    enable_qm_ = callback != nullptr;
    return 0;
  }
  void UpdateContentData(const VideoContentMetrics* content_metrics);
  bool QualityModesEnabled() const { return enable_qm_; }
  void UpdateIncomingFrameRate();
  uint32_t InputFrameRate();
  bool DropFrame();
  int32_t UpdateWithEncodedData(int encoded_length, FrameType encoded_frame_type);
  float SentBitRate();
  float SentFrameRate();
  // Both pointers are written unconditionally, so both must be valid even when the caller wants
  // only one count.
  void SentFrameCount(uint32_t* key_frames, uint32_t* delta_frames) const {
    *key_frames = key_frame_count_;
    *delta_frames = delta_frame_count_;
  }
  uint32_t TargetBitRate() const { return target_bit_rate_; }
  const LossProtectionLogic& loss_protection() const { return loss_prot_logic_; }

 private:
  static constexpr int kFrameCountHistorySize = 90;
  // With a window of 1000 ms, 60 slots hold all of it up to 60 samples a second. A longer window
  // or a higher rate needs more slots to stay covered.
  static constexpr int kBitrateMaxFrameSamples = 60;
  static constexpr int64_t kBitrateAverageWinMs = 1000;
  void ProcessIncomingFrameRate(int64_t now_ms);
  void UpdateBitRateEstimate(int64_t encoded_length, int64_t now_ms);
  bool CheckStatusForQMchange() const;
  int32_t SelectQuality();
  bool QMUpdate(const ResolutionScale* qm);
  int UpdateProtectionCallback(ProtectionMethod* method, uint32_t* video_rate_bps, uint32_t* nack_rate_bps,
                               uint32_t* fec_rate_bps);

  RtpClock* clock_;
  int32_t max_bit_rate_ = 0;
  VideoCodecType send_codec_type_ = kVideoCodecUnknown;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  float user_frame_rate_ = 0;
  FrameDropper frame_dropper_;
  // Has no default constructor, so it must be given a time when this object is built. clock_ is
  // declared earlier and is therefore initialised first, which lets the time come from the clock.
  LossProtectionLogic loss_prot_logic_;
  uint8_t fraction_lost_ = 0;
  int32_t max_payload_size_ = 1460;
  uint32_t target_bit_rate_ = 0;
  float incoming_frame_rate_ = 0;
  // Has no initialiser here, unlike the fields around it, so it must be filled before the first
  // read.
  int64_t incoming_frame_times_[kFrameCountHistorySize];
  ProtectionCallback* protection_callback_ = nullptr;
  // The size starts at -1 to mark an unused slot, which 0 could not do because it is a possible
  // byte count.
  struct EncodedFrameSample {
    int64_t size_bytes = -1;
    int64_t time_complete_ms = 0;
  } encoded_frame_samples_[kBitrateMaxFrameSamples];
  float avg_sent_bit_rate_bps_ = 0;
  uint32_t key_frame_count_ = 0;
  uint32_t delta_frame_count_ = 0;
  int num_layers_ = 1;
  bool enable_qm_ = false;
  QMSettingsCallback* video_qm_settings_callback_ = nullptr;
  ContentMetricsProcessing content_;
  QmResolution qm_resolution_;
  int64_t last_qm_update_time_ = 0;
  int64_t last_change_time_ = 0;
};

}  // namespace engine
