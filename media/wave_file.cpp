// Sound file header and trailer (see wave_file.h). Every routine positions explicitly before
// reading or writing; none keeps state between calls.
#include "media/wave_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace media {

namespace {

// Parses WAV files, completes their header and trailer, and changes the password their audio is
// enciphered under. A password change loads the audio into memory, checks the old password against
// the trailer's key block, deciphers and enciphers the buffer, cuts the file back to its header
// and writes the audio again. WAVFinishFile then derives the sizes from the new file length and
// appends the trailer, so it has to run last.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
// p[3] is cast first: promoted to a signed int, a byte of 0x80 or more shifted by 24 would run
// into the sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A short read counts as failure. The file position stays just behind the bytes read, and callers
// go on reading from there.
bool ReadAt(HANDLE file, DWORD offset, void* out, DWORD count) {
  if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  DWORD got = 0;
  return VYRFileRead(file, out, count, &got) && got == count;
}

bool WriteAt(HANDLE file, DWORD offset, const void* data, DWORD count) {
  if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  DWORD written = 0;
  return WriteFile(file, data, count, &written, nullptr) && written == count;
}

}  // namespace

// The 9 key bytes in front stay zero, which means no password, and so does the last byte: 9 + 4096
// = 4105 leaves content[4105] to end an info text that fills its field.
void WAVMakeTrailer(uint8_t content[kTrailerContentSize], const std::string& info) {
  std::memset(content, 0, kTrailerContentSize);
  std::memcpy(content + kTrailerInfoOffset, info.data(), std::min<size_t>(info.size(), kTrailerInfoSize));
}

int WAVReadTrailer(HANDLE file, uint8_t content[kTrailerContentSize]) {
  std::memset(content, 0, kTrailerContentSize);
  const DWORD size = VYRFileSize(file);
  if (size == INVALID_FILE_SIZE || size < kTrailerChunkSize) return 0;
  uint8_t head[8];
  // The trailer is found from the end of the file, not by walking chunks: its 8-byte head starts
  // 4114 bytes before the end, and the content follows directly.
  if (!ReadAt(file, size - kTrailerChunkSize, head, 8) || std::memcmp(head, "xVYR", 4) != 0) return 0;
  DWORD got = 0;
  return VYRFileRead(file, content, kTrailerContentSize, &got) && got == kTrailerContentSize ? 1 : 0;
}

int WAVReadFile(const char* path, SoundInfo* info) {
  *info = SoundInfo();
  HANDLE file = CreateFileExt(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, 0);
  if (file == INVALID_HANDLE_VALUE) return 0;
  int found = 0;
  uint8_t riff[12];
  if (ReadAt(file, 0, riff, 12) && std::memcmp(riff, "RIFF", 4) == 0 && std::memcmp(riff + 8, "WAVE", 4) == 0) {
    const uint32_t riffSize = Get32(riff + 4);
    uint8_t format[16] = {};  // a short format chunk reads as zeros past its end
    uint64_t offset = 12;
    // The RIFF size excludes the first 8 bytes, so the chunks end at riffSize + 8 and a trailer
    // behind them is not walked. The 64-bit offset cannot wrap on a huge chunk size.
    while (offset - 8 < riffSize && offset + 8 <= 0xFFFFFFFFu) {
      uint8_t chunk[8];
      if (!ReadAt(file, static_cast<DWORD>(offset), chunk, 8)) break;
      const uint32_t size = Get32(chunk + 4);
      if (std::memcmp(chunk, "fmt ", 4) == 0) {
        std::memset(format, 0, sizeof format);
        DWORD got = 0;
        VYRFileRead(file, format, std::min<uint32_t>(size, 16), &got);
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        // The format must come before the audio; without it all fields are zero, and the zero byte
        // rate gives duration 0 instead of a division by zero. 16000 bytes at 32000 per second
        // give 500 ms.
        info->formatTag = Get16(format);
        info->channels = Get16(format + 2);
        info->samplesPerSecond = Get32(format + 4);
        info->bytesPerSecond = Get32(format + 8);
        info->blockAlign = Get16(format + 12);
        info->bitsPerSample = Get16(format + 14);
        info->durationMs =
            info->bytesPerSecond ? static_cast<float>(size) / static_cast<float>(info->bytesPerSecond) * 1000.0f : 0.0f;
        info->trailerPresent = WAVReadTrailer(file, info->trailer) ? 1 : 0;
        found = 1;
        break;
      }
      // Chunks are padded to even length and the pad byte is not in the size: size 5 moves on by 8
      // + 5 + 1 = 14.
      offset += 8 + static_cast<uint64_t>(size) + (size & 1);
    }
  }
  VYRFileClose(&file);
  return found;
}

int WAVFinishFile(const uint8_t* trailerContent, HANDLE file, const std::string& password, int channels,
                  int samplesPerSecond, int bitsPerSample) {
  // The file must end with its audio here: this length yields both sizes and the trailer's
  // position. A file of 16044 bytes gets RIFF size 16036 and data size 16000.
  const DWORD size = GetFileSize(file, nullptr);
  if (size == INVALID_FILE_SIZE || size < kWaveHeaderSize) return 0;
  // Only a header this writer could have written (or room left for one) is rewritten.
  uint8_t old[kWaveHeaderSize];
  if (!ReadAt(file, 0, old, kWaveHeaderSize)) return 0;
  static const uint8_t kZero[kWaveHeaderSize] = {};
  const bool blank = std::memcmp(old, kZero, kWaveHeaderSize) == 0;
  const bool plain = std::memcmp(old, "RIFF", 4) == 0 && std::memcmp(old + 8, "WAVEfmt ", 8) == 0 &&
                     Get32(old + 16) == 16 && std::memcmp(old + 36, "data", 4) == 0;
  if (!blank && !plain) return 0;
  const uint32_t blockAlign = static_cast<uint32_t>(channels * bitsPerSample / 8);
  uint8_t h[kWaveHeaderSize];
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, size - 8);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, static_cast<uint32_t>(channels));
  Put32(h + 24, static_cast<uint32_t>(samplesPerSecond));
  Put32(h + 28, static_cast<uint32_t>(samplesPerSecond) * blockAlign);
  Put16(h + 32, blockAlign);
  Put16(h + 34, static_cast<uint32_t>(bitsPerSample));
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, size - kWaveHeaderSize);
  if (!WriteAt(file, 0, h, kWaveHeaderSize)) return 0;
  if (trailerContent == nullptr) return 1;
  uint8_t chunk[8 + kTrailerContentSize];
  std::memcpy(chunk, "xVYR", 4);
  Put32(chunk + 4, kTrailerContentSize);
  std::memcpy(chunk + 8, trailerContent, kTrailerContentSize);
  uint8_t* content = chunk + 8;
  if (!password.empty()) {
    char key[kMD5TextSize];
    // The key block is an 8-character text of the format, such as "011F4010" for mono, 8000 Hz and
    // 16 bits, enciphered in place under the 32 hex digits of the password's MD5.
    MD5BufferToHex(static_cast<DWORD>(password.size()), password.data(), key);
    // The text is 8 characters below 65,536 samples per second; above, the ninth is dropped
    // rather than written over the info text, and readers compare the first eight.
    char text[16];
    std::snprintf(text, sizeof text, "%02X%04X%02X", static_cast<unsigned>(channels), static_cast<unsigned>(samplesPerSecond),
                  static_cast<unsigned>(bitsPerSample) & 0xFFFF);
    std::memcpy(content, text, 8);
    content[8] = 0;
    BlowfishEncryptWithKey(32, 8, key, content, content, BLOWFISH_MODE_CBC);
  } else {
    // Clears a key block carried over from a file whose password is being removed; left in place,
    // it would make WAVWriteFile check a password for plain audio.
    std::memset(content, 0, 9);
  }
  return WriteAt(file, size, chunk, sizeof chunk) ? 1 : 0;
}

int WAVWriteFile(const std::string& newPassword, const char* path, const std::string& oldPassword) {
  const std::string name = path != nullptr ? path : "";
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || !platform::EqualsNoCase(std::string_view(name).substr(dot + 1), "wav")) return 502;
  HANDLE file = CreateFileExt(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, 0);
  if (file == INVALID_HANDLE_VALUE) return 104;
  auto done = [&](int status) {
    VYRFileClose(&file);
    return status;
  };
  uint8_t riff[12];
  if (!ReadAt(file, 0, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return done(2);
  uint8_t chunk[8];
  if (!ReadAt(file, 12, chunk, 8)) return done(2);
  if (std::memcmp(chunk, "fmt ", 4) != 0) return done(2);
  const uint32_t formatSize = Get32(chunk + 4);
  if (formatSize < 16) return done(2);  // too short to hold a format
  uint8_t format[16];
  if (!ReadAt(file, 20, format, 16)) return done(2);
  if (Get16(format) != 1) return done(502);
  const uint16_t channels = Get16(format + 2);
  const uint32_t rate = Get32(format + 4);
  const uint16_t bits = Get16(format + 14);
  // The format content starts at 12 + 8 = 20, so a 16-byte format puts the data header at 36 and
  // an 18-byte one at 38.
  const uint64_t dataHeader = 20 + uint64_t{formatSize} + (formatSize & 1);
  if (dataHeader + 8 > 0xFFFFFFFFu || !ReadAt(file, static_cast<DWORD>(dataHeader), chunk, 8) ||
      std::memcmp(chunk, "data", 4) != 0)
    return done(2);
  // The rewrite below puts the data at byte 44; a longer format chunk would be destroyed.
  if (dataHeader != 36) return done(2);
  const DWORD fileSize = VYRFileSize(file);
  uint8_t trailer[kTrailerContentSize];
  const bool hasTrailer = WAVReadTrailer(file, trailer) != 0;
  const DWORD dataEnd = fileSize - (hasTrailer ? kTrailerChunkSize : 0);
  if (fileSize == INVALID_FILE_SIZE || dataEnd < kWaveHeaderSize) return done(2);
  // A header may claim more audio than the file holds; cutting the size to what lies before the
  // trailer keeps the read below off it.
  const uint32_t dataSize = std::min<uint32_t>(Get32(chunk + 4), dataEnd - kWaveHeaderSize);
  const bool oldKey = hasTrailer && trailer[0] != 0;
  if (oldKey) {
    uint8_t key[8];
    std::memcpy(key, trailer, 8);
    if (!VerifySoundFileKey(oldPassword.c_str(), key, channels, rate, bits)) return done(501);
  }
  // Blowfish works on 8-byte blocks, so the audio is padded with zeros: 1001 bytes become 1008.
  // The padded length is written and becomes the new data size.
  const uint32_t processed = (dataSize + 7) & ~7u;
  std::vector<uint8_t> data(processed + 8, 0);
  if (dataSize > 0 && !ReadAt(file, kWaveHeaderSize, data.data(), dataSize)) return done(2);
  if (oldKey && processed > 0)
    BlowfishDecryptWithKey(std::min(oldPassword.size(), kBlowfishMaxKeyBytes), processed, oldPassword.data(),
                           data.data(), data.data(), BLOWFISH_MODE_CBC);
  // A new password needs a trailer to hold its key block; a file with neither a trailer nor a new
  // password stays without one.
  const bool keepTrailer = hasTrailer || !newPassword.empty();
  if (!hasTrailer) WAVMakeTrailer(trailer, "1234567890");
  if (!newPassword.empty() && processed > 0)
    BlowfishEncryptWithKey(std::min(newPassword.size(), kBlowfishMaxKeyBytes), processed, newPassword.data(),
                           data.data(), data.data(), BLOWFISH_MODE_CBC);
  // Up to here the file has only been read, so every earlier return leaves it unchanged. The cut
  // also drops the old trailer, which WAVFinishFile would otherwise count as audio.
  if (SetFilePointer(file, kWaveHeaderSize, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file))
    return done(2);
  if (processed > 0 && !WriteAt(file, kWaveHeaderSize, data.data(), processed)) return done(2);
  if (!WAVFinishFile(keepTrailer ? trailer : nullptr, file, newPassword, channels, static_cast<int>(rate), bits))
    return done(2);
  return done(0);
}

}  // namespace media
