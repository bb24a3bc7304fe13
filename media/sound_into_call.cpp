// Sounds played into a call (see sound_into_call.h).
#include "media/sound_into_call.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/runtime/files.h"
#include "media/call_media.h"
#include "media/pcm.h"
#include "media/wave_file.h"
#include "platform/file.h"

namespace media {

// WAVReadFile supplies the format and rejects what is not PCM (tag 1); the file is then opened a
// second time to fetch the samples. The format fields are filled in even when the data could not
// be read, so only the return value tells whether `sound` is usable.
bool LoadSoundFile(const char* path, SoundData* sound) {
  SoundInfo info;
  if (!WAVReadFile(path, &info) || info.formatTag != 1 || info.channels == 0) return false;
  HANDLE file = CreateFileExt(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, 0);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Walk to the data chunk again; its size is taken no further than the file holds.
  bool ok = false;
  uint8_t header[12];
  DWORD got = 0;
  if (VYRFileRead(file, header, 12, &got) && got == 12) {
    for (;;) {
      uint8_t chunk[8];
      if (!VYRFileRead(file, chunk, 8, &got) || got != 8) break;
      // Chunk sizes are little-endian. The top byte is widened to unsigned first, so that shifting
      // it by 24 cannot run into the sign bit of an int.
      uint32_t size = chunk[4] | (chunk[5] << 8) | (chunk[6] << 16) | (static_cast<uint32_t>(chunk[7]) << 24);
      if (std::memcmp(chunk, "data", 4) == 0) {
        const DWORD here = SetFilePointer(file, 0, nullptr, FILE_CURRENT);
        const DWORD total = VYRFileSize(file);
        if (here == INVALID_SET_FILE_POINTER || total == INVALID_FILE_SIZE || here > total) break;
        // A header may claim more than is there: with a size of 5000 and only 1200 bytes left,
        // 1200 are loaded.
        size = std::min<uint32_t>(size, total - here);
        sound->pcm.resize(size);
        ok = size == 0 || (VYRFileRead(file, sound->pcm.data(), size, &got) && got == size);
        break;
      }
      // Chunks are padded to an even length and the padding is not counted in the size, so a
      // 5-byte chunk is skipped with 6.
      if (SetFilePointer(file, static_cast<LONG>(size + (size & 1)), nullptr, FILE_CURRENT) == INVALID_SET_FILE_POINTER)
        break;
    }
  }
  VYRFileClose(&file);
  sound->bitsPerSample = info.bitsPerSample;
  sound->channels = info.channels;
  sound->samplesPerSecond = static_cast<int>(info.samplesPerSecond);
  return ok;
}

int PlaySoundIntoCall(const SIPTransactionHandle& call, SoundData& sound, std::function<void()> finished,
                      int* status) {
  if (!call) {
    *status = kSoundNoDevice;
    return 0;
  }
  if (sound.bitsPerSample != 16) {
    *status = kSoundNot16Bit;  // a call carries 16-bit audio only
    return 0;
  }
  if (sound.channels > 1) {
    // A stereo frame takes 4 bytes, so 10 bytes give 2 frames and the odd 2 bytes are dropped.
    const int frames = static_cast<int>(sound.pcm.size() / 4);
    std::vector<int16_t> stereo(static_cast<size_t>(frames) * 2), mono(frames);
    std::memcpy(stereo.data(), sound.pcm.data(), stereo.size() * 2);
    StereoToMono16(stereo.data(), frames, mono.data());
    sound.pcm.assign(reinterpret_cast<const uint8_t*>(mono.data()),
                     reinterpret_cast<const uint8_t*>(mono.data()) + mono.size() * 2);
    // Must follow the folding: the caller's sound is now mono, and playing it again must not fold
    // it a second time.
    sound.channels = 1;
  }
  *status = kSoundDone;
  return SeekSoundIntoCall(call, sound, 0, std::move(finished));
}

int SeekSoundIntoCall(const SIPTransactionHandle& call, const SoundData& sound, int ms,
                      std::function<void()> finished) {
  if (!call) return 0;
  std::shared_ptr<CallMedia> m = CallMediaFor(call);
  const uint64_t bytesPerSecond = static_cast<uint64_t>(sound.samplesPerSecond) * 2;
  // At 8000 Hz there are 16 bytes per millisecond, so 250 ms starts at byte 4000. A negative time
  // counts as 0.
  uint64_t offset = bytesPerSecond / 1000 * static_cast<uint64_t>(std::max(ms, 0));
  // Clearing the lowest bit keeps the start on a whole 16-bit sample; from an odd byte, the halves
  // of neighbouring samples would be paired.
  offset = std::min<uint64_t>(offset & ~uint64_t{1}, sound.pcm.size());
  const size_t remaining = sound.pcm.size() - offset;
  auto buffer = std::make_shared<AudioRing>(remaining);
  buffer->Write(sound.pcm.data() + offset, remaining);
  // The ring is filled before the lock is taken, so the lock covers only the swap. Buffer, rate
  // and callback change together, and playing is set last. A callback left from an earlier sound
  // is replaced here without being called.
  std::lock_guard<std::mutex> guard(m->play.lock);
  m->play.buffer = std::move(buffer);
  m->play.rate = sound.samplesPerSecond;
  m->play.finished = std::move(finished);
  m->echoRing.Reset(640);
  m->play.playing = true;
  return 1;
}

int PauseSoundIntoCall(const SIPTransactionHandle& call) {
  std::shared_ptr<CallMedia> m = call ? FindCallMedia(call.get()) : nullptr;
  if (!m) return 0;
  m->play.playing = false;
  return 1;
}

int ResumeSoundIntoCall(const SIPTransactionHandle& call) {
  std::shared_ptr<CallMedia> m = call ? FindCallMedia(call.get()) : nullptr;
  if (!m) return 0;
  std::lock_guard<std::mutex> guard(m->play.lock);
  // Without a buffer nothing has been started, so playing stays as it is, yet the call still
  // answers 1.
  if (m->play.buffer) m->play.playing = true;
  return 1;
}

}  // namespace media
