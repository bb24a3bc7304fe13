// Recorders of the voice engine: the file format follows the codec, and a recorder that fails
// to start is never left behind half made.
#include "engine/voice/file_recording.h"

#include <cstdio>
#include <cstring>

#include "engine/voice/statistics.h"
#include "engine/voice/voe_errors.h"
#include "platform/text.h"

namespace engine::voe {

// Settles the codec settings, picks the file format from them, replaces the recorder the caller
// held and starts the new one. Both functions work on the caller's pointer by reference, so a
// destroyed recorder leaves null behind. Errors found while starting are stored in the statistics
// object before -1 is returned. No lock is taken here, so callers must keep other threads off the
// recorder meanwhile.
int32_t StartFileRecorder(FileRecorder*& recorder, uint32_t recorder_id, const char* file_name, OutStream* stream,
                          const CodecInst* codec, int min_channels, FileCallback* callback, Statistics& statistics,
                          const char* operation) {
  char message[256];
  CodecInst inst;
  FileFormat format;
  if (codec) {
    const int max_channels = stream ? 1 : 2;
    // A stream takes exactly one channel whatever min_channels says; a file takes min_channels to
    // 2, so with a minimum of 2 a mono codec is refused.
    if (codec->channels < (stream ? 1 : min_channels) || codec->channels > max_channels) {
      std::snprintf(message, sizeof message, "%s() invalid compression", operation);
      statistics.SetLastError(VE_BAD_ARGUMENT, kTraceError, message);
      return -1;
    }
    inst = *codec;
    const bool linear = platform::EqualsNoCase(inst.plname, "L16") || platform::EqualsNoCase(inst.plname, "PCMU") ||
                        platform::EqualsNoCase(inst.plname, "PCMA");
    format = linear ? kFileWav : kFileCompressed;
  } else {
    // Raw 16 kHz PCM: 20 ms packets of linear samples.
    inst = CodecInst{};
    inst.pltype = 100;
    std::snprintf(inst.plname, sizeof inst.plname, "L16");
    inst.plfreq = 16000;
    inst.pacsize = 320;
    inst.channels = 1;
    inst.rate = 320000;
    format = kFilePcm16kHz;
  }
  // A recorder left from an earlier recording is stopped and freed before its pointer is
  // overwritten.
  DestroyFileRecorder(recorder);
  recorder = FileRecorder::CreateFileRecorder(recorder_id, format);
  if (!recorder) {
    std::snprintf(message, sizeof message, "%s() fileRecorder format isnot correct", operation);
    statistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, message);
    return -1;
  }
  // The stream wins when both targets are given; with neither, the result is -1 and the failure
  // path below cleans up.
  const int32_t started = stream ? recorder->StartRecording(*stream, inst, 0, 2)
                         : file_name ? recorder->StartRecording(file_name, inst, 0, 2)
                                     : -1;
  if (started != 0) {
    DestroyFileRecorder(recorder);
    statistics.SetLastError(VE_BAD_FILE, kTraceError, "StartRecordingAudioFile() failed to start file recording");
    return -1;
  }
  recorder->SetFileCallback(callback);
  return 0;
}

int32_t DestroyFileRecorder(FileRecorder*& recorder) {
  if (!recorder) return 0;
  // Cleared before the stop, so the recorder has no owner to call back while it shuts down.
  recorder->SetFileCallback(nullptr);
  const int32_t stopped = recorder->StopRecording();
  FileRecorder::DestroyFileRecorder(recorder);
  recorder = nullptr;
  return stopped == 0 ? 0 : -1;
}

}  // namespace engine::voe
