// Between the wave and mixer calls: the endpoint an open output or input handle uses.
#pragma once

#include <memory>

#include "platform/audio/core_audio.h"

namespace platform::audio {
std::shared_ptr<AudioEndpoint> WaveOutEndpointOfHandle(UINT_PTR handle);
std::shared_ptr<AudioEndpoint> WaveInEndpointOfHandle(UINT_PTR handle);
}  // namespace platform::audio
