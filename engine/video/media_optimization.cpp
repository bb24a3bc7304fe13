/*
 * Splits the sender's bit rate between video and loss protection, and steers frame dropping and
 * resolution changes to fit what is left. SetTargetRates is the centre: it passes rate, round-trip
 * time and loss to LossProtectionLogic, which runs the selected NACK, FEC or combined method, then
 * subtracts the protection share reported by the callback. UpdateWithEncodedData closes the loop
 * by feeding encoded sizes to the frame dropper, the packet averages and the sent bit rate. Loss
 * and protection factors are mostly carried as fractions of 255. SetEncodingData supplies the
 * codec's size, rates and layers that the calculations rest on.
 */
#include "engine/video/media_optimization.h"

#include <algorithm>
#include <cmath>

#include "engine/system/trace.h"

namespace engine {

namespace {

// Sample rows of the FEC protection table at the loss columns below; the rows between are
// interpolated linearly in rate index and loss.
constexpr int kFecTableRows = 50;
constexpr int kFecTableLosses = 129;
// Must rise strictly, since neighbouring differences are used as divisors, and must end at
// kFecTableLosses - 1 so that each clamped loss finds a column.
constexpr int kTellingLoss[] = {0, 1, 5, 13, 26, 51, 77, 102, 128};
constexpr int kTellingColumns = sizeof kTellingLoss / sizeof kTellingLoss[0];
// One entry per row of kFecTellingRows, also strictly rising. The last equals kFecTableRows - 1,
// so a clamped index finds its pair of rows inside the loop of FecRateTable.
constexpr int kFecTellingRateIndex[] = {0, 1, 5, 10, 49};
constexpr uint8_t kFecTellingRows[][kTellingColumns] = {
    {0, 0, 0, 0, 0, 39, 39, 51, 51},
    {0, 0, 0, 0, 8, 56, 65, 87, 78},
    {0, 0, 0, 27, 69, 106, 127, 127, 127},
    {0, 0, 43, 53, 97, 127, 127, 127, 127},
    {0, 13, 54, 85, 121, 127, 127, 127, 127},
};
// Recovery of the largest code (24 source, 24 FEC packets) at the same loss columns.
constexpr uint8_t kRecoveryLargestCode[kTellingColumns] = {0, 0, 4, 7, 4, 20, 46, 39, 16};
constexpr int kMaxCodePackets = 24;

// Linear interpolation between the two columns around the loss. A loss of 20 lies between 13 and
// 26, so the right column weighs 7/13. Callers clamp the loss to 0 or more; a negative one would
// extrapolate.
double InterpolateRow(const uint8_t* row, int loss) {
  for (int c = 1; c < kTellingColumns; ++c) {
    if (loss <= kTellingLoss[c]) {
      const double span = kTellingLoss[c] - kTellingLoss[c - 1];
      const double w = (loss - kTellingLoss[c - 1]) / span;
      return row[c - 1] + w * (row[c] - row[c - 1]);
    }
  }
  return row[kTellingColumns - 1];
}

// Share of the bit rate that BitsPerFrame assigns to the base layer, for one to four layers.
float LayerBaseShare(int layers) {
  static constexpr float kShare[] = {1.0f, 0.6f, 0.4f, 0.25f};
  return kShare[std::clamp(layers, 1, 4) - 1];
}

}  // namespace

// Interpolates along the loss in the two rows around the rate index, then between those results.
// Index 7 lies between rows 5 and 10, so the upper row weighs 2/5. Out-of-range arguments are
// clamped, not rejected.
uint8_t FecRateTable(int rate_index, int loss) {
  rate_index = std::clamp(rate_index, 0, kFecTableRows - 1);
  loss = std::clamp(loss, 0, kFecTableLosses - 1);
  constexpr int kRows = sizeof kFecTellingRateIndex / sizeof kFecTellingRateIndex[0];
  for (int r = 1; r < kRows; ++r) {
    if (rate_index <= kFecTellingRateIndex[r]) {
      const double low = InterpolateRow(kFecTellingRows[r - 1], loss);
      const double high = InterpolateRow(kFecTellingRows[r], loss);
      const double w = static_cast<double>(rate_index - kFecTellingRateIndex[r - 1]) /
                       (kFecTellingRateIndex[r] - kFecTellingRateIndex[r - 1]);
      return static_cast<uint8_t>(std::lround(low + w * (high - low)));
    }
  }
  return kFecTellingRows[kRows - 1][0];
}

// Numbers the codes without gaps as a triangle, one row per source count: 3 source packets use 3
// to 5, and 2 FEC packets over 4 source packets give 3 * 4 / 2 + 1 = 7. Holds only for 1 <=
// fec_packets <= source_packets.
int FecCodeIndex(int fec_packets, int source_packets) {
  return (source_packets - 1) * source_packets / 2 + (fec_packets - 1);
}

uint8_t FecRecoveryTable(int fec_packets, int source_packets, int loss) {
  if (fec_packets < 1 || source_packets < 1 || fec_packets > source_packets || source_packets > kMaxCodePackets) {
    return 0;
  }
  loss = std::clamp(loss, 0, kFecTableLosses - 1);
  // FEC packets cannot outnumber source packets here, so 24 of them means the 24 by 24 code, which
  // has its own row.
  if (fec_packets == kMaxCodePackets) return static_cast<uint8_t>(InterpolateRow(kRecoveryLargestCode, loss));
  // A source packet is rebuilt when it is lost and some received FEC packet covers it with
  // every other source packet received; each FEC packet is taken to cover the whole frame.
  const double p = loss / 255.0;
  // One FEC packet helps when it arrives itself along with the other source_packets - 1 packets,
  // which is source_packets arrivals in all.
  const double one_fec_works = std::pow(1.0 - p, source_packets);
  // The chance that a packet is lost and at least one FEC packet works. Loss 51 is p = 0.2; with 4
  // source packets and 1 FEC packet this is 0.2 * 0.4096, returned as 20. The result has the same
  // scale as the loss, so the two can be subtracted.
  const double recovered = p * (1.0 - std::pow(1.0 - one_fec_works, fec_packets));
  return static_cast<uint8_t>(255.0 * recovered);
}

// Turns FEC as a share of all packets into FEC relative to the source packets: 51 of 255 becomes
// 51 / 204, or 64. From 128 up the result saturates at 255, and the early return avoids dividing
// by zero.
uint8_t ConvertFecRate(uint8_t rate) {
  if (rate >= 255) return 255;
  const double converted = 0.5 + 255.0 * rate / (255.0 - rate);
  return static_cast<uint8_t>(std::min(255.0, converted));
}

// Size of a base layer frame in kilobits, since bitRate is in kbps; callers multiply by 1000. Each
// extra layer halves the base frame rate: 600 kbps at 30 fps gives 20 with one layer, and 0.4 *
// 600 / 7.5 = 32 with three.
int ProtectionMethod::BitsPerFrame(const ProtectionParameters& parameters) {
  if (parameters.frameRate <= 0) return 0;
  const int layers = std::clamp(parameters.numLayers, 1, 4);
  const double per_frame = (LayerBaseShare(layers) * parameters.bitRate) /
                           (std::pow(0.5, layers - 1) * parameters.frameRate);
  return static_cast<int>(per_frame);
}

// Sets the delta and key factors as shares of all packets, capped at 128 of 255. Callers must
// derive cost and residual loss from them before ConvertFecRate changes their meaning.
bool ProtectionMethod::ProtectionFactor(const ProtectionParameters& parameters) {
  uint8_t loss = static_cast<uint8_t>(255.0f * parameters.lossPr);
  // A loss below 1/255 truncates to zero and needs no FEC. corr_fec_cost_ keeps its previous
  // value, which does no harm to the overhead because the delta factor is 0.
  if (loss == 0) {
    protection_factor_k_ = 0;
    protection_factor_d_ = 0;
    return true;
  }
  const double size_ratio =
      static_cast<double>(parameters.codecWidth) * parameters.codecHeight / (704.0 * 576.0);
  // Scales the rate relative to 704x576, so smaller pictures look up a higher row: 352x288 is a
  // quarter of the area and gets a factor of about 1.52.
  const double resolution_factor = size_ratio > 0 ? 1.0 / std::pow(size_ratio, 0.3) : 1.0;
  const int bits_per_frame = BitsPerFrame(parameters);
  const uint8_t avg_packets = static_cast<uint8_t>(
      1 + static_cast<uint8_t>(bits_per_frame * 1000.0 / (8.0 * max_payload_size_) + 0.5));
  const uint16_t effective_rate = static_cast<uint16_t>(resolution_factor * bits_per_frame);
  // Each table row stands for 5 kilobits per frame: an effective rate of 30 gives index 5, and
  // rates below 10 land on row 0.
  const int rate_index = std::clamp((effective_rate - 5) / 5, 0, kFecTableRows - 1);
  if (loss > 128) loss = 128;

  int delta = FecRateTable(rate_index, loss);
  if (avg_packets > 1) delta = std::max(delta, 51);  // at least 20 % for the first partition
  delta = std::min(delta, 128);

  const float adjust = 1.0f;
  int boost = 2;
  const int packets_delta = static_cast<int>(parameters.packetsPerFrame + 0.5f);
  if (packets_delta > 0) {
    // The key frame boost is how many times more packets a key frame takes than a delta frame, at
    // least 2. Averages of 12 and 3 packets give 4.
    boost = std::max(2, static_cast<int>(parameters.packetsPerFrameKey + 0.5f) / packets_delta);
  }
  // With an effective rate of 30 and a boost of 4, the key frame row is 1 + 115 / 5 = 24, against
  // 5 for delta frames.
  const int key_rate_index = std::clamp(1 + (boost * effective_rate - 5) / 5, 0, kFecTableRows - 1);
  const int key_table = FecRateTable(key_rate_index, loss);

  protection_factor_d_ = static_cast<uint8_t>(adjust * delta);
  const int boosted_key = std::min(128, static_cast<int>(protection_factor_d_ * scale_protection_key_));
  // Key frames get the strongest of three candidates: the loss itself, the scaled delta factor and
  // their own table entry.
  protection_factor_k_ = static_cast<uint8_t>(std::min(128, std::max({static_cast<int>(loss), boosted_key, key_table})));

  // Corrects the charged cost when the factor yields about one FEC packet or fewer per frame. An 8
  // kilobit frame with 1000-byte payloads and a factor of 51 gives 0.5 + 51 * 2.5 / 255 = 1.0, so
  // half the cost is charged. The stricter test must come last, as it overrides the first.
  const double fec_packets_estimate =
      0.5 + protection_factor_d_ * (1.0 + bits_per_frame * 1000.0 / (8.0 * max_payload_size_) + 0.5) / 255.0;
  corr_fec_cost_ = 1.0f;
  if (fec_packets_estimate < 1.1 && protection_factor_d_ < 85) corr_fec_cost_ = 0.5f;
  if (fec_packets_estimate < 0.9 && protection_factor_d_ < 85) corr_fec_cost_ = 0.0f;
  use_uep_k_ = false;
  use_uep_d_ = false;
  return true;
}

// Estimates how much loss FEC repairs, on the 0 to 255 scale. It needs the delta factor before
// conversion: with 10 packets per frame and a factor of 51, 2 are FEC and 8 are source.
uint8_t ProtectionMethod::AvgRecoveryFec(const ProtectionParameters& parameters) const {
  if (parameters.frameRate <= 0) return 0;
  const uint16_t rate_per_frame = static_cast<uint16_t>(parameters.bitRate / parameters.frameRate);
  const int total = 1 + static_cast<uint8_t>(rate_per_frame * 1000.0 / (8.0 * max_payload_size_) + 0.5);
  int fec = static_cast<uint8_t>(0.5 + protection_factor_d_ / 255.0 * total);
  int source = total - fec;
  // A frame too small to yield both kinds of packet recovers nothing.
  if (fec <= 0 || source <= 0) return 0;
  fec = std::min(fec, kMaxCodePackets);
  source = std::min(source, kMaxCodePackets);
  const int loss_index = std::min(static_cast<int>(static_cast<uint8_t>(255.0f * parameters.lossPr + 0.5f)), 128);
  return FecRecoveryTable(fec, source, loss_index);
}

bool ProtectionMethod::EffectivePacketLossFec(const ProtectionParameters& parameters) {
  const uint8_t loss = static_cast<uint8_t>(255.0f * parameters.lossPr);
  const uint8_t recovery = AvgRecoveryFec(parameters);
  // What FEC leaves unrepaired, as a fraction from 0 to 1. The recovery estimate can exceed the
  // truncated loss, hence the floor at zero.
  residual_packet_loss_fec_ = std::max(0.0f, static_cast<float>(loss - recovery) / 255.0f);
  effective_packet_loss_ = 0;
  return true;
}

bool NackMethod::UpdateParameters(const ProtectionParameters& parameters) {
  effective_packet_loss_ = 0;
  // The share of the total rate spent on resending: 1000 kbps at 10 % loss gives 1000 * 0.1 / 1.1,
  // about 91 kbps.
  overhead_ = parameters.bitRate * parameters.lossPr / (parameters.lossPr + 1.0f);
  return true;
}

// The order matters: residual loss and overhead both need the factor as a share of all packets, so
// the conversion comes last. A factor of 51 costs 20 % of the rate before the correction.
bool FecMethod::UpdateParameters(const ProtectionParameters& parameters) {
  ProtectionFactor(parameters);
  EffectivePacketLossFec(parameters);
  overhead_ = parameters.bitRate * (protection_factor_d_ / 255.0f) * corr_fec_cost_;
  protection_factor_d_ = ConvertFecRate(protection_factor_d_);
  protection_factor_k_ = ConvertFecRate(protection_factor_k_);
  return true;
}

bool NackFecMethod::UpdateParameters(const ProtectionParameters& parameters) {
  ProtectionFactor(parameters);
  // On a short round trip, delta frames rely on retransmission alone, while key frames keep their
  // FEC. A threshold of -1 turns delta FEC off at any round-trip time. This must precede
  // EffectivePacketLossFec so the residual covers the whole loss.
  if (low_rtt_nack_threshold_ms_ == -1 || parameters.rtt < low_rtt_nack_threshold_ms_) protection_factor_d_ = 0;
  EffectivePacketLossFec(parameters);

  const int layers = std::max(parameters.numLayers, 1);
  if (layers > 2) {
    max_frames_fec_ = 1;
  } else {
    // FEC may span the base layer frames sent in two round trips, limited to 1 to 6. At 30 fps and
    // 100 ms that is 6 frames with one layer and 3 with two.
    const double frames = 2.0 * parameters.frameRate / std::pow(2.0, layers - 1) * parameters.rtt / 1000.0;
    max_frames_fec_ = std::min(6, std::max(1, static_cast<int>(frames + 0.5)));
  }

  const int bytes_per_frame = 1000 * BitsPerFrame(parameters) / 8;
  const int pixels = parameters.codecWidth * parameters.codecHeight;
  const int min_bytes = pixels <= 352 * 288 ? 400 : (pixels > 640 * 480 ? 1000 : 700);
  // Very small frames get no FEC while retransmission is quick enough. At 352x288 or less the
  // limit is 400 bytes, so a 3 kilobit frame of 375 bytes falls under it.
  if (bytes_per_frame < min_bytes && layers < 3 && parameters.rtt < 200) {
    protection_factor_d_ = 0;
    protection_factor_k_ = 0;
  }

  overhead_ = parameters.bitRate * (protection_factor_d_ / 255.0f) * corr_fec_cost_;
  // Loss that FEC leaves over is charged as retransmissions, unless the round trip reaches the
  // high threshold. With -1 it is charged at any round-trip time.
  if (high_rtt_nack_threshold_ms_ == -1 || parameters.rtt < high_rtt_nack_threshold_ms_) {
    overhead_ += parameters.bitRate * residual_packet_loss_fec_ / (1.0f + residual_packet_loss_fec_);
  }
  protection_factor_d_ = ConvertFecRate(protection_factor_d_);
  protection_factor_k_ = ConvertFecRate(protection_factor_k_);
  return true;
}

LossProtectionLogic::LossProtectionLogic(int64_t now_ms) { Reset(now_ms); }

// Returns true only when a new method object was created. Choosing the current type keeps the
// object with its state, and an unsupported type leaves the selection alone.
bool LossProtectionLogic::SetMethod(ProtectionMethodType type) {
  if (selected_method_ && selected_method_->Type() == type) return false;
  switch (type) {
    case kNackProtection: selected_method_ = std::make_unique<NackMethod>(); break;
    case kFecProtection: selected_method_ = std::make_unique<FecMethod>(); break;
    case kNackFecProtection: selected_method_ = std::make_unique<NackFecMethod>(20, -1); break;
    default: return false;
  }
  return true;
}

// The result tells whether a method was selected at all, not whether it was removed; another type
// stays in place and still returns true.
bool LossProtectionLogic::RemoveMethod(ProtectionMethodType type) {
  if (!selected_method_) return false;
  if (selected_method_->Type() == type) selected_method_.reset();
  return true;
}

// Copies the collected inputs into one parameter set and runs the method on it. Values updated
// after this call take effect only at the next one.
bool LossProtectionLogic::UpdateMethod() {
  if (!selected_method_) return false;
  current_parameters_.rtt = rtt_;
  current_parameters_.lossPr = loss_pr_;
  current_parameters_.bitRate = bit_rate_;
  current_parameters_.frameRate = frame_rate_;
  current_parameters_.keyFrameSize = key_frame_size_;
  current_parameters_.fecRateDelta = fec_rate_delta_;
  current_parameters_.fecRateKey = fec_rate_key_;
  current_parameters_.packetsPerFrame = packets_per_frame_.Value();
  current_parameters_.packetsPerFrameKey = packets_per_frame_key_.Value();
  current_parameters_.residualPacketLossFec = residual_packet_loss_fec_;
  current_parameters_.codecWidth = codec_width_;
  current_parameters_.codecHeight = codec_height_;
  current_parameters_.numLayers = num_layers_;
  return selected_method_->UpdateParameters(current_parameters_);
}

void LossProtectionLogic::UpdatePacketsPerFrame(float packets, int64_t now_ms) {
  packets_per_frame_.Apply(static_cast<float>(now_ms - last_packet_per_frame_update_t_), packets);
  last_packet_per_frame_update_t_ = now_ms;
}

// Key frames keep their own time stamp, so the interval given to their filter runs from the last
// key frame rather than the last frame of either kind.
void LossProtectionLogic::UpdatePacketsPerFrameKey(float packets, int64_t now_ms) {
  packets_per_frame_key_.Apply(static_cast<float>(now_ms - last_packet_per_frame_update_t_key_), packets);
  last_packet_per_frame_update_t_key_ = now_ms;
}

// Keeps the highest loss of each short window. Inside a window only the running maximum moves;
// when the window is over, older entries shift down and the maximum goes into slot 0. A time of -1
// marks an empty slot, so the first report is stored at once.
void LossProtectionLogic::UpdateMaxLossHistory(uint8_t loss, int64_t now_ms) {
  if (loss_pr_history_[0].time_ms >= 0 && now_ms - loss_pr_history_[0].time_ms < kLossPrShortFilterWinMs) {
    short_max_loss_pr_255_ = std::max(short_max_loss_pr_255_, loss);
    return;
  }
  if (loss_pr_history_[0].time_ms == -1) {
    short_max_loss_pr_255_ = loss;
  } else {
    for (int i = kLossPrHistorySize - 1; i > 0; --i) loss_pr_history_[i] = loss_pr_history_[i - 1];
  }
  if (short_max_loss_pr_255_ == 0) short_max_loss_pr_255_ = loss;
  loss_pr_history_[0] = {short_max_loss_pr_255_, now_ms};
  short_max_loss_pr_255_ = 0;
}

// Highest loss over the running window and the stored ones that are still recent. An old peak
// therefore keeps protection up until it ages out or is shifted off the end.
uint8_t LossProtectionLogic::MaxFilteredLossPr(int64_t now_ms) const {
  uint8_t max_found = short_max_loss_pr_255_;
  for (const auto& sample : loss_pr_history_) {
    if (sample.time_ms < 0 || now_ms - sample.time_ms > kLossPrHistorySize * kLossPrShortFilterWinMs) continue;
    max_found = std::max(max_found, sample.loss);
  }
  return max_found;
}

uint8_t LossProtectionLogic::FilteredLoss(int64_t now_ms, FilterPacketLossMode mode, uint8_t loss) {
  // Both filters are fed whatever the mode, so a caller can switch modes and find them up to date.
  UpdateMaxLossHistory(loss, now_ms);
  loss_pr_255_.Apply(static_cast<float>(now_ms - last_pr_update_t_), static_cast<float>(loss));
  last_pr_update_t_ = now_ms;
  switch (mode) {
    case kNoFilter: return loss;
    case kAvgFilter: return static_cast<uint8_t>(loss_pr_255_.Value() + 0.5f);
    case kMaxFilter: return MaxFilteredLossPr(now_ms);
  }
  return loss;
}

// Also drops the selected method, so protection stays off until SetMethod is called again. The
// time stamps restart at now_ms so the next filter step does not span the time before the reset.
void LossProtectionLogic::Reset(int64_t now_ms) {
  last_pr_update_t_ = now_ms;
  last_packet_per_frame_update_t_ = now_ms;
  last_packet_per_frame_update_t_key_ = now_ms;
  loss_pr_255_.Reset(0.9999f);
  packets_per_frame_.Reset(0.9999f);
  packets_per_frame_key_.Reset(0.9999f);
  fec_rate_delta_ = 0;
  fec_rate_key_ = 0;
  for (auto& sample : loss_pr_history_) sample = LossSample();
  short_max_loss_pr_255_ = 0;
  selected_method_.reset();
}

MediaOptimization::MediaOptimization(int32_t id, RtpClock* clock)
    : clock_(clock), frame_dropper_(id), loss_prot_logic_(clock->TimeInMilliseconds()) {
  // A time of -1 marks an unused slot; ProcessIncomingFrameRate stops at the first one.
  std::fill(std::begin(incoming_frame_times_), std::end(incoming_frame_times_), -1);
}

MediaOptimization::~MediaOptimization() = default;

// Clears rates, histories and the protection method, but leaves max_payload_size_, enable_qm_ and
// the registered callbacks as they were. SetEncodingData has to supply the codec values again.
void MediaOptimization::Reset() {
  const int64_t now = clock_->TimeInMilliseconds();
  std::fill(std::begin(incoming_frame_times_), std::end(incoming_frame_times_), -1);
  incoming_frame_rate_ = 0;
  frame_dropper_.Reset();
  frame_dropper_.SetRates(0, 0);
  loss_prot_logic_.Reset(now);
  loss_prot_logic_.UpdateFrameRate(0);
  loss_prot_logic_.Reset(now);
  target_bit_rate_ = 0;
  codec_width_ = 0;
  codec_height_ = 0;
  user_frame_rate_ = 0;
  key_frame_count_ = 0;
  delta_frame_count_ = 0;
  for (auto& sample : encoded_frame_samples_) sample = EncodedFrameSample();
  avg_sent_bit_rate_bps_ = 0;
  num_layers_ = 1;
  content_.Reset();
  qm_resolution_.Reset();
  last_qm_update_time_ = 0;
  last_change_time_ = 0;
}

int32_t MediaOptimization::SetEncodingData(VideoCodecType send_codec_type, int32_t max_bit_rate_kbps,
                                           uint32_t frame_rate, uint32_t bit_rate_kbps, uint16_t width,
                                           uint16_t height, int num_layers) {
  // Starts the 10 s during which CheckStatusForQMchange allows no quality change.
  last_change_time_ = clock_->TimeInMilliseconds();
  content_.Reset();
  content_.UpdateFrameRate(frame_rate);
  max_bit_rate_ = max_bit_rate_kbps;
  send_codec_type_ = send_codec_type;
  target_bit_rate_ = bit_rate_kbps;
  loss_prot_logic_.UpdateBitRate(static_cast<float>(bit_rate_kbps));
  loss_prot_logic_.UpdateFrameRate(static_cast<float>(frame_rate));
  loss_prot_logic_.UpdateFrameSize(width, height);
  loss_prot_logic_.UpdateNumLayers(num_layers);
  frame_dropper_.Reset();
  frame_dropper_.SetRates(static_cast<float>(bit_rate_kbps), static_cast<float>(frame_rate));
  user_frame_rate_ = static_cast<float>(frame_rate);
  codec_width_ = width;
  codec_height_ = height;
  num_layers_ = std::max(num_layers, 1);
  return qm_resolution_.Initialize(static_cast<float>(target_bit_rate_), user_frame_rate_, width, height,
                                   num_layers_);
}

void MediaOptimization::UpdateContentData(const VideoContentMetrics* content_metrics) {
  if (!content_metrics) {
    // Frames without metrics: quality modes cannot judge the content.
    enable_qm_ = false;
    // Metrics arriving later do not turn enable_qm_ back on.
    qm_resolution_.Reset();
    return;
  }
  content_.UpdateContentData(content_metrics);
}

bool MediaOptimization::CheckStatusForQMchange() const {
  // At most one change every 10 s, and none within 10 s of a codec change.
  const int64_t now = clock_->TimeInMilliseconds();
  return now - last_qm_update_time_ >= 10000 && now - last_change_time_ >= 10000;
}

// Asks for a new resolution or frame rate and applies it. A failed selection returns before the
// time stamp is set, so the next check may try again; a successful one restarts the 10 s wait even
// when nothing changed.
int32_t MediaOptimization::SelectQuality() {
  qm_resolution_.ResetQM();
  qm_resolution_.UpdateContent(content_.LongTermAvgData());
  ResolutionScale* qm = nullptr;
  const int ret = qm_resolution_.SelectResolution(&qm);
  if (ret < 0) return ret;
  QMUpdate(qm);
  qm_resolution_.ResetRates();
  last_qm_update_time_ = clock_->TimeInMilliseconds();
  content_.Reset();
  return 0;
}

bool MediaOptimization::QMUpdate(const ResolutionScale* qm) {
  if (!qm->change_resolution_spatial && !qm->change_resolution_temporal) return false;
  if (qm->change_resolution_temporal) {
    // Arrival times from before the change would bring the old rate back, so they are cleared. The
    // selected rate then stands until at least two new frames have arrived.
    incoming_frame_rate_ = qm->frame_rate;
    std::fill(std::begin(incoming_frame_times_), std::end(incoming_frame_times_), -1);
  }
  if (qm->change_resolution_spatial) {
    codec_width_ = qm->codec_width;
    codec_height_ = qm->codec_height;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Resolution change from QM select: W = %d, H = %d, FR = %f",
             qm->codec_width, qm->codec_height, static_cast<double>(qm->frame_rate));
  const uint32_t frame_rate = static_cast<uint32_t>(qm->frame_rate);
  if (video_qm_settings_callback_)
    video_qm_settings_callback_->SetVideoQMSettings(frame_rate, codec_width_, codec_height_);
  content_.UpdateFrameRate(frame_rate);
  qm_resolution_.UpdateCodecParameters(qm->frame_rate, codec_width_, codec_height_);
  return true;
}

int MediaOptimization::UpdateProtectionCallback(ProtectionMethod* method, uint32_t* video_rate_bps,
                                                uint32_t* nack_rate_bps, uint32_t* fec_rate_bps) {
  // Without a callback the three rates keep the caller's values; SetTargetRates passes zeros and
  // so deducts nothing.
  if (!protection_callback_) return 0;
  FecProtectionParams delta_params;
  FecProtectionParams key_params;
  key_params.fec_rate = method->RequiredProtectionFactorK();
  delta_params.fec_rate = method->RequiredProtectionFactorD();
  key_params.use_uep_protection = method->RequiredUepProtectionK();
  delta_params.use_uep_protection = method->RequiredUepProtectionD();
  key_params.max_fec_frames = delta_params.max_fec_frames = method->MaxFramesFec();
  key_params.fec_mask_type = delta_params.fec_mask_type = 0;
  return protection_callback_->ProtectionRequest(&delta_params, &key_params, video_rate_bps, nack_rate_bps,
                                                 fec_rate_bps);
}

// Takes the total rate in kbps and returns what remains for video. The inputs must be stored
// before UpdateMethod copies them, and the method must run before the callback reads its factors.
uint32_t MediaOptimization::SetTargetRates(uint32_t bit_rate_kbps, uint8_t& fraction_lost,
                                           uint32_t round_trip_time_ms) {
  ProtectionMethod* method = loss_prot_logic_.SelectedMethod();
  loss_prot_logic_.UpdateBitRate(static_cast<float>(bit_rate_kbps));
  loss_prot_logic_.UpdateRtt(static_cast<int>(round_trip_time_ms));
  loss_prot_logic_.UpdateResidualPacketLoss(static_cast<float>(fraction_lost));
  // The floor of 1 fps keeps the per-frame divisions in the protection methods away from zero.
  const float actual_frame_rate = std::max(SentFrameRate(), 1.0f);
  loss_prot_logic_.UpdateFrameRate(actual_frame_rate);
  fraction_lost_ = fraction_lost;
  const int64_t now = clock_->TimeInMilliseconds();
  loss_prot_logic_.UpdateFilteredLossPr(loss_prot_logic_.FilteredLoss(now, kMaxFilter, fraction_lost));

  uint32_t overhead = 0;
  uint32_t sent_video_rate_kbps = 0;
  if (method) {
    loss_prot_logic_.UpdateMethod();
    uint32_t video = 0, nack = 0, fec = 0;
    UpdateProtectionCallback(method, &video, &nack, &fec);
    const uint64_t sum = static_cast<uint64_t>(video) + nack + fec;
    if (sum > 0) {
      // Only the ratio of the callback's bps figures is used. With 1000 kbps and 800000 video,
      // 50000 NACK and 150000 FEC, the overhead is 200 kbps and 800 remain.
      overhead = static_cast<uint32_t>(static_cast<double>(bit_rate_kbps) * (static_cast<double>(nack) + fec) /
                                           static_cast<double>(sum) + 0.5);
    }
    // Protection may take at most half the rate, so the video target does not collapse under heavy
    // loss.
    overhead = std::min(overhead, bit_rate_kbps / 2);
    sent_video_rate_kbps = video / 1000;
  }
  target_bit_rate_ = bit_rate_kbps - overhead;
  frame_dropper_.SetRates(static_cast<float>(target_bit_rate_), incoming_frame_rate_);
  if (enable_qm_) {
    qm_resolution_.UpdateRates(static_cast<float>(target_bit_rate_), static_cast<float>(sent_video_rate_kbps),
                               incoming_frame_rate_, fraction_lost_);
    if (CheckStatusForQMchange()) SelectQuality();
    content_.ResetShortTermAvgData();
  }
  return target_bit_rate_;
}

void MediaOptimization::EnableProtectionMethod(bool enable, ProtectionMethodType method) {
  if (enable) {
    // Running a newly created method at once gives it factors from the present inputs before the
    // next SetTargetRates.
    if (loss_prot_logic_.SetMethod(method)) loss_prot_logic_.UpdateMethod();
  } else {
    loss_prot_logic_.RemoveMethod(method);
  }
}

// Counts the earlier frames of the last 2 s and divides by the time back to the oldest of them.
// Slot 0 is skipped because n intervals lie between n + 1 frames: ten earlier frames 40 ms apart
// give 10 * 1000 / 400 = 25 fps.
void MediaOptimization::ProcessIncomingFrameRate(int64_t now_ms) {
  int num = 1;
  int frames = 0;
  for (; num < kFrameCountHistorySize - 1; ++num) {
    if (incoming_frame_times_[num] <= 0 || now_ms - incoming_frame_times_[num] > 2000) break;
    ++frames;
  }
  // With no earlier frame in range, the last known rate is kept.
  if (num > 1) {
    const int64_t diff = now_ms - incoming_frame_times_[num - 1];
    incoming_frame_rate_ = diff > 0 ? static_cast<float>(frames) * 1000.0f / static_cast<float>(diff) : 1.0f;
  }
}

void MediaOptimization::UpdateIncomingFrameRate() {
  const int64_t now = clock_->TimeInMilliseconds();
  if (incoming_frame_times_[0] != 0) {
    for (int i = kFrameCountHistorySize - 1; i > 0; --i) incoming_frame_times_[i] = incoming_frame_times_[i - 1];
  }
  incoming_frame_times_[0] = now;
  ProcessIncomingFrameRate(now);
}

uint32_t MediaOptimization::InputFrameRate() {
  ProcessIncomingFrameRate(clock_->TimeInMilliseconds());
  return static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
}

// The rate must be refreshed first, since the dropper leaks by it, and the leak must come before
// the decision.
bool MediaOptimization::DropFrame() {
  ProcessIncomingFrameRate(clock_->TimeInMilliseconds());
  frame_dropper_.Leak(static_cast<uint32_t>(incoming_frame_rate_ + 0.5f));
  return frame_dropper_.DropFrame();
}

float MediaOptimization::SentFrameRate() { return frame_dropper_.ActualFrameRate(InputFrameRate()); }

// Slots fill from the end towards 0 and shift once full, so the newest sample has the lowest
// index. Scanning from the end thus meets the oldest sample in the window first. A length of 0 or
// less refreshes the rate without storing anything.
void MediaOptimization::UpdateBitRateEstimate(int64_t encoded_length, int64_t now_ms) {
  int i = kBitrateMaxFrameSamples - 1;
  int64_t window_sum = 0;
  int64_t oldest_in_window = -1;
  bool found_empty = false;
  for (; i >= 0; --i) {
    if (encoded_frame_samples_[i].size_bytes == -1) {
      found_empty = true;
      break;
    }
    if (now_ms - encoded_frame_samples_[i].time_complete_ms < kBitrateAverageWinMs) {
      window_sum += encoded_frame_samples_[i].size_bytes;
      if (oldest_in_window == -1) oldest_in_window = encoded_frame_samples_[i].time_complete_ms;
    }
  }
  if (encoded_length > 0) {
    if (!found_empty) {
      // With no free slot left, the oldest sample falls off the end and slot 0 takes the new one.
      for (int j = kBitrateMaxFrameSamples - 1; j > 0; --j) encoded_frame_samples_[j] = encoded_frame_samples_[j - 1];
      i = 0;
    }
    encoded_frame_samples_[i] = {encoded_length, now_ms};
  }
  const int64_t added = std::max<int64_t>(encoded_length, 0);
  if (oldest_in_window != -1) {
    // Bytes per millisecond times 8000 is bits per second: 25000 bytes over 1000 ms give 200000.
    // The divisor is at least 1 for samples from the same millisecond.
    avg_sent_bit_rate_bps_ = static_cast<float>((window_sum + added) * 8000.0 /
                                                static_cast<double>(std::max<int64_t>(now_ms - oldest_in_window, 1)));
  } else {
    avg_sent_bit_rate_bps_ = static_cast<float>(added * 8);
  }
}

int32_t MediaOptimization::UpdateWithEncodedData(int encoded_length, FrameType encoded_frame_type) {
  const int64_t now = clock_->TimeInMilliseconds();
  UpdateBitRateEstimate(encoded_length, now);
  // An empty frame has still refreshed the bit rate, but it must not touch the dropper, the packet
  // averages or the frame counts.
  if (encoded_length <= 0) return 0;
  const bool delta_frame = encoded_frame_type != kVideoFrameKey;
  frame_dropper_.Fill(static_cast<uint32_t>(encoded_length), delta_frame);
  // An unset payload size would divide by zero. The packet count stays fractional here and is
  // smoothed separately for delta and key frames.
  if (max_payload_size_ > 0) {
    const float packets = static_cast<float>(encoded_length) / static_cast<float>(max_payload_size_);
    if (delta_frame) loss_prot_logic_.UpdatePacketsPerFrame(packets, now);
    else loss_prot_logic_.UpdatePacketsPerFrameKey(packets, now);
  }
  if (enable_qm_) qm_resolution_.UpdateEncodedSize(encoded_length, encoded_frame_type);
  if (!delta_frame) loss_prot_logic_.UpdateKeyFrameSize(static_cast<float>(encoded_length));
  if (delta_frame) ++delta_frame_count_;
  else ++key_frame_count_;
  return 0;
}

float MediaOptimization::SentBitRate() {
  // The -1 only moves the window up to now, so the rate falls while nothing is being encoded.
  UpdateBitRateEstimate(-1, clock_->TimeInMilliseconds());
  return avg_sent_bit_rate_bps_ / 1000.0f;
}

}  // namespace engine
