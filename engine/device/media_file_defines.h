// File formats shared by the media file module, players and recorders, and the codec ids
// stored in pre-encoded files (their numbers are part of that file format).
#pragma once

#include <cstdint>

namespace engine {

enum FileFormat {
  kFileWav = 1,
  kFileCompressed = 2,
  kFileAvi = 3,
  kFilePreEncoded = 4,
  kFilePcm16kHz = 7,
  kFilePcm8kHz = 8,
  kFilePcm32kHz = 9,
};

enum FileCodecId {
  kCodecNoCodec = 0,
  kCodecIsac = 1,
  kCodecIsacSwb = 2,
  kCodecL16_8Khz = 4,
  kCodecL16_16kHz = 5,
  kCodecL16_32Khz = 6,
  kCodecPcmu = 7,
  kCodecPcma = 8,
  kCodecIlbc20Ms = 9,
  kCodecIlbc30Ms = 10,
  kCodecG722 = 11,
  kCodecG729 = 20,
};

class FileCallback {
 public:
  virtual ~FileCallback() = default;
  virtual void PlayNotification(int32_t id, uint32_t durationMs) = 0;
  virtual void RecordNotification(int32_t id, uint32_t durationMs) = 0;
  virtual void PlayFileEnded(int32_t id) = 0;
  virtual void RecordFileEnded(int32_t id) = 0;
};

}  // namespace engine
