// Starting and ending a recording of 10 ms frames into a file, for the channel (its playout),
// the output mixer (everything played) and the transmit mixer (the microphone). The codec
// chooses the file: WAV for L16, PCMU and PCMA, the compressed format for any other codec, and
// raw 16 kHz 16-bit PCM when no codec is given.
#pragma once

#include <cstdint>

#include "engine/coding/codec_inst.h"
#include "engine/device/file_player.h"

namespace engine::voe {

class Statistics;

// Records into the named file, or into `stream` when it is given (a stream takes mono codecs
// only). `operation` names the caller in the stored messages ("StartRecordingPlayout"); a codec
// must have between `min_channels` and 2 channels. On success the recorder runs and reports to
// `callback`; on failure it is null, the code and its text are stored and -1 is returned.
int32_t StartFileRecorder(FileRecorder*& recorder, uint32_t recorder_id, const char* file_name, OutStream* stream,
                          const CodecInst* codec, int min_channels, FileCallback* callback, Statistics& statistics,
                          const char* operation);

// Stops and destroys a recorder (null is fine); -1 when it would not stop (it is destroyed anyway).
int32_t DestroyFileRecorder(FileRecorder*& recorder);

}  // namespace engine::voe
