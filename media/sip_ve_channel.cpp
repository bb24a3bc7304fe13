// Per-call channel control (see sip_ve_channel.h). Flags change only when the engine accepted
// the step, so a stop from the SIP side and one from the media session never undo each other.
#include "media/sip_ve_channel.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/runtime/logging.h"
#include "media/call_frame_processing.h"
#include "media/media_container.h"

#include "platform/text.h"

namespace media {

namespace ve = engine::voe;

// Each object drives one channel of a shared voice engine through the interfaces its holder
// exposes. Initialize creates the channel and must come first, because the later calls refuse a
// channel of -1. SetSendCodec only stores the codec, so it has to run before StartNetwork, which
// hands it to the engine and then starts sending and receiving. StopNetwork takes back whichever
// direction its flag says is running, and StartNetwork uses it to undo a half-finished start.
// Noise suppression, echo and gain control modes belong to the holder and so affect the other
// calls as well.
SIPVEChannel::SIPVEChannel() : holder(DefaultVoiceEngineHolder()) {}

SIPVEChannel::~SIPVEChannel() {
  // The engine was given references to *input and *output, which are destroyed once this body
  // ends. They are deregistered first so the engine no longer calls into them, and while the
  // channel they hang on still exists.
  if (holder != nullptr && holder->externalMedia != nullptr && channel >= 0) {
    if (input) holder->externalMedia->DeRegisterExternalMediaProcessing(channel, ve::kRecordingPerChannel);
    if (output) holder->externalMedia->DeRegisterExternalMediaProcessing(channel, ve::kPlaybackPerChannel);
  }
  if (channelCreated && channel >= 0 && holder != nullptr && holder->base != nullptr) {
    // The channel leaves the holder's list before it is deleted, so a speaker gain change on
    // another thread is not sent to a deleted channel. Finalize keeps the same order and clears
    // channelCreated, so this block does not delete the channel a second time.
    holder->RemoveCallChannel(channel);
    holder->base->DeleteChannel(channel);
  }
  // The holder goes last because every step above reaches the engine through it.
  DestroyVoiceEngineHolder(holder);
}

int SIPVEChannel::Initialize() {
  if (holder == nullptr || holder->base == nullptr) return 0;
  // A repeated call keeps the existing channel; creating another would lose the number of the
  // first, and nothing could delete it.
  if (channelCreated) return 1;
  channel = holder->base->CreateChannel();
  if (channel == -1) VYRCCLogMessage("Initialize: CreateChannel - Error: %d", holder->base->LastError());
  if (channel != -1) holder->base->SetNetEQPlayoutMode(channel, ve::kNetEqDefault);
  // The channel plays with the speaker gain of now, and every later change reaches it from
  // the thread that makes the change.
  if (channel != -1) holder->AddCallChannel(channel);
  // The modes are engine-wide: a call that joins while a conference runs keeps them in their
  // conference settings instead of taking them back to those of a single call.
  ApplyConferenceProcessing(AnyConferenceCall());
  channelCreated = 1;
  return 1;
}

int SIPVEChannel::SetLocalReceiver(int port, const char* address, bool sharePorts) {
  if (!HasBase()) return -1;
  return holder->base->SetLocalReceiver(channel, port, -1, address, nullptr, sharePorts);
}

int SIPVEChannel::GetLocalReceiver(int& port, int& rtcpPort, char address[64]) {
  if (!HasBase()) return -1;
  return holder->base->GetLocalReceiver(channel, port, rtcpPort, address);
}

int SIPVEChannel::SetSendDestination(const char* address, int port) {
  if (!HasBase()) return -1;
  return holder->base->SetSendDestination(channel, port, address, -1, -1);
}

int SIPVEChannel::GetSendDestination(int& port, char address[64], int& sourcePort, int& rtcpPort) {
  if (!HasBase()) return -1;
  return holder->base->GetSendDestination(channel, port, address, sourcePort, rtcpPort);
}

int SIPVEChannel::EnableExternalMediaProcessing(bool enable, const std::weak_ptr<SIPTransaction>& call,
                                                CallMedia* owner) {
  if (holder == nullptr || holder->externalMedia == nullptr || channel == -1) return -1;
  ve::VoEExternalMedia* media = holder->externalMedia;
  // Disabling is harmless when nothing is registered and returns 0. Each processor is deregistered
  // before reset() frees it, since the engine still refers to it until then.
  if (!enable) {
    if (input) {
      media->DeRegisterExternalMediaProcessing(channel, ve::kRecordingPerChannel);
      input.reset();
    }
    if (output) {
      media->DeRegisterExternalMediaProcessing(channel, ve::kPlaybackPerChannel);
      output.reset();
    }
    return 0;
  }
  // An existing input processor marks the processing as enabled. Replacing it here would free an
  // object the engine still refers to.
  if (input) return -1;
  input = std::make_unique<SIPVEProcessInput>(call, owner);
  int r = media->RegisterExternalMediaProcessing(channel, ve::kRecordingPerChannel, *input);
  if (r != 0) {
    media->DeRegisterExternalMediaProcessing(channel, ve::kRecordingPerChannel);
    return r;
  }
  if (output) return 0;
  output = std::make_unique<SIPVEProcessOutput>(call, owner);
  // The recording side is registered by now. If the playback side is refused, only that
  // registration is withdrawn and the engine's result is returned.
  r = media->RegisterExternalMediaProcessing(channel, ve::kPlaybackPerChannel, *output);
  if (r != 0) {
    media->DeRegisterExternalMediaProcessing(channel, ve::kPlaybackPerChannel);
    return r;
  }
  return 0;
}

int SIPVEChannel::SetDTMFPayloadType(int payloadType) {
  if (holder == nullptr || holder->dtmf == nullptr || channel == -1) return -1;
  holder->dtmf->SetDtmfPlayoutStatus(channel, true);
  // The peer's key presses come with the payload type the call agreed on, not the engine's
  // default: received with it, they are played (and never taken for a stranger's packets).
  if (holder->codec != nullptr) {
    engine::CodecInst events{};
    events.pltype = payloadType;
    std::snprintf(events.plname, sizeof events.plname, "%s", "telephone-event");
    events.plfreq = 8000;
    events.channels = 1;
    // A refusal here is only logged: the call can still send key presses, and the return value
    // below speaks for the sending side alone.
    if (holder->codec->SetRecPayloadType(channel, events) != 0)
      VYRCCLogMessage("SIPVEChannel::SetDTMFPayloadType: [WARNING] received telephone events (%d) not registered",
                      payloadType);
  }
  return holder->dtmf->SetSendTelephoneEventPayloadType(channel, static_cast<unsigned char>(payloadType));
}

int SIPVEChannel::SendDTMF(int event) {
  if (holder == nullptr || holder->dtmf == nullptr || channel == -1) return -1;
  return holder->dtmf->SendTelephoneEvent(channel, event, true, 160, 10);
}

int SIPVEChannel::StartNetwork() {
  if (!HasBase() || holder->codec == nullptr) return -1;
  // The steps run in order and each needs r to be 0, so the first failure skips the rest and its
  // code reaches the caller. The codec is set before its format parameters because those apply to
  // the codec the channel sends with.
  int r = holder->codec->SetSendCodec(channel, sendCodec);
  // A peer that refused the codec's silence compression must not get it: parameters that
  // cannot be applied stop the start.
  if (r == 0) r = holder->codec->SetSendCodecFormatParameters(channel, sendFormatParameters.c_str());
  if (r == 0) r = holder->codec->SetRecPayloadType(channel, sendCodec);
  if (r == 0) {
    r = holder->base->StartSend(channel);
    // The flag is set as soon as sending starts, so that if StartReceive then fails, StopNetwork
    // below knows there is sending to stop.
    if (r == 0) sending = 1;
  }
  if (r == 0) {
    r = holder->base->StartReceive(channel);
    if (r == 0) {
      receiving = 1;
      return 0;
    }
  }
  // Undoes whatever did start. Its own result is ignored, so the caller gets the code of the step
  // that failed.
  StopNetwork();
  return r;
}

int SIPVEChannel::ApplyFormatParameters(const engine::CodecInst& codec, const std::string& formatParameters) {
  if (!HasBase() || holder->codec == nullptr || !sending || !sendCodecSet) return 0;
  // Both payload type and name must match the codec being sent, otherwise the parameters belong to
  // another codec and 0 is returned. The comparison is bounded by the array size, so a name that
  // fills it without a terminator is not read past its end.
  if (codec.pltype != sendCodec.pltype || std::strncmp(codec.plname, sendCodec.plname, sizeof codec.plname) != 0)
    return 0;
  return holder->codec->SetSendCodecFormatParameters(channel, formatParameters.c_str());
}

int SIPVEChannel::StopNetwork() {
  if (!HasBase()) return -1;
  // Stays -1 when neither direction was running. A direction whose stop fails keeps its flag, so
  // the next call tries it again.
  int result = -1;
  if (receiving) {
    result = holder->base->StopListen(channel);
    if (result == 0) receiving = 0;
  }
  if (sending) {
    result = holder->base->StopSend(channel);
    if (result == 0) sending = 0;
  }
  return result;
}

int SIPVEChannel::StartPlayout() {
  if (!HasBase()) return -1;
  const int r = holder->base->StartPlayout(channel);
  if (r == 0) playing = 1;
  return r;
}

int SIPVEChannel::StopPlayout() {
  if (!HasBase()) return -1;
  const int r = holder->base->StopPlayout(channel);
  if (r == 0) playing = 0;
  return r;
}

int SIPVEChannel::SetOnHold(bool enable) {
  if (!HasBase()) return -1;
  // Hold changes the engine's state only. The sending, receiving and playing flags keep their
  // values, so StopNetwork and StopPlayout still work on a held channel.
  return holder->base->SetOnHoldStatus(channel, enable, ve::kHoldSendAndPlay);
}

int SIPVEChannel::Finalize() {
  if (holder == nullptr || holder->base == nullptr) return -1;
  if (channelCreated) {
    if (channel >= 0) {
      holder->RemoveCallChannel(channel);
      holder->base->DeleteChannel(channel);
    }
    channelCreated = 0;
  }
  return channelCreated ? 0 : 1;
}

int SIPVEChannel::LastError() {
  if (holder == nullptr || holder->base == nullptr) return -1;
  return holder->base->LastError();
}

int SIPVEChannel::SetSendOnHold(bool enable) {
  if (!HasBase()) return -1;
  return holder->base->SetOnHoldStatus(channel, enable, ve::kHoldSendOnly);
}

int SIPVEChannel::FindCodec(const char* name, int frequency, engine::CodecInst* out) {
  if (holder == nullptr || holder->codec == nullptr) return -1;
  const int n = holder->codec->NumOfCodecs();
  for (int i = 0; i < n; ++i) {
    engine::CodecInst c;
    // An index the engine cannot describe is skipped rather than ending the search. The first
    // entry that matches wins.
    if (holder->codec->GetCodec(i, c) != 0) continue;
    // The name ignores case but the frequency must be equal, so "pcmu" at 8000 finds "PCMU" at
    // 8000 and not an entry at 16000. strnlen keeps an unterminated plname within its array, and a
    // null name is treated as empty.
    if (platform::EqualsNoCase(std::string_view(c.plname, strnlen(c.plname, sizeof(c.plname))), name ? name : "") && c.plfreq == frequency) {
      if (out != nullptr) *out = c;
      return 1;
    }
  }
  return 0;
}

int SIPVEChannel::ApplyConferenceProcessing(bool conference) {
  if (holder == nullptr || holder->audioProcessing == nullptr) return 1;
  // The chosen mode is recorded in the holder, where it is shared between calls, before the engine
  // is switched. Gain control is the same in both modes; only noise suppression and echo control
  // differ.
  holder->conferenceModes.store(conference ? 1 : 0);
  holder->audioProcessing->SetNsStatus(true, conference ? ve::kNsConference : ve::kNsModerateSuppression);
  holder->audioProcessing->SetEcStatus(true, conference ? ve::kEcConference : ve::kEcAec);
  holder->audioProcessing->SetAgcStatus(true, ve::kAgcAdaptiveAnalog);
  return 1;
}

int SIPVEChannel::GetMicVolume() {
  if (holder == nullptr || holder->volumeControl == nullptr) return -1;
  unsigned int v = 0;
  // The engine reports an unsigned level, so -1 cannot be mistaken for a volume.
  return holder->volumeControl->GetMicVolume(v) == 0 ? static_cast<int>(v) : -1;
}

int SIPVEChannel::SetMicVolume(uint32_t level) {
  if (holder == nullptr || holder->volumeControl == nullptr) return -1;
  return holder->volumeControl->SetMicVolume(level);
}

}  // namespace media
