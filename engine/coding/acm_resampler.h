// The coding module's resampler for captured and played 10 ms blocks: the shared push
// resampler (8/16/32/48 kHz, mono or stereo, at most 3,840 output samples).
#pragma once

#include "engine/dsp_audio/push_resampler.h"

namespace engine {

using ACMResampler = PushResampler;

}  // namespace engine
