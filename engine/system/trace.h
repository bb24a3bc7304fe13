// The engine's one diagnostic channel: a level filter, fixed-width lines of at most 255
// bytes, and one registered callback. Without a callback nothing is written anywhere;
// a line that does not pass the filter costs one test and no formatting.
#pragma once

#include <cstdint>

namespace engine {

enum TraceLevel : uint32_t {
  kTraceNone = 0x0000,
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceDefault = 0x00ff,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,
  kTraceAll = 0xffff,
};

enum TraceModule : int32_t {
  kTraceVoice = 1,
  kTraceVideo = 2,
  kTraceUtility = 3,
  kTraceRtpRtcp = 4,
  kTraceTransport = 5,
  kTraceSrtp = 6,
  kTraceAudioCoding = 7,
  kTraceAudioMixerServer = 8,
  kTraceAudioMixerClient = 9,
  kTraceFile = 10,
  kTraceAudioProcessing = 11,
  kTraceVideoCoding = 16,
  kTraceVideoMixer = 17,
  kTraceAudioDevice = 18,
  kTraceVideoRenderer = 20,
  kTraceVideoCapture = 21,
  kTraceVideoPreocessing = 22,
};

class TraceCallback {
 public:
  virtual void Print(int32_t level, const char* line, uint16_t length) = 0;
  virtual ~TraceCallback() = default;
};

class Trace {
 public:
  static void Create();
  static void Release();
  static int32_t SetLevelFilter(uint32_t filter);
  static int32_t LevelFilter(uint32_t& filter);
  // Registers the receiver of finished lines (null removes it); effective for the next line.
  static int32_t SetTraceCallback(TraceCallback* callback);
  static TraceCallback* Callback();
  static void Add(uint32_t level, int32_t module, int32_t id, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
};

}  // namespace engine
