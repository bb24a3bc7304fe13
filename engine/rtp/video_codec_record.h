// The settings record of a video codec: what the coding module, the codec database, the
// codecs and the RTP module that sends the stream (its simulcast stream table) share.
#pragma once

#include <cstdint>

namespace engine {

enum VideoCodecType { kVideoCodecVP8 = 0, kVideoCodecI420 = 1, kVideoCodecRED = 2, kVideoCodecULPFEC = 3, kVideoCodecUnknown = 4 };

constexpr int kPayloadNameSize = 32;
constexpr int kMaxSimulcastStreams = 4;

struct VideoCodecVP8 {
  bool pictureLossIndicationOn;
  bool feedbackModeOn;
  int32_t complexity;
  int32_t resilience;
  uint8_t numberOfTemporalLayers;
  bool denoisingOn;
  bool errorConcealmentOn;
  bool automaticResizeOn;
  bool frameDroppingOn;
};

struct SimulcastStream {
  uint16_t width;
  uint16_t height;
  uint8_t numberOfTemporalLayers;
  uint32_t maxBitrate;
  uint32_t qpMax;
};

// A plain record: zeroing it gives the empty settings.
struct VideoCodec {
  VideoCodecType codecType;
  char plName[kPayloadNameSize];
  uint8_t plType;
  uint16_t width;
  uint16_t height;
  uint32_t startBitrate;
  uint32_t maxBitrate;
  uint32_t minBitrate;
  uint8_t maxFramerate;
  VideoCodecVP8 VP8;
  uint32_t qpMax;
  uint8_t numberOfSimulcastStreams;
  SimulcastStream simulcastStream[kMaxSimulcastStreams];
};

}  // namespace engine
