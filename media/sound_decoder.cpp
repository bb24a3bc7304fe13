// Sound file decoding (see sound_decoder.h). Both libraries work on a copy of the file in
// memory, so neither opens paths itself.
#include "media/sound_decoder.h"

#include <mpg123.h>
#include <sndfile.h>

#include <cstring>
#include <mutex>

#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "platform/file.h"
#include "platform/text.h"

namespace media {

namespace {

// The size is checked before the buffer is allocated, so a file over kMaxDecodedFileBytes is
// refused without being read. A read that returns fewer bytes than that size counts as a failure,
// and the handle is closed on success and failure alike.
bool ReadFileBytes(const char* path, std::vector<uint8_t>* bytes) {
  HANDLE file = CreateFileExt(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, 0);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = VYRFileSize(file);
  bool ok = size != INVALID_FILE_SIZE && size <= kMaxDecodedFileBytes;
  if (ok) {
    bytes->resize(size);
    DWORD got = 0;
    // An empty file succeeds here without a read; whether it holds a sound is left to the
    // decoders.
    ok = size == 0 || (VYRFileRead(file, bytes->data(), size, &got) && got == size);
  }
  VYRFileClose(&file);
  return ok;
}

// Samples collect in a local buffer and reach `sound` only once the whole stream has decoded, so a
// failure leaves the caller's data untouched.
bool DecodeMp3(const std::vector<uint8_t>& bytes, SoundData* sound) {
  static std::once_flag once;
  // The library's set-up has to precede the first mpg123_new, and two threads may decode at the
  // same time.
  std::call_once(once, [] { mpg123_init(); });
  int error = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &error);
  if (mh == nullptr) return false;
  // 16-bit output at whatever rate and channel count the stream has.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  bool ok = mpg123_open_feed(mh) == MPG123_OK &&
            mpg123_feed(mh, bytes.data(), bytes.size()) == MPG123_OK;
  long rate = 0;
  int channels = 0, encoding = 0;
  std::vector<uint8_t> pcm;
  unsigned char chunk[16384];
  while (ok) {
    size_t done = 0;
    const int r = mpg123_read(mh, chunk, sizeof chunk, &done);
    // Appended before the result is looked at, because a call can deliver bytes together with a
    // status that ends the loop.
    pcm.insert(pcm.end(), chunk, chunk + done);
    // This status announces the stream's rate and channels. If it never comes, both stay 0 and the
    // check after the loop refuses the file.
    if (r == MPG123_NEW_FORMAT) {
      mpg123_getformat(mh, &rate, &channels, &encoding);
      continue;
    }
    if (r == MPG123_OK) continue;
    // The whole file was fed at once, so a request for more input means it is used up, which is a
    // normal end.
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
    ok = false;
  }
  mpg123_delete(mh);
  if (!ok || rate <= 0 || channels <= 0 || pcm.empty()) return false;
  sound->pcm = std::move(pcm);
  sound->bitsPerSample = 16;
  sound->channels = channels;
  sound->samplesPerSecond = static_cast<int>(rate);
  return true;
}

// Borrows the bytes, which must outlive the SNDFILE that reads through it.
struct MemoryFile {
  const std::vector<uint8_t>* bytes;
  sf_count_t position;
};

sf_count_t MemLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size()); }
sf_count_t MemSeek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t size = static_cast<sf_count_t>(f->bytes->size());
  sf_count_t target = whence == SEEK_SET ? offset : (whence == SEEK_CUR ? f->position + offset : size + offset);
  // The end itself is a valid position. A refused seek leaves the position alone, so it stays
  // within 0 to size, as MemRead's pointer arithmetic needs.
  if (target < 0 || target > size) return -1;
  f->position = target;
  return target;
}
sf_count_t MemRead(void* out, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t size = static_cast<sf_count_t>(f->bytes->size());
  // With 100 bytes, position 96 and a count of 16, this gives 4; at the end it gives 0.
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f->position));
  std::memcpy(out, f->bytes->data() + f->position, static_cast<size_t>(n));
  f->position += n;
  return n;
}
sf_count_t MemWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t MemTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

bool DecodeWithSndfile(const std::vector<uint8_t>& bytes, SoundData* sound) {
  SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
  MemoryFile file{&bytes, 0};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (sf == nullptr) return false;
  // The header's frame count is checked before memory is reserved for it. The limit is 4 * 64 MiB
  // = 256 MiB of samples, or 67108864 stereo frames at 4 bytes each.
  bool ok = info.channels > 0 && info.samplerate > 0 && info.frames >= 0 &&
            static_cast<uint64_t>(info.frames) * info.channels * 2 <= kMaxDecodedFileBytes * 4;
  if (ok) {
    std::vector<int16_t> samples(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_short(sf, samples.data(), info.frames);
    // The decoder may deliver fewer frames than the header promised; the unfilled tail is cut off
    // so that it does not play as silence.
    samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)) * info.channels);
    sound->pcm.assign(reinterpret_cast<const uint8_t*>(samples.data()),
                      reinterpret_cast<const uint8_t*>(samples.data()) + samples.size() * 2);
    sound->bitsPerSample = 16;
    sound->channels = info.channels;
    sound->samplesPerSecond = info.samplerate;
  }
  sf_close(sf);
  return ok;
}

}  // namespace

bool DecodeSoundFile(const char* path, SoundData* sound) {
  std::vector<uint8_t> bytes;
  if (path == nullptr || !ReadFileBytes(path, &bytes)) {
    VYRCCLogMessage("DecodeSoundFile: [ERROR] Cannot read \"%s\"", path ? path : "");
    return false;
  }
  const bool mp3 = platform::EndsWithNoCase(path, ".mp3");
  const bool ok = mp3 ? DecodeMp3(bytes, sound) : DecodeWithSndfile(bytes, sound);
  if (!ok) VYRCCLogMessage("DecodeSoundFile: [ERROR] Cannot decode \"%s\"", path);
  return ok;
}

double SoundDurationMs(const SoundData& sound) {
  // For example, 8000 Hz mono at 16 bits is 16000 bytes per second, so 32000 bytes last 2000 ms. A
  // zero rate, channel count or sample size gives 0 instead of a division by zero.
  const double bytesPerSecond = double(sound.samplesPerSecond) * sound.channels * sound.bitsPerSample / 8;
  return bytesPerSecond > 0 ? double(sound.pcm.size()) / bytesPerSecond * 1000.0 : 0.0;
}

}  // namespace media
