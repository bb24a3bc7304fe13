// What the user agent needs from the call media bridge and the voice engine, as one table of
// entry points that the bridge fills when it starts. Until then every entry is empty and the
// agent answers as it does for an engine that is not running: media sessions are not
// started (the negotiated session is still recorded on the call), codec lookups fail,
// devices and volumes report failure.
#pragma once

#include <cstdint>
#include <functional>

#include "sip/sip_transaction.h"

struct SIPMediaHooks {
  // Starts the call's media session thread in `mode` (1: apply the SDP of a response or ACK,
  // 2: the SDP of the request) and returns once it runs or has given up (1 started, 0 not).
  std::function<int(int mode, const SIPTransactionHandle& call)> StartSession;
  // Looks a codec up among the engine's codecs by name (letter case ignored) and frequency
  // (-1 = any). 1 and the record when found.
  std::function<int(std::string_view name, int frequency, engine::CodecInst* out)> FindCodec;
  // Chooses the call's audio devices before it rings.
  std::function<void(const SIPTransactionHandle& call)> AdjustAudioDevices;
  // Out-of-band DTMF through the call's channel (event number, duration ms, attenuation dB).
  std::function<int(const SIPTransactionHandle& call, int event, int durationMs, int attenuationDb)> SendTelephoneEvent;
  // Device selection for a call's channel; 0 done.
  std::function<int(const SIPTransactionHandle& call, int device)> SelectRecordingDevice;
  std::function<int(const SIPTransactionHandle& call, int device)> SelectPlayoutDevice;
  // Engine-wide volumes on the engine's 0-255 scale; -1 when there is no engine.
  std::function<int()> GetSpeakerVolume;
  std::function<int(uint32_t level)> SetSpeakerVolume;
  std::function<int()> GetMicrophoneVolume;
  std::function<int(uint32_t level)> SetMicrophoneVolume;
  // Puts the call's voice-engine channel on hold (true) or takes it off (false): a held
  // channel neither sends nor plays. -1 when the call has no channel.
  std::function<int(const SIPTransactionHandle& call, bool hold)> SetOnHold;
  // Lets the call's channel send (true) or stops its sending while it keeps playing (false),
  // as the peer's SDP direction allows; -1 when the call has no channel. A session that starts
  // later reads the call's MediaChannel->PeerReceives.
  std::function<int(const SIPTransactionHandle& call, bool send)> SetSending;
  // Recounts which calls need the engine active (focus, conference, hold changes).
  std::function<void()> UpdateActivity;
  // Frees the media records of calls that have gone (a call that only rang has one too).
  std::function<void()> ForgetEndedCalls;
  // Whether a sound is connected to the call's input (played into what the call sends, or
  // paused there); false without a media bridge.
  std::function<bool(const SIPTransactionHandle& call)> HasInputConnector;
  // Starts (true) or ends (false) the call's recording; errors are reported to the call's script.
  std::function<void(const SIPTransactionHandle& call, bool on)> SetRecord;
};

SIPMediaHooks& SIPMedia();
