// Temporal layer patterns and feedback-mode reference selection for the VP8 encoder.
#include "engine/video/vp8_temporal_layers.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace engine {

namespace {

// Chooses, frame by frame, which VP8 reference buffers the encoder may read and write, in two
// independent ways. TemporalLayerPattern walks a fixed cycle of table entries: ConfigureRates
// fills the cycle and the encoder's layer settings, NextFrameFlags steps to the next entry, and
// FillCodecInfo then describes that same frame through the shared pattern_idx_, so it has to come
// after NextFrameFlags. ReferenceFrameSelector instead keeps one acknowledged buffer, golden or
// altref, to fall back on and rewrites the other until the receiver confirms it.
struct PatternEntry {
  int flags;
  bool layer_sync;
};

// Flags of each reference pattern entry; entry 5 is a sync point only with four layers.
constexpr PatternEntry kPatternEntries[] = {
    {kVp8NoUpdateGolden | kVp8NoUpdateAltRef | kVp8NoRefGolden | kVp8NoRefAltRef, false},  // 0
    {kVp8NoUpdateAltRef | kVp8NoUpdateLast | kVp8NoRefGolden | kVp8NoRefAltRef, true},     // 1
    {kVp8NoUpdateAltRef | kVp8NoUpdateLast | kVp8NoRefAltRef, false},                      // 2
    {kVp8NoUpdateGolden | kVp8NoUpdateLast | kVp8NoRefGolden | kVp8NoRefAltRef, true},     // 3
    {kVp8NoUpdateGolden | kVp8NoUpdateLast, false},                                        // 4
    {kVp8NoUpdateGolden | kVp8NoUpdateAltRef | kVp8NoUpdateLast | kVp8NoUpdateEntropy, false},  // 5
    {kVp8NoUpdateGolden | kVp8NoUpdateAltRef | kVp8NoUpdateLast | kVp8NoUpdateEntropy | kVp8NoRefAltRef, false},  // 6
    {kVp8NoUpdateGolden | kVp8NoUpdateAltRef | kVp8NoUpdateLast | kVp8NoUpdateEntropy | kVp8NoRefGolden, true},   // 7
    {kVp8NoUpdateGolden | kVp8NoUpdateAltRef | kVp8NoRefGolden, false},                    // 8
    {kVp8NoUpdateAltRef | kVp8NoUpdateLast | kVp8NoRefGolden, true},                       // 9
    {kVp8NoUpdateAltRef | kVp8NoUpdateLast, false},                                        // 10
    {kVp8NoUpdateAltRef | kVp8NoRefGolden, false},                                         // 11
};

}  // namespace

TemporalLayerPattern::TemporalLayerPattern(int number_of_temporal_layers,
                                           uint8_t initial_tl0_pic_idx)
    : number_of_temporal_layers_(number_of_temporal_layers), tl0_pic_idx_(initial_tl0_pic_idx) {}

int TemporalLayerPattern::FlagsOf(int entry) {
  if (entry < 0 || entry >= static_cast<int>(std::size(kPatternEntries))) return 0;
  return kPatternEntries[entry].flags;
}

bool TemporalLayerPattern::LayerSyncOf(int entry, int number_of_layers) {
  // Tested ahead of the table, whose own value for entry 5 is false: LayerSyncOf(5, 4) is true,
  // LayerSyncOf(5, 3) is false.
  if (entry == 5) return number_of_layers == 4;
  if (entry < 0 || entry >= static_cast<int>(std::size(kPatternEntries))) return false;
  return kPatternEntries[entry].layer_sync;
}

// Zero or one layer succeeds without touching cfg or the cycle, so NextFrameFlags then returns 0;
// counts outside 0 to 4 fail. A repeated call refills the lists but keeps pattern_idx_, so the
// cycle goes on from where it was.
bool TemporalLayerPattern::ConfigureRates(int bitrate_kbit, vpx_codec_enc_cfg_t* cfg) {
  auto set_list = [](int* dst, int& length, std::initializer_list<int> values) {
    length = 0;
    for (int v : values) dst[length++] = v;
  };
  switch (number_of_temporal_layers_) {
    case 0:
    case 1:
      return true;
    case 2: {
      set_list(temporal_ids_, temporal_ids_length_, {0, 1});
      // Decimators and bitrates are cumulative. Layer 0 alone runs at half the frame rate, and at
      // 1000 kbit the targets are 600 and 1000, the second including the first.
      cfg->ts_rate_decimator[0] = 2;
      cfg->ts_rate_decimator[1] = 1;
      cfg->ts_target_bitrate[0] = static_cast<unsigned>(bitrate_kbit * 0.6f);
      cfg->ts_target_bitrate[1] = static_cast<unsigned>(bitrate_kbit);
      set_list(temporal_pattern_, temporal_pattern_length_, {11, 9, 8, 10, 8, 10, 8, 5});
      break;
    }
    case 3: {
      const float rate = static_cast<float>(bitrate_kbit);
      set_list(temporal_ids_, temporal_ids_length_, {0, 2, 1, 2});
      cfg->ts_rate_decimator[0] = 4;
      cfg->ts_rate_decimator[1] = 2;
      cfg->ts_rate_decimator[2] = 1;
      cfg->ts_target_bitrate[0] = static_cast<unsigned>(rate * 0.4f);
      cfg->ts_target_bitrate[1] = static_cast<unsigned>(rate * 0.6f);
      cfg->ts_target_bitrate[2] = static_cast<unsigned>(rate);
      set_list(temporal_pattern_, temporal_pattern_length_, {11, 7, 9, 5, 8, 5, 10, 5});
      break;
    }
    case 4: {
      const float rate = static_cast<float>(bitrate_kbit);
      // Layer 0 appears once in eight frames, layers 0 and 1 together twice, layers 0 to 2 four
      // times; the decimators 8, 4, 2, 1 must agree with this list.
      set_list(temporal_ids_, temporal_ids_length_, {0, 3, 2, 3, 1, 3, 2, 3});
      cfg->ts_rate_decimator[0] = 8;
      cfg->ts_rate_decimator[1] = 4;
      cfg->ts_rate_decimator[2] = 2;
      cfg->ts_rate_decimator[3] = 1;
      cfg->ts_target_bitrate[0] = static_cast<unsigned>(rate * 0.25f);
      cfg->ts_target_bitrate[1] = static_cast<unsigned>(rate * 0.4f);
      cfg->ts_target_bitrate[2] = static_cast<unsigned>(rate * 0.6f);
      cfg->ts_target_bitrate[3] = static_cast<unsigned>(rate);
      // Sixteen entries span two rounds of the eight ids: frames 4 and 12 are both layer 1, but
      // use entry 1, a sync point, and entry 2, which may also predict from golden.
      set_list(temporal_pattern_, temporal_pattern_length_,
               {0, 5, 3, 5, 1, 5, 4, 5, 0, 5, 4, 5, 2, 5, 4, 5});
      break;
    }
    default:
      return false;
  }
  cfg->ts_number_layers = static_cast<unsigned>(number_of_temporal_layers_);
  cfg->ts_periodicity = static_cast<unsigned>(temporal_ids_length_);
  for (int i = 0; i < temporal_ids_length_; ++i) cfg->ts_layer_id[i] = static_cast<unsigned>(temporal_ids_[i]);
  return true;
}

int TemporalLayerPattern::NextFrameFlags() {
  if (temporal_pattern_length_ == 0) return 0;
  // The index starts at 255, so the first call wraps it to 0. Later wraps keep the cycle unbroken
  // because the list lengths 2, 4, 8 and 16 divide 256.
  ++pattern_idx_;
  return FlagsOf(temporal_pattern_[pattern_idx_ % temporal_pattern_length_]);
}

void TemporalLayerPattern::FillCodecInfo(bool base_layer_sync, CodecSpecificInfoVP8* vp8_info,
                                         uint32_t timestamp) {
  if (base_layer_sync) {
    vp8_info->temporalIdx = 0;
    vp8_info->layerSync = true;
  } else if (temporal_ids_length_ > 0 && temporal_pattern_length_ > 0) {
    vp8_info->temporalIdx = static_cast<uint8_t>(temporal_ids_[pattern_idx_ % temporal_ids_length_]);
    vp8_info->layerSync =
        LayerSyncOf(temporal_pattern_[pattern_idx_ % temporal_pattern_length_], number_of_temporal_layers_);
  }
  // The frame right after a base-layer sync counts as a sync point too if it lies in a higher
  // layer, whatever its table entry says.
  if (last_base_layer_sync_ && vp8_info->temporalIdx != 0) vp8_info->layerSync = true;
  // Base-layer frames sharing one timestamp advance the index once; being 8 bits wide, it goes
  // from 255 to 0.
  if (vp8_info->temporalIdx == 0 && timestamp != timestamp_) {
    timestamp_ = timestamp;
    ++tl0_pic_idx_;
  }
  last_base_layer_sync_ = base_layer_sync;
  vp8_info->tl0PicIdx = tl0_pic_idx_;
}

void ReferenceFrameSelector::Reset() {
  update_golden_next_ = true;
  established_golden_ = false;
  received_ack_ = false;
  last_sent_ref_picture_id_ = 0;
  last_sent_ref_update_time_ = 0;
  established_ref_picture_id_ = 0;
  last_refresh_time_ = 0;
  rtt_ = 0;
}

// Milliseconds become 90 kHz ticks, the unit of the now_ts arguments: 100 ms is 9000.
void ReferenceFrameSelector::SetRoundTripTime(int rtt_ms) { rtt_ = static_cast<uint32_t>(90 * rtt_ms); }

void ReferenceFrameSelector::OnReferenceAck(int picture_id) {
  // Only the low 14 bits are compared, and an acknowledgement of anything but the latest reference
  // sent is ignored.
  if ((static_cast<uint32_t>(picture_id) & 0x3FFF) != (last_sent_ref_picture_id_ & 0x3FFF)) return;
  received_ack_ = true;
  // The buffer just confirmed becomes the established one and the other is next to be rewritten,
  // so the two flags stay opposite.
  established_golden_ = update_golden_next_;
  update_golden_next_ = !update_golden_next_;
  established_ref_picture_id_ = last_sent_ref_picture_id_;
}

bool ReferenceFrameSelector::OnSliceLoss(uint32_t now_ts) {
  // Grants at most one refresh per round trip; the unsigned difference stays right when the
  // timestamp wraps.
  if (now_ts - last_refresh_time_ > rtt_) {
    last_refresh_time_ = now_ts;
    return true;
  }
  return false;
}

void ReferenceFrameSelector::OnKeyFrameSent(int picture_id) {
  last_sent_ref_picture_id_ = static_cast<uint32_t>(picture_id);
  // Until the key frame is acknowledged, NextFrameFlags neither falls back to the established
  // buffer nor sends a new reference.
  received_ack_ = false;
}

int ReferenceFrameSelector::NextFrameFlags(int picture_id, bool send_refresh, uint32_t now_ts) {
  int flags = 0;
  if (send_refresh && received_ack_) {
    flags |= kVp8NoRefLast;
    flags |= established_golden_ ? kVp8NoRefAltRef : kVp8NoRefGolden;
  }
  // Waits 1.33 round trips between reference updates, about 11970 ticks for 100 ms, and no less
  // than 900 ticks, which is 10 ms.
  const uint32_t update_interval =
      std::max<uint32_t>(static_cast<uint32_t>(kRttConfidence * rtt_), 900);
  if (now_ts - last_sent_ref_update_time_ > update_interval && received_ack_) {
    flags |= kVp8NoRefLast;
    // The new reference is predicted from the established buffer alone, so it decodes even if
    // recent frames were lost. With no acknowledgement the same buffer is rewritten next time and
    // the established one stays intact.
    if (update_golden_next_)
      flags |= kVp8ForceGolden | kVp8NoUpdateAltRef | kVp8NoRefGolden;
    else
      flags |= kVp8ForceAltRef | kVp8NoUpdateGolden | kVp8NoRefAltRef;
    last_sent_ref_picture_id_ = static_cast<uint32_t>(picture_id);
    last_sent_ref_update_time_ = now_ts;
  } else {
    flags |= established_golden_ ? kVp8NoRefAltRef : kVp8NoRefGolden;
    flags |= kVp8NoUpdateGolden | kVp8NoUpdateAltRef;
  }
  return flags;
}

}  // namespace engine
