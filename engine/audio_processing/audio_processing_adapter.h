// The engine's one door to the audio-processing library: echo cancellation, noise
// suppression, gain control, high-pass filter, voice detection and echo metrics on 10 ms
// blocks of 16-bit samples. The library's own frame and setting types never leave
// audio_processing_adapter.cpp; callers pass samples and our own enumerations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace engine {

class AudioProcessingAdapter {
 public:
  // Gain-control modes as the library numbers them.
  enum AgcMode { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };

  struct EchoMetrics {
    int erl = 0, erle = 0, rerl = 0, a_nlp = 0;
  };
  // Each measure's minimum, maximum and average since the metrics were switched on.
  struct EchoMetricSummary {
    struct Range {
      int min = 0, max = 0, average = 0;
    } erl, erle, rerl, a_nlp;
  };

  // Null when the library cannot make an instance.
  static std::unique_ptr<AudioProcessingAdapter> Create();
  ~AudioProcessingAdapter();

  // One 10 ms block at 8, 16, 32 or 48 kHz, interleaved when stereo; changed in place.
  // vad_activity (may be null) receives 0 active / 1 passive when voice detection is on.
  int ProcessStream(int16_t* samples, int samples_per_channel, int sample_rate_hz, int channels,
                    int* vad_activity);
  // The far-end block as it is played (mono or stereo), for the echo canceller.
  int AnalyzeReverseStream(const int16_t* samples, int samples_per_channel, int sample_rate_hz,
                           int channels);

  int sample_rate_hz() const { return rate_.load(); }
  int num_channels() const { return channels_.load(); }

  int set_stream_delay_ms(int delay);
  void set_delay_offset_ms(int offset);
  int delay_offset_ms() const;

  // Echo cancellation (full canceller); suppression level 0 low, 1 moderate, 2 high.
  int EnableEchoCancellation(bool enable);
  // The sound devices changed (a headset for a loudspeaker): an echo path may have come that
  // was not there before.
  void EchoPathChanged();
  bool EchoCancellationEnabled() const;
  int SetEchoSuppressionLevel(int level);
  int EchoSuppressionLevel() const;
  int SetEchoDeviceSampleRate(int rate_hz);  // kept for the interface; the library follows the stream
  bool DriftCompensationEnabled() const;
  void set_stream_drift_samples(int drift);
  int EnableEchoMetrics(bool enable);
  bool EchoMetricsEnabled() const;
  int EnableDelayLogging(bool enable);
  bool DelayLoggingEnabled() const;
  int GetEchoMetrics(EchoMetrics* metrics);
  int GetEchoMetricSummary(EchoMetricSummary* summary);
  int GetDelayMetrics(int* median, int* std_dev);

  // Mobile echo control.
  int EnableEchoControlMobile(bool enable);
  bool EchoControlMobileEnabled() const;
  int SetRoutingMode(int mode);
  int RoutingMode() const;
  int EnableComfortNoise(bool enable);
  bool ComfortNoiseEnabled() const;

  // Noise suppression, level 0..3.
  int EnableNoiseSuppression(bool enable);
  bool NoiseSuppressionEnabled() const;
  int SetNoiseSuppressionLevel(int level);
  int NoiseSuppressionLevel() const;

  // Gain control.
  int EnableGainControl(bool enable);
  bool GainControlEnabled() const;
  int SetGainControlMode(AgcMode mode);
  AgcMode GainControlMode() const;
  int SetAnalogLevelLimits(int minimum, int maximum);
  int set_stream_analog_level(int level);
  int stream_analog_level();
  bool stream_is_saturated() const;
  int SetTargetLevelDbfs(int level);
  int TargetLevelDbfs() const;
  int SetCompressionGainDb(int gain);
  int CompressionGainDb() const;
  int EnableLimiter(bool enable);
  bool LimiterEnabled() const;

  // High-pass filter and voice detection (likelihood 0 very low .. 3 high).
  int EnableHighPassFilter(bool enable);
  bool HighPassFilterEnabled() const;
  int EnableVoiceDetection(bool enable);
  bool VoiceDetectionEnabled() const;
  int SetVoiceLikelihood(int likelihood);

  // The library's own dump of everything it processes (when the library was built with it).
  int StartDebugRecording(const char* file_name);
  int StopDebugRecording();

 private:
  struct Impl;
  explicit AudioProcessingAdapter(std::unique_ptr<Impl> impl);
  int Configure(int rate, int channels);
  std::unique_ptr<Impl> impl_;
  static constexpr int kStartRate = 8000;
  // The capture stream's format, read by other threads.
  std::atomic<int> rate_{kStartRate};
  std::atomic<int> channels_{1};
};

}  // namespace engine
