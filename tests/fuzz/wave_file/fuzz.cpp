// Any bytes as a sound file: reading its format and trailer ends with an answer and never
// reads outside what the file holds; finishing refuses a file it could not have written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "media/wave_file.h"
#include "platform/file.h"
#include "platform/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/vyr-fuzz-wave-" + std::to_string(::getpid()) + ".wav";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  media::SoundInfo info;
  media::WAVReadFile(path.c_str(), &info);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    media::WAVFinishFile(nullptr, h, "", 1, 8000, 16);
    CloseHandle(h);
  }
  std::remove(path.c_str());
  return 0;
}
