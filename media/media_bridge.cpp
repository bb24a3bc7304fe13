// The SIP stack's media entry points (see media_bridge.h).
#include "media/media_bridge.h"

#include "core/runtime/logging.h"
#include "media/call_media.h"
#include "media/call_recording_file.h"
#include "media/media_container.h"
#include "media/media_session.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_events.h"
#include "sip/sip_log.h"

namespace media {

namespace {

// Fills the SIP stack's media hooks with small functions that find the right voice-engine object
// and pass the request on. Requests about one call go through its CallMedia or its container;
// volumes and codec lookup go through the default holder. Both device hooks and the device
// adjustment share one helper, which differs only in whether it acts on the input or the output
// side. The hooks hold no state of their own, so each looks up its holder or media again when it
// runs.
int SelectDevice(const SIPTransactionHandle& call, int device, bool recording) {
  if (!call) return -1;
  std::shared_ptr<CallMedia> m = CallMediaFor(call);
  MediaContainer& c = MediaContainerOfCall(*call);
  // A device of -1 defers to the container's default for that direction. That default also starts
  // at -1, so -1 still reaches the holder when no default was set.
  if (device == -1) device = recording ? c.defaultInputDevice.load() : c.defaultOutputDevice.load();
  VoiceEngineHolder* h = m->channel.holder;
  if (h == nullptr) return -1;
  return recording ? h->SetRecordingDevice(device) : h->SetPlayoutDevice(device);
}

}  // namespace

void InstallMediaBridge(const VoiceEngineHolderOptions& options) {
  PrepareDefaultVoiceEngineHolder(options);
  SIPMediaHooks& hooks = SIPMedia();
  hooks.StartSession = [](int mode, const SIPTransactionHandle& call) { return SIPStartMediaSession(mode, call); };
  hooks.FindCodec = [](std::string_view name, int frequency, engine::CodecInst* out) {
    VoiceEngineHolder* h = DefaultVoiceEngineHolder();
    // -1 tells the stack there is no engine to ask; 0 below means the engine was asked and lacks
    // the codec.
    if (h == nullptr || h->codec == nullptr) return -1;
    SIPVEChannel probe;
    const std::string text(name);
    if (frequency != -1) return probe.FindCodec(text.c_str(), frequency, out);
    // With no frequency given, the lowest match wins: a codec offered at 8000 and 16000 comes back
    // at 8000.
    for (int f : {8000, 16000, 32000, 48000})
      if (probe.FindCodec(text.c_str(), f, out) == 1) return 1;
    return 0;
  };
  hooks.ForgetEndedCalls = [] { PurgeCallMedia(); };
  hooks.AdjustAudioDevices = [](const SIPTransactionHandle& call) {
    if (!call) return;
    SelectDevice(call, call->MicrophoneDevice, true);
    SelectDevice(call, call->SpeakerDevice, false);
    SIPLogMessage("SIPAdjustAudioDevices: Input: %d, Output: %d", call->MicrophoneDevice, call->SpeakerDevice);
  };
  hooks.SendTelephoneEvent = [](const SIPTransactionHandle& call, int event, int, int) {
    std::shared_ptr<CallMedia> m = call ? FindCallMedia(call.get()) : nullptr;
    return m ? m->channel.SendDTMF(event) : -1;
  };
  hooks.SelectRecordingDevice = [](const SIPTransactionHandle& call, int device) {
    return SelectDevice(call, device, true);
  };
  hooks.SelectPlayoutDevice = [](const SIPTransactionHandle& call, int device) {
    return SelectDevice(call, device, false);
  };
  hooks.GetSpeakerVolume = [] {
    VoiceEngineHolder* h = DefaultVoiceEngineHolder();
    return h != nullptr && h->engine != nullptr ? h->GetSpeakerVolume() : -1;
  };
  hooks.SetSpeakerVolume = [](uint32_t level) {
    VoiceEngineHolder* h = DefaultVoiceEngineHolder();
    return h != nullptr && h->engine != nullptr ? h->SetSpeakerVolume(level) : -1;
  };
  hooks.GetMicrophoneVolume = [] {
    VoiceEngineHolder* h = DefaultVoiceEngineHolder();
    unsigned int v = 0;
    if (h == nullptr || h->volumeControl == nullptr || h->volumeControl->GetMicVolume(v) != 0) return -1;
    return static_cast<int>(v);
  };
  hooks.SetMicrophoneVolume = [](uint32_t level) {
    VoiceEngineHolder* h = DefaultVoiceEngineHolder();
    return h != nullptr && h->volumeControl != nullptr ? h->volumeControl->SetMicVolume(level) : -1;
  };
  hooks.UpdateActivity = [] { VYRVEUpdateAllActivity(); };
  hooks.HasInputConnector = [](const SIPTransactionHandle& call) {
    std::shared_ptr<CallMedia> m = call ? FindCallMedia(call.get()) : nullptr;
    if (!m) return false;
    std::lock_guard<std::mutex> guard(m->play.lock);
    return m->play.buffer != nullptr;
  };
  InstallCallHoldHook();
  hooks.SetRecord = [](const SIPTransactionHandle& call, bool on) {
    if (!call) return;
    if (on) {
      SIPStartRecording(call);  // an unopenable file reports itself
      return;
    }
    bool wasOn = false;
    // The name is copied out together with the flag, under RecordingLock, because the event needs
    // it after the stop, when the lock is no longer held.
    std::string name;
    {
      std::lock_guard<std::mutex> guard(call->RecordingLock);
      wasOn = call->Recording != 0;
      name = std::string(call->RecordFileName.View());
    }
    // The event goes out only when a running recording was stopped with result 0, so switching off
    // twice reports once.
    if (!wasOn || SIPStopRecording(call) != 0) return;
    std::vector<SIPEventArgument> args{static_cast<int32_t>(call->ErrorCode), name};
    SIPInvokeEvent(call, "VYROnSIPRecordError", 0, args, 0);
  };
  // Only the address is stored, so the writer has to outlive the SIP stack's use of it.
  SIPServices().Recorder = &RecordingWriter();
}

}  // namespace media
