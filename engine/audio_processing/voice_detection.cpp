// One library instance per detector, fed 10 ms at a time through its public processing call;
// the library's likelihood setting carries the aggressiveness (mode 0 = most likely to call a
// block speech). The instance also runs the library's noise suppressor, which sits ahead of
// the voice detection in its capture chain: the detector judges the cleaned signal, so a
// steady background (fan, line hiss) stops looking like speech. The instance's output audio
// is thrown away, so the suppression never reaches what is sent. A 10 ms part right after
// speech still counts as speech for a short hangover, so the quiet ends of words and the
// short dips between them are not cut, and the first 20 ms of sound after Init count as
// speech while the suppressor learns the background. The scratch frame is reused, so a
// decision allocates nothing.
#include "engine/audio_processing/voice_detection.h"
#include "engine/audio_processing/library.h"

namespace engine {

struct VoiceDetection::Impl {
  std::unique_ptr<apm_library::AudioProcessing> apm;
  apm_library::AudioFrame frame;
  bool suppress_noise = true;
  int hangover = 0;  // 10 ms parts still counted as speech after the last speech part
  int settling = 0;  // parts with sound still to come before the suppressor knows the background
};

namespace {

// 20 ms: the gap between two words or the fading end of one.
constexpr int kHangoverParts = 2;
// The suppressor takes the first sound it hears for background; until it has heard 20 ms of
// sound its output says nothing about speech, so those parts count as speech.
constexpr int kSettlingParts = 2;

bool HasSound(const int16_t* samples, int count) {
  for (int i = 0; i < count; ++i)
    if (samples[i] != 0) return true;
  return false;
}

apm_library::VoiceDetection::Likelihood LikelihoodOf(int mode) {
  switch (mode) {
    case 0: return apm_library::VoiceDetection::kHighLikelihood;
    case 1: return apm_library::VoiceDetection::kModerateLikelihood;
    case 2: return apm_library::VoiceDetection::kLowLikelihood;
    default: return apm_library::VoiceDetection::kVeryLowLikelihood;
  }
}

bool SupportedRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

}  // namespace

std::unique_ptr<VoiceDetection> VoiceDetection::Create() { return Make(true); }
std::unique_ptr<VoiceDetection> VoiceDetection::CreateForDecodedAudio() { return Make(false); }

std::unique_ptr<VoiceDetection> VoiceDetection::Make(bool suppress_noise) {
  auto impl = std::make_unique<Impl>();
  impl->suppress_noise = suppress_noise;
  impl->apm.reset(apm_library::AudioProcessing::Create());
  if (!impl->apm) return nullptr;
  std::unique_ptr<VoiceDetection> detector(new VoiceDetection(std::move(impl)));
  if (detector->Init(0) != 0) return nullptr;
  return detector;
}

VoiceDetection::VoiceDetection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VoiceDetection::~VoiceDetection() = default;

int VoiceDetection::Init(int mode) {
  if (mode < 0 || mode > 3) return -1;
  apm_library::AudioProcessing* apm = impl_->apm.get();
  if (apm->Initialize() != apm_library::AudioProcessing::kNoError) return -1;
  apm_library::VoiceDetection* vd = apm->voice_detection();
  // Re-enabling restarts the detector's and the suppressor's own history.
  if (vd->Enable(false) != 0 || vd->set_frame_size_ms(10) != 0 || vd->Enable(true) != 0) return -1;
  apm_library::NoiseSuppression* ns = apm->noise_suppression();
  if (ns->Enable(false) != 0 || ns->set_level(apm_library::NoiseSuppression::kHigh) != 0 ||
      ns->Enable(impl_->suppress_noise) != 0)
    return -1;
  impl_->hangover = 0;
  impl_->settling = kSettlingParts;
  return SetMode(mode);
}

int VoiceDetection::SetMode(int mode) {
  if (mode < 0 || mode > 3) return -1;
  if (impl_->apm->voice_detection()->set_likelihood(LikelihoodOf(mode)) != 0) return -1;
  mode_ = mode;
  return 0;
}

int VoiceDetection::Process(int rate, const int16_t* samples, int count) {
  if (!samples || !SupportedRate(rate)) return -1;
  const int per_10ms = rate / 100;
  if (count != per_10ms && count != 2 * per_10ms && count != 3 * per_10ms) return -1;
  apm_library::AudioFrame& f = impl_->frame;
  int speech = 0;
  for (int offset = 0; offset < count; offset += per_10ms) {
    f.UpdateFrame(0, 0, samples + offset, static_cast<size_t>(per_10ms), rate, apm_library::AudioFrame::kNormalSpeech,
                  apm_library::AudioFrame::kVadUnknown, 1);
    const int r = impl_->apm->ProcessStream(&f);
    if (r != apm_library::AudioProcessing::kNoError && r != apm_library::AudioProcessing::kBadStreamParameterWarning) return -1;
    if (impl_->apm->voice_detection()->stream_has_voice()) {
      impl_->hangover = kHangoverParts;
      speech = 1;
    } else if (impl_->hangover > 0) {
      --impl_->hangover;
      speech = 1;
    }
    if (impl_->settling > 0 && HasSound(samples + offset, per_10ms)) {
      --impl_->settling;
      speech = 1;
    }
  }
  return speech;
}

}  // namespace engine
