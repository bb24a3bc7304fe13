// The container's local sounds: playbacks of WAV and mp3 files and of recorded sounds on a
// wave-out device (or into a call), recordings from a wave-in device into a WAV file and
// memory, and RTTTL ring tones. Each sound may run on a thread of its own; a synchronous one
// is waited for by the caller. Status codes are those of the sound script methods.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/sound_into_call.h"
#include "media/wave_file.h"
#include "platform/audio/wave_api.h"
#include "platform/types.h"
#include "platform/user/user.h"

namespace media {

struct VYRAUDIO;

constexpr int kSoundWrongPassword = 501;
constexpr int kSoundNotPcm = 502;

// Playback flags (script bits 0 and 1, the rest kept by the player).
constexpr uint32_t kSoundAsync = 0x1;
constexpr uint32_t kSoundLoop = 0x2;
constexpr uint32_t kSoundOwnThread = 0x4;
constexpr uint32_t kSoundStarted = 0x8000000;

// A sound kept in memory: a recording stopped from script, or the format of a playback.
struct RawSound {
  std::vector<uint8_t> data;
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t samplesPerSecond = 8000;
  uint32_t bytesPerSecond = 16000;
  uint16_t blockAlign = 2;
  uint16_t bitsPerSample = 16;
  double durationMs = 0;
  std::string password;
};

// Byte offset of a time in a sound: bytes per second / 1000 x ms, whole blocks, never past the
// data. 1,500 ms of 8 kHz 16-bit mono is byte 24,000.
uint32_t SoundPlaybackOffsetFromMs(uint32_t bytesPerSecond, uint32_t blockAlign, double ms, uint32_t dataSize);

struct SoundPlayback {
  HWND window = nullptr;
  std::atomic<int32_t> alive{1};
  std::atomic<int32_t> playing{0};
  std::string path;
  std::shared_ptr<RawSound> source;  // a recorded sound played instead of the path
  int device = -1;                   // wave-out id, -1 the system default
  SIPTransactionHandle call;         // set: the sound goes into this call
  RawSound format;
  // The wave-out ring that holds the whole sound and plays it; it also carries the level and
  // the latest audio heard to the page's meters and scopes.
  std::shared_ptr<VYRAUDIO> audio;
  std::atomic<bool> playbackEnabled{true};  // clear: the sound plays on muted
  uint32_t endPosition = 0;          // where the sound stood when its device was let go
  SoundData callSound;               // the mono 16-bit data handed to the call
  uint32_t repeat = 0, pauseMs = 0, limitMs = 0;
  double gain = 1.0;
  std::string password;
  std::atomic<int32_t> status{2};
  std::atomic<uint32_t> flags{0};
  std::mutex lock;                   // the audio object, between the thread and script
  std::thread thread;
  ~SoundPlayback();
};
using SoundPlaybackHandle = std::shared_ptr<SoundPlayback>;

// How much of a recording is kept in memory for VYRStopSound (64 MB: over 30 minutes of
// 16-bit stereo at 16 kHz); later blocks still go to the recording's file.
constexpr size_t kMaxKeptRecordingBytes = 64u * 1024 * 1024;

struct SoundRecording {
  HWND window = nullptr;
  std::atomic<int32_t> alive{0};
  HANDLE file = INVALID_HANDLE_VALUE;
  uint8_t trailer[kTrailerContentSize] = {};
  int device = -1;
  int channels = 1, samplesPerSecond = 8000, bitsPerSample = 16;
  std::mutex dataLock;
  std::vector<std::vector<uint8_t>> blocks;  // the captured blocks, in order, up to the cap
  size_t keptBytes = 0;
  double gain = 1.0;
  std::string password;
  std::atomic<int32_t> status{2};
  std::atomic<bool> captureEnabled{true};  // clear: silence is recorded
  std::atomic<int32_t> finishResult{0};
  // The wave-in ring (two seconds) the capture thread reads 10 ms blocks from; it also
  // carries the level of each block and its latest 10 ms to the page's meters and scopes.
  std::shared_ptr<VYRAUDIO> audio;
  std::thread thread;
  ~SoundRecording();
};
using SoundRecordingHandle = std::shared_ptr<SoundRecording>;

struct RTTTLPlayback {
  HWND window = nullptr;
  std::atomic<int32_t> alive{1};
  std::atomic<int32_t> paused{0};
  int device = -1;
  std::string tune;
  uint32_t repeat = 0, pauseMs = 0, flags = 0;
  double gain = 1.0;
  std::atomic<int32_t> status{2};
  std::atomic<uint32_t> state{0};  // kSoundStarted once playing began
  std::shared_ptr<VYRAUDIO> audio;  // 8 kHz mono, the whole tune
  std::mutex lock;
  std::thread thread;
  ~RTTTLPlayback();
};
using RTTTLPlaybackHandle = std::shared_ptr<RTTTLPlayback>;

// What a sound tells its page when it ends: "VYROnPlaySoundFinalize" for an asynchronous
// one-shot playback once its data has played, "VYROnPlayRTTTLFinalize" for every ring tone.
// The default fires the event at the window with a new handle object; tests replace it.
using SoundEventSink = std::function<void(HWND window, const char* event, std::shared_ptr<void> record, int32_t type)>;
void SetSoundEventSink(SoundEventSink sink);

struct SoundRequest {
  HWND window = nullptr;
  std::shared_ptr<RawSound> source;
  int device = -1;
  SIPTransactionHandle call;
  std::string path, password;
  uint32_t limitMs = 0, repeat = 0, pauseMs = 0, flags = 0;
  double gain = 1.0;
};
// Starts a playback: null when the kind is unknown or it failed before starting; else the
// record, whose status says whether it played (0) or why not. A synchronous playback (no
// kSoundAsync) has ended when this returns.
SoundPlaybackHandle StartSoundPlayback(const SoundRequest& request);
int PauseSoundPlayback(const SoundPlaybackHandle& p);
int ResumeSoundPlayback(const SoundPlaybackHandle& p);
int SetSoundPlaybackPosition(const SoundPlaybackHandle& p, double ms);
int StopSoundPlayback(const SoundPlaybackHandle& p);
// The play position in sound bytes (local playbacks; 0 otherwise).
uint32_t SoundPlaybackPosition(const SoundPlaybackHandle& p);

// Starts a recording from the wave-in device (-1: default); with a path the blocks also go to
// that WAV file ('+' first: appended before the old trailer). Null on failure.
SoundRecordingHandle StartSoundRecording(HWND window, int device, int channels, int samplesPerSecond,
                                         int bitsPerSample, const std::string& path, const std::string& password,
                                         double gain);
// Stops capture, waits for the capture thread's last block, then finishes the file. Answers 0.
int StopSoundRecording(const SoundRecordingHandle& r);
// The blocks captured so far, joined, in the recording's format.
std::shared_ptr<RawSound> RecordedSound(const SoundRecordingHandle& r);
// Writes a recorded sound as a WAV file ('+': appended); 0 done, 2 failed.
int SaveRawSound(const RawSound& sound, const std::string& path);

// The system beep: a sine tone of the frequency (37..32,767 Hz) for the time on the default
// wave-out device, as there is no system speaker; returns when it has sounded. 1 when it did.
int PlayBeep(int frequency, int durationMs);

// Plays a ring tone on an 8 kHz mono wave-out device. Null for a tune without notes' settings
// it can use is not reported here: such a tune plays nothing and still ends with its event.
RTTTLPlaybackHandle StartRTTTLPlayback(HWND window, int device, const std::string& tune, uint32_t repeat,
                                       uint32_t pauseMs, uint32_t flags, double gain);
int RTTTLPlaybackStop(const RTTTLPlaybackHandle& p);

}  // namespace media
