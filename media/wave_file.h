// The container's sound files: PCM RIFF/WAVE with a 44-byte header, optionally followed by the
// "xVYR" trailer chunk (key block and info text) outside the RIFF chunk, where other readers
// ignore it. Audio of a file with a password is one Blowfish CBC chain from the first data
// byte. That protection is obfuscation against casual listening, not encryption: the key block
// is a known text under an unsalted digest of the password.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace media {

constexpr DWORD kWaveHeaderSize = 44;
constexpr DWORD kTrailerContentSize = 4106;
constexpr DWORD kTrailerChunkSize = 4114;
constexpr DWORD kTrailerInfoOffset = 9;
constexpr DWORD kTrailerInfoSize = 4096;

struct SoundInfo {
  int32_t trailerPresent = 0;
  uint8_t trailer[kTrailerContentSize] = {};
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint32_t bytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  float durationMs = 0;
};

// Reads the format, duration and trailer of a WAV file; 1 when a "data" chunk was found.
int WAVReadFile(const char* path, SoundInfo* info);
// Copies the trailer content of the open file into `content` (zeroed first); non-zero when the
// file ends with an "xVYR" chunk.
int WAVReadTrailer(HANDLE file, uint8_t content[kTrailerContentSize]);
// Writes the 44-byte header for the file's size and, with trailer content, the trailer chunk at
// the end (key block from the password, or cleared without one). 0 for a file shorter than 44
// bytes, and for a file whose audio does not start at byte 44 (another WAV layout, or no WAV
// at all), which this would destroy.
int WAVFinishFile(const uint8_t* trailerContent, HANDLE file, const std::string& password, int channels,
                  int samplesPerSecond, int bitsPerSample);
// Changes the password of a PCM WAV file whose data chunk follows its format chunk: the data
// is deciphered under the old password (checked against the key block first) and enciphered
// under the new one; an empty new password leaves it plain. 0 done, 2 not such a WAV file,
// 104 cannot open, 501 wrong old password (the file is left as it was), 502 not PCM or not
// ".wav".
int WAVWriteFile(const std::string& newPassword, const char* path, const std::string& oldPassword);
// The trailer content with an info text (cut to its 4,096 bytes) and no key block.
void WAVMakeTrailer(uint8_t content[kTrailerContentSize], const std::string& info);

}  // namespace media
