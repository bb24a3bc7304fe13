// The container's wave-audio object: one PCM format and one fixed-size ring of sound played
// or captured through a wave device, the cursors that tell how far the device has played or
// captured, a level meter and a ring that carries the latest 10 ms to the meters and scopes.
//
// Playback: the ring is handed to the device in 10 ms segments, a few segments ahead of what
// it plays (the play cursor is what was heard, the write cursor where the next segment to the
// device starts; bytes before the write cursor are the device's already). A looping object
// plays the ring round and round; otherwise it stops at the ring's end. Capture: the device
// fills the ring in order, round and round; the read cursor is where captured data ends.
// 8-bit sounds are widened to the device's 16 bits and narrowed back: every position here is
// in the sound's own bytes. The device is served whenever the cursors are polled, so a caller
// that polls every 10 ms keeps it flowing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/audio_ring.h"
#include "media/level_meter.h"
#include "platform/audio/wave_api.h"

namespace media {

struct VYRAUDIO {
  // A buffer size of -1 means two seconds; at most 1 GB (a playback holds its whole sound).
  // The device is not opened here.
  static std::shared_ptr<VYRAUDIO> Init(int channels, int samplesPerSecond, int bitsPerSample, int bufferSize,
                                        double gain);
  ~VYRAUDIO();  // stops and closes the devices

  // Opens the wave-out (or wave-in) device (-1: the system default) for the object's format;
  // false when it cannot or the object is open already.
  bool OpenPlaybackDevice(int device);
  bool OpenCaptureDevice(int device);

  // Playback from a ring position (whole blocks); non-zero on success.
  int Play(uint32_t position, bool looping);
  int SetPlayPosition(uint32_t position);
  // Stops playback (position back to 0) or capture; non-zero only when stopping failed.
  int Stop();
  // Stops playback where the device is: playing again from PlayPosition() continues there.
  int Pause();
  // The ring position played up to, as of the last cursor update (a one-shot object that
  // played to its end stands at the buffer size).
  uint32_t PlayPosition() const;
  // A one-shot playback that played to the ring's end.
  bool PlayedToEnd() const { return out_ && !playing && !looping && PlayPosition() >= bufferSize; }
  // Closes the playback device and lets the ring's sound go; the meter and level ring stay.
  void ClosePlayback();
  // A muted object plays on in silence (what the device takes from then on).
  void SetMute(bool mute);
  // Writes `length` bytes (null: silence) at the fill position and moves it on.
  int WritePlayback(uint32_t length, const void* samples);
  // The `length` bytes heard since the previous cursor update; 0 when fewer were heard.
  uint32_t ReadPlayed(uint32_t length, void* out);
  // `length` captured bytes from the read position on; 0 when fewer are ready.
  int ReadCapture(uint32_t length, void* out);
  int UpdatePlayCursors();
  int UpdateCaptureCursors();
  int StartCapture();
  uint32_t RingDistance(uint32_t from, uint32_t to) const {
    return to >= from ? to - from : to + bufferSize - from;
  }

  int32_t open = 0;
  int32_t deviceId = -1;
  int32_t playing = 0;
  int32_t capturing = 0;
  int32_t muted = 0;
  std::mutex lock;  // held by the tone player for a whole tone
  int32_t channels = 0, samplesPerSecond = 0;
  int16_t bitsPerSample = 0;
  int32_t blockAlign = 0, bytesPerSecond = 0;
  float bufferSeconds = 0;
  uint32_t bufferSize = 0;
  int32_t bytesPerSample = 0;
  LevelMeter meter;
  AudioRing levelRing;  // 10 ms
  double gain = 1.0;
  int32_t looping = 0;
  // Playback cursors (ring bytes).
  uint32_t fillPosition = 0, fillLead = 0, playCursor = 0, writeCursor = 0, deviceLead = 0;
  uint32_t previousPlayCursor = 0, previousWriteCursor = 0, playedSinceUpdate = 0, playToFill = 0;
  uint64_t playedInAll = 0;
  // Capture cursors (ring bytes).
  uint32_t readPosition = 0, unreadSpan = 0, captureCursor = 0, readCursor = 0;
  uint32_t previousCaptureCursor = 0, previousReadCursor = 0, captureToRead = 0, capturedSinceUpdate = 0;
  uint32_t readyToRead = 0;

 private:
  struct Segment {
    WAVEHDR header{};
    std::vector<uint8_t> device;  // 16-bit device bytes
    uint64_t order = 0;           // capture: when it was handed to the device
  };
  void Serve();             // playback: retire played segments, queue the next ones
  void QueueSegment(Segment& s);
  void ServeCapture();      // capture: move filled segments into the ring, queue them again
  void ResetOutput();
  uint32_t SegmentBytes() const;
  // Ring position of a byte count from the run's start.
  uint32_t At(uint64_t bytes) const { return static_cast<uint32_t>((runStart_ + bytes) % bufferSize); }

  std::vector<uint8_t> ring_;
  uint32_t widen_ = 1;  // device bytes per ring byte
  HWAVEOUT out_ = 0;
  HWAVEIN in_ = 0;
  Segment segments_[4];
  uint32_t runStart_ = 0;    // ring position where the current run began
  uint64_t queued_ = 0;      // ring bytes handed to the device in this run
  uint64_t played_ = 0;      // ring bytes the device played in this run
  uint64_t captured_ = 0;    // ring bytes the device captured into the ring
  uint64_t handedIn_ = 0;    // capture segments handed to the device so far
};

}  // namespace media
