// AVI files of any shape: opening reads every header size from the file, reading scans the
// movi list; both must stay inside their buffers and end, also when looping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/video/avi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/vyrcc-fuzz-avi-" + std::to_string(getpid()) + ".avi";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (int type = 0; type < 2; ++type) {
    engine::AviFile avi;
    if (avi.Open(static_cast<engine::AviFile::AVIStreamType>(type), path.c_str(), type == 1) != 0) continue;
    uint8_t buffer[4096];
    for (int i = 0; i < 8; ++i) {
      int32_t length = sizeof buffer;
      const int32_t r = type == 1 ? avi.ReadVideo(buffer, length) : avi.ReadAudio(buffer, length);
      if (r != 0) break;
    }
    engine::AVISTREAMHEADER header;
    engine::BITMAPINFOHEADER_AVI format;
    uint8_t config[64];
    int32_t config_length = sizeof config;
    avi.VideoStreamInfo(header, format, config, config_length);
  }
  std::remove(path.c_str());
  return 0;
}
