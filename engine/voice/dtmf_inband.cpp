// DTMF generator, queue and level meter; see dtmf_inband.h. The oscillators are second-order
// resonators y[n] = c*y[n-1] - y[n-2] in Q14; the tables are fixed and used exactly as listed
// (a few entries differ by one or two from the rounded formula, and peers hear these values).
#include "engine/voice/dtmf_inband.h"

#include <algorithm>
#include <cstdlib>

#include "engine/dsp/vector_ops.h"

namespace engine::voe {

namespace {
// Makes DTMF tones 10 ms at a time, queues the events waiting to be played and turns audio peaks
// into a 0 to 9 level. An event leaves the queue in order, goes into AddTone, and Get10msTone is
// then called per frame until IsAddingTone turns false. The generator's state is guarded by its
// lock, while the flags and the delay polled for each frame are atomics read without it. A change
// of sample rate during a tone must be followed by ResetTone.
const int16_t kCoefficients8k[8] = {27978, 26956, 25701, 24219, 19073, 16325, 13085, 9314};
const int16_t kCoefficients16k[8] = {31548, 31281, 30951, 30556, 29144, 28361, 27409, 26258};
const int16_t kCoefficients32k[8] = {32462, 32394, 32311, 32210, 31849, 31647, 31400, 31098};
const int16_t kInitValue8k[8] = {8527, 9315, 10163, 11036, 13322, 14206, 15021, 15708};
const int16_t kInitValue16k[8] = {4429, 4879, 5380, 5918, 7490, 8207, 8979, 9801};
const int16_t kInitValue32k[8] = {2235, 2468, 2728, 3010, 3853, 4249, 4685, 5164};
// 16141 * 10^(-dB/20) for 0..36 dB.
const int16_t kDtmfAmpLevel[37] = {16141, 14386, 12821, 11427, 10184, 9077, 8090, 7210, 6426, 5727, 5104, 4549, 4054,
                                    3614,  3221,  2870,  2558,  2280,  2032, 1811, 1614, 1439, 1282, 1143, 1018, 908,
                                    809,   721,   643,   573,   510,   455,  405,  361,  322,  287,  256};
// Low (row) and high (column) group index per event code 0..15.
const int8_t kLowIndex[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
// High-group indices run from 4 to 7 because both groups share the tables above, with the low
// group in entries 0 to 3. Event 5 uses entries 1 and 5.
const int8_t kHighIndex[16] = {5, 4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 6, 7, 7, 7, 7};
// Indexed by peak / 1000. The largest 16-bit peak, 32767, gives 32, the last entry.
const int8_t kLevelTable[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
}  // namespace

DtmfInband::DtmfInband(int32_t id) : id_(id) {}

int DtmfInband::Init() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  remaining_samples_ = 0;
  frame_length_samples_ = 0;
  event_code_ = 0;
  attenuation_db_ = 0;
  length_ms_ = 0;
  reinit_ = true;
  old_low_[0] = old_low_[1] = old_high_[0] = old_high_[1] = 0;
  // Already past the 100 ms pause that the send path asks for, so the first tone need not wait.
  delay_since_last_dtmf_ = 1000;
  PublishAdding();
  return 0;
}

int DtmfInband::AddTone(uint8_t event_code, int32_t length_ms, int32_t attenuation_db) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // The upper limit of 36 dB matches the 37 entries of kDtmfAmpLevel.
  if (attenuation_db > 36 || attenuation_db < 0 || event_code > 15) return -1;
  // A new tone replaces one still sounding.
  frame_length_samples_ = static_cast<int16_t>(out_freq_ / 100);
  // At 8 kHz a 200 ms tone is 1600 samples, taken 80 at a time over 20 calls of Get10msTone.
  remaining_samples_ = length_ms * (out_freq_ / 1000);
  event_code_ = event_code;
  attenuation_db_ = static_cast<int16_t>(attenuation_db);
  length_ms_ = length_ms;
  reinit_ = true;
  PublishAdding();
  return 0;
}

// Starts a tone with no set length, held by playing_ until StopTone. Unlike AddTone, it refuses
// while another tone is sounding.
int DtmfInband::StartTone(uint8_t event_code, int32_t attenuation_db) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (attenuation_db > 36 || attenuation_db < 0 || event_code > 15 || IsAddingTone()) return -1;
  frame_length_samples_ = static_cast<int16_t>(out_freq_ / 100);
  event_code_ = event_code;
  attenuation_db_ = static_cast<int16_t>(attenuation_db);
  reinit_ = true;
  playing_ = true;
  PublishAdding();
  return 0;
}

int DtmfInband::StopTone() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  playing_ = false;
  PublishAdding();
  return 0;
}

bool DtmfInband::IsAddingTone() { return adding_.load(std::memory_order_acquire); }

// Restarts the current tone from its beginning at the present rate; what was already played is not
// deducted from the length.
int DtmfInband::ResetTone() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  reinit_ = true;
  frame_length_samples_ = static_cast<int16_t>(out_freq_ / 100);
  remaining_samples_ = (out_freq_ / 1000) * length_ms_;
  PublishAdding();
  return 0;
}

int DtmfInband::SetSampleRate(uint16_t frequency) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (frequency != 8000 && frequency != 16000 && frequency != 32000) return -1;
  out_freq_ = frequency;
  return 0;
}

int DtmfInband::GetSampleRate(uint16_t& frequency) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  frequency = out_freq_;
  return 0;
}

void DtmfInband::UpdateDelaySinceLastTone() {
  uint32_t delay = delay_since_last_dtmf_.load(std::memory_order_relaxed) + 10;
  // Goes back to 1000 long before the 32-bit counter could wrap to a small value, and 1000 still
  // counts as a long pause.
  if (delay > 1073741824u) delay = 1000;
  delay_since_last_dtmf_.store(delay, std::memory_order_relaxed);
}

uint32_t DtmfInband::DelaySinceLastTone() const { return delay_since_last_dtmf_.load(std::memory_order_relaxed); }

int DtmfInband::Get10msTone(int16_t output[320], uint16_t& output_samples) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (DtmfFix_generate(output, frame_length_samples_) == -1) return -1;
  // Counted down only after the samples were made, then published so that IsAddingTone sees the
  // end of the tone.
  remaining_samples_ -= frame_length_samples_;
  PublishAdding();
  output_samples = static_cast<uint16_t>(frame_length_samples_);
  delay_since_last_dtmf_ = 0;
  return 0;
}

int DtmfInband::DtmfFix_generate(int16_t* out, int16_t samples) {
  const int16_t* coefficients;
  const int16_t* init;
  switch (out_freq_) {
    case 8000: coefficients = kCoefficients8k; init = kInitValue8k; break;
    case 16000: coefficients = kCoefficients16k; init = kInitValue16k; break;
    case 32000: coefficients = kCoefficients32k; init = kInitValue32k; break;
    default: return -1;
  }
  if (samples > 320 || samples < 0) return -1;
  const int e = event_code_ & 15;
  const int lo = kLowIndex[e], hi = kHighIndex[e];
  // The oscillators are seeded only at the start of a tone. Between frames their last two values
  // are kept, so the waveform runs on without a break.
  if (reinit_) {
    old_low_[0] = init[lo];
    old_low_[1] = 0;
    old_high_[0] = init[hi];
    old_high_[1] = 0;
    reinit_ = false;
  }
  const int32_t amp = kDtmfAmpLevel[attenuation_db_ < 0 || attenuation_db_ > 36 ? 36 : attenuation_db_];
  // For event 1 at 8 kHz and 0 dB, the first step gives low = -8527 and high = -13322, mixed to
  // -19352 and scaled to -19065.
  for (int i = 0; i < samples; ++i) {
    const int16_t low = static_cast<int16_t>(((coefficients[lo] * old_low_[1] + 8192) >> 14) - old_low_[0]);
    const int16_t high = static_cast<int16_t>(((coefficients[hi] * old_high_[1] + 8192) >> 14) - old_high_[0]);
    old_low_[0] = old_low_[1];
    old_low_[1] = low;
    old_high_[0] = old_high_[1];
    old_high_[1] = high;
    // 23171 / 32768 is about 0.707, which puts the low tone 3 dB under the high one. Two tones
    // near 16384 mix to about 28000, so the products fit 32 bits and the result fits 16.
    const int32_t mixed = (23171 * low + 32768 * high + 16384) >> 15;
    out[i] = static_cast<int16_t>((amp * mixed + 8192) >> 14);
  }
  return 0;
}

// Refuses a new event when the queue is full and keeps those already waiting.
int DtmfInbandQueue::AddDtmf(uint8_t event_code, uint16_t length_ms, uint8_t level) {
  std::lock_guard<std::mutex> l(lock_);
  if (count_ >= kDtmfInbandMax) return -1;
  key_[count_] = event_code;
  len_[count_] = length_ms;
  level_[count_] = level;
  ++count_;
  pending_.store(true, std::memory_order_release);
  return 0;
}

int8_t DtmfInbandQueue::NextDtmf(uint16_t* length_ms, uint8_t* level) {
  std::lock_guard<std::mutex> l(lock_);
  // On an empty queue neither output is written, so the caller must check for -1 first.
  if (count_ == 0) return -1;
  const int8_t key = static_cast<int8_t>(key_[0]);
  *length_ms = len_[0];
  *level = level_[0];
  for (int i = 0; i + 1 < count_; ++i) {
    key_[i] = key_[i + 1];
    len_[i] = len_[i + 1];
    level_[i] = level_[i + 1];
  }
  --count_;
  pending_.store(count_ > 0, std::memory_order_release);
  return key;
}

bool DtmfInbandQueue::PendingDtmf() { return pending_.load(std::memory_order_acquire); }

void DtmfInbandQueue::ResetDtmf() {
  std::lock_guard<std::mutex> l(lock_);
  count_ = 0;
  pending_.store(false, std::memory_order_release);
}

void AudioLevel::ComputeLevel(const AudioFrame& frame) {
  // The plain load keeps the usual frame cheap; the exchange then takes the request exactly once.
  // Clear never touches abs_max_ or count_, so those two belong to the thread that computes the
  // level.
  if (restart_.load(std::memory_order_relaxed) && restart_.exchange(false, std::memory_order_acquire)) {
    abs_max_ = 0;
    count_ = 0;
  }
  const int n = frame.samples_per_channel * frame.num_channels;
  const int16_t peak = MaxAbsValueW16(frame.data, static_cast<size_t>(std::clamp(n, 0, AudioFrame::kMaxDataSizeSamples)));
  if (peak > abs_max_) abs_max_ = peak;
  // The old count is compared, so the level is published on every 11th frame.
  if (count_++ == 10) {
    full_range_.store(abs_max_, std::memory_order_relaxed);
    // A peak of 5400 gives position 5 and level 4. Peaks from 251 to 999 would round down to 0 but
    // are raised to position 1, so quiet sound still shows.
    int position = abs_max_ / 1000;
    if (position == 0 && abs_max_ > 250) position = 1;
    level_.store(kLevelTable[position], std::memory_order_relaxed);
    // Keeps a quarter of the peak so that the level falls in steps: 5400 leaves 1350, and if
    // silence follows, the next level is 1 rather than 0.
    abs_max_ >>= 2;
    count_ = 0;
  }
}

// Zeroes the published values at once and leaves the running peak to the next ComputeLevel, which
// drops it before measuring.
void AudioLevel::Clear() {
  restart_.store(true, std::memory_order_release);
  level_.store(0, std::memory_order_relaxed);
  full_range_.store(0, std::memory_order_relaxed);
}

}  // namespace engine::voe
