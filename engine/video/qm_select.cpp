// Quality-mode selection: content metrics averages and the resolution decision.
#include "engine/video/qm_select.h"

#include <cmath>
#include <cstdlib>

namespace engine {

namespace {

// Factors by action: width and height (none, 3/4, 1/2) and frame rate (none, 2/3, 1/2).
constexpr float kFactorWidthSpatial[3] = {1.0f, 4.0f / 3.0f, 2.0f};
// Equal to the width factors, so the aspect ratio is kept. Three quarters on both axes divides the
// pixel count by 16/9, about 1.78, and one half divides it by 4.
constexpr float kFactorHeightSpatial[3] = {1.0f, 4.0f / 3.0f, 2.0f};
// Indexed by the action itself, where two thirds comes before one half. The codes in
// kTemporalAction have the opposite order and must go through TemporalFromTable first.
constexpr float kFactorTemporal[3] = {1.0f, 1.5f, 2.0f};

// Pixel counts, not dimensions. GetImageType returns the index of the nearest entry as the
// ImageType, so the order must match that enum and the columns of kMaxRateQm.
constexpr uint32_t kSizeOfImageType[kNumImageTypes] = {25344,  57024,  76800,  101376, 172800,
                                                      307200, 518400, 921600, 2073600};
// Maximum rates (kbit/s) by image type, scaled by the frame rate level.
constexpr float kMaxRateQm[kNumImageTypes] = {0.0f, 50.0f, 125.0f, 200.0f, 280.0f, 400.0f, 700.0f, 1000.0f, 1500.0f};
// One factor for each level that FrameRateLevel returns. For example, 640x480 has a maximum of 400
// kbit/s, which becomes 340 at 20 frames per second.
constexpr float kFrameRateFac[4] = {0.5f, 0.7f, 0.85f, 1.0f};
// Transition rate scale by content class, for images up to VGA and above it.
constexpr float kScaleTransRateQm[18] = {0.4f, 0.5f, 0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.5f, 0.5f,
                                         0.4f, 0.5f, 0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.5f, 0.5f};
// Down actions by content class + 9 x rate class. Spatial: 1 none, 2 three quarters,
// 4 one half; temporal: 1 none, 2 one half, 3 two thirds.
constexpr uint8_t kSpatialAction[27] = {1, 1, 1, 4, 1, 4, 4, 1, 2,  //
                                        1, 1, 1, 2, 1, 2, 2, 1, 2,  //
                                        1, 1, 1, 2, 1, 2, 2, 1, 2};
// Where this table asks for a change, kSpatialAction asks for none, and the other way round, so
// one lookup never lowers both size and frame rate. Index 18 asks for neither. Keep the tables in
// step when editing.
constexpr uint8_t kTemporalAction[27] = {3, 2, 2, 1, 3, 1, 1, 2, 1,  //
                                         3, 3, 3, 1, 3, 1, 1, 3, 1,  //
                                         1, 3, 3, 1, 3, 1, 1, 3, 1};

// A share of the target rate, so the buffer starts with half a second of data: 600 kbit/s gives
// 300 kbit. With kPercBufferThr it counts as low at 30 kbit or less.
constexpr float kInitBufferLevel = 0.5f;
constexpr float kPercBufferThr = 0.05f;
constexpr float kMaxBufferLow = 0.3f;
constexpr float kMaxRateMisMatch = 0.5f;
constexpr float kRateOverShoot = 0.75f;
constexpr float kRateUnderShoot = 0.75f;
constexpr float kWeightRate = 0.7f;
// Going up needs 25 percent more rate than the threshold for going down at the same size and frame
// rate. The gap keeps the resolution from switching back and forth when the rate hovers near one
// threshold.
constexpr float kTransRateScaleUp = 1.25f;
// Limits on the accumulated reduction, in pixels, in frames and in their product. Two halvings of
// the size give 16 and are refused, while two thirds followed by one half of the frame rate gives
// exactly 3 and is allowed.
constexpr float kMaxSpatialDown = 8.0f;
constexpr float kMaxTempDown = 3.0f;
constexpr float kMaxTotalDown = 9.0f;
constexpr uint32_t kMinImageSize = 176 * 144;
constexpr float kMinFrameRate = 8.0f;
constexpr float kLowMotionNfd = 0.03f;
constexpr float kHighMotionNfd = 0.075f;
constexpr float kLowTexture = 0.02f;
constexpr float kHighTexture = 0.035f;
constexpr float kScaleTexture = 0.9f;

// Table codes are not enum values, so they are mapped one by one. Code 1 and anything unknown mean
// no change.
SpatialAction SpatialFromTable(uint8_t value) {
  switch (value) {
    case 2: return kThreeQuartersSpatial;
    case 4: return kOneHalfSpatial;
    default: return kNoChangeSpatial;
  }
}

TemporalAction TemporalFromTable(uint8_t value) {
  switch (value) {
    case 2: return kOneHalfTemporal;
    case 3: return kTwoThirdsTemporal;
    default: return kNoChangeTemporal;
  }
}

}  // namespace

// ---- ContentMetricsProcessing ----

ContentMetricsProcessing::ContentMetricsProcessing() : recursive_avg_factor_(1000.0f / (30.0f * 10000.0f)) {}

// Clears both averages and the running sums but keeps recursive_avg_factor_, so a frame rate set
// earlier still applies.
void ContentMetricsProcessing::Reset() {
  recursive_avg_ = VideoContentMetrics();
  uniform_avg_ = VideoContentMetrics();
  frame_cnt_uniform_avg_ = 0;
  avg_motion_level_ = 0.0f;
  avg_spatial_level_ = 0.0f;
}

// The weight of one frame is one over the frames in 10 s: 1/300 at 30 frames per second and 1/100
// at 10. A rate of 0 keeps the previous weight and avoids the division.
void ContentMetricsProcessing::UpdateFrameRate(uint32_t frame_rate) {
  // The recursive average spans about 10 s of frames.
  if (frame_rate > 0) recursive_avg_factor_ = 1000.0f / (static_cast<float>(frame_rate) * 10000.0f);
}

// Feeds two averages at once: the recursive one, updated in place, and plain sums that
// ShortTermAvgData divides later. A null pointer counts as a frame without metrics and changes
// neither.
int32_t ContentMetricsProcessing::UpdateContentData(const VideoContentMetrics* metrics) {
  if (!metrics) return 0;
  const float f = recursive_avg_factor_;
  recursive_avg_.motion_magnitude = (1 - f) * recursive_avg_.motion_magnitude + f * metrics->motion_magnitude;
  recursive_avg_.spatial_pred_err = (1 - f) * recursive_avg_.spatial_pred_err + f * metrics->spatial_pred_err;
  recursive_avg_.spatial_pred_err_h = (1 - f) * recursive_avg_.spatial_pred_err_h + f * metrics->spatial_pred_err_h;
  recursive_avg_.spatial_pred_err_v = (1 - f) * recursive_avg_.spatial_pred_err_v + f * metrics->spatial_pred_err_v;
  ++frame_cnt_uniform_avg_;
  avg_motion_level_ += metrics->motion_magnitude;
  avg_spatial_level_ += metrics->spatial_pred_err;
  return 0;
}

// Returns null when no frame has arrived since the last reset, which also avoids dividing by 0.
// Otherwise the pointer refers to a member that the next call overwrites.
const VideoContentMetrics* ContentMetricsProcessing::ShortTermAvgData() {
  if (frame_cnt_uniform_avg_ == 0) return nullptr;
  uniform_avg_.motion_magnitude = avg_motion_level_ / static_cast<float>(frame_cnt_uniform_avg_);
  uniform_avg_.spatial_pred_err = avg_spatial_level_ / static_cast<float>(frame_cnt_uniform_avg_);
  return &uniform_avg_;
}

// Starts a new short window. The recursive average is left alone because it has to span several
// windows.
void ContentMetricsProcessing::ResetShortTermAvgData() {
  frame_cnt_uniform_avg_ = 0;
  avg_motion_level_ = 0.0f;
  avg_spatial_level_ = 0.0f;
}

// ---- QmMethod ----

QmMethod::QmMethod() { ResetQM(); }

void QmMethod::Reset() { ResetQM(); }

void QmMethod::ResetQM() {
  aspect_ratio_ = 1.0f;
  motion_ = VCMContFeature();
  spatial_ = VCMContFeature();
  content_class_ = 0;
}

// Both levels are refreshed before they are combined. Motion selects a group of three and texture
// the place within it, which gives the column used in the nine-wide tables.
uint8_t QmMethod::ComputeContentClass() {
  ComputeMotionNFD();
  ComputeSpatial();
  content_class_ = static_cast<uint8_t>(3 * motion_.level + spatial_.level);
  return content_class_;
}

// Without metrics the previous value is kept and graded again. Both comparisons are strict, so
// exactly 0.03 or 0.075 is the default level.
void QmMethod::ComputeMotionNFD() {
  if (content_metrics_) motion_.value = content_metrics_->motion_magnitude;
  if (motion_.value < kLowMotionNfd) motion_.level = kLow;
  else if (motion_.value > kHighMotionNfd) motion_.level = kHigh;
  else motion_.level = kDefault;
}

// Grades the mean of the three prediction errors. Above VGA the limits shrink to 0.0315 and 0.018,
// so a mean of 0.033 is high there but default for a smaller image. Without metrics the mean is 0
// and the level is low.
void QmMethod::ComputeSpatial() {
  float spatial_err = 0.0f, spatial_err_h = 0.0f, spatial_err_v = 0.0f;
  if (content_metrics_) {
    spatial_err = content_metrics_->spatial_pred_err;
    spatial_err_h = content_metrics_->spatial_pred_err_h;
    spatial_err_v = content_metrics_->spatial_pred_err_v;
  }
  spatial_.value = (spatial_err + spatial_err_h + spatial_err_v) / 3.0f;
  // Large images look smoother at the same prediction error.
  const float scale = image_type_ > kVGA ? kScaleTexture : 1.0f;
  if (spatial_.value > scale * kHighTexture) spatial_.level = kHigh;
  else if (spatial_.value < scale * kLowTexture) spatial_.level = kLow;
  else spatial_.level = kDefault;
}

// Finds the nearest pixel count, ignoring the shape: 320x180 has 57600 pixels and matches 57024.
// The cast makes the product unsigned, and the largest 16-bit sizes still fit in 32 bits.
ImageType QmMethod::GetImageType(uint16_t width, uint16_t height) const {
  const uint32_t size = static_cast<uint32_t>(width) * height;
  int best = 0;
  uint32_t best_distance = UINT32_MAX;
  for (int i = 0; i < kNumImageTypes; ++i) {
    // The larger operand comes first because an unsigned difference would wrap around instead of
    // going negative.
    const uint32_t distance =
        size > kSizeOfImageType[i] ? size - kSizeOfImageType[i] : kSizeOfImageType[i] - size;
    // Strictly less, so a size halfway between two types gets the smaller one.
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return static_cast<ImageType>(best);
}

// Upper limits are inclusive: 10 is still low and 25 still the second middle level. The result
// indexes kFrameRateFac.
FrameRateLevelClass QmMethod::FrameRateLevel(float frame_rate) const {
  if (frame_rate <= 10.0f) return kFrameRateLow;
  if (frame_rate <= 15.0f) return kFrameRateMiddle1;
  if (frame_rate <= 25.0f) return kFrameRateMiddle2;
  return kFrameRateHigh;
}

// ---- QmResolution ----

QmResolution::QmResolution() { Reset(); }

// Clears rates, averages, the action history and the reduction factors, but not init_, the codec
// size or the native size. The target is zeroed before ResetRates, so the buffer level comes out
// as 0 as well.
void QmResolution::Reset() {
  target_bitrate_ = 0.0f;
  incoming_framerate_ = 0.0f;
  buffer_level_ = 0.0f;
  per_frame_bandwidth_ = 0.0f;
  avg_target_rate_ = 0.0f;
  avg_incoming_framerate_ = 0.0f;
  avg_ratio_buffer_low_ = 0.0f;
  avg_rate_mismatch_ = 0.0f;
  avg_rate_mismatch_sgn_ = 0.0f;
  avg_packet_loss_ = 0.0f;
  encoder_state_ = kStableEncoding;
  num_layers_ = 1;
  ResetRates();
  state_dec_factor_spatial_ = 1.0f;
  state_dec_factor_temporal_ = 1.0f;
  for (Action& a : down_action_history_) a = Action();
  ResetQM();
}

// Starts a new measuring window. The target rate, the averages already computed and the action
// history survive, and the buffer is refilled from the current target.
void QmResolution::ResetRates() {
  sum_target_rate_ = 0.0f;
  sum_incoming_framerate_ = 0.0f;
  sum_rate_mm_ = 0.0f;
  sum_rate_mm_sgn_ = 0.0f;
  sum_packet_loss_ = 0.0f;
  buffer_level_ = kInitBufferLevel * target_bitrate_;
  frame_cnt_ = 0;
  frame_cnt_delta_ = 0;
  low_buffer_cnt_ = 0;
  update_rate_cnt_ = 0;
}

// Sets the native size and frame rate that later reductions are undone towards. Zero input is
// rejected before Reset, so a failed call leaves the old state intact and the division by the
// frame rate has a nonzero divisor.
int QmResolution::Initialize(float bit_rate, float user_frame_rate, uint16_t width, uint16_t height, int num_layers) {
  if (user_frame_rate == 0.0f || width == 0 || height == 0) return -4;
  Reset();
  target_bitrate_ = bit_rate;
  incoming_framerate_ = user_frame_rate;
  UpdateCodecParameters(user_frame_rate, width, height);
  native_width_ = width;
  native_height_ = height;
  native_frame_rate_ = user_frame_rate;
  num_layers_ = num_layers;
  // ResetRates filled the buffer while the target was still 0, so the level is set again from the
  // real rate.
  buffer_level_ = kInitBufferLevel * target_bitrate_;
  per_frame_bandwidth_ = target_bitrate_ / user_frame_rate;
  init_ = true;
  return 0;
}

// SelectResolution reports a new size in qm_ and does not call this. The caller has to pass the
// size and frame rate in use back here, or the next factors are applied to outdated ones. The
// native values stay unchanged.
void QmResolution::UpdateCodecParameters(float frame_rate, uint16_t width, uint16_t height) {
  width_ = width;
  height_ = height;
  user_frame_rate_ = frame_rate;
  image_type_ = GetImageType(width, height);
}

// Models a buffer that gains one frame's share of the rate and loses the encoded size. At 600
// kbit/s and 30 frames per second the share is 20 kbit, so a frame of 5000 bytes, or 40 kbit,
// lowers the level by 20.
void QmResolution::UpdateEncodedSize(int encoded_size, FrameType encoded_frame_type) {
  ++frame_cnt_;
  if (encoded_frame_type == kVideoFrameDelta) ++frame_cnt_delta_;
  const float encoded_size_kbits = static_cast<float>(8 * encoded_size) / 1000.0f;
  buffer_level_ += per_frame_bandwidth_ - encoded_size_kbits;
  if (buffer_level_ <= kPercBufferThr * target_bitrate_) ++low_buffer_cnt_;
}

void QmResolution::UpdateRates(float target_bitrate, float encoder_sent_rate, float incoming_framerate,
                               uint8_t packet_loss) {
  // The old target is summed and compared first, because the sent rate was produced under it. Only
  // then is it replaced, so moving the assignments up would measure the encoder against a target
  // it had not seen.
  sum_target_rate_ += target_bitrate_;
  sum_packet_loss_ += static_cast<float>(packet_loss) / 255.0f;
  // A target of 500 with 800 sent adds 0.6 to the mismatch and -1 to the sign sum. A zero target
  // adds nothing, since the mismatch is relative to it, but the update still counts.
  if (target_bitrate_ > 0.0f) {
    const float diff = target_bitrate_ - encoder_sent_rate;
    sum_rate_mm_ += std::fabs(diff) / target_bitrate_;
    sum_rate_mm_sgn_ += diff > 0.0f ? 1.0f : (diff < 0.0f ? -1.0f : 0.0f);
  }
  ++update_rate_cnt_;
  target_bitrate_ = target_bitrate;
  incoming_framerate_ = incoming_framerate;
  sum_incoming_framerate_ += incoming_framerate_;
  per_frame_bandwidth_ = incoming_framerate_ > 0.0f ? target_bitrate_ / incoming_framerate_ : 0.0f;
}

// Makes one decision per call. Before Initialize it returns -7 and leaves the output pointer
// unwritten; otherwise the output points at qm_, which stays owned here and changes with the next
// decision.
int QmResolution::SelectResolution(ResolutionScale** qm) {
  if (!init_) return -7;
  if (!content_metrics_) {
    Reset();
    *qm = &qm_;
    return 0;
  }
  // The order matters: the transition rate needs the content class, the encoder state needs the
  // averages, and action_ must be cleared before either direction fills it in.
  content_class_ = ComputeContentClass();
  ComputeRatesForSelection();
  ComputeEncoderState();
  SetDefaultAction();
  *qm = &qm_;
  const Action& newest = down_action_history_[0];
  // Going up is considered only when there is a reduction to undo, and before going down. If it
  // succeeds, the call ends, so one decision cannot do both.
  if (newest.spatial != kNoChangeSpatial || newest.temporal != kNoChangeTemporal) {
    if (GoingUpResolution()) return 0;
  }
  GoingDownResolution();
  return 0;
}

// Prepares a result that means no change. UpdateCodecResolution writes only the parts that do
// change, so without this the rest would still hold the previous decision.
void QmResolution::SetDefaultAction() {
  qm_.codec_width = width_;
  qm_.codec_height = height_;
  qm_.frame_rate = user_frame_rate_;
  qm_.change_resolution_spatial = false;
  qm_.change_resolution_temporal = false;
  qm_.spatial_width_fact = 1.0f;
  qm_.spatial_height_fact = 1.0f;
  qm_.temporal_fact = 1.0f;
  action_ = Action();
}

// Turns the sums of the window into averages, skipping the divisions when nothing was counted. The
// target and frame rate are then mixed with the latest values: a mean of 500 and a current 300
// give 0.7 * 500 + 0.3 * 300 = 440.
void QmResolution::ComputeRatesForSelection() {
  if (frame_cnt_ > 0) avg_ratio_buffer_low_ = static_cast<float>(low_buffer_cnt_) / static_cast<float>(frame_cnt_);
  if (update_rate_cnt_ > 0) {
    const float n = static_cast<float>(update_rate_cnt_);
    avg_rate_mismatch_ = sum_rate_mm_ / n;
    avg_rate_mismatch_sgn_ = sum_rate_mm_sgn_ / n;
    avg_target_rate_ = sum_target_rate_ / n;
    avg_incoming_framerate_ = sum_incoming_framerate_ / n;
    avg_packet_loss_ = sum_packet_loss_ / n;
  }
  // The averages lean towards the current values.
  avg_target_rate_ = kWeightRate * avg_target_rate_ + (1.0f - kWeightRate) * target_bitrate_;
  avg_incoming_framerate_ = kWeightRate * avg_incoming_framerate_ + (1.0f - kWeightRate) * incoming_framerate_;
  // Halves the rate once for each layer above the first: 30 frames per second in three layers is
  // judged as 7.5, which is the low level.
  framerate_level_ = FrameRateLevel(avg_incoming_framerate_ / std::pow(2.0f, static_cast<float>(num_layers_ - 1)));
}

// Stress is tested first and wins. It needs a low buffer in over 30 percent of the frames, or a
// mean mismatch above 0.5 that is nearly always an overshoot. Of 8 updates, 7 over and 1 under
// average exactly -0.75, which is not yet enough.
void QmResolution::ComputeEncoderState() {
  encoder_state_ = kStableEncoding;
  if (avg_ratio_buffer_low_ > kMaxBufferLow ||
      (avg_rate_mismatch_ > kMaxRateMisMatch && avg_rate_mismatch_sgn_ < -kRateOverShoot)) {
    encoder_state_ = kStressedEncoding;
  } else if (avg_rate_mismatch_ > kMaxRateMisMatch && avg_rate_mismatch_sgn_ > kRateUnderShoot) {
    encoder_state_ = kEasyEncoding;
  }
}

// Rate threshold for the size and frame rate reached by applying the factors; factors of 1 mean
// the current state. For 640x480 at 30 frames per second and content class 0 it is 0.4 * 400 = 160
// kbit/s, or 200 with the scale for going up.
float QmResolution::GetTransitionRate(float fac_width, float fac_height, float fac_temp, float scale_fac) {
  const ImageType image_type = GetImageType(static_cast<uint16_t>(fac_width * width_),
                                            static_cast<uint16_t>(fac_height * height_));
  FrameRateLevelClass level = FrameRateLevel(fac_temp * avg_incoming_framerate_);
  // With no older temporal reduction behind the newest, undoing that one leads back to the native
  // frame rate, so its level is used instead of an estimate from the measured average.
  if (down_action_history_[1].temporal == kNoChangeTemporal && fac_temp > 1.0f)
    level = FrameRateLevel(native_frame_rate_);
  const float max_rate = kFrameRateFac[level] * kMaxRateQm[image_type];
  const int index = content_class_ + (image_type > kVGA ? 9 : 0);
  return scale_fac * kScaleTransRateQm[index] * max_rate;
}

// An encoder well below its target may go up whatever the rate, a stable one needs a rate above
// the threshold, and a stressed one may not go up.
bool QmResolution::ConditionForGoingUp(float fac_width, float fac_height, float fac_temp, float scale_fac) {
  const float transition_rate = GetTransitionRate(fac_width, fac_height, fac_temp, scale_fac);
  return (avg_target_rate_ > transition_rate && encoder_state_ == kStableEncoding) ||
         encoder_state_ == kEasyEncoding;
}

// Tries to undo the latest spatial and temporal reductions together, then each alone. The newest
// entry is copied because UpdateDownsamplingState changes the history.
bool QmResolution::GoingUpResolution() {
  const Action newest = down_action_history_[0];
  float fac_width = kFactorWidthSpatial[newest.spatial];
  float fac_height = kFactorHeightSpatial[newest.spatial];
  const float fac_temp = kFactorTemporal[newest.temporal];
  if (newest.spatial == kOneHalfSpatial) {
    // A one-half reduction is undone in two steps: first to three quarters.
    fac_width = kFactorWidthSpatial[kOneHalfSpatial] / kFactorWidthSpatial[kThreeQuartersSpatial];
    fac_height = kFactorHeightSpatial[kOneHalfSpatial] / kFactorHeightSpatial[kThreeQuartersSpatial];
  }
  // Both together need a higher rate than either alone, so this is tested first, and the later
  // single tests assume that it failed.
  if (newest.spatial != kNoChangeSpatial && newest.temporal != kNoChangeTemporal &&
      ConditionForGoingUp(fac_width, fac_height, fac_temp, kTransRateScaleUp)) {
    action_ = newest;
    UpdateDownsamplingState(kUpResolution);
    return true;
  }
  bool up_spatial = false, up_temporal = false;
  if (newest.spatial != kNoChangeSpatial) up_spatial = ConditionForGoingUp(fac_width, fac_height, 1.0f, kTransRateScaleUp);
  if (newest.temporal != kNoChangeTemporal) up_temporal = ConditionForGoingUp(1.0f, 1.0f, fac_temp, kTransRateScaleUp);
  if (up_spatial && up_temporal) {
    PickSpatialOrTemporal();
  } else if (up_spatial) {
    action_.spatial = newest.spatial;
  } else if (up_temporal) {
    action_.temporal = newest.temporal;
  } else {
    return false;
  }
  UpdateDownsamplingState(kUpResolution);
  return true;
}

// Undoes the kind that has been reduced more so far; on a tie the frame rate is restored.
void QmResolution::PickSpatialOrTemporal() {
  if (state_dec_factor_spatial_ > state_dec_factor_temporal_) action_.spatial = down_action_history_[0].spatial;
  else action_.temporal = down_action_history_[0].temporal;
}

// Grades the rate against the threshold. With a threshold of 200, rates below 100 are class 0,
// rates from 100 up to 200 are class 1, and 200 or more is class 2, which going down reaches only
// when the encoder is stressed.
uint8_t QmResolution::RateClass(float transition_rate) const {
  if (avg_target_rate_ < 0.5f * transition_rate) return 0;
  if (avg_target_rate_ >= transition_rate) return 2;
  return 1;
}

// Acts when the rate is below the threshold, or below the larger maximum if the encoder is
// stressed. The smallest image type has a maximum of 0, which makes both limits 0, so a rate of 0
// or more never takes it further down.
bool QmResolution::GoingDownResolution() {
  const float transition_rate = GetTransitionRate(1.0f, 1.0f, 1.0f, 1.0f);
  const float max_rate = kFrameRateFac[framerate_level_] * kMaxRateQm[image_type_];
  if (!(avg_target_rate_ < transition_rate ||
        (encoder_state_ == kStressedEncoding && avg_target_rate_ < max_rate)))
    return false;
  // Content class 3 in rate class 1 gives index 12: three quarters of the size and an unchanged
  // frame rate. In rate class 0 the same content is index 3 and is halved.
  const int index = content_class_ + 9 * RateClass(transition_rate);
  action_.spatial = SpatialFromTable(kSpatialAction[index]);
  action_.temporal = TemporalFromTable(kTemporalAction[index]);
  AdjustAction();
  if (action_.spatial == kNoChangeSpatial && action_.temporal == kNoChangeTemporal) return false;
  UpdateDownsamplingState(kDownResolution);
  return true;
}

// Checks that the reduced width and height are both even. 640x480 passes at three quarters as
// 480x360, while 320x180 would become 240x135 and fails.
bool QmResolution::EvenFrameSize() const {
  if (action_.spatial == kThreeQuartersSpatial) {
    if ((width_ * 3 / 4) % 2 != 0 || (height_ * 3 / 4) % 2 != 0) return false;
  } else if (action_.spatial == kOneHalfSpatial) {
    if ((width_ / 2) % 2 != 0 || (height_ / 2) % 2 != 0) return false;
  }
  return true;
}

// Overrides the table choice by rules that run in order, each seeing the result of the one before.
// Each replaces the whole action, so there is still at most one kind of reduction.
void QmResolution::AdjustAction() {
  if (spatial_.level == kDefault && motion_.level != kHigh && action_.spatial != kNoChangeSpatial &&
      framerate_level_ == kFrameRateHigh) {
    // Plain content at a high frame rate: frames can go before pixels do.
    action_ = {kNoChangeSpatial, kTwoThirdsTemporal};
  }
  // At 15 frames per second or less, quiet and smooth content gives up pixels instead of more
  // frames.
  if (motion_.level == kLow && spatial_.level == kLow && framerate_level_ <= kFrameRateMiddle1 &&
      action_.temporal != kNoChangeTemporal) {
    action_ = {kThreeQuartersSpatial, kNoChangeTemporal};
  }
  // After a halving, further reduction comes from the frame rate unless that is already low.
  if (action_.spatial != kNoChangeSpatial && down_action_history_[0].spatial == kOneHalfSpatial &&
      framerate_level_ != kFrameRateLow) {
    action_ = {kNoChangeSpatial, kTwoThirdsTemporal};
  }
  if (num_layers_ > 2 && action_.temporal != kNoChangeTemporal) {
    // Temporal layers already thin the frame rate.
    action_ = {kThreeQuartersSpatial, kNoChangeTemporal};
  }
  // Comes last so that sizes chosen by the rules above are checked too.
  if (action_.spatial != kNoChangeSpatial && !EvenFrameSize()) action_ = {kNoChangeSpatial, kTwoThirdsTemporal};
}

// Drops the parts of the action that would pass a limit. A dropped part gets its old factor back,
// so the product test below sees only what is left.
void QmResolution::ConstrainAmountOfDownSampling() {
  const float spatial_width_fact = kFactorWidthSpatial[action_.spatial];
  const float spatial_height_fact = kFactorHeightSpatial[action_.spatial];
  const float temporal_fact = kFactorTemporal[action_.temporal];
  float new_dec_factor_spatial = state_dec_factor_spatial_ * spatial_width_fact * spatial_height_fact;
  float new_dec_factor_temp = state_dec_factor_temporal_ * temporal_fact;
  // The size test looks at the current size, before the reduction: an image of 176x144 or less is
  // not reduced further.
  if (static_cast<uint32_t>(width_) * height_ <= kMinImageSize || new_dec_factor_spatial > kMaxSpatialDown) {
    action_.spatial = kNoChangeSpatial;
    new_dec_factor_spatial = state_dec_factor_spatial_;
  }
  if (avg_incoming_framerate_ <= kMinFrameRate || new_dec_factor_temp > kMaxTempDown) {
    action_.temporal = kNoChangeTemporal;
    new_dec_factor_temp = state_dec_factor_temporal_;
  }
  // Each part can pass its own limit and still fail here: halving the frame rate at factors 4 and
  // 1.5 gives 4 * 3 = 12, above 9, so it is dropped.
  if (new_dec_factor_spatial * new_dec_factor_temp > kMaxTotalDown) {
    if (action_.spatial != kNoChangeSpatial) action_.spatial = kNoChangeSpatial;
    else if (action_.temporal != kNoChangeTemporal) action_.temporal = kNoChangeTemporal;
  }
}

// Replaces a second three-quarters step by one half of the size before the first. 640x480 was
// reduced to 480x360; instead of 360x270 the result is 320x240.
void QmResolution::ConvertSpatialFractionalToWhole() {
  if (action_.spatial != kThreeQuartersSpatial) return;
  int isel = -1;
  for (int i = 0; i < kDownActionHistorySize; ++i) {
    if (down_action_history_[i].spatial == kThreeQuartersSpatial) {
      isel = i;
      break;
    }
  }
  if (isel < 0) return;
  const float three_quarters = kFactorWidthSpatial[kThreeQuartersSpatial] * kFactorHeightSpatial[kThreeQuartersSpatial];
  action_.spatial = kOneHalfSpatial;
  // The earlier step is taken out of the factor before the limits are tested, or it would count in
  // addition to the half that replaces it. If the half is refused, the action and the factor are
  // put back.
  state_dec_factor_spatial_ /= three_quarters;
  ConstrainAmountOfDownSampling();
  if (action_.spatial == kNoChangeSpatial) {
    action_.spatial = kThreeQuartersSpatial;
    state_dec_factor_spatial_ *= three_quarters;
    return;
  }
  // One half of the size before both reductions.
  for (int i = isel; i < kDownActionHistorySize - 1; ++i)
    down_action_history_[i].spatial = down_action_history_[i + 1].spatial;
  down_action_history_[kDownActionHistorySize - 1].spatial = kNoChangeSpatial;
  width_ = static_cast<uint16_t>(width_ * kFactorWidthSpatial[kThreeQuartersSpatial]);
  height_ = static_cast<uint16_t>(height_ * kFactorHeightSpatial[kThreeQuartersSpatial]);
}

// Spatial and temporal parts shift separately, so the two halves of one entry can come from
// different decisions. The oldest value falls off the end.
void QmResolution::InsertLatestDownAction() {
  if (action_.spatial != kNoChangeSpatial) {
    for (int i = kDownActionHistorySize - 1; i > 0; --i)
      down_action_history_[i].spatial = down_action_history_[i - 1].spatial;
    down_action_history_[0].spatial = action_.spatial;
  }
  if (action_.temporal != kNoChangeTemporal) {
    for (int i = kDownActionHistorySize - 1; i > 0; --i)
      down_action_history_[i].temporal = down_action_history_[i - 1].temporal;
    down_action_history_[0].temporal = action_.temporal;
  }
}

// Undoes the bookkeeping of one step up. A half turns into three quarters in place, since that
// much is still to be undone; other entries are removed and the older ones move forward.
void QmResolution::RemoveLastDownAction() {
  if (action_.spatial != kNoChangeSpatial) {
    if (down_action_history_[0].spatial == kOneHalfSpatial) {
      down_action_history_[0].spatial = kThreeQuartersSpatial;
    } else {
      for (int i = 0; i < kDownActionHistorySize - 1; ++i)
        down_action_history_[i].spatial = down_action_history_[i + 1].spatial;
      down_action_history_[kDownActionHistorySize - 1].spatial = kNoChangeSpatial;
    }
  }
  if (action_.temporal != kNoChangeTemporal) {
    for (int i = 0; i < kDownActionHistorySize - 1; ++i)
      down_action_history_[i].temporal = down_action_history_[i + 1].temporal;
    down_action_history_[kDownActionHistorySize - 1].temporal = kNoChangeTemporal;
  }
}

// Factors above 1 shrink and factors below 1 grow, because sizes and frame rates are divided by
// them. The running factors are multiplied by the same values: a first step up from one half takes
// 4 to 4 * 4/9, about 1.78, which is the three quarters that remain.
void QmResolution::UpdateDownsamplingState(UpDownAction up_down) {
  if (up_down == kUpResolution) {
    qm_.spatial_width_fact = 1.0f / kFactorWidthSpatial[action_.spatial];
    qm_.spatial_height_fact = 1.0f / kFactorHeightSpatial[action_.spatial];
    if (action_.spatial == kOneHalfSpatial) {
      // The first of the two steps back from one half.
      qm_.spatial_width_fact = kFactorWidthSpatial[kThreeQuartersSpatial] / kFactorWidthSpatial[kOneHalfSpatial];
      qm_.spatial_height_fact = kFactorHeightSpatial[kThreeQuartersSpatial] / kFactorHeightSpatial[kOneHalfSpatial];
    }
    qm_.temporal_fact = 1.0f / kFactorTemporal[action_.temporal];
    RemoveLastDownAction();
  } else {
    // Limits and conversion come first, since both can still change action_. The factors and the
    // history entry are then taken from the final action.
    ConstrainAmountOfDownSampling();
    ConvertSpatialFractionalToWhole();
    qm_.spatial_width_fact = kFactorWidthSpatial[action_.spatial];
    qm_.spatial_height_fact = kFactorHeightSpatial[action_.spatial];
    qm_.temporal_fact = kFactorTemporal[action_.temporal];
    InsertLatestDownAction();
  }
  UpdateCodecResolution();
  state_dec_factor_spatial_ *= qm_.spatial_width_fact * qm_.spatial_height_fact;
  state_dec_factor_temporal_ *= qm_.temporal_fact;
}

// Must run after the history update, which the frame rate branch reads. Sizes are rounded to the
// nearest integer by adding 0.5 before the cast.
void QmResolution::UpdateCodecResolution() {
  if (action_.spatial != kNoChangeSpatial) {
    qm_.change_resolution_spatial = true;
    qm_.codec_width = static_cast<uint16_t>(width_ / qm_.spatial_width_fact + 0.5f);
    qm_.codec_height = static_cast<uint16_t>(height_ / qm_.spatial_height_fact + 0.5f);
  }
  if (action_.temporal != kNoChangeTemporal) {
    qm_.change_resolution_temporal = true;
    qm_.frame_rate = avg_incoming_framerate_ / qm_.temporal_fact + 0.5f;
    // When no temporal reduction is left, the native rate replaces the value derived from the
    // measured average, so measuring errors do not remain after everything is undone.
    if (down_action_history_[0].temporal == kNoChangeTemporal) qm_.frame_rate = native_frame_rate_;
  }
}

// ---- QmRobustness ----

void QmRobustness::Reset() {
  prev_total_rate_ = 0.0f;
  prev_rtt_time_ = 0;
  prev_packet_loss_ = 0;
  prev_code_rate_delta_ = 0;
  ResetQM();
}

float QmRobustness::AdjustFecFactor(uint8_t code_rate_delta, float total_rate, float, uint32_t rtt_time,
                                    uint8_t packet_loss) {
  // Without metrics the factor is neutral and the remembered values stay as they were; with
  // metrics the motion and texture levels are refreshed as well.
  if (!content_metrics_) return 1.0f;
  ComputeMotionNFD();
  ComputeSpatial();
  prev_total_rate_ = total_rate;
  prev_rtt_time_ = rtt_time;
  prev_packet_loss_ = packet_loss;
  prev_code_rate_delta_ = code_rate_delta;
  return 1.0f;
}

bool QmRobustness::SetUepProtection(uint8_t, float, uint8_t, bool) { return false; }

}  // namespace engine
