// What the media bridge keeps for one call beside the SIP record: its voice-engine channel,
// the frame flags, the conference sources other calls feed it, the sound played into it, the
// remote recording ring and the level rings. Records are found by the call and dropped when
// the call is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/crypto.h"
#include "media/audio_ring.h"
#include "media/pcm.h"
#include "media/sip_ve_channel.h"
#include "sip/sip_transaction.h"

namespace media {

// Received audio of another call in the same conference, waiting to be mixed into this call's
// outgoing audio.
struct ConferenceSource {
  uint32_t serial = 0;  // the feeding call's serial
  std::shared_ptr<AudioRing> buffer;
  int rate = 0;
  std::unique_ptr<BlockResampler> resampler = std::make_unique<BlockResampler>();
};

// A sound played into the call: filled by its player, drained 10 ms per captured frame.
struct SoundIntoCall {
  std::mutex lock;
  std::atomic<bool> playing{false};
  std::shared_ptr<AudioRing> buffer;
  int rate = 8000;
  // Runs once, on the capture thread, when the sound ran out (posts the player's finish).
  std::function<void()> finished;
};

struct CallMedia {
  SIPVEChannel channel;
  uint32_t serial = 0;
  std::atomic<int32_t> sendingStarted{0};
  std::atomic<int32_t> receivingStarted{0};
  int32_t playState = -1;
  std::mutex sourceLock;
  std::vector<ConferenceSource> sources;
  SoundIntoCall play;
  BlockResampler playResampler;
  AudioRing echoRing;  // the played sound, for the local speaker
  // Guarded by the call's recording lock.
  std::unique_ptr<AudioRing> remoteRing;
  int remoteRate = 0;
  BlockResampler recordResampler;
  // The running recording's cipher: keyed from the call's password when its first block
  // arrives, so every recording starts a fresh chain under the password it was started with.
  bool recordStarted = false;
  bool recordKeyed = false;
  BlowfishContext recordKey{};
  size_t recordMemoryBytes = 0;
  // A block the file did not take (a full disk): the rest of the recording is dropped, and
  // the session thread tells the page, once, with the system error (0: nothing to tell).
  bool recordWriteFailed = false;
  std::atomic<uint32_t> recordWriteError{0};
  AudioRing capturedLevel{3200};
  AudioRing receivedLevel{3200};
  // Where the call's RTP goes: set by the session's start, then as each report found it. The
  // engine moves it to where the peer's stream comes from, and the log says so, from the first
  // move on. Only the media session thread touches these.
  std::string sendAddress;
  int sendPort = 0;
};

// The call's record, made on first use.
std::shared_ptr<CallMedia> CallMediaFor(const SIPTransactionHandle& call);
std::shared_ptr<CallMedia> FindCallMedia(const SIPTransaction* call);
// Forgets records whose call is gone (their channels are deleted with them).
void PurgeCallMedia();

// Puts the call's channel on hold or takes it off (a held channel neither sends nor plays);
// -1 when the call has no channel.
int SetCallOnHold(const SIPTransactionHandle& call, bool hold);
// Whether the call's peer receives what the call sends (its SDP was not sendonly or inactive).
bool PeerReceives(const SIPTransaction& call);
// Stops or lets the call's sending as its peer's SDP direction says.
int SetCallSending(const SIPTransactionHandle& call, bool send);
// Gives the SIP stack's hold and resume, and the peer's SDP direction, the way to the call's channel.
void InstallCallHoldHook();

}  // namespace media
