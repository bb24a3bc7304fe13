// The per-frame call hooks (see call_frame_processing.h). Each frame of each call passes here
// every 10 ms; nothing in this file allocates once a call's rings exist, and nothing waits.
#include "media/call_frame_processing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "media/call_media.h"

namespace media {

namespace {
// Changes a call's sound in place, one 10 ms mono frame at a time, on its way out and on its way
// in. The outgoing side gates the microphone, mixes in conference members and a playing sound, and
// writes the recording. The incoming side passes the received sound to the other members' sources,
// adds the playing sound for the local listener and gates the speaker. The two sides meet in
// rings: conference sources under the source lock, the remote ring under the recording lock, and
// the echo ring.
constexpr int kMaxFrameSamples = 960;  // 10 ms at 96 kHz, more than any engine rate
}

// Muting or disabling wins over everything else. A conference member without the focus still
// passes while no call has it or another member does, but falls silent once a call outside the
// conference takes it.
bool MicrophonePasses(const CallGateInputs& in) {
  if (in.containerMuted || in.callDisabled) return false;
  if (in.callFocus) return true;
  return in.callInConference && (in.focusState == kNoFocusedCall || in.focusState == kFocusedInConference);
}

// Members of a conference are heard together unless the focus lies outside it; any other call is
// heard only while it has the focus.
bool SpeakerPasses(const CallGateInputs& in) {
  if (in.containerMuted || in.callDisabled) return false;
  if (in.callInConference) return in.focusState != kFocusedOutsideConference;
  return in.callFocus;
}

// Returns 1 in all cases; a frame of unusable size or rate is left as it came.
int SIPVEProcessInputFrame(const SIPTransactionHandle& call, CallMedia& media, MediaContainer& container,
                           int16_t* samples, int count, int rate) {
  if (count <= 0 || count > kMaxFrameSamples || rate <= 0) return 1;
  SIPTransaction& t = *call;
  media.sendingStarted = 1;
  CallGateInputs gate;
  gate.containerMuted = container.muteMicrophone.load() != 0;
  gate.callFocus = t.Focus != 0;
  gate.callInConference = t.Conference != 0;
  gate.focusState = container.focusState.load();
  gate.callDisabled = t.InputDisabled != 0;
  int16_t mix[kMaxFrameSamples];
  // A closed gate silences only the microphone. The frame goes on, so conference members and a
  // playing sound still reach the other side.
  if (MicrophonePasses(gate)) std::memcpy(mix, samples, sizeof(int16_t) * count);
  else std::memset(mix, 0, sizeof(int16_t) * count);

  int16_t block[kMaxFrameSamples];
  int16_t resampled[kMaxFrameSamples];
  {
    std::lock_guard<std::mutex> guard(media.sourceLock);
    // Each source is filled by another member's output frame, at that member's rate. A 10 ms block
    // is taken from it, 80 samples at 8000 Hz, and brought to this call's rate before it is added.
    for (ConferenceSource& source : media.sources) {
      if (!source.buffer || source.rate <= 0 || source.rate / 100 > kMaxFrameSamples) continue;
      const int in = source.rate / 100;
      std::memset(block, 0, sizeof(int16_t) * in);
      source.buffer->Read(block, sizeof(int16_t) * in);  // a short buffer leaves the block silent
      const int n = source.resampler->Resample(block, source.rate, resampled, rate, kMaxFrameSamples);
      if (n > 0) AddSamplesSaturate16(mix, resampled, std::min(n, count));
    }
  }

  std::function<void()> finished;
  {
    std::lock_guard<std::mutex> guard(media.play.lock);
    if (media.play.playing.load() && media.play.buffer && media.play.rate / 100 <= kMaxFrameSamples) {
      const int in = media.play.rate / 100;
      std::memset(block, 0, sizeof(int16_t) * in);
      // A failed read counts as the end of the sound. The callback is moved out under the lock, so
      // it is told once.
      if (!media.play.buffer->Read(block, sizeof(int16_t) * in)) {
        media.play.playing = false;
        finished = std::move(media.play.finished);
        media.play.finished = nullptr;
      } else {
        const int n = media.playResampler.Resample(block, media.play.rate, resampled, rate, kMaxFrameSamples);
        if (n > 0) {
          const int used = std::min(n, count);
          // The same samples go to the output frame, which lets the local user hear the sound
          // being sent.
          media.echoRing.Write(resampled, sizeof(int16_t) * used);
          AddSamplesSaturate16(mix, resampled, used);
        }
      }
    }
  }

  // The end is told outside the play lock, so the one told may start the next sound at once.
  if (finished) finished();
  std::memcpy(samples, mix, sizeof(int16_t) * count);

  // If another thread holds the recording, this frame is left out of it rather than holding up the
  // call.
  std::unique_lock<std::mutex> record(t.RecordingLock, std::try_to_lock);
  if (record.owns_lock() && t.Recording && media.remoteRing && media.remoteRate > 0 &&
      media.remoteRate / 100 <= kMaxFrameSamples) {
    const int remoteCount = media.remoteRate / 100;
    int16_t remote[kMaxFrameSamples];
    if (media.remoteRing->Read(remote, sizeof(int16_t) * remoteCount)) {
      // The recording runs at the remote rate. With 16000 Hz here and 8000 Hz there, 160 samples
      // become 80 and are added to the 80 remote ones; a different count is not written.
      const int n = media.recordResampler.Resample(mix, rate, resampled, media.remoteRate, kMaxFrameSamples);
      if (n == remoteCount) {
        AddSamplesSaturate16(resampled, remote, remoteCount);
        SIPRecordWrite(resampled, static_cast<int>(sizeof(int16_t)) * remoteCount, t, media, media.remoteRate);
      }
    }
  }
  if (record.owns_lock()) {
    if (!t.Recording) SIPRecordIdle(media);
    record.unlock();
  }
  // The level shows what is sent, including conference and played sound, so it can move while the
  // microphone is muted.
  media.capturedLevel.Write(mix, sizeof(int16_t) * count);
  return 1;
}

// The order matters: members receive the sound before the echo is added and before the speaker
// gate, so muting this speaker does not silence the call for them. The recording and the level
// come after the gate and do get silence.
int SIPVEProcessOutputFrame(const SIPTransactionHandle& call, CallMedia& media, MediaContainer& container,
                            int16_t* samples, int count, int rate) {
  if (count <= 0 || count > kMaxFrameSamples || rate <= 0) return 1;
  SIPTransaction& t = *call;
  media.receivingStarted = 1;
  const size_t frameBytes = sizeof(int16_t) * count;

  if (t.Conference) {
    // The conference's members are read under the container's list lock only.
    std::array<SIPTransactionHandle, kConferenceSlots> others;
    const int n = CopyConference(container, others);
    for (int i = 0; i < n; ++i) {
      const SIPTransactionHandle& other = others[i];
      // The call itself is skipped, or its party would hear their own voice back.
      if (!other || !other->Alive.load() || !other->Conference || other->Serial == t.Serial) continue;
      std::shared_ptr<CallMedia> otherMedia = FindCallMedia(other.get());
      if (!otherMedia) continue;
      std::lock_guard<std::mutex> guard(otherMedia->sourceLock);
      // A source is known by the sender's serial. With A, B and C in conference, a frame of A
      // lands in one source of B and one of C.
      ConferenceSource* found = nullptr;
      for (ConferenceSource& s : otherMedia->sources)
        if (s.serial == t.Serial) found = &s;
      if (found == nullptr || !found->buffer || found->rate != rate) {
        if (found == nullptr) {
          otherMedia->sources.emplace_back();
          found = &otherMedia->sources.back();
          found->serial = t.Serial;
        }
        // Ten frames of 10 ms: at 8000 Hz, 160 bytes times 10 is 1,600. A change of rate starts a
        // new ring, so sound of two rates never mixes in one.
        found->buffer = std::make_shared<AudioRing>(static_cast<size_t>(rate / 50) * 10);
        found->rate = rate;
      }
      found->buffer->Write(samples, frameBytes);
    }
  }

  if (media.play.playing.load()) {
    int16_t echo[kMaxFrameSamples] = {};
    if (media.echoRing.Read(echo, frameBytes)) AddSamplesSaturate16(samples, echo, count);
  }

  // The speaker gain is not applied here: the volume setter hands it to the channel itself
  // (VoiceEngineHolder::SetSpeakerVolume), as this runs inside the engine's mixer lock.

  CallGateInputs gate;
  gate.containerMuted = container.muteSpeaker.load() != 0;
  gate.callFocus = t.Focus != 0;
  gate.callInConference = t.Conference != 0;
  gate.focusState = container.focusState.load();
  gate.callDisabled = t.OutputDisabled != 0;
  if (!SpeakerPasses(gate)) std::memset(samples, 0, frameBytes);

  std::unique_lock<std::mutex> record(t.RecordingLock, std::try_to_lock);
  if (record.owns_lock()) {
    // Made and replaced under the recording lock, the same one the input frame holds while reading
    // it. It is filled whether or not a recording runs.
    if (!media.remoteRing || media.remoteRate != rate) {
      media.remoteRing = std::make_unique<AudioRing>(static_cast<size_t>(rate / 50) * 10);
      media.remoteRate = rate;
    }
    media.remoteRing->Write(samples, frameBytes);
    record.unlock();
  }
  media.receivedLevel.Write(samples, frameBytes);
  return 1;
}

// The call is held only weakly between frames and locked for the length of this one. When it is
// gone, or the frame is stereo, which the mono counts do not fit, the audio passes unchanged.
void SIPVEProcessInput::Process(int, engine::voe::ProcessingTypes, int16_t audio[], int length, int rate, bool stereo) {
  SIPTransactionHandle call = call_.lock();
  if (!call || media_ == nullptr || stereo) return;
  SIPVEProcessInputFrame(call, *media_, MediaContainerOfCall(*call), audio, length, rate);
}

void SIPVEProcessOutput::Process(int, engine::voe::ProcessingTypes, int16_t audio[], int length, int rate,
                                 bool stereo) {
  SIPTransactionHandle call = call_.lock();
  if (!call || media_ == nullptr || stereo) return;
  SIPVEProcessOutputFrame(call, *media_, MediaContainerOfCall(*call), audio, length, rate);
}

}  // namespace media
