// Adapter over the audio-processing library. Samples are copied into the library's frame at
// each call and back out again, so no library type crosses our headers. The library reformats
// itself when a block arrives at a new rate or channel count.
#include "engine/audio_processing/audio_processing_adapter.h"
#include "engine/audio_processing/library.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace engine {

namespace {

// Bounds the echo a block can hold, from the sound alone. An echo path brings the far end to
// the microphone some time after it was played: no later than the stream delay the canceller
// is told, a room's tens of milliseconds and a badly reported delay's 200 ms more. Whatever
// else the microphone hears, a block holds at least the echo of what was played then, so the
// microphone's power over the least far-end power of those delays bounds the path's gain from
// above; the least such bound of the last two seconds is kept. A block whose power lies 15 dB
// over the most echo that bound allows, 10 dB over the microphone's noise and over -50 dBFS
// is the near end talking: the canceller's suppressor would cut the talker there, and the
// block is taken from the same processing without the canceller instead. Until the far end
// has played through the delays, on a path whose gain the sound keeps high (a loudspeaker's
// echo), and in the quiet between words, nothing changes: the canceller's output goes out.
class DoubleTalkGuard {
 public:
  // One far-end block as it is played: its mean power per sample.
  void Played(double power) {
    std::lock_guard<std::mutex> l(lock_);
    far_[far_next_++ % kFarFrames] = power;
  }

  // One captured block's mean power per sample, before processing, and the stream delay; true
  // when the block is the near end's own sound with any echo far under it.
  bool NearEndTalks(double mic, int delay_ms) {
    if (forget_.exchange(false)) {
      bounds_.fill(kNoBound);
      floor_ = kNoBound;
    }
    const size_t latest = static_cast<size_t>(std::clamp(delay_ms + kLaterMs, 0, kLongestDelayMs) / 10);
    double least = kNoBound, loudest = 0;
    bool played_through;
    {
      std::lock_guard<std::mutex> l(lock_);
      played_through = far_next_ > latest;
      for (size_t d = 0; played_through && d <= latest; ++d) {
        const double f = far_[(far_next_ - 1 - d) % kFarFrames];
        least = std::min(least, f);
        loudest = std::max(loudest, f);
      }
    }
    // The microphone's noise: its quietest lately (digital silence counts as the quietest
    // sound a microphone gives).
    floor_ = std::max(mic < floor_ ? mic : floor_ * kFloorRise, kQuietest);
    // A block may hold a little less than its echo where the talker and the echo cancel. A
    // microphone that hears nothing at all (muted, or not yet running) tells nothing of the
    // room.
    const bool hears = mic > kHearing;
    bounds_[bound_next_++ % kBounds] =
        played_through && least > kFarendActive && hears ? kCancelling * mic / least : kNoBound;
    double gain = kNoBound;
    for (double b : bounds_) gain = std::min(gain, b);
    return gain < kNoBound && mic > kNearOverEcho * gain * loudest && mic > kNearOverNoise * floor_ && mic > kTalking;
  }

  // Another loudspeaker or microphone: what the old ones taught of the room holds no more, and
  // the next captured block starts learning it again.
  void Forget() { forget_ = true; }

 private:
  static constexpr int kLaterMs = 250, kLongestDelayMs = 700;
  static constexpr size_t kFarFrames = kLongestDelayMs / 10 + 1;
  static constexpr size_t kBounds = 200;         // two seconds of blocks
  static constexpr double kNoBound = 1e30;
  static constexpr double kFarendActive = 1e4;   // -50 dBFS, as power per sample
  static constexpr double kCancelling = 2;       // 3 dB
  static constexpr double kNearOverEcho = 31.6;  // 15 dB
  static constexpr double kNearOverNoise = 10;   // 10 dB
  static constexpr double kFloorRise = 1.0046;   // 2 dB a second
  static constexpr double kQuietest = 1;         // -90 dBFS
  static constexpr double kHearing = 10;         // -80 dBFS: an open microphone's noise is louder
  static constexpr double kTalking = 1e4;        // -50 dBFS: quieter is no one talking
  std::atomic<bool> forget_{false};
  std::mutex lock_;
  double far_[kFarFrames] = {};
  size_t far_next_ = 0;
  std::array<double, kBounds> bounds_ = MakeBounds();
  size_t bound_next_ = 0;
  double floor_ = kNoBound;

  static std::array<double, kBounds> MakeBounds() {
    std::array<double, kBounds> b;
    b.fill(kNoBound);
    return b;
  }
};

double MeanPower(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return n ? e / static_cast<double>(n) : 0;
}

}  // namespace

struct AudioProcessingAdapter::Impl {
  std::unique_ptr<apm_library::AudioProcessing> apm;
  // The same processing without the echo canceller, run beside it on every captured block
  // while the canceller is on, for the frames the guard gives to the near end. Once it has
  // heard the far end, the canceller holds audio back 112 samples (at 8 and 16 kHz); before,
  // it passes it straight on. The plain output is taken as late as the canceller's output
  // matches best.
  std::unique_ptr<apm_library::AudioProcessing> plain;
  apm_library::AudioFrame plain_frame;
  std::vector<int16_t> plain_held;  // kCancellerDelay samples of plain output, then this block's
  double mismatch_now = 0, mismatch_held = 0;  // of the canceller's output, smoothed
  DoubleTalkGuard guard;
  bool near_end = false;  // the last block went out from the plain processing
  static constexpr size_t kCancellerDelay = 112;

  // A setting that the plain processing shares: made on both, the canceller's instance
  // answers.
  template <class Set>
  int Both(Set set) {
    {
      std::lock_guard<std::mutex> l(capture_lock);
      if (plain) set(*plain);
    }
    return set(*apm) == apm_library::AudioProcessing::kNoError ? 0 : -1;
  }

  // The plain processing is made when the canceller is first switched on, with the settings
  // the canceller's instance has then.
  bool MakePlain() {
    plain = NewInstance();
    if (!plain) return false;
    plain->high_pass_filter()->Enable(apm->high_pass_filter()->is_enabled());
    plain->noise_suppression()->set_level(apm->noise_suppression()->level());
    plain->noise_suppression()->Enable(apm->noise_suppression()->is_enabled());
    const apm_library::GainControl& from = *apm->gain_control();
    apm_library::GainControl& to = *plain->gain_control();
    to.set_mode(from.mode());
    to.set_analog_level_limits(from.analog_level_minimum(), from.analog_level_maximum());
    to.set_target_level_dbfs(from.target_level_dbfs());
    to.set_compression_gain_db(from.compression_gain_db());
    to.enable_limiter(from.is_limiter_enabled());
    to.Enable(from.is_enabled());
    return true;
  }

  // An instance at our start format (mono), with the classic gain control: its target level,
  // compression gain and limiter are the ones the engine sets (the library's newer controller
  // would choose them itself).
  static std::unique_ptr<apm_library::AudioProcessing> NewInstance() {
    apm_library::Config config;
    config.Set<apm_library::ExperimentalAgc>(new apm_library::ExperimentalAgc(false));
    std::unique_ptr<apm_library::AudioProcessing> apm(apm_library::AudioProcessing::Create(config));
    // The library starts at its own default rate; it must start at ours, or the far end's
    // audio, which comes at our rate, is refused until the first captured block has
    // re-formatted the library (forever on an engine that plays out without capturing).
    const auto mono = apm_library::AudioProcessing::kMono;
    if (!apm || apm->Initialize(kStartRate, kStartRate, kStartRate, mono, mono, mono) != apm_library::AudioProcessing::kNoError)
      return nullptr;
    return apm;
  }
  // One scratch frame per direction, reused for every block (no allocation per 10 ms). The
  // capture and render threads call in at the same time: a shared frame would hand the far
  // end's audio to the capture path and back onto the wire.
  std::mutex capture_lock;
  apm_library::AudioFrame capture_frame;
  std::mutex render_lock;
  apm_library::AudioFrame render_frame;
  std::atomic<bool> captured{false};  // a block has gone through ProcessStream
};

namespace {
bool NativeRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }
}  // namespace

std::unique_ptr<AudioProcessingAdapter> AudioProcessingAdapter::Create() {
  auto impl = std::make_unique<Impl>();
  impl->apm = Impl::NewInstance();
  if (!impl->apm) return nullptr;
  return std::unique_ptr<AudioProcessingAdapter>(new AudioProcessingAdapter(std::move(impl)));
}

AudioProcessingAdapter::AudioProcessingAdapter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioProcessingAdapter::~AudioProcessingAdapter() = default;

int AudioProcessingAdapter::Configure(int rate, int channels) {
  if (!NativeRate(rate) || channels < 1 || channels > 2) return -1;
  // Stored only on a change: every block passes here, and a store that orders memory costs
  // as much as a lock.
  if (rate_.load(std::memory_order_relaxed) != rate) rate_ = rate;
  if (channels_.load(std::memory_order_relaxed) != channels) channels_ = channels;
  return 0;
}

int AudioProcessingAdapter::ProcessStream(int16_t* samples, int samples_per_channel, int sample_rate_hz,
                                          int channels, int* vad_activity) {
  if (!samples || samples_per_channel != sample_rate_hz / 100 || Configure(sample_rate_hz, channels) != 0) return -1;
  std::lock_guard<std::mutex> l(impl_->capture_lock);
  if (!impl_->captured.load(std::memory_order_relaxed)) impl_->captured = true;
  apm_library::AudioFrame& f = impl_->capture_frame;
  f.UpdateFrame(0, 0, samples, static_cast<size_t>(samples_per_channel), sample_rate_hz,
                apm_library::AudioFrame::kNormalSpeech, apm_library::AudioFrame::kVadUnknown, channels);
  const size_t n = static_cast<size_t>(samples_per_channel) * channels;
  const bool guarded = impl_->plain && channels == 1 && (sample_rate_hz == 8000 || sample_rate_hz == 16000) &&
                       impl_->apm->echo_cancellation()->is_enabled();
  if (guarded) {
    apm_library::AudioFrame& g = impl_->plain_frame;
    g.UpdateFrame(0, 0, samples, static_cast<size_t>(samples_per_channel), sample_rate_hz,
                  apm_library::AudioFrame::kNormalSpeech, apm_library::AudioFrame::kVadUnknown, channels);
    impl_->plain->ProcessStream(&g);
  }
  const bool near_end = guarded && impl_->guard.NearEndTalks(MeanPower(samples, n), impl_->apm->stream_delay_ms());
  const int r = impl_->apm->ProcessStream(&f);
  if (r != apm_library::AudioProcessing::kNoError && r != apm_library::AudioProcessing::kBadStreamParameterWarning) return -1;
  if (guarded) {
    // The plain output as late as the canceller's: whichever of now and 112 samples ago the
    // canceller's output has lately been closer to.
    std::vector<int16_t>& held = impl_->plain_held;
    held.resize(Impl::kCancellerDelay, 0);
    held.insert(held.end(), impl_->plain_frame.data_, impl_->plain_frame.data_ + n);
    double now = 0, late = 0;
    for (size_t i = 0; i < n; ++i) {
      const double d_now = static_cast<double>(f.data_[i]) - held[Impl::kCancellerDelay + i];
      const double d_late = static_cast<double>(f.data_[i]) - held[i];
      now += d_now * d_now;
      late += d_late * d_late;
    }
    impl_->mismatch_now = 0.9 * impl_->mismatch_now + now;
    impl_->mismatch_held = 0.9 * impl_->mismatch_held + late;
    const int16_t* plain = held.data() + (impl_->mismatch_held < impl_->mismatch_now ? 0 : Impl::kCancellerDelay);
    if (near_end == impl_->near_end) {
      // One source for the whole frame.
      std::memcpy(samples, near_end ? plain : f.data_, sizeof(int16_t) * n);
    } else {
      // Cross from one output to the other over the frame, so a change of source makes no step.
      for (size_t i = 0; i < n; ++i) {
        const double to_plain = near_end ? static_cast<double>(i + 1) / n : 1.0 - static_cast<double>(i + 1) / n;
        samples[i] = static_cast<int16_t>(std::lround(to_plain * plain[i] + (1 - to_plain) * f.data_[i]));
      }
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
    impl_->near_end = near_end;
  } else {
    std::memcpy(samples, f.data_, sizeof(int16_t) * n);
    impl_->near_end = false;
  }
  if (vad_activity && impl_->apm->voice_detection()->is_enabled())
    *vad_activity = f.vad_activity_ == apm_library::AudioFrame::kVadActive ? 0 : 1;
  return 0;
}

int AudioProcessingAdapter::AnalyzeReverseStream(const int16_t* samples, int samples_per_channel,
                                                 int sample_rate_hz, int channels) {
  if (!samples || !NativeRate(sample_rate_hz) || samples_per_channel != sample_rate_hz / 100 || channels < 1 ||
      channels > 2)
    return -1;
  std::lock_guard<std::mutex> l(impl_->render_lock);
  // The library takes the far end only at the capture stream's rate and channel count. Until
  // a block has been captured that format is still open: it follows the far end's.
  if (!impl_->captured.load() && (sample_rate_hz != rate_.load() || channels != channels_.load())) {
    const auto layout = channels == 2 ? apm_library::AudioProcessing::kStereo : apm_library::AudioProcessing::kMono;
    if (impl_->apm->Initialize(sample_rate_hz, sample_rate_hz, sample_rate_hz, layout, layout, layout) !=
        apm_library::AudioProcessing::kNoError)
      return -1;
    Configure(sample_rate_hz, channels);
  }
  apm_library::AudioFrame& f = impl_->render_frame;
  f.UpdateFrame(0, 0, samples, static_cast<size_t>(samples_per_channel), sample_rate_hz,
                apm_library::AudioFrame::kNormalSpeech, apm_library::AudioFrame::kVadUnknown, channels);
  impl_->guard.Played(MeanPower(samples, static_cast<size_t>(samples_per_channel) * channels));
  return impl_->apm->AnalyzeReverseStream(&f) == apm_library::AudioProcessing::kNoError ? 0 : -1;
}

static int Ok(int r) { return r == apm_library::AudioProcessing::kNoError ? 0 : -1; }

int AudioProcessingAdapter::set_stream_delay_ms(int delay) {
  const int r = impl_->apm->set_stream_delay_ms(delay);
  return r == apm_library::AudioProcessing::kNoError || r == apm_library::AudioProcessing::kBadStreamParameterWarning ? 0 : -1;
}
void AudioProcessingAdapter::set_delay_offset_ms(int offset) { impl_->apm->set_delay_offset_ms(offset); }
int AudioProcessingAdapter::delay_offset_ms() const { return impl_->apm->delay_offset_ms(); }

void AudioProcessingAdapter::EchoPathChanged() { impl_->guard.Forget(); }

int AudioProcessingAdapter::EnableEchoCancellation(bool enable) {
  if (enable) {
    std::lock_guard<std::mutex> l(impl_->capture_lock);
    if (!impl_->plain && !impl_->MakePlain()) return -1;
  }
  return Ok(impl_->apm->echo_cancellation()->Enable(enable));
}
bool AudioProcessingAdapter::EchoCancellationEnabled() const { return impl_->apm->echo_cancellation()->is_enabled(); }
int AudioProcessingAdapter::SetEchoSuppressionLevel(int level) {
  if (level < 0 || level > 2) return -1;
  return Ok(impl_->apm->echo_cancellation()->set_suppression_level(
      static_cast<apm_library::EchoCancellation::SuppressionLevel>(level)));
}
int AudioProcessingAdapter::EchoSuppressionLevel() const {
  return static_cast<int>(impl_->apm->echo_cancellation()->suppression_level());
}
int AudioProcessingAdapter::SetEchoDeviceSampleRate(int rate_hz) { return NativeRate(rate_hz) || rate_hz == 44100 ? 0 : -1; }
bool AudioProcessingAdapter::DriftCompensationEnabled() const {
  return impl_->apm->echo_cancellation()->is_drift_compensation_enabled();
}
void AudioProcessingAdapter::set_stream_drift_samples(int drift) {
  impl_->apm->echo_cancellation()->set_stream_drift_samples(drift);
}
int AudioProcessingAdapter::EnableEchoMetrics(bool enable) {
  return Ok(impl_->apm->echo_cancellation()->enable_metrics(enable));
}
bool AudioProcessingAdapter::EchoMetricsEnabled() const { return impl_->apm->echo_cancellation()->are_metrics_enabled(); }
int AudioProcessingAdapter::EnableDelayLogging(bool enable) {
  return Ok(impl_->apm->echo_cancellation()->enable_delay_logging(enable));
}
bool AudioProcessingAdapter::DelayLoggingEnabled() const {
  return impl_->apm->echo_cancellation()->is_delay_logging_enabled();
}
int AudioProcessingAdapter::GetEchoMetrics(EchoMetrics* m) {
  apm_library::EchoCancellation::Metrics lib{};
  if (!m || impl_->apm->echo_cancellation()->GetMetrics(&lib) != apm_library::AudioProcessing::kNoError) return -1;
  m->erl = lib.echo_return_loss.instant;
  m->erle = lib.echo_return_loss_enhancement.instant;
  m->rerl = lib.residual_echo_return_loss.instant;
  m->a_nlp = lib.a_nlp.instant;
  return 0;
}
int AudioProcessingAdapter::GetEchoMetricSummary(EchoMetricSummary* m) {
  apm_library::EchoCancellation::Metrics lib{};
  if (!m || impl_->apm->echo_cancellation()->GetMetrics(&lib) != apm_library::AudioProcessing::kNoError) return -1;
  auto copy = [](const auto& from, EchoMetricSummary::Range& to) {
    to.min = from.minimum;
    to.max = from.maximum;
    to.average = from.average;
  };
  copy(lib.echo_return_loss, m->erl);
  copy(lib.echo_return_loss_enhancement, m->erle);
  copy(lib.residual_echo_return_loss, m->rerl);
  copy(lib.a_nlp, m->a_nlp);
  return 0;
}
int AudioProcessingAdapter::GetDelayMetrics(int* median, int* std_dev) {
  if (!median || !std_dev) return -1;
  return Ok(impl_->apm->echo_cancellation()->GetDelayMetrics(median, std_dev));
}

int AudioProcessingAdapter::EnableEchoControlMobile(bool enable) {
  return Ok(impl_->apm->echo_control_mobile()->Enable(enable));
}
bool AudioProcessingAdapter::EchoControlMobileEnabled() const { return impl_->apm->echo_control_mobile()->is_enabled(); }
int AudioProcessingAdapter::SetRoutingMode(int mode) {
  if (mode < 0 || mode > 4) return -1;
  return Ok(impl_->apm->echo_control_mobile()->set_routing_mode(
      static_cast<apm_library::EchoControlMobile::RoutingMode>(mode)));
}
int AudioProcessingAdapter::RoutingMode() const {
  return static_cast<int>(impl_->apm->echo_control_mobile()->routing_mode());
}
int AudioProcessingAdapter::EnableComfortNoise(bool enable) {
  return Ok(impl_->apm->echo_control_mobile()->enable_comfort_noise(enable));
}
bool AudioProcessingAdapter::ComfortNoiseEnabled() const {
  return impl_->apm->echo_control_mobile()->is_comfort_noise_enabled();
}

int AudioProcessingAdapter::EnableNoiseSuppression(bool enable) {
  return impl_->Both([&](auto& apm) { return apm.noise_suppression()->Enable(enable); });
}
bool AudioProcessingAdapter::NoiseSuppressionEnabled() const { return impl_->apm->noise_suppression()->is_enabled(); }
int AudioProcessingAdapter::SetNoiseSuppressionLevel(int level) {
  if (level < 0 || level > 3) return -1;
  return impl_->Both([&](auto& apm) {
    return apm.noise_suppression()->set_level(static_cast<apm_library::NoiseSuppression::Level>(level));
  });
}
int AudioProcessingAdapter::NoiseSuppressionLevel() const {
  return static_cast<int>(impl_->apm->noise_suppression()->level());
}

int AudioProcessingAdapter::EnableGainControl(bool enable) {
  return impl_->Both([&](auto& apm) { return apm.gain_control()->Enable(enable); });
}
bool AudioProcessingAdapter::GainControlEnabled() const { return impl_->apm->gain_control()->is_enabled(); }
int AudioProcessingAdapter::SetGainControlMode(AgcMode mode) {
  if (mode < kAdaptiveAnalog || mode > kFixedDigital) return -1;
  return impl_->Both([&](auto& apm) { return apm.gain_control()->set_mode(static_cast<apm_library::GainControl::Mode>(mode)); });
}
AudioProcessingAdapter::AgcMode AudioProcessingAdapter::GainControlMode() const {
  return static_cast<AgcMode>(impl_->apm->gain_control()->mode());
}
int AudioProcessingAdapter::SetAnalogLevelLimits(int minimum, int maximum) {
  return impl_->Both([&](auto& apm) { return apm.gain_control()->set_analog_level_limits(minimum, maximum); });
}
int AudioProcessingAdapter::set_stream_analog_level(int level) {
  return impl_->Both([&](auto& apm) { return apm.gain_control()->set_stream_analog_level(level); });
}
int AudioProcessingAdapter::stream_analog_level() { return impl_->apm->gain_control()->stream_analog_level(); }
bool AudioProcessingAdapter::stream_is_saturated() const { return impl_->apm->gain_control()->stream_is_saturated(); }
int AudioProcessingAdapter::SetTargetLevelDbfs(int level) {
  return impl_->Both([&](auto& apm) { return apm.gain_control()->set_target_level_dbfs(level); });
}
int AudioProcessingAdapter::TargetLevelDbfs() const { return impl_->apm->gain_control()->target_level_dbfs(); }
int AudioProcessingAdapter::SetCompressionGainDb(int gain) {
  return impl_->Both([&](auto& apm) { return apm.gain_control()->set_compression_gain_db(gain); });
}
int AudioProcessingAdapter::CompressionGainDb() const { return impl_->apm->gain_control()->compression_gain_db(); }
int AudioProcessingAdapter::EnableLimiter(bool enable) {
  return impl_->Both([&](auto& apm) { return apm.gain_control()->enable_limiter(enable); });
}
bool AudioProcessingAdapter::LimiterEnabled() const { return impl_->apm->gain_control()->is_limiter_enabled(); }

int AudioProcessingAdapter::StartDebugRecording(const char* file_name) {
  // The library copies the name into a fixed array of its own size.
  if (!file_name || std::strlen(file_name) >= apm_library::AudioProcessing::kMaxFilenameSize) return -1;
  return Ok(impl_->apm->StartDebugRecording(file_name));
}
int AudioProcessingAdapter::StopDebugRecording() { return Ok(impl_->apm->StopDebugRecording()); }

int AudioProcessingAdapter::EnableHighPassFilter(bool enable) {
  return impl_->Both([&](auto& apm) { return apm.high_pass_filter()->Enable(enable); });
}
bool AudioProcessingAdapter::HighPassFilterEnabled() const { return impl_->apm->high_pass_filter()->is_enabled(); }
int AudioProcessingAdapter::EnableVoiceDetection(bool enable) {
  return Ok(impl_->apm->voice_detection()->Enable(enable));
}
bool AudioProcessingAdapter::VoiceDetectionEnabled() const { return impl_->apm->voice_detection()->is_enabled(); }
int AudioProcessingAdapter::SetVoiceLikelihood(int likelihood) {
  if (likelihood < 0 || likelihood > 3) return -1;
  return Ok(impl_->apm->voice_detection()->set_likelihood(static_cast<apm_library::VoiceDetection::Likelihood>(likelihood)));
}

}  // namespace engine
