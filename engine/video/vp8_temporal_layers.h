// Temporal layering of a VP8 stream by fixed frame-flag patterns, and the reference-frame
// choice of feedback mode driven by the receiver's acknowledgements.
#pragma once

#include <cstdint>

#include <vpx/vpx_encoder.h>

#include "engine/video/video_codec_interface.h"

namespace engine {

// Encode flags of the libvpx VP8 encoder.
constexpr int kVp8NoRefLast = 0x10000;
constexpr int kVp8NoRefGolden = 0x20000;
constexpr int kVp8NoUpdateLast = 0x40000;
constexpr int kVp8ForceGolden = 0x80000;
constexpr int kVp8NoUpdateEntropy = 0x100000;
constexpr int kVp8NoRefAltRef = 0x200000;
constexpr int kVp8NoUpdateGolden = 0x400000;
constexpr int kVp8NoUpdateAltRef = 0x800000;
constexpr int kVp8ForceAltRef = 0x1000000;
constexpr int kVp8ForceKeyFrame = 1;

class TemporalLayerPattern {
 public:
  // initial_tl0_pic_idx comes from the caller's random source.
  TemporalLayerPattern(int number_of_temporal_layers, uint8_t initial_tl0_pic_idx);

  bool ConfigureRates(int bitrate_kbit, vpx_codec_enc_cfg_t* cfg);
  int NextFrameFlags();
  void FillCodecInfo(bool base_layer_sync, CodecSpecificInfoVP8* vp8_info, uint32_t timestamp);

  // Flags and layer-sync property of one reference pattern entry.
  static int FlagsOf(int entry);
  static bool LayerSyncOf(int entry, int number_of_layers);

 private:
  static constexpr int kMaxPatternLength = 16;
  int number_of_temporal_layers_;
  int temporal_ids_length_ = 0;
  int temporal_ids_[kMaxPatternLength] = {0};
  int temporal_pattern_length_ = 0;
  int temporal_pattern_[kMaxPatternLength] = {0};
  uint8_t tl0_pic_idx_;
  uint8_t pattern_idx_ = 255;
  uint32_t timestamp_ = 0;
  bool last_base_layer_sync_ = false;
};

class ReferenceFrameSelector {
 public:
  ReferenceFrameSelector() { Reset(); }
  void Reset();
  void SetRoundTripTime(int rtt_ms);
  void OnReferenceAck(int picture_id);
  bool OnSliceLoss(uint32_t now_ts);
  void OnKeyFrameSent(int picture_id);
  int NextFrameFlags(int picture_id, bool send_refresh, uint32_t now_ts);

  bool established_golden() const { return established_golden_; }
  bool received_ack() const { return received_ack_; }

 private:
  static constexpr double kRttConfidence = 1.33;
  bool update_golden_next_ = true;
  bool established_golden_ = false;
  bool received_ack_ = false;
  uint32_t last_sent_ref_picture_id_ = 0;
  uint32_t last_sent_ref_update_time_ = 0;
  uint32_t established_ref_picture_id_ = 0;
  uint32_t last_refresh_time_ = 0;
  uint32_t rtt_ = 0;
};

}  // namespace engine
