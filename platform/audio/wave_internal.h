// Between the wave calls' two files: the endpoint an open output handle plays on.
#pragma once

#include <memory>

#include "platform/audio/core_audio.h"

namespace platform::audio {
std::shared_ptr<AudioEndpoint> WaveOutEndpointOfHandle(UINT_PTR handle);
}  // namespace platform::audio
