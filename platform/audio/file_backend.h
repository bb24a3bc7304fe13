// The file backend: sound devices without sound hardware. Playout endpoints keep what they
// play (counted, the first frames kept in memory, optionally written to a WAV file); capture
// endpoints record from a WAV file (looping) or from a sample table, else silence. Devices run
// on the injected clock, so tests pace them by moving a manual clock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/core_audio.h"

namespace platform::audio {

struct FileEndpointConfig {
  std::string id;
  std::u16string name;
  EDataFlow flow = eRender;
  DWORD state = DEVICE_STATE_ACTIVE;
  // The formats the device accepts: rates tried by callers, channel counts 1 and/or 2.
  std::vector<DWORD> rates{8000, 16000, 32000, 44100, 48000, 96000};
  std::vector<WORD> channels{1, 2};
  WAVEFORMATEX mixFormat = MakePcm16Format(2, 48000);
  // Capture source (a WAV file of 16-bit PCM) or playout target (written as 16-bit PCM WAV).
  std::string wavPath;
  bool hasVolume = true;
  // Capture: the inputs its selector offers (none: no selector) and whether it has a boost.
  std::vector<std::u16string> inputs;
  bool hasBoost = false;
  // Tests: make activation fail (an unusable device).
  bool failActivate = false;
};

// What a playout endpoint received.
struct RenderedAudio {
  WAVEFORMATEX format{};
  uint64_t frames = 0;
  std::vector<int16_t> kept;  // the first keepFrames frames, interleaved
  uint64_t silentFrames = 0;  // silence the device played when nothing was queued (also in the file)
};

class FileBackend : public AudioDeviceEnumerator {
 public:
  // Starts with one playout endpoint "file:out" and one capture endpoint "file:in".
  FileBackend();
  ~FileBackend() override;

  const char* BackendName() const override { return "file"; }
  HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, EndpointList* endpoints) override;
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, std::shared_ptr<AudioEndpoint>* endpoint) override;

  void ClearEndpoints();
  void AddEndpoint(const FileEndpointConfig& config);
  // The default endpoint of a flow for a role, by id ("" = the first active one).
  void SetDefault(EDataFlow flow, ERole role, const std::string& id);
  // Capture samples (interleaved, the stream's channel count) played in a loop.
  bool SetCaptureSamples(const std::string& id, std::vector<int16_t> samples);
  // The WAV file an endpoint records from or plays into from its next stream on.
  bool SetWavPath(const std::string& id, const std::string& path);
  // The process's settings: "VYR_AUDIO_PLAYOUT_WAV" and "VYR_AUDIO_CAPTURE_WAV" name the files
  // of "file:out" and "file:in" (empty or unset: nowhere and silence).
  void ConfigureFromEnvironment();
  // How many frames of playout are kept in memory per stream (default 48,000).
  void SetKeepFrames(uint64_t frames);
  // The playout of the endpoint's last stream.
  RenderedAudio Rendered(const std::string& id);

  struct State;

 private:
  std::shared_ptr<State> Find(const std::string& id);
  std::mutex mutex_;
  std::vector<std::shared_ptr<State>> endpoints_;
  std::string defaults_[2][3];
  uint64_t keepFrames_ = 48000;
};

}  // namespace platform::audio
