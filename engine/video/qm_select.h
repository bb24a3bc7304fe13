// Quality modes of the send side: the per-frame content metrics the user may pass with a
// raw frame, their averages, and the decision, at most every 10 s, to scale the picture
// down (3/4 or 1/2 of width and height) or lower the frame rate (2/3 or 1/2), or to undo an
// earlier reduction, from the averaged rates, the encoder's behaviour and the content class.
// Never decides a frame size that would be odd.
#pragma once

#include <cstdint>

#include "engine/rtp/rtp_rtcp_defines.h"

namespace engine {

// Content metrics of one raw frame.
struct VideoContentMetrics {
  float motion_magnitude = 0.0f;
  float spatial_pred_err = 0.0f;
  float spatial_pred_err_h = 0.0f;
  float spatial_pred_err_v = 0.0f;
};

// Averages the content metrics: a recursive long-term average and a uniform short-term one.
class ContentMetricsProcessing {
 public:
  ContentMetricsProcessing();
  void Reset();
  void UpdateFrameRate(uint32_t frame_rate);
  int32_t UpdateContentData(const VideoContentMetrics* metrics);
  const VideoContentMetrics* LongTermAvgData() const { return &recursive_avg_; }
  // Null when no frame was counted since the last reset.
  const VideoContentMetrics* ShortTermAvgData();
  void ResetShortTermAvgData();

 private:
  VideoContentMetrics recursive_avg_;
  VideoContentMetrics uniform_avg_;
  float recursive_avg_factor_;
  uint32_t frame_cnt_uniform_avg_ = 0;
  float avg_motion_level_ = 0.0f;
  float avg_spatial_level_ = 0.0f;
};

enum ImageType {
  kQCIF = 0, kHCIF, kQVGA, kCIF, kHVGA, kVGA, kQFULLHD, kWHD, kFULLHD, kNumImageTypes
};
enum FrameRateLevelClass { kFrameRateLow = 0, kFrameRateMiddle1, kFrameRateMiddle2, kFrameRateHigh };
enum ContentLevel { kLow = 0, kHigh = 1, kDefault = 2 };
enum UpDownAction { kUpResolution, kDownResolution };
enum SpatialAction { kNoChangeSpatial = 0, kThreeQuartersSpatial = 1, kOneHalfSpatial = 2 };
enum TemporalAction { kNoChangeTemporal = 0, kTwoThirdsTemporal = 1, kOneHalfTemporal = 2 };
enum EncoderState { kStableEncoding = 0, kStressedEncoding = 1, kEasyEncoding = 2 };

// One quality-mode decision: the factors divide width, height and frame rate.
struct ResolutionScale {
  uint16_t codec_width = 640;
  uint16_t codec_height = 480;
  float frame_rate = 30.0f;
  float spatial_width_fact = 1.0f;
  float spatial_height_fact = 1.0f;
  float temporal_fact = 1.0f;
  bool change_resolution_spatial = false;
  bool change_resolution_temporal = false;
};

class QmMethod {
 public:
  QmMethod();
  virtual ~QmMethod() = default;
  virtual void Reset();
  void ResetQM();
  void UpdateContent(const VideoContentMetrics* metrics) { content_metrics_ = metrics; }
  uint8_t ComputeContentClass();
  ImageType GetImageType(uint16_t width, uint16_t height) const;
  FrameRateLevelClass FrameRateLevel(float frame_rate) const;

 protected:
  struct VCMContFeature {
    float value = 0.0f;
    ContentLevel level = kDefault;
  };
  void ComputeMotionNFD();
  void ComputeSpatial();

  const VideoContentMetrics* content_metrics_ = nullptr;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  float user_frame_rate_ = 0.0f;
  uint16_t native_width_ = 0;
  uint16_t native_height_ = 0;
  float native_frame_rate_ = 0.0f;
  float aspect_ratio_ = 1.0f;
  ImageType image_type_ = kVGA;
  FrameRateLevelClass framerate_level_ = kFrameRateHigh;
  VCMContFeature motion_;
  VCMContFeature spatial_;
  uint8_t content_class_ = 0;
  bool init_ = false;
};

class QmResolution : public QmMethod {
 public:
  QmResolution();
  ~QmResolution() override = default;
  void Reset() override;
  void ResetRates();
  // 0, or -4 for a zero frame rate, width or height.
  int Initialize(float bit_rate, float user_frame_rate, uint16_t width, uint16_t height, int num_layers);
  void UpdateCodecParameters(float frame_rate, uint16_t width, uint16_t height);
  void UpdateEncodedSize(int encoded_size, FrameType encoded_frame_type);
  void UpdateRates(float target_bitrate, float encoder_sent_rate, float incoming_framerate, uint8_t packet_loss);
  // 0 with the decision, or -7 before Initialize.
  int SelectResolution(ResolutionScale** qm);

 private:
  struct Action {
    SpatialAction spatial = kNoChangeSpatial;
    TemporalAction temporal = kNoChangeTemporal;
  };
  static constexpr int kDownActionHistorySize = 10;

  void SetDefaultAction();
  void ComputeRatesForSelection();
  void ComputeEncoderState();
  bool GoingUpResolution();
  bool GoingDownResolution();
  bool ConditionForGoingUp(float fac_width, float fac_height, float fac_temp, float scale_fac);
  float GetTransitionRate(float fac_width, float fac_height, float fac_temp, float scale_fac);
  void UpdateDownsamplingState(UpDownAction up_down);
  void UpdateCodecResolution();
  uint8_t RateClass(float transition_rate) const;
  void AdjustAction();
  void ConvertSpatialFractionalToWhole();
  bool EvenFrameSize() const;
  void InsertLatestDownAction();
  void RemoveLastDownAction();
  void ConstrainAmountOfDownSampling();
  void PickSpatialOrTemporal();

  ResolutionScale qm_;
  float target_bitrate_ = 0.0f;
  float incoming_framerate_ = 0.0f;
  float per_frame_bandwidth_ = 0.0f;
  float buffer_level_ = 0.0f;
  float sum_target_rate_ = 0.0f;
  float sum_incoming_framerate_ = 0.0f;
  float sum_rate_mm_ = 0.0f;
  float sum_rate_mm_sgn_ = 0.0f;
  float sum_packet_loss_ = 0.0f;
  uint32_t frame_cnt_ = 0;
  uint32_t frame_cnt_delta_ = 0;
  uint32_t update_rate_cnt_ = 0;
  uint32_t low_buffer_cnt_ = 0;
  float state_dec_factor_spatial_ = 1.0f;
  float state_dec_factor_temporal_ = 1.0f;
  float avg_target_rate_ = 0.0f;
  float avg_incoming_framerate_ = 0.0f;
  float avg_ratio_buffer_low_ = 0.0f;
  float avg_rate_mismatch_ = 0.0f;
  float avg_rate_mismatch_sgn_ = 0.0f;
  float avg_packet_loss_ = 0.0f;
  EncoderState encoder_state_ = kStableEncoding;
  Action action_;
  Action down_action_history_[kDownActionHistorySize];
  int num_layers_ = 1;
};

// The quality-mode base as the protection methods use it: its adjustments are neutral.
class QmRobustness : public QmMethod {
 public:
  void Reset() override;
  float AdjustFecFactor(uint8_t code_rate_delta, float total_rate, float frame_rate, uint32_t rtt_time,
                        uint8_t packet_loss);
  bool SetUepProtection(uint8_t code_rate_delta, float total_rate, uint8_t packet_loss, bool frame_type);

 private:
  float prev_total_rate_ = 0.0f;
  uint32_t prev_rtt_time_ = 0;
  uint8_t prev_packet_loss_ = 0;
  uint8_t prev_code_rate_delta_ = 0;
};

}  // namespace engine
