// Clock pacing for streams whose device does not pace itself (the file backend and ALSA's
// "null" device): the device consumes or produces frames at its rate on the injected
// monotonic clock, so a test that moves the clock by hand moves the device exactly.
#pragma once

#include <cstdint>

namespace platform::audio {

class StreamPacer {
 public:
  void Configure(uint32_t rate, uint32_t bufferFrames) {
    rate_ = rate;
    bufferFrames_ = bufferFrames;
  }
  // Starts the device clock at nowUs; frames already queued stay queued.
  void Start(uint64_t nowUs);
  void Stop(uint64_t nowUs);
  void Reset();
  bool running() const { return running_; }

  // Frames the device has passed through since the first Start (its clock position).
  uint64_t DeviceFrames(uint64_t nowUs) const;

  // Render: frames queued and not yet played; writing past the buffer is refused by the caller.
  uint32_t RenderPadding(uint64_t nowUs);
  void RenderWritten(uint32_t frames) { written_ += frames; }
  // Frames written and not played that the writer took back (at most what is queued).
  void RenderTakenBack(uint32_t frames) { written_ -= frames; }
  // Frames of silence the device inserted because nothing was queued in time.
  uint64_t underrun_frames() const { return underrun_; }
  uint64_t written() const { return written_; }

  // Capture: frames captured and not yet read. The device holds at most its buffer: frames older
  // than that are lost and dropped, so a reader that was held up never gets more at once than
  // the buffer holds, and never more over any stretch of time than the device produced in it
  // plus one buffer.
  uint32_t CaptureAvailable(uint64_t nowUs);
  void CaptureRead(uint32_t frames) { read_ += frames; }
  uint64_t read() const { return read_; }
  uint64_t overrun_frames() const { return overrun_; }
  uint64_t silence_owed() const { return silenceOwed_; }
  void SilenceDelivered(uint64_t frames) { silenceOwed_ -= frames < silenceOwed_ ? frames : silenceOwed_; }
  // Capture on a device with its own clock: it lost `frames` in an overrun. They are owed to the
  // reader as silence, so a short overrun keeps the captured time continuous, but only as far
  // as the buffer still has room besides the `held` frames the device holds; the rest is dropped.
  void CaptureLost(uint64_t frames, uint64_t held);

  // Microseconds until `frames` more device frames have passed (0 when already so).
  uint64_t MicrosUntilFrames(uint64_t nowUs, uint64_t frames) const;

 private:
  uint32_t rate_ = 0;
  uint32_t bufferFrames_ = 0;
  bool running_ = false;
  uint64_t startUs_ = 0;
  uint64_t framesBeforeStart_ = 0;  // device frames of earlier runs
  uint64_t written_ = 0;
  uint64_t read_ = 0;
  uint64_t underrun_ = 0;
  uint64_t overrun_ = 0;
  uint64_t silenceOwed_ = 0;
};

}  // namespace platform::audio
