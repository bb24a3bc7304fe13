// The built-in video codecs' default settings, by index.
#pragma once

#include <cstdint>

#include "engine/video/video_codec_interface.h"

namespace engine {

// Number of built-in codecs (VP8 and I420).
uint8_t VideoCodingNumberOfCodecs();
// 0 and the defaults for index 0 (VP8) or 1 (I420); -4 for a null record, -1 for another index.
int32_t VideoCodingCodec(uint8_t list_id, VideoCodec* settings);

}  // namespace engine
