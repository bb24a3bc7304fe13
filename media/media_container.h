// The media side of a container window: its microphone and speaker switches, its default
// devices, and the list of calls whose media runs on it, from which the conference array and
// the voice-engine activity ("VYROnStartVEActivity" / "VYROnStopVEActivity") are derived.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "media/voice_engine_holder.h"
#include "sip/sip_transaction.h"

namespace media {

constexpr int kConferenceSlots = 101;

struct MediaContainer {
  uint32_t id = 0;
  VoiceEngineHolder* holder = nullptr;
  std::atomic<int32_t> muteMicrophone{0};
  std::atomic<int32_t> muteSpeaker{0};
  std::atomic<int32_t> defaultInputDevice{-1};
  std::atomic<int32_t> defaultOutputDevice{-1};

  // The voice-engine list lock guards everything below.
  std::mutex veListLock;
  std::vector<SIPTransactionHandle> veList;
  std::array<SIPTransactionHandle, kConferenceSlots> conference;
  int conferenceCount = 0;
  int32_t activity = 0;
  // Which kind of call holds the focus, kept for the audio threads (read without the lock):
  // kNoFocusedCall, kFocusedInConference or kFocusedOutsideConference.
  std::atomic<int32_t> focusState{0};
};

enum FocusState { kNoFocusedCall = 0, kFocusedInConference = 1, kFocusedOutsideConference = 2 };

// The container's media state, made on first use with the default holder.
MediaContainer& MediaContainerFor(uint32_t containerId);
// The container whose account the call belongs to.
MediaContainer& MediaContainerOfCall(SIPTransaction& call);

// Adds (add) or removes the call; 1 when the list changed. Re-evaluates the activity.
int VYRVERegister(bool add, const SIPTransactionHandle& call);
// Rebuilds the conference array and the activity of the call's container.
int VYRVEUpdateActivity(const SIPTransactionHandle& call);
// The same for every container (holds, focus and conference changes from the SIP side).
void VYRVEUpdateAllActivity();
bool SIPIsOnHold(const SIPTransaction& call, bool includeBased);
// True while any container's conference holds a call.
bool AnyConferenceCall();
// Sets the engine-wide noise suppression and echo cancellation of the registered calls' engines
// to their conference settings when a conference holds a call, else to those of single calls;
// an engine already in the wanted settings is left alone. Registration and every activity
// update run it, so joining or leaving a conference (and the last call leaving) switch them.
void ApplyConferenceModes();
// A counted copy of the container's conference calls.
int CopyConference(MediaContainer& container, std::array<SIPTransactionHandle, kConferenceSlots>& out);

// Where container events go: start-up installs FireContainerEventToSIP, the SIP stack's event
// sink with delivery flags 1 (also used while none is set).
void SetMediaContainerEventSink(std::function<void(uint32_t container, std::string_view name)> sink);
bool MediaContainerEventSinkInstalled();
void FireContainerEventToSIP(uint32_t container, std::string_view name);

}  // namespace media
