// Default settings of the built-in video codecs.
#include "engine/video/video_codec_defaults.h"

#include <cstring>

namespace engine {

namespace {
constexpr uint16_t kDefaultWidth = 352;
constexpr uint16_t kDefaultHeight = 288;
constexpr uint8_t kDefaultFrameRate = 30;
// Raw I420 at 30 frames/s: 3 * 352 * 288 * 8 * 30 / 1000 / 2 kbit/s.
constexpr uint32_t kI420Bitrate = 3 * kDefaultWidth * kDefaultHeight * 8 * kDefaultFrameRate / 1000 / 2;
}  // namespace

uint8_t VideoCodingNumberOfCodecs() { return 2; }

int32_t VideoCodingCodec(uint8_t list_id, VideoCodec* settings) {
  // The null check has to come before the record is cleared.
  if (settings == nullptr) return -4;
  // Clearing first gives every field not set below a zero value. An unknown index therefore also
  // leaves the caller's record zeroed, although the call returns -1.
  std::memset(settings, 0, sizeof *settings);
  switch (list_id) {
    case 0:
      std::strncpy(settings->plName, "VP8", kPayloadNameSize - 1);
      settings->codecType = kVideoCodecVP8;
      settings->plType = 120;
      // VP8 starts low at 100 and leaves maxBitrate at 0, in contrast to I420 below.
      settings->startBitrate = 100;
      settings->maxBitrate = 0;
      settings->VP8.resilience = kResilientStream;
      settings->VP8.numberOfTemporalLayers = 1;
      settings->VP8.denoisingOn = true;
      settings->VP8.errorConcealmentOn = false;
      settings->VP8.automaticResizeOn = false;
      settings->VP8.frameDroppingOn = true;
      break;
    case 1:
      std::strncpy(settings->plName, "I420", kPayloadNameSize - 1);
      settings->codecType = kVideoCodecI420;
      settings->plType = 124;
      // Raw video has a fixed rate, so start and maximum are equal: 72990720 bits per second
      // become 72990 after the division by 1000 and 36495 after halving.
      settings->startBitrate = kI420Bitrate;
      settings->maxBitrate = kI420Bitrate;
      break;
    default:
      return -1;
  }
  // Both codecs share these values; an unknown index has already returned.
  settings->width = kDefaultWidth;
  settings->height = kDefaultHeight;
  settings->minBitrate = 30;
  settings->maxFramerate = kDefaultFrameRate;
  settings->numberOfSimulcastStreams = 0;
  return 0;
}

}  // namespace engine
