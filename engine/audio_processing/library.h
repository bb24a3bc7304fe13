// The audio-processing library's public interface, included here only, under one local name.
// Only the adapter's own .cpp files include this header, the voice bench, whose anchor calls
// the library directly beside the engine, and the double-talk test, whose reference is the
// library's own high-pass filter.
#pragma once

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace engine {
namespace apm_library = ::webrtc;
}  // namespace engine
