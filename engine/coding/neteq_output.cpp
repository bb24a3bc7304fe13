// The 10 ms output call: the packet side reports, chooses the operation and extracts frames;
// the signal side decodes and runs the operation on the sync buffer. Output is always exactly
// one call of samples; failures give silence and a code, never a partial or stale buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/coding/neteq.h"
#include "engine/dsp/dsp.h"

namespace engine {
namespace {

constexpr int kDecodeCapacity = NetEq::kMaxDecodedSamples + NetEq::kMaxBorrowedSamples;

uint16_t RateQ14(uint32_t n, uint32_t d) {
  if (n == 0) return 0;
  if (n >= d) return 16384;
  int s = std::min(__builtin_clz(n), 14);
  uint32_t dd = d >> (14 - s);
  while (dd > 32767) {
    dd >>= 1;
    --s;
  }
  if (dd == 0) return 0;
  return static_cast<uint16_t>((n << s) / dd);
}

}  // namespace

void NetEq::AppendToSync(const int16_t* s, int n) {
  if (n <= 0) return;
  if (n >= end_) {
    std::memcpy(sync_.data(), s + (n - end_), end_ * sizeof(int16_t));
  } else {
    std::memmove(sync_.data(), sync_.data() + n, (end_ - n) * sizeof(int16_t));
    std::memcpy(sync_.data() + end_ - n, s, n * sizeof(int16_t));
  }
  // Whatever no longer fits is dropped from the oldest unplayed end; reading never starts
  // before the buffer.
  read_ = std::max(read_ - n, 0);
}

// Takes the n newest samples out of the sync buffer into dst. Only unplayed samples are taken
// unless played_too is set; *played tells how many of the taken samples were already played.
int NetEq::Borrow(int16_t* dst, int n, bool played_too, int* played) {
  const int avail = played_too ? end_ : end_ - std::max(read_, 0);
  n = std::clamp(n, 0, std::min(avail, kMaxBorrowedSamples));
  *played = std::max(0, n - (end_ - std::max(read_, 0)));
  std::memcpy(dst, sync_.data() + end_ - n, n * sizeof(int16_t));
  std::memmove(sync_.data() + n, sync_.data(), (end_ - n) * sizeof(int16_t));
  std::fill(sync_.begin(), sync_.begin() + n, 0);
  read_ += n;
  return n;
}

// Start of a concealment run: the pitch lags to cycle through. A slave takes the master's
// analysis of the same loss so that both channels repeat the same periods.
void NetEq::ChooseExpandLags() {
  int16_t d = 0, c = 0;
  if (ms_role_ == MasterSlaveInfo::kSlave && ms_ && ms_->expand_lags[0] > 0 && ms_->expand_lags[1] > 0) {
    d = ms_->expand_lags[0];
    c = ms_->expand_lags[1];
  } else {
    ExpandLags(sync_.data() + end_, fs_mult_, &d, &c);
    if (ms_role_ == MasterSlaveInfo::kMaster && ms_) {
      ms_->expand_lags[0] = d;
      ms_->expand_lags[1] = c;
    }
  }
  expand_lags_[0] = d;
  if (d == c) {
    expand_lags_[1] = expand_lags_[2] = d;
  } else {
    expand_lags_[1] = static_cast<int16_t>((c + d) >> 1);
    expand_lags_[2] = static_cast<int16_t>(d > c ? (c + d - 1) >> 1 : (c + d + 1) >> 1);
  }
  lag_index_ = -1;
  lag_direction_ = 1;
  voiced_len_ = 240 * fs_mult_;
  std::memcpy(voiced_, sync_.data() + end_ - voiced_len_, voiced_len_ * sizeof(int16_t));
  // How periodic the end of the history is decides how much of the concealment stays a
  // repetition and how much becomes noise shaped like the speech.
  max_lag_ = std::max(d, c);
  const int corr_len = std::max(std::min(d + 10, 120 * fs_mult_), 60 * fs_mult_);
  const int lo = std::min(d, c);
  const int16_t p = Periodicity(sync_.data() + end_, corr_len, lo, lo + std::abs(d - c));
  voice_mix_target_ = VoiceMixTarget(p);
  voice_mix_ = 16384;
  UnvoicedModel(sync_.data() + end_, fs_mult_, ar_coef_, &ar_rms_);
  std::fill(std::begin(ar_state_), std::end(ar_state_), 0);
  expand_gain_q14_ = 16384;
  bgn_.mute = 0;
  bgn_mute_q20_ = 0;
  ChooseMuteSlope(d);
  // Vector one period earlier, scaled by the amplitude ratio when the two periods are of
  // comparable level (else the same as the newest).
  for (int j = 0; j < voiced_len_; ++j) {
    voiced_prev_[j] = voiced_[j];
    if (amp_comparable_ && j >= d && d > 0)
      voiced_prev_[j] = SatW32ToW16((int32_t{voiced_[j - d]} * amp_ratio_ + 4096) >> 13);
  }
}

// How fast a concealment run mutes follows the level trend of the last two periods: a signal
// that was dying away keeps dying, a steady voiced one holds, and a rising onset is played
// once at full level before it mutes by its rise.
void NetEq::ChooseMuteSlope(int16_t d) {
  const int k = fs_mult_;
  const int len = overlap_ + max_lag_;
  const int lag = std::max<int>(d, 1);
  int64_t e0 = 0, e1 = 0;
  if (len + lag <= end_) {
    const int16_t* x = sync_.data() + end_ - len;
    for (int i = 0; i < len; ++i) {
      e0 += int32_t{x[i]} * x[i];
      e1 += int32_t{x[i - lag]} * x[i - lag];
    }
  }
  int32_t a;
  amp_comparable_ = e0 / 4 < e1 && e1 / 4 < e0;
  if (amp_comparable_) {
    while (e0 > (int64_t{1} << 36) || e1 > (int64_t{1} << 36)) {
      e0 >>= 1;
      e1 >>= 1;
    }
    a = static_cast<int32_t>(std::min<int64_t>(SqrtFloor64((e0 << 26) / std::max<int64_t>(e1, 1)), 32767));
  } else {
    a = (e1 > e0 / 4 || e1 == 0) ? 4096 : 16384;
  }
  amp_ratio_ = static_cast<int16_t>(a);
  onset_ = false;
  if (a <= 12288) {
    if (voice_mix_target_ < 13108)
      mute_slope_ = std::max((8192 - a) * 128 / lag, 5243 / k);
    else if (a < 8029)
      mute_slope_ = (8192 - a) * 128 / lag;
    else
      mute_slope_ = 0;
  } else {
    const int32_t t = ((a - 8192) * 4096) / std::max((lag * a) >> 8, 1);
    mute_slope_ = a < 14747 ? (t + 4) >> 3 : (t + 1) >> 1;
    onset_ = true;
  }
}

// Joins the concealment with the first decoded audio after a gap: the unplayed samples and
// their continuation run until the lag where the new speech fits, then cross-fade into it.
// The start of the result replaces the unplayed samples; returns the count to append.
int NetEq::MergeDecoded(const int16_t* decoded, int len, int16_t* out) {
  const int k = fs_mult_;
  const int w_len = 202 * k;
  int a = std::max(end_ - read_, 0);
  if (a > 839) {  // only the newest 840 unplayed samples take part
    read_ += a - 840;
    a = 840;
  }
  int16_t w[202 * 4 + 840];
  std::memcpy(w, sync_.data() + end_ - a, static_cast<size_t>(a) * sizeof(int16_t));
  const int e_len = std::max(w_len - a, 1);
  expand_count_ = std::max(expand_count_, 1);
  Expand(w + a, std::min(e_len, w_len), true);  // continuation without further muting
  // The new speech starts at the concealment's level (or the level where it matches the
  // concealment's energy, if higher) and rises from there, so that a muted gap never ends in
  // a jump.
  int16_t ramped[NetEq::kMaxDecodedSamples];
  int16_t mute = static_cast<int16_t>((int32_t{speech_mute_} * expand_gain_q14_) >> 14);
  const int em = std::min(len, 64 * k);
  int64_t ew = 0, ed = 0;
  for (int i = 0; i < em; ++i) {
    ew += int32_t{w[i]} * w[i];
    ed += int32_t{decoded[i]} * decoded[i];
  }
  if (ew < ed) {
    while (ew > (int64_t{1} << 34) || ed > (int64_t{1} << 34)) {
      ew >>= 1;
      ed >>= 1;
    }
    const int64_t g = SqrtFloor64((ew << 28) / std::max<int64_t>(ed, 1));
    mute = static_cast<int16_t>(std::max<int64_t>(mute, std::min<int64_t>(g, 16384)));
  } else {
    mute = 16384;
  }
  if (mute < 16384) {
    MuteRamp(decoded, &mute, ramped, static_cast<int16_t>(4194 / k), len);
    decoded = ramped;
  }
  speech_mute_ = mute;
  const int start = std::max(0, std::max(a, overlap_ + spc_) - len);
  int lag = MergeLag(w, decoded, len, rate_, std::max(max_lag_, 20 * k), start);
  if (lag < 0) lag = 0;
  const int step_lag = std::max<int>(expand_lag_, 1);
  while (len + lag < overlap_ + spc_ || len + lag < a) lag += step_lag;
  const int avail = a + std::min(e_len, w_len);
  lag = std::min(lag, avail);
  const int m = std::max(0, std::min({avail - lag, 60 * k, len}));
  int16_t merged[202 * 4 + 840 + NetEq::kMaxDecodedSamples];
  std::memcpy(merged, w, static_cast<size_t>(lag) * sizeof(int16_t));
  const int16_t step = static_cast<int16_t>(16384 / (m + 1));
  int16_t wt = static_cast<int16_t>(16384 - step);
  CrossFade(merged + lag, w + lag, decoded, &wt, step, m);
  std::memcpy(merged + lag + m, decoded + m, static_cast<size_t>(len - m) * sizeof(int16_t));
  const int total = lag + len;
  // The unplayed part of the sync buffer takes the start of the result.
  std::memcpy(sync_.data() + end_ - a, merged, static_cast<size_t>(a) * sizeof(int16_t));
  const int produced = total - a;
  std::memcpy(out, merged + a, static_cast<size_t>(produced) * sizeof(int16_t));
  expanded_ += std::max(0, produced - len);
  return produced;
}

int NetEq::FadeToBackground(int16_t* out) {
  constexpr int kMaxFade = 4320;
  int n = std::min(spc_, end_ - std::max(read_, 0));
  n = std::max(0, std::min(n, kMaxFade - last_frame_len_));
  const int total = std::min(last_frame_len_ + n, kMaxFade);
  int16_t exc[kMaxFade];
  for (int i = 0; i < total; ++i) exc[i] = RandN(&noise_seed_);
  GenerateBackgroundNoise(&bgn_, exc, out, total);
  int32_t step = 16384;
  if (n >= 2) {
    int pow2 = 1;
    while (pow2 * 2 <= n) pow2 *= 2;
    step = 16384 / pow2;
  }
  int j = 0;
  for (; j < n && 16384 - j * step > 0; ++j) {
    int16_t& x = sync_[end_ - n + j];
    x = static_cast<int16_t>((x * (16384 - j * step) + out[j] * j * step) >> 14);
  }
  for (; j < n; ++j) sync_[end_ - n + j] = out[j];
  std::memmove(out, out + n, static_cast<size_t>(total - n) * sizeof(int16_t));
  expanded_ += total - n;
  return total - n;
}

// Concealment: repeats the last pitch period of what was played, cycling through the lags of
// the analysis (0, 1, 2, 1, 0, ...), mixes in speech-shaped noise as the voicing fades, mutes
// by the run's slope and lets the background noise rise as the speech falls. A continuation
// (the no-muting case used to join new speech) keeps the current levels.
int NetEq::Expand(int16_t* out, int n, bool continuation, int16_t* tail) {
  // A continuation outside a concealment run analyses the current history first.
  if (expand_count_ == 0 || (continuation && last_mode_ != kModeExpand)) ChooseExpandLags();
  const int k = fs_mult_;
  lag_index_ += lag_direction_;
  if (lag_index_ <= 0) {
    lag_index_ = 0;
    lag_direction_ = 1;
  } else if (lag_index_ >= 2) {
    lag_index_ = 2;
    lag_direction_ = -1;
  }
  expand_lag_ = expand_lags_[lag_index_];
  const int lag = std::min(std::max(expand_lag_, 1), voiced_len_);
  int16_t base[kDecodeCapacity];
  if (n <= 0) n = lag;
  n = std::min(n, kDecodeCapacity);
  // The periodic part always comes from the unmuted history of the analysis, so that muting
  // is applied once (by the mute factor) and nothing mixed in below is ever repeated.
  // Lag index 0 repeats the newest period, 1 and 2 mix in a quarter and a half of the one
  // before.
  auto source = [&](int j) -> int16_t {
    const int32_t a = voiced_[j], b = voiced_prev_[j];
    return lag_index_ == 0 ? voiced_[j]
           : lag_index_ == 1 ? static_cast<int16_t>((3 * a + b + 2) >> 2)
                             : static_cast<int16_t>((a + b + 1) >> 1);
  };
  for (int i = 0; i < n; ++i) {
    const int src = i - lag;
    base[i] = src >= 0 ? base[src] : source(voiced_len_ + src);
  }
  if (!continuation) {
    // The history's unplayed tail blends into the repetition so that a new lag starts
    // without a seam.
    if (tail == nullptr && end_ >= overlap_) tail = sync_.data() + end_ - overlap_;
    const int32_t step = FadeStartWeight(rate_);
    if (tail != nullptr && step > 0 && expand_gain_q14_ >= 820 && voice_mix_ > 8192 &&
        lag + overlap_ <= voiced_len_) {
      int32_t w = step;
      for (int j = 0; j < overlap_; ++j, w += step) {
        const int32_t p = (int32_t{source(voiced_len_ - overlap_ + j - lag)} * expand_gain_q14_) >> 14;
        int16_t& ov = tail[j];
        ov = static_cast<int16_t>((p * w + ov * (32768 - w) + 16384) >> 15);
      }
    }
  }
  std::memcpy(out, base, static_cast<size_t>(n) * sizeof(int16_t));
  // Unvoiced share: shaped noise at the residual's level, mixed in as the voicing falls.
  if (voice_mix_ > voice_mix_target_ || voice_mix_target_ < 16384) {
    const int16_t fall = continuation ? 0 : static_cast<int16_t>(256 >> std::clamp(26 - NormW32(std::max(max_lag_, 1)), 0, 15));
    int16_t buf[6 + 512];
    for (int done = 0; done < n; done += 512) {
      const int m = std::min(512, n - done);
      std::memcpy(buf, ar_state_, sizeof(ar_state_));
      for (int i = 0; i < m; ++i) buf[6 + i] = static_cast<int16_t>((RandN(&noise_seed_) * ar_rms_ + 4096) >> 13);
      FilterArQ12(buf + 6, buf + 6, ar_coef_, 7, static_cast<size_t>(m));
      std::memcpy(ar_state_, buf + m, sizeof(ar_state_));
      for (int i = 0; i < m; ++i) {
        const int32_t w = voice_mix_;
        out[done + i] = SatW32ToW16((out[done + i] * w + buf[6 + i] * (16384 - w) + 8192) >> 14);
        voice_mix_ = static_cast<int16_t>(std::max<int32_t>(voice_mix_ - fall, voice_mix_target_));
      }
    }
  }
  // Muting: the slope steepens as the run grows; a rising onset is played once unmuted.
  if (!continuation) {
    if (expand_count_ == 3) mute_slope_ = std::max<int32_t>(mute_slope_, 1049 / k);
    if (expand_count_ == 7) mute_slope_ = std::max<int32_t>(mute_slope_, 2097 / k);
  }
  if (!(expand_count_ == 0 && onset_ && !continuation)) {
    const int32_t mute = expand_gain_q14_;
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>((out[i] * mute + 8192) >> 14);
    if (!continuation) {
      for (int i = 0; i < n; ++i) {
        const int32_t g = std::max<int64_t>(1048608 - int64_t{i} * mute_slope_, 0) >> 6;
        out[i] = static_cast<int16_t>((out[i] * g + 8192) >> 14);
      }
      const int64_t drop = (int64_t{mute_slope_} * n + 8192) >> 6;
      const int32_t next = static_cast<int32_t>((std::max<int64_t>(16384 - drop, 0) * mute + 8192) >> 14);
      expand_gain_q14_ = static_cast<int16_t>(expand_count_ < 4 || next < mute ? next : 0);
    }
  }
  // The modelled background rises as the speech mutes (by the same slope); in fading mode a
  // long run lets it die away too.
  if (bgn_.initialised) {
    int16_t exc[512], noise[512];
    for (int done = 0; done < n; done += 512) {
      const int m = std::min(512, n - done);
      for (int i = 0; i < m; ++i) exc[i] = RandN(&noise_seed_);
      GenerateBackgroundNoise(&bgn_, exc, noise, m);
      for (int i = 0; i < m; ++i) {
        int32_t v = noise[i];
        if (bgn_mode_ == 1 && expand_count_ > 199 && bgn_.mute > 0) {
          v = (v * bgn_.mute + 8192) >> 14;
          bgn_mute_q20_ = std::max(bgn_mute_q20_ - 32 / k, 0);
          bgn_.mute = static_cast<int16_t>(bgn_mute_q20_ >> 6);
        } else if (bgn_.mute >= 16384) {
          // full level
        } else if (continuation || bgn_mode_ == 2 || (bgn_mode_ == 1 && expand_count_ > 199)) {
          v = (v * bgn_.mute + 8192) >> 14;
        } else {
          v = (v * bgn_.mute + 8192) >> 14;
          bgn_mute_q20_ = std::min(bgn_mute_q20_ + mute_slope_, 16384 << 6);
          bgn_.mute = static_cast<int16_t>(bgn_mute_q20_ >> 6);
        }
        out[done + i] = static_cast<int16_t>(out[done + i] + v);  // wraps like the fixed-point sum
      }
    }
  }
  if (!continuation) expand_count_ = expand_count_ >= 30000 ? 200 : expand_count_ + 1;
  return n;
}

// Concealment in whole pitch periods until at least `need` samples are written, so that the
// run's levels (first-call onset, muting steps) count periods rather than output calls.
int NetEq::ExpandAtLeast(int16_t* out, int need) {
  int produced = 0;
  // need is at most one call and a period at most 120k, far inside the caller's buffer.
  // Each period blends into the unplayed end of the one before (here or in the sync buffer).
  while (produced < need)
    produced += Expand(out + produced, 0, false, produced >= overlap_ ? out + produced - overlap_ : nullptr);
  return produced;
}

// What is dropped leaves a gap in the timestamps, which the next call conceals and merges as
// it does a lost packet. Only the voice modes stretch time; the others keep every frame.
void NetEq::DropBacklog() {
  if (first_packet_ || (playout_mode_ != 0 && playout_mode_ != 3) || rate_ < 1000) return;
  const int most = (TargetDelayMs() + kMostBacklogMs) * (rate_ / 1000);
  while (buffer_.num_packets() > 1 && buffer_.Samples() > most) {
    uint32_t ts = 0;
    int slot = -1;
    int16_t pt = -1;
    buffer_.FindLowestTimestamp(end_ts_, &ts, &slot, false, &pt);
    if (slot < 0) return;
    buffer_.Discard(slot);
  }
}

int NetEq::RecOut(int16_t* out, int16_t* out_len) {
  int16_t decoded[kDecodeCapacity];
  int16_t work[kDecodeCapacity + 2 * 960];
  *out_len = static_cast<int16_t>(spc_);
  const int rate_mult = fs_mult_;

  // ---- packet side: report and decision ----
  if (ms_role_ == MasterSlaveInfo::kSlave && ms_ && ms_->timing_valid && decoder_.decode) {
    // Play from the sample the master plays: move the read position by the timestamp
    // difference (wrap-safe), within what the sync buffer holds.
    const uint32_t next = end_ts_ - static_cast<uint32_t>(end_ - read_);
    const uint32_t target = ms_->end_timestamp - static_cast<uint32_t>(ms_->samples_left);
    const int32_t diff = static_cast<int32_t>(target - next);
    if (diff != 0 && std::abs(diff) < end_)
      read_ = std::max(std::min(read_ + diff, end_ - overlap_), 0);
  }
  if (ms_role_ == MasterSlaveInfo::kMaster && ms_) {
    *ms_ = MasterSlaveInfo{};
    ms_->end_timestamp = end_ts_;
    ms_->samples_left = static_cast<int16_t>(end_ - read_);
    ms_->timing_valid = true;
  }
  played_time_ += spc_;
  buffer_.AgeAll();
  const int samples_left = end_ - read_ - overlap_;
  if (last_mode_ == kModeExpand || last_mode_ == kModeRfc3389Cng || last_mode_ == kModeCodecCng)
    dstate_.cng_ts_offset += spc_;
  if (last_mode_ == kModeRfc3389Cng) dstate_.cng_state = 1;
  if (last_frame_len_ > 0) buffer_.packet_size_samples = static_cast<int16_t>(last_frame_len_);
  uint32_t avail_ts = 0;
  int slot = -1;
  int16_t pt = -1;
  DropBacklog();
  buffer_.FindLowestTimestamp(end_ts_, &avail_ts, &slot, !first_packet_, &pt);
  while (dstate_.cng_state == 1 && slot >= 0 && db_.IsComfortNoise(pt) &&
         static_cast<int32_t>(avail_ts - end_ts_) <= 0 && buffer_.num_packets() > 1) {
    RtpPacket drop;
    buffer_.Extract(&drop, extract_buf_.data(), slot, nullptr);
    buffer_.FindLowestTimestamp(end_ts_, &avail_ts, &slot, !first_packet_, &pt);
  }
  // After a time-stretch (quiet ones included) what the stretch removed or added is what the
  // level filter takes off: the samples handed to it less what is left now and was played.
  if (last_mode_ == kModeAccelerate || last_mode_ == kModeAccelerateLowEnergy ||
      last_mode_ == kModePreemptive || last_mode_ == kModePreemptiveLowEnergy)
    arrival_.stretch_samples -= samples_left + spc_;
  const int buffer_size = (samples_left + buffer_.Samples()) / rate_mult;
  int16_t tone_event = -1, tone_volume = 0;
  bool have_tone = ToneQueueCurrent(&tones_, &tone_event, &tone_volume,
                                    end_ts_ + static_cast<uint32_t>(dstate_.cng_ts_offset)) > 0;
  DecisionInput in;
  in.packet_size = buffer_.packet_size_samples;
  in.buffer_size_8khz = buffer_size;
  in.current_ts = end_ts_;
  in.available_ts = avail_ts;
  in.no_packet = slot < 0;
  in.cng_packet = slot >= 0 && db_.IsComfortNoise(pt);
  in.last_mode = last_mode_;
  in.playout_mode = playout_mode_ == 3 ? 0 : playout_mode_;
  in.samples_per_call = spc_;
  in.successive_expands = successive_expands_;
  in.rate_mult = rate_mult;
  in.tone = have_tone;
  int decision = DecideOperation(&dstate_, in);
  last_decision_ = decision;
  if (played_time_ > 60 * rate_) {
    played_time_ = lost_time_ = 0;
    buffer_.reset_discarded();
  }

  int op_decision = decision;
  bool extract = true;
  bool reinit_decoder = false;
  if (samples_left >= spc_ && decision != kDecAccelerate && decision != kDecMerge &&
      decision != kDecPreemptive) {
    op_decision = kDecNormal;
    extract = false;
  }
  if (extract) {
    successive_expands_ = (decision == kDecExpand) ? successive_expands_ + 1 : 0;
    if (first_packet_ || decision == kDecRestart) {
      if (slot >= 0) {
        end_ts_ = avail_ts;
        last_played_ts_ = avail_ts;
      }
      CodecFuncInst rec;
      int new_rate = rate_;
      if (current_decoder_ >= 0 && db_.GetInfo(current_decoder_, &rec) == 0) {
        decoder_ = rec;
        new_rate = std::min<int>(rec.sample_rate, 32000);
      } else {
        decoder_ = CodecFuncInst{};
        if (in.cng_packet) new_rate = std::min(db_.SampleRateOf(pt), 32000);
      }
      if (slot >= 0 || current_decoder_ >= 0) first_packet_ = false;
      if (new_rate != rate_) {
        int keep_ts = end_ts_;
        if (DspInit(new_rate) < 0) return Fail(kCodecDbUnsupportedFs);
        end_ts_ = keep_ts;
        ToneQueueInit(&tones_, new_rate, 560 * fs_mult_);
        return RecOut(out, out_len);
      }
      reinit_decoder = true;
      buffer_.packet_size_samples = static_cast<int16_t>(3 * spc_);
      ArrivalStatisticsReset(&arrival_, buffer_.slots());
      if (decision == kDecCngContinue || decision == kDecCngPacket) op_decision = kDecCngPacket;
      else op_decision = kDecNormal;
    }
    if (decision == kDecRestartAfterExpands) {
      op_decision = kDecNormal;
      reinit_decoder = true;
    }
  }
  if (reinit_decoder && decoder_.init) decoder_.init(decoder_.state);
  // A time-stretch works on 30 ms. With that much unplayed audio it takes nothing more from
  // the packets (decoding more would only fill the sync buffer further); with at least 10 ms
  // left and packets of 30 ms or more, an accelerate waits (normal play of what is there) and
  // a preemptive expand stretches what is there. Otherwise it decodes one call's worth, or two
  // when less than 20 ms is left.
  int limit = spc_;
  if (extract && (op_decision == kDecAccelerate || op_decision == kDecPreemptive)) {
    const int window = 240 * rate_mult, packet = buffer_.packet_size_samples;
    if (samples_left >= window) {
      extract = false;
    } else if (samples_left >= 80 * rate_mult && packet >= window) {
      extract = false;
      if (op_decision == kDecAccelerate) op_decision = kDecNormal;
    } else if (packet < window && samples_left < 160 * rate_mult) {
      limit = 2 * spc_;
    }
  }

  // ---- extraction ----
  int decoded_len = 0;
  int decode_error = 0;
  bool decoded_noise = false;  // the decoder or an RFC 3389 payload produced comfort noise
  const bool payload_ops = op_decision == kDecNormal || op_decision == kDecAccelerate ||
                           op_decision == kDecMerge || op_decision == kDecPreemptive ||
                           op_decision == kDecCngPacket;
  if (extract && payload_ops && slot >= 0 &&
      !(op_decision == kDecExpand || op_decision == kDecTone || op_decision == kDecCngContinue)) {
    uint32_t jump = avail_ts - end_ts_;
    if (dstate_.cng_state == 0) lost_time_ += static_cast<int32_t>(jump);
    if (op_decision != kDecCngPacket) dstate_.cng_state = 0;
    dstate_.cng_ts_offset = 0;
    end_ts_ = avail_ts;
    const uint32_t first_ts = avail_ts;
    const int16_t first_pt = pt;
    int covered = 0;
    uint16_t expect_seq = 0;
    while (slot >= 0) {
      RtpPacket p;
      int32_t wait = 0;
      if (buffer_.Extract(&p, extract_buf_.data(), slot, &wait) < 0) break;
      RecordWaitingTime(wait);
      if (db_.IsComfortNoise(p.payload_type)) {
        // SID: the first byte carries the noise level (0..127 -dBov).
        sid_error_ = CNG_UpdateSid(&cng_, extract_buf_.data(), p.payload_len) < 0
                         ? -CNG_GetErrorCodeDec(&cng_)
                         : 0;
        sid_pending_ = true;
        decoded_noise = true;
        break;
      }
      NetEqDecodeFn fn = (p.rcu_level > 0 && decoder_.decode_rcu) ? decoder_.decode_rcu : decoder_.decode;
      if (fn == nullptr) {
        decode_error = kRecoutErrorDecoding;
        break;
      }
      if (decoded_len >= 240 * rate_mult) break;
      int16_t speech_type = 1;
      // The decoder may only write into what is left of the decode buffer: the sample codecs
      // give at most two samples per byte, iLBC three 30 ms frames and opus 120 ms, so a payload that could
      // overrun is refused before decoding.
      const int max_out = current_decoder_ == kDecoderOpus   ? kMaxDecodedSamples
                          : current_decoder_ == kDecoderILBC ? 720
                                                             : 2 * p.payload_len;
      if (decoded_len + max_out > kDecodeCapacity) {
        std::fill(out, out + spc_, 0);
        last_mode_ = kModeError;
        return Fail(kRecoutErrorDecodedTooMuch);
      }
      int n = fn(decoder_.state, p.payload, p.payload_len, decoded + decoded_len, &speech_type);
      if (n < 0) {
        end_ts_ += static_cast<uint32_t>(last_frame_len_);
        decode_error = kRecoutErrorDecoding;
        decoded_len = 0;  // none of this call's audio is played
        break;
      }
      if (decoded_len + n > kMaxDecodedSamples) {
        std::fill(out, out + spc_, 0);
        last_mode_ = kModeError;
        return Fail(kRecoutErrorDecodedTooMuch);
      }
      decoded_len += n;
      if (speech_type == 2) decoded_noise = true;
      if (n > 0) last_frame_len_ = n;
      covered = buffer_.packet_size_samples + static_cast<int32_t>(p.timestamp - first_ts);
      expect_seq = static_cast<uint16_t>(p.seq_number + 1);
      if (covered >= limit) break;
      buffer_.FindLowestTimestamp(end_ts_, &avail_ts, &slot, false, &pt);
      if (slot < 0 || pt != first_pt) break;
      if (buffer_.slot_seq(slot) != expect_seq &&
          !(buffer_.slot_seq(slot) == p.seq_number &&
            buffer_.slot_timestamp(slot) == first_ts + static_cast<uint32_t>(buffer_.packet_size_samples)))
        break;
    }
    end_ts_ += static_cast<uint32_t>(decoded_len);
    // Too little for an accelerate after all (under 30 ms with the new audio): play it.
    if (op_decision == kDecAccelerate && decoded_len > 0 && decode_error == 0 &&
        samples_left + covered < 3 * spc_)
      op_decision = kDecNormal;
  } else if (op_decision == kDecTone) {
    if (dstate_.cng_ts_offset > 0 && last_mode_ != kModeTone) end_ts_ += dstate_.cng_ts_offset;
    dstate_.cng_ts_offset = 0;
    successive_expands_ = 0;
  }
  last_played_ts_ = end_ts_;
  VadAfterDecode(decoded, decode_error < 0 ? 0 : decoded_len, decoded_noise);

  // ---- signal side ----
  int produced = 0;
  int stretch_error = 0;
  int16_t* res = work;
  int mode = kModeNormal;
  if (decode_error < 0) {
    // A failed decode plays none of this call's audio: the unplayed end of the sync buffer
    // fades into background noise, which then covers the lost frame.
    produced = FadeToBackground(work);
    mode = kModeFadeToBgn;
    op_decision = -1;
  }
  switch (op_decision) {
    case -1:
      break;
    case kDecNormal:
    case kDecMerge:
    case kDecRestart:
    case kDecRestartAfterExpands: {
      if (decoded_len == 0 && !extract) {
        mode = last_mode_ == kModeExpand ? kModeNormal : last_mode_;
        if (mode == kModeTone || mode == kModeRfc3389Cng) mode = kModeNormal;
        break;
      }
      if (decoded_len == 0) {  // nothing arrived after all: conceal
        const int need = spc_ - std::max(0, samples_left);
        produced = ExpandAtLeast(res, need);
        expanded_ += produced;
        mode = kModeExpand;
        break;
      }
      if (op_decision == kDecMerge) {
        produced = MergeDecoded(decoded, decoded_len, res);
        expand_count_ = 0;
        expand_gain_q14_ = 16384;
        mode = kModeMerge;
        break;
      }
      std::memcpy(res, decoded, decoded_len * sizeof(int16_t));
      produced = decoded_len;
      if (last_mode_ == kModeRfc3389Cng) {
        // Speech after comfort noise starts from fresh noise: the first 8k samples fade over.
        int16_t noise[32];
        if (CNG_Generate(&cng_, noise, 32, false) < 0) std::fill(noise, noise + 32, 0);
        const int c = 4 / rate_mult;
        for (int i = 0; i < std::min(8 * rate_mult, decoded_len); ++i) {
          const int32_t wd = std::min(32, c * (i + 1));
          const int16_t e = i < 32 ? noise[i] : decoded[i];
          res[i] = static_cast<int16_t>((e * (32 - wd) + res[i] * wd + 8) >> 5);
        }
      }
      if (last_mode_ == kModeExpand || last_mode_ == kModeFadeToBgn) {
        // Speech after concealment: start at the concealment's level (or the level that
        // matches the background, if higher), ramp up by 64/k per sample, and fade the first
        // 8k samples over from the concealment's continuation.
        int16_t cont[32];
        const int n = std::min(decoded_len, 8 * rate_mult);
        const int16_t saved_gain = expand_gain_q14_;
        int32_t mute = saved_gain;
        if (last_mode_ == kModeFadeToBgn) {
          // After a fade only the background continues, and speech rises from silence.
          int16_t exc[32];
          for (int i = 0; i < n; ++i) exc[i] = RandN(&noise_seed_);
          GenerateBackgroundNoise(&bgn_, exc, cont, n);
          mute = 0;
        } else {
          expand_count_ = std::max(expand_count_, 1);
          Expand(cont, n, true);
        }
        const int m = std::min(decoded_len, 64 * rate_mult);
        int64_t e = 0;
        for (int i = 0; i < m; ++i) e += int32_t{decoded[i]} * decoded[i];
        e /= std::max(m, 1);
        if (bgn_.initialised && e > bgn_.energy && e > 0) {
          const int32_t g = static_cast<int32_t>(SqrtFloor64((int64_t{bgn_.energy} << 28) / e));
          mute = std::max(mute, std::min(g, 16384));
        }
        for (int i = 0; i < decoded_len; ++i) {
          res[i] = static_cast<int16_t>((decoded[i] * mute + 8192) >> 14);
          mute = std::min(mute + 64 / rate_mult, 16384);
        }
        speech_mute_ = static_cast<int16_t>(mute);
        const int c = 4 / rate_mult;
        for (int i = 0; i < n; ++i) {
          const int32_t wd = c * (i + 1);
          res[i] = static_cast<int16_t>((cont[i] * (32 - wd) + res[i] * wd + 8) >> 5);
        }
      } else if (speech_mute_ < 16384) {
        // Still rising after concealment: keep ramping over this call's speech.
        int32_t mute = speech_mute_;
        for (int i = 0; i < decoded_len; ++i) {
          res[i] = static_cast<int16_t>((res[i] * mute + 8192) >> 14);
          mute = std::min(mute + 64 / rate_mult, 16384);
        }
        speech_mute_ = static_cast<int16_t>(mute);
      }
      expand_count_ = 0;
      expand_gain_q14_ = 16384;
      if (mode != kModeMerge) mode = kModeNormal;
      break;
    }
    case kDecAccelerate:
    case kDecPreemptive: {
      const int need = 240 * rate_mult;
      const bool accelerate = op_decision == kDecAccelerate;
      int borrowed = 0, played = 0;
      if (decoded_len < need)
        borrowed = Borrow(work, std::min(need - decoded_len, kMaxBorrowedSamples), !accelerate, &played);
      std::memcpy(work + borrowed, decoded, decoded_len * sizeof(int16_t));
      if (speech_mute_ < 16384) {  // speech still rising after concealment
        int32_t mute = speech_mute_;
        for (int i = borrowed; i < borrowed + decoded_len; ++i) {
          work[i] = static_cast<int16_t>((work[i] * mute + 8192) >> 14);
          mute = std::min(mute + 64 / rate_mult, 16384);
        }
        speech_mute_ = static_cast<int16_t>(mute);
      }
      const int total = borrowed + decoded_len;
      StretchContext ctx;
      ctx.rate = rate_;
      ctx.overlap = overlap_;
      ctx.role = ms_role_;
      if (bgn_.initialised) ctx.background_energy = bgn_.energy;
      ctx.ms = ms_;
      StretchResult sr;
      // A stretch that cannot run (too little signal, rate, no partner) still plays its input
      // unchanged, so no audio is lost; the failure is left in the error code for the caller.
      int stretch;
      if (accelerate) {
        stretch = Accelerate(ctx, work, total, work, &sr);
        accelerate_removed_ += sr.changed;
      } else {
        stretch = PreemptiveExpand(ctx, work, total, played, work, &sr);
        preemptive_added_ += sr.changed;
      }
      if (stretch < 0) stretch_error = stretch;
      produced = sr.out_len;
      mode = sr.mode;
      expand_count_ = 0;
      expand_gain_q14_ = 16384;
      if (sr.changed > 0) {
        arrival_.stretch_samples = samples_left + decoded_len;
        arrival_.stretch_pending = 1;
      }
      break;
    }
    case kDecExpand:
    case kDecConceal:
    case kDecConcealAdvance: {
      int need = std::max(spc_ - std::max(0, end_ - overlap_ - read_), 0);
      if (need == 0) need = spc_;
      produced = ExpandAtLeast(res, need);
      expanded_ += produced;
      mode = kModeExpand;
      if (op_decision == kDecConcealAdvance) end_ts_ += static_cast<uint32_t>(produced);
      break;
    }
    case kDecCngPacket:
    case kDecCngContinue:
    case kDecCodecCng: {
      produced = spc_;
      if (sid_error_ < 0) {
        std::fill(res, res + spc_, 0);
        decode_error = sid_error_;
        sid_error_ = 0;
      } else if (last_mode_ != kModeRfc3389Cng) {
        // New noise period: its first overlap samples blend into the unplayed end of the sync
        // buffer so that the switch to noise has no seam.
        int16_t noise[5 * 4 + 320];
        if (CNG_Generate(&cng_, noise, overlap_ + spc_, true) < 0) {
          std::fill(res, res + spc_, 0);
        } else {
          const int32_t step = FadeStartWeight(rate_);
          int32_t w = step;
          for (int i = 0; i < overlap_; ++i, w += step) {
            int16_t& s = sync_[end_ - overlap_ + i];
            s = static_cast<int16_t>((noise[i] * w + s * (32768 - w) + 16384) >> 15);
          }
          std::memcpy(res, noise + overlap_, spc_ * sizeof(int16_t));
        }
      } else if (CNG_Generate(&cng_, res, spc_, sid_pending_) < 0) {
        std::fill(res, res + spc_, 0);
      }
      sid_pending_ = false;
      mode = kModeRfc3389Cng;
      dstate_.cng_state = 1;
      expand_count_ = 0;
      break;
    }
    case kDecTone: {
      produced = spc_;
      int r = ToneGenerate(&tone_gen_, tone_event, tone_volume, res, rate_, spc_);
      if (r < 0) std::fill(res, res + spc_, 0);
      end_ts_ += static_cast<uint32_t>(spc_);
      mode = kModeTone;
      break;
    }
    case kDecRepeat:
    case kDecRepeatAdvance: {
      std::memcpy(res, sync_.data() + std::max(0, read_ - spc_), spc_ * sizeof(int16_t));
      produced = spc_;
      if (op_decision == kDecRepeatAdvance) end_ts_ += static_cast<uint32_t>(spc_);
      break;
    }
    default:
      last_mode_ = kModeError;
      std::fill(out, out + spc_, 0);
      return Fail(kFaultyInstruction);
  }
  if (mode != kModeTone && !have_tone) tone_gen_.restart = 1;

  AppendToSync(res, produced);
  // The noise model learns only from audio that was not invented or stretched here.
  if (!(mode == kModeExpand || mode == kModeMerge || mode == kModeAccelerate ||
        mode == kModeAccelerateLowEnergy || mode == kModeTone || mode == kModePreemptive ||
        mode == kModePreemptiveLowEnergy || mode == kModeFadeToBgn))
    UpdateBackgroundNoise(&bgn_, sync_.data() + end_, false, false);
  if (end_ - overlap_ - read_ < spc_) {
    std::fill(out, out + spc_, 0);
    last_mode_ = kModeError;
    return Fail(kRecoutErrorSampleUnderrun);
  }
  std::memcpy(out, sync_.data() + read_, spc_ * sizeof(int16_t));
  if (have_tone && mode != kModeTone) {
    ToneGenerate(&tone_gen_, tone_event, tone_volume, out, rate_, spc_);
  }
  if (mode == kModeExpand || mode == kModeRfc3389Cng) {
    played_ts_ += static_cast<uint32_t>(spc_);
  } else {
    uint32_t next = end_ts_ - static_cast<uint32_t>(end_ - read_);
    if (static_cast<int32_t>(next - played_ts_) > 0) played_ts_ = next;
  }
  read_ += spc_;
  last_mode_ = mode;
  if (decode_error < 0 && mode != kModeRfc3389Cng) return Fail(decode_error);
  if (decode_error < 0) error_code_ = -decode_error;
  if (stretch_error < 0) error_code_ = -stretch_error;
  return 0;
}

int NetEq::TargetDelayMs() const {
  if (rate_ < 1000) return 0;
  int pref = 0;
  if (arrival_.packet_length > 0)
    pref = (arrival_.optimal_level >> 8) * (arrival_.packet_length / (rate_ / 1000));
  if (arrival_.extra_delay_ms > 0) pref += arrival_.extra_delay_ms;
  return pref;
}

int NetEq::GetNetworkStatistics(NetEqNetworkStatistics* s) {
  if (rate_ == 0) return -1;
  s->current_buffer_size_ms = static_cast<uint16_t>(
      (buffer_.Samples() * 1000) / rate_ + (std::max(0, end_ - read_) * 1000) / rate_);
  s->preferred_buffer_size_ms = static_cast<uint16_t>(TargetDelayMs());
  s->jitter_peaks_found = static_cast<uint16_t>(arrival_.peak_found);
  const uint32_t d = static_cast<uint32_t>(std::max(played_time_, 1));
  s->packet_loss_rate = RateQ14(static_cast<uint32_t>(std::max(lost_time_, 0)), d);
  s->packet_discard_rate = RateQ14(static_cast<uint32_t>(buffer_.discarded() * buffer_.packet_size_samples), d);
  s->expand_rate = RateQ14(static_cast<uint32_t>(expanded_), d);
  s->preemptive_rate = RateQ14(static_cast<uint32_t>(preemptive_added_), d);
  s->accelerate_rate = RateQ14(static_cast<uint32_t>(accelerate_removed_), d);
  s->clockdrift_ppm = AverageArrivalTime(&arrival_);
  lost_time_ = played_time_ = 0;
  buffer_.reset_discarded();
  expanded_ = preemptive_added_ = accelerate_removed_ = 0;
  return 0;
}

}  // namespace engine
