// One receiving jitter buffer: packet input (stream reset, RED split, timestamp scaling, frame
// cutting, arrival statistics), the choice of the next operation, and the 10 ms output call
// (decode, normal / merge / expand / accelerate / preemptive expand / comfort noise / tones).
// Not thread-safe: one caller at a time. Never reads beyond a payload's stated length.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/audio_processing/voice_detection.h"
#include "engine/coding/cng.h"
#include "engine/coding/neteq_arrival_stats.h"
#include "engine/coding/neteq_background_noise.h"
#include "engine/coding/neteq_defines.h"
#include "engine/coding/neteq_packet_buffer.h"
#include "engine/coding/neteq_signal_ops.h"
#include "engine/coding/neteq_tone.h"

namespace engine {

struct NetEqNetworkStatistics {
  uint16_t current_buffer_size_ms = 0;
  uint16_t preferred_buffer_size_ms = 0;
  uint16_t jitter_peaks_found = 0;
  uint16_t packet_loss_rate = 0;  // Q14
  uint16_t packet_discard_rate = 0;
  uint16_t expand_rate = 0;
  uint16_t preemptive_rate = 0;
  uint16_t accelerate_rate = 0;
  int32_t clockdrift_ppm = 0;
};

// Decisions of the packet side, as numbers.
enum NetEqDecision {
  kDecNormal = 0, kDecAccelerate = 1, kDecMerge = 2, kDecExpand = 3, kDecRestart = 4,
  kDecCngPacket = 5, kDecCngContinue = 6, kDecCodecCng = 7, kDecPreemptive = 8,
  kDecRestartAfterExpands = 9, kDecTone = 10, kDecConceal = 11, kDecConcealAdvance = 12,
  kDecRepeat = 13, kDecRepeatAdvance = 14
};

// Modes of the signal side (what the last output call did).
enum NetEqMode {
  kModeNormal = 0, kModeExpand = 1, kModeMerge = 2, kModeAccelerate = 3,
  kModeAccelerateFail = 4, kModeRfc3389Cng = 5, kModeAccelerateLowEnergy = 6, kModeTone = 7,
  kModeCodecCng = 9, kModePreemptive = 10, kModePreemptiveFail = 11,
  kModePreemptiveLowEnergy = 12, kModeFadeToBgn = 13, kModeError = 16
};

// Inputs of the buffer rules for one output call.
struct DecisionInput {
  int packet_size = 0;        // samples per packet
  int buffer_size_8khz = 0;   // buffered samples at 8 kHz
  uint32_t current_ts = 0;
  uint32_t available_ts = 0;
  bool no_packet = true;
  bool cng_packet = false;
  int last_mode = kModeNormal;
  int playout_mode = 0;
  int samples_per_call = 80;
  int successive_expands = 0;
  int rate_mult = 1;
  bool background_only = false;
  bool tone = false;
};

struct DecisionState {
  int cng_state = 0;  // 0 none, 1 RFC 3389 noise, 2 decoder noise
  bool expand_allowed = true;
  int32_t cng_ts_offset = 0;
  ArrivalStatistics* arrival = nullptr;
};

int DecideOperation(DecisionState* st, const DecisionInput& in);
// Splits an RFC 2198 payload into the primary (out[0]) and the newest redundant block.
int RedSplit(const RtpPacket& red, RtpPacket out[2], int max_count, int* count);

class NetEq {
 public:
  static constexpr int kMaxDecodedSamples = 3840;
  static constexpr int kMaxBorrowedSamples = 1440;
  // Bytes a caller reserves for the block a stereo pair shares (MasterSlaveInfo fits in it).
  static constexpr int kMasterSlaveBlockSize = 24;
  static int MasterSlaveBlockSize() { return kMasterSlaveBlockSize; }

  NetEq();
  // Sizes the packet buffer for the decoder types (network type 3, as the module asks).
  int AssignBuffer(const int32_t* types, int count);
  int Init(int sample_rate);
  int FlushBuffers();
  int CodecDbAdd(const CodecFuncInst& def);
  int CodecDbRemove(int type);
  int RecIn(const NetEqRtpInfo& rtp, const uint8_t* payload, int length, uint32_t arrival_ts);
  int RecOut(int16_t* out, int16_t* out_len);
  int SetAVTPlayout(bool on) { avt_playout_ = on; return 0; }
  int SetExtraDelay(int ms);
  int SetPlayoutMode(int mode);
  int playout_mode() const { return playout_mode_; }
  // Couples a stereo pair: the master publishes its lags and time-stretch outcome in `info`,
  // the slave follows them so that both channels stay aligned. nullptr / kNone decouples.
  void SetMasterSlave(MasterSlaveInfo* info, int role) {
    ms_ = info;
    ms_role_ = info ? role : MasterSlaveInfo::kNone;
  }
  int GetNetworkStatistics(NetEqNetworkStatistics* stats);
  // The delay the buffer aims for, in ms (the preferred size its statistics report); 0 before
  // the first packet told it the packet length.
  int TargetDelayMs() const;
  uint32_t SpeechTimestamp() const;
  int ErrorCode() const { return error_code_; }
  int last_mode() const { return last_mode_; }
  int sample_rate() const { return rate_; }
  int last_decision() const { return last_decision_; }
  const BackgroundNoise& background_noise() const { return bgn_; }
  // What long concealment does with the background noise: 0 keeps it, 1 fades it out after
  // 200 successive expands, 2 never fades it in (concealment mutes to silence).
  int SetBackgroundNoiseMode(int mode) {
    if (mode < 0 || mode > 2) return -1;
    bgn_mode_ = mode;
    return 0;
  }
  int BackgroundNoiseMode() const { return bgn_mode_; }
  // The post-decode voice detector (not owned; null detaches it) and its aggressiveness.
  // Init detaches it. Returns -1 when the detector refuses the mode.
  int SetVADInstance(VoiceDetection* vad);
  int SetVADMode(int mode);
  // What the last output call played: 0 normal speech, 1 concealment, 2 comfort noise,
  // 3 concealment faded into background noise, 4 normal output the detector found silent.
  int OutputType() const;
  // Copies up to `capacity` waiting times in ms (storage order) and empties the list.
  int GetRawFrameWaitingTimes(int capacity, int32_t* waiting_ms);
  static constexpr int kMaxWaitingTimes = 100;
  const PacketBuffer& packet_buffer() const { return buffer_; }
  const ArrivalStatistics& arrival() const { return arrival_; }
  const CodecDatabase& codec_db() const { return db_; }
  // Samples held for playout (unplayed sync buffer plus stored packets).
  int BufferedSamples() const;
  // The most the stored packets may hold beyond the target: a backlog above it came from a
  // stopped process or a sender's burst of old audio, not from jitter, and its oldest frames
  // are dropped instead of being played seconds late.
  static constexpr int kMostBacklogMs = 200;

 private:
  int Fail(int code);
  int RecInInternal(const NetEqRtpInfo& rtp, const uint8_t* payload, int length, uint32_t arrival_ts);
  int SplitAndInsert(const RtpPacket& p, bool* flushed);
  int StorePacket(const RtpPacket& p, bool* flushed);
  int DspInit(int rate);
  int SignalAndDecode(int16_t* decoded, int* decoded_len, int* op, int16_t* tone_event,
                      int16_t* tone_volume, bool* have_tone);
  void AppendToSync(const int16_t* s, int n);
  int Borrow(int16_t* dst, int n, bool played_too, int* played);
  // Writes n concealed samples (one pitch period when n <= 0) and returns the count.
  // continuation: one-off continuation of the played signal (normal, merge) at the current
  // levels that leaves the concealment's own periodic history and muting alone.
  // tail: the last overlap samples before out (default: the end of the sync buffer).
  int Expand(int16_t* out, int n, bool continuation = false, int16_t* tail = nullptr);
  int ExpandAtLeast(int16_t* out, int need);
  void DropBacklog();
  void ChooseMuteSlope(int16_t d);
  int MergeDecoded(const int16_t* decoded, int len, int16_t* out);
  int FadeToBackground(int16_t* out);
  void ChooseExpandLags();
  int ScaleToInternal(uint32_t ts);
  uint32_t ScaleToExternal(uint32_t ts) const;

  // Packet side.
  PacketBuffer buffer_;
  CodecDatabase db_;
  ArrivalStatistics arrival_;
  DecisionState dstate_;
  ToneEventQueue tones_;
  int current_decoder_ = -1;
  int current_pt_ = -1;
  uint32_t last_played_ts_ = 0;   // MCU timestamp
  uint32_t ssrc_ = 0;
  bool first_packet_ = true;
  bool new_stream_ = true;
  int16_t split_size_ = -1, split_step_ = 0;
  bool avt_playout_ = true;
  int playout_mode_ = 0;
  int successive_expands_ = 0;
  uint32_t ext_last_ = 0, int_last_ = 0;
  bool scaling_active_ = false;
  int scaling_mode_ = 0;
  int32_t played_time_ = 0, lost_time_ = 0;
  // Ages of the extracted packets in output calls: a ring of the last 100.
  int32_t waiting_times_[kMaxWaitingTimes] = {};
  int waiting_count_ = 0;
  int waiting_index_ = 0;
  void RecordWaitingTime(int32_t calls);
  // Post-decode voice detection.
  struct PostDecodeVad {
    VoiceDetection* instance = nullptr;
    int mode = 0;
    bool active = false;
    bool speech = true;
    int silent_calls = 0;
  };
  PostDecodeVad vad_;
  void VadInit();
  void VadAfterDecode(const int16_t* decoded, int decoded_len, bool comfort_noise);
  int last_decision_ = 0;

  // Signal side.
  int rate_ = 8000;
  int fs_mult_ = 1;
  int spc_ = 80;
  std::vector<int16_t> sync_;
  int read_ = 0;
  int end_ = 0;
  int overlap_ = 5;
  uint32_t end_ts_ = 0;
  uint32_t played_ts_ = 0;
  int last_mode_ = kModeNormal;
  int last_frame_len_ = 240;
  int16_t expand_gain_q14_ = 16384;
  int expand_lag_ = 0;
  int16_t expand_lags_[3] = {0, 0, 0};
  int lag_index_ = -1, lag_direction_ = 1;
  MasterSlaveInfo* ms_ = nullptr;
  BackgroundNoise bgn_;
  int16_t ar_coef_[7] = {4096, 0, 0, 0, 0, 0, 0};
  int16_t ar_state_[6] = {};
  int16_t ar_rms_ = 0;
  int16_t voice_mix_ = 16384, voice_mix_target_ = 16384;
  int max_lag_ = 0;
  // The periodic history a concealment run repeats (newest last), and the same one period
  // earlier scaled to its level: mixing the two varies the repeated period slightly.
  int16_t voiced_[240 * 4] = {};
  int16_t voiced_prev_[240 * 4] = {};
  int voiced_len_ = 240;
  int bgn_mode_ = 0;  // 0 keep the background, 1 fade it after 200 expands, 2 never fade it in
  int32_t bgn_mute_q20_ = 0;  // background mute with its fraction (Q20)
  int32_t mute_slope_ = 0;    // Q20 gain decrease per concealed sample
  bool onset_ = false;        // rising start: the first concealment of a run is not muted
  int16_t amp_ratio_ = 8192;  // Q13 rms of the last period over the one before
  bool amp_comparable_ = false;  // the two periods are within a factor 4 in energy
  int16_t speech_mute_ = 16384;  // Q14 gain on decoded speech while it rises after concealment
  uint32_t noise_seed_ = 777;
  int ms_role_ = MasterSlaveInfo::kNone;
  int expand_count_ = 0;
  CngDecoderState cng_;
  bool sid_pending_ = false;
  int sid_error_ = 0;
  ToneGenerator tone_gen_;
  CodecFuncInst decoder_;
  int32_t expanded_ = 0, preemptive_added_ = 0, accelerate_removed_ = 0;
  int error_code_ = 0;
  std::vector<uint8_t> extract_buf_;
};

static_assert(sizeof(MasterSlaveInfo) <= NetEq::kMasterSlaveBlockSize, "the stereo block outgrew its size");

}  // namespace engine
