// The container's taps on every 10 ms frame of a call: the captured frame (what the call
// sends) and the received frame (what the call plays). They apply the hold, focus and
// conference gates, mix conference sources and sounds played into the call, feed the
// recording and the level rings. They run on the engine's audio threads and never wait for a
// lock: the recording lock is only tried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/voice/voice_interfaces.h"
#include "media/media_container.h"

namespace media {

struct CallMedia;

// What decides whether a call's microphone reaches the call and its received audio the
// speaker.
struct CallGateInputs {
  bool containerMuted = false;  // MuteMicrophone for the captured side, MuteSpeaker for the received side
  bool callFocus = false;
  bool callInConference = false;
  int32_t focusState = kNoFocusedCall;  // the container's focused call
  bool callDisabled = false;            // VEDisableAudioInput / VEDisableAudioOutput
};
bool MicrophonePasses(const CallGateInputs& in);
bool SpeakerPasses(const CallGateInputs& in);

class SIPVEProcessInput : public engine::voe::VoEMediaProcess {
 public:
  SIPVEProcessInput(std::weak_ptr<SIPTransaction> call, CallMedia* media) : call_(std::move(call)), media_(media) {}
  void Process(int channel, engine::voe::ProcessingTypes type, int16_t audio[], int length, int rate,
               bool stereo) override;

 private:
  std::weak_ptr<SIPTransaction> call_;
  CallMedia* media_;
};

class SIPVEProcessOutput : public engine::voe::VoEMediaProcess {
 public:
  SIPVEProcessOutput(std::weak_ptr<SIPTransaction> call, CallMedia* media) : call_(std::move(call)), media_(media) {}
  void Process(int channel, engine::voe::ProcessingTypes type, int16_t audio[], int length, int rate,
               bool stereo) override;

 private:
  std::weak_ptr<SIPTransaction> call_;
  CallMedia* media_;
};

// The bodies, for one mono frame of `count` samples at `rate`.
int SIPVEProcessInputFrame(const SIPTransactionHandle& call, CallMedia& media, MediaContainer& container,
                           int16_t* samples, int count, int rate);
int SIPVEProcessOutputFrame(const SIPTransactionHandle& call, CallMedia& media, MediaContainer& container,
                            int16_t* samples, int count, int rate);

// Appends one mixed block to the call's running recording; the caller holds the call's
// recording lock. The block is enciphered in place when the recording has a password.
// A recording kept in memory until the call ends stops growing here (about 1.8 hours at
// 16 kHz); later blocks are dropped rather than exhausting the process.
constexpr size_t kMaxMemoryRecordingBytes = 200u * 1024 * 1024;
int SIPRecordWrite(int16_t* block, int bytes, SIPTransaction& call, CallMedia& media, int rate);
// Notes that the call records nothing now, so the next recording keys its cipher afresh.
void SIPRecordIdle(CallMedia& media);

}  // namespace media
