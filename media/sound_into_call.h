// Sounds played into a running call instead of a local device: the far end hears them mixed
// into what the call sends, the local user on the call's playout. A call plays one sound at a
// time; starting or seeking refills its play buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sip/sip_transaction.h"

namespace media {

struct SoundData {
  std::vector<uint8_t> pcm;
  int bitsPerSample = 16;
  int channels = 1;
  int samplesPerSecond = 8000;
};

// Status codes of the sound methods.
constexpr int kSoundDone = 0;
constexpr int kSoundFailed = 2;
constexpr int kSoundNoDevice = 104;
constexpr int kSoundNot16Bit = 503;

// Reads a PCM WAV file's data and format; false for a file without data or not PCM.
bool LoadSoundFile(const char* path, SoundData* sound);

// Starts the sound in the call from its beginning: 1 playing, 0 with `status` set (503 for
// audio that is not 16-bit, 104 without a call). Stereo is folded to its mono average in
// place. `finished` runs once, on the engine's capture thread, when the sound has run out.
int PlaySoundIntoCall(const SIPTransactionHandle& call, SoundData& sound, std::function<void()> finished,
                      int* status);
// Restarts the (mono, 16-bit) sound at `ms`; a time past the end leaves nothing to play, so
// the next frame ends it. 1 playing, 0 without a call.
int SeekSoundIntoCall(const SIPTransactionHandle& call, const SoundData& sound, int ms,
                      std::function<void()> finished);
// While paused the frames neither read the sound nor notice its end.
int PauseSoundIntoCall(const SIPTransactionHandle& call);
int ResumeSoundIntoCall(const SIPTransactionHandle& call);

}  // namespace media
