// One library instance per detector with only voice detection switched on, fed 10 ms at a
// time through its public processing call; the library's likelihood setting carries the
// aggressiveness (mode 0 = most likely to call a block speech). The scratch frame is reused,
// so a decision allocates nothing.
#include "engine/audio_processing/voice_detection.h"
#include "engine/audio_processing/library.h"

namespace engine {

struct VoiceDetection::Impl {
  std::unique_ptr<apm_library::AudioProcessing> apm;
  apm_library::AudioFrame frame;
};

namespace {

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

std::unique_ptr<VoiceDetection> VoiceDetection::Create() {
  auto impl = std::make_unique<Impl>();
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
  // Re-enabling restarts the detector's own history.
  if (vd->Enable(false) != 0 || vd->set_frame_size_ms(10) != 0 || vd->Enable(true) != 0) return -1;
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
    if (impl_->apm->voice_detection()->stream_has_voice()) speech = 1;
  }
  return speech;
}

}  // namespace engine
