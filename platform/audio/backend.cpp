// Choice of the sound backend for the process: a setting, else ALSA when a card exists, else
// the file backend, so the container runs (silently, or into a WAV file the settings name) on
// machines without sound hardware.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/audio/core_audio.h"
#include "platform/audio/file_backend.h"

namespace platform::audio {
namespace {
std::mutex g_mutex;
AudioDeviceEnumerator* g_installed = nullptr;
AudioDeviceEnumerator* g_chosen = nullptr;

AudioDeviceEnumerator& Choose() {
  static FileBackend file;
  file.ConfigureFromEnvironment();
  const char* setting = std::getenv("VYR_AUDIO_BACKEND");
  if (setting && std::strcmp(setting, "file") == 0) return file;
  if (setting && std::strcmp(setting, "alsa") == 0) return AlsaBackend();
  return AlsaHasSoundCard() ? AlsaBackend() : file;
}
}  // namespace

AudioDeviceEnumerator& CurrentBackend() {
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_installed) return *g_installed;
  if (!g_chosen) g_chosen = &Choose();
  return *g_chosen;
}

void SetBackend(AudioDeviceEnumerator* backend) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_installed = backend;
}

}  // namespace platform::audio
