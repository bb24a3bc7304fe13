// The container's hold on a voice engine: one engine with the sub-interfaces the container
// takes from it, and the speaker-volume bookkeeping (a device volume on the engine's 0..255
// scale and a software gain above it). The process-wide default holder serves every call and
// is never terminated; a container gets a private holder only when its script opens a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/system/trace.h"
#include "engine/voice/voice_engine.h"

namespace media {

// Where the holder's engine takes its time and its audio device from; the defaults are the
// system clock and the platform's audio device module.
struct VoiceEngineHolderOptions {
  engine::voe::VoiceEngineConfig config;
  engine::voe::VoiceDeviceModule* device = nullptr;
};

// The container's sink for the engine's trace lines: each becomes "VE - <text>" in the default
// log, written by the main thread so that an audio thread never waits on the log file. The
// holder sets the engine's trace filter to 0 and registers no sink, so it stays silent unless a
// developer registers it (engine::Trace::SetTraceCallback) to read the engine's traces.
class VOICEENGINE_TraceCallback : public engine::TraceCallback {
 public:
  void Print(int32_t level, const char* line, uint16_t length) override;
};
VOICEENGINE_TraceCallback& VoiceEngineTraceCallback();

// The holder volume's split into the engine's device value and the software gain.
struct SpeakerVolumeSplit {
  uint32_t device;
  float gain;
};
SpeakerVolumeSplit SplitSpeakerVolume(uint32_t volume);

struct VoiceEngineHolder {
  // The software gain every call channel of this engine plays with; written under
  // callChannelsLock, read anywhere.
  std::atomic<float> speakerGain{1.0f};
  int32_t speakerVolume = -1;
  // Whether the engine-wide noise suppression and echo cancellation were last set for a
  // conference (1) or for single calls (0); -1 before the first call set them.
  std::atomic<int32_t> conferenceModes{-1};
  engine::voe::VoiceEngine* engine = nullptr;
  engine::voe::VoECodec* codec = nullptr;
  engine::voe::VoEDtmf* dtmf = nullptr;
  engine::voe::VoEExternalMedia* externalMedia = nullptr;
  engine::voe::VoEVolumeControl* volumeControl = nullptr;
  engine::voe::VoEEncryption* encryption = nullptr;
  engine::voe::VoENetwork* network = nullptr;
  engine::voe::VoEAudioProcessing* audioProcessing = nullptr;
  engine::voe::VoEBase* base = nullptr;
  engine::voe::VoERTP_RTCP* rtpRtcp = nullptr;
  engine::voe::VoEHardware* hardware = nullptr;

  void Initialize(const VoiceEngineHolderOptions& options = {});
  void Terminate();
  // The engine has one recording and one playout device, named here by wave device id; -1
  // selects the engine's default device. A running stream moves to the new device at once.
  // 0, or -1 when the engine cannot open the device (or has none by that id).
  int SetRecordingDevice(int waveInId);
  int SetPlayoutDevice(int waveOutId);
  int GetSpeakerVolume();
  // Sets the device volume and hands the software gain to every call channel at once, on the
  // caller's thread: the playout thread never calls the engine for it, since it runs inside
  // the mixer's lock and the engine takes its channel lock before the mixer's.
  int SetSpeakerVolume(uint32_t volume);
  // A call's channel joins the gain's receivers (with the gain of now) when it is made, and
  // leaves them before it is deleted. 0, or the engine's -1.
  int AddCallChannel(int channel);
  void RemoveCallChannel(int channel);

 private:
  void SetCallChannelsGain(float gain);
  std::mutex callChannelsLock;
  std::vector<int> callChannels;
};

// The default holder; null before start-up made or prepared it. A prepared holder is made,
// with its engine and audio device, by the first call that asks for it.
VoiceEngineHolder* DefaultVoiceEngineHolder();
// Makes and initialises the default holder (a second call changes nothing).
VoiceEngineHolder* CreateDefaultVoiceEngineHolder(const VoiceEngineHolderOptions& options = {});
// Start-up's step: the default holder exists from now on, made with `options` when first used,
// so a run that never plays or records sound never opens an audio device or its libraries.
void PrepareDefaultVoiceEngineHolder(const VoiceEngineHolderOptions& options = {});
// Destroys a holder unless it is the default one.
void DestroyVoiceEngineHolder(VoiceEngineHolder* holder);

}  // namespace media
