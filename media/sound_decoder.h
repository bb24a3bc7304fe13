// Sound files of any kind the players take, decoded to 16-bit PCM: MP3 through libmpg123, and
// WAV, FLAC, Ogg and the other container formats through libsndfile. The file is read through
// the platform's file routines (so container paths work) and is limited in size.
#pragma once

#include "media/sound_into_call.h"

namespace media {

// Largest sound file decoded whole.
constexpr size_t kMaxDecodedFileBytes = 64u * 1024 * 1024;

// Decodes the file; false (with a log line) for a file that cannot be read or decoded.
bool DecodeSoundFile(const char* path, SoundData* sound);
// Playing time of the decoded sound in milliseconds.
double SoundDurationMs(const SoundData& sound);

}  // namespace media
