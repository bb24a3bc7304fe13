// One library instance per detector with only voice detection switched on, fed 10 ms at a
// time through its public processing call; the library's likelihood setting carries the
// aggressiveness (mode 0 = most likely to call a block speech). The scratch frame is reused,
// so a decision allocates nothing.
#include "engine/audio_processing/voice_detection.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace engine {

struct VoiceDetection::Impl {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::AudioFrame frame;
};

namespace {

webrtc::VoiceDetection::Likelihood LikelihoodOf(int mode) {
  switch (mode) {
    case 0: return webrtc::VoiceDetection::kHighLikelihood;
    case 1: return webrtc::VoiceDetection::kModerateLikelihood;
    case 2: return webrtc::VoiceDetection::kLowLikelihood;
    default: return webrtc::VoiceDetection::kVeryLowLikelihood;
  }
}

bool SupportedRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

}  // namespace

std::unique_ptr<VoiceDetection> VoiceDetection::Create() {
  auto impl = std::make_unique<Impl>();
  impl->apm.reset(webrtc::AudioProcessing::Create());
  if (!impl->apm) return nullptr;
  std::unique_ptr<VoiceDetection> detector(new VoiceDetection(std::move(impl)));
  if (detector->Init(0) != 0) return nullptr;
  return detector;
}

VoiceDetection::VoiceDetection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VoiceDetection::~VoiceDetection() = default;

int VoiceDetection::Init(int mode) {
  if (mode < 0 || mode > 3) return -1;
  webrtc::AudioProcessing* apm = impl_->apm.get();
  if (apm->Initialize() != webrtc::AudioProcessing::kNoError) return -1;
  webrtc::VoiceDetection* vd = apm->voice_detection();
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
  webrtc::AudioFrame& f = impl_->frame;
  int speech = 0;
  for (int offset = 0; offset < count; offset += per_10ms) {
    f.UpdateFrame(0, 0, samples + offset, static_cast<size_t>(per_10ms), rate, webrtc::AudioFrame::kNormalSpeech,
                  webrtc::AudioFrame::kVadUnknown, 1);
    const int r = impl_->apm->ProcessStream(&f);
    if (r != webrtc::AudioProcessing::kNoError && r != webrtc::AudioProcessing::kBadStreamParameterWarning) return -1;
    if (impl_->apm->voice_detection()->stream_has_voice()) speech = 1;
  }
  return speech;
}

}  // namespace engine
