// Adapter over the audio-processing library. Samples are copied into the library's frame at
// each call and back out again, so no library type crosses our headers. The library reformats
// itself when a block arrives at a new rate or channel count.
#include "engine/audio_processing/audio_processing_adapter.h"
#include "engine/audio_processing/library.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace engine {

struct AudioProcessingAdapter::Impl {
  std::unique_ptr<apm_library::AudioProcessing> apm;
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
  // The classic gain control: its target level, compression gain and limiter are the ones the
  // engine sets (the library's newer controller would choose them itself).
  apm_library::Config config;
  config.Set<apm_library::ExperimentalAgc>(new apm_library::ExperimentalAgc(false));
  impl->apm.reset(apm_library::AudioProcessing::Create(config));
  if (!impl->apm) return nullptr;
  // The library starts at its own default rate; it must start at ours (mono), or the far
  // end's audio, which comes at our rate, is refused until the first captured block has
  // re-formatted the library (forever on an engine that plays out without capturing).
  const auto mono = apm_library::AudioProcessing::kMono;
  if (impl->apm->Initialize(kStartRate, kStartRate, kStartRate, mono, mono, mono) != apm_library::AudioProcessing::kNoError) return nullptr;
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
  const int r = impl_->apm->ProcessStream(&f);
  if (r != apm_library::AudioProcessing::kNoError && r != apm_library::AudioProcessing::kBadStreamParameterWarning) return -1;
  std::memcpy(samples, f.data_, sizeof(int16_t) * samples_per_channel * channels);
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
  return impl_->apm->AnalyzeReverseStream(&f) == apm_library::AudioProcessing::kNoError ? 0 : -1;
}

static int Ok(int r) { return r == apm_library::AudioProcessing::kNoError ? 0 : -1; }

int AudioProcessingAdapter::set_stream_delay_ms(int delay) {
  const int r = impl_->apm->set_stream_delay_ms(delay);
  return r == apm_library::AudioProcessing::kNoError || r == apm_library::AudioProcessing::kBadStreamParameterWarning ? 0 : -1;
}
void AudioProcessingAdapter::set_delay_offset_ms(int offset) { impl_->apm->set_delay_offset_ms(offset); }
int AudioProcessingAdapter::delay_offset_ms() const { return impl_->apm->delay_offset_ms(); }

int AudioProcessingAdapter::EnableEchoCancellation(bool enable) {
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
  return Ok(impl_->apm->noise_suppression()->Enable(enable));
}
bool AudioProcessingAdapter::NoiseSuppressionEnabled() const { return impl_->apm->noise_suppression()->is_enabled(); }
int AudioProcessingAdapter::SetNoiseSuppressionLevel(int level) {
  if (level < 0 || level > 3) return -1;
  return Ok(impl_->apm->noise_suppression()->set_level(static_cast<apm_library::NoiseSuppression::Level>(level)));
}
int AudioProcessingAdapter::NoiseSuppressionLevel() const {
  return static_cast<int>(impl_->apm->noise_suppression()->level());
}

int AudioProcessingAdapter::EnableGainControl(bool enable) { return Ok(impl_->apm->gain_control()->Enable(enable)); }
bool AudioProcessingAdapter::GainControlEnabled() const { return impl_->apm->gain_control()->is_enabled(); }
int AudioProcessingAdapter::SetGainControlMode(AgcMode mode) {
  if (mode < kAdaptiveAnalog || mode > kFixedDigital) return -1;
  return Ok(impl_->apm->gain_control()->set_mode(static_cast<apm_library::GainControl::Mode>(mode)));
}
AudioProcessingAdapter::AgcMode AudioProcessingAdapter::GainControlMode() const {
  return static_cast<AgcMode>(impl_->apm->gain_control()->mode());
}
int AudioProcessingAdapter::SetAnalogLevelLimits(int minimum, int maximum) {
  return Ok(impl_->apm->gain_control()->set_analog_level_limits(minimum, maximum));
}
int AudioProcessingAdapter::set_stream_analog_level(int level) {
  return Ok(impl_->apm->gain_control()->set_stream_analog_level(level));
}
int AudioProcessingAdapter::stream_analog_level() { return impl_->apm->gain_control()->stream_analog_level(); }
bool AudioProcessingAdapter::stream_is_saturated() const { return impl_->apm->gain_control()->stream_is_saturated(); }
int AudioProcessingAdapter::SetTargetLevelDbfs(int level) {
  return Ok(impl_->apm->gain_control()->set_target_level_dbfs(level));
}
int AudioProcessingAdapter::TargetLevelDbfs() const { return impl_->apm->gain_control()->target_level_dbfs(); }
int AudioProcessingAdapter::SetCompressionGainDb(int gain) {
  return Ok(impl_->apm->gain_control()->set_compression_gain_db(gain));
}
int AudioProcessingAdapter::CompressionGainDb() const { return impl_->apm->gain_control()->compression_gain_db(); }
int AudioProcessingAdapter::EnableLimiter(bool enable) { return Ok(impl_->apm->gain_control()->enable_limiter(enable)); }
bool AudioProcessingAdapter::LimiterEnabled() const { return impl_->apm->gain_control()->is_limiter_enabled(); }

int AudioProcessingAdapter::StartDebugRecording(const char* file_name) {
  // The library copies the name into a fixed array of its own size.
  if (!file_name || std::strlen(file_name) >= apm_library::AudioProcessing::kMaxFilenameSize) return -1;
  return Ok(impl_->apm->StartDebugRecording(file_name));
}
int AudioProcessingAdapter::StopDebugRecording() { return Ok(impl_->apm->StopDebugRecording()); }

int AudioProcessingAdapter::EnableHighPassFilter(bool enable) {
  return Ok(impl_->apm->high_pass_filter()->Enable(enable));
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
