// In-band DTMF: a tone generator producing 10 ms blocks of a dual-tone pair at 8, 16 or
// 32 kHz from fixed Q14 oscillator tables, the queue of tones a channel has still to send,
// and the speech level meter. The generator and queue are fed from API threads while the
// capture or playout thread takes blocks, so each operation runs under its own lock. What the
// 10 ms paths ask every block (is a tone sounding, is one queued, how long since the last) is
// also kept in atomics, read without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/coding/audio_frame.h"

namespace engine::voe {

class DtmfInband {
 public:
  explicit DtmfInband(int32_t id = -1);
  int Init();
  int AddTone(uint8_t event_code, int32_t length_ms, int32_t attenuation_db);
  int StartTone(uint8_t event_code, int32_t attenuation_db);
  int StopTone();
  bool IsAddingTone();
  int ResetTone();
  int Get10msTone(int16_t output[320], uint16_t& output_samples);
  int SetSampleRate(uint16_t frequency);
  int GetSampleRate(uint16_t& frequency);
  // Advanced only by the thread that takes the tones.
  void UpdateDelaySinceLastTone();
  uint32_t DelaySinceLastTone() const;

 private:
  int DtmfFix_generate(int16_t* out, int16_t samples);
  // Under the lock, after remaining samples or playing change.
  void PublishAdding() { adding_.store(remaining_samples_ > 0 || playing_, std::memory_order_release); }
  mutable std::recursive_mutex lock_;
  int32_t id_;
  uint16_t out_freq_ = 8000;
  int16_t old_low_[2] = {}, old_high_[2] = {};
  int16_t frame_length_samples_ = 0;
  int32_t remaining_samples_ = 0;
  int16_t event_code_ = 0;
  int16_t attenuation_db_ = 0;
  int32_t length_ms_ = 0;
  bool reinit_ = true;
  bool playing_ = false;
  std::atomic<bool> adding_{false};  // remaining samples > 0 or playing
  std::atomic<uint32_t> delay_since_last_dtmf_{1000};
};

class DtmfInbandQueue {
 public:
  static constexpr int kDtmfInbandMax = 20;
  int AddDtmf(uint8_t event_code, uint16_t length_ms, uint8_t level);
  int8_t NextDtmf(uint16_t* length_ms, uint8_t* level);
  bool PendingDtmf();
  void ResetDtmf();

 private:
  std::mutex lock_;
  uint8_t count_ = 0;
  std::atomic<bool> pending_{false};  // count_ > 0, set under the lock
  uint8_t key_[kDtmfInbandMax] = {};
  uint16_t len_[kDtmfInbandMax] = {};
  uint8_t level_[kDtmfInbandMax] = {};
};

// Peak meter: level 0..9 for a level bar and 0..32767 for the peak, updated every 11th frame.
// One audio thread measures; API threads read the figures and clear the meter at any moment,
// so the figures are atomics and a clear only asks the measuring thread to start afresh.
class AudioLevel {
 public:
  void ComputeLevel(const AudioFrame& frame);
  int8_t Level() const { return level_.load(std::memory_order_relaxed); }
  int16_t LevelFullRange() const { return full_range_.load(std::memory_order_relaxed); }
  // The figures read 0 at once; the peak being gathered is dropped at the next frame.
  void Clear();

 private:
  // The measuring thread's own.
  int16_t abs_max_ = 0;
  int16_t count_ = 0;
  std::atomic<bool> restart_{false};
  std::atomic<int8_t> level_{0};
  std::atomic<int16_t> full_range_{0};
};

}  // namespace engine::voe
