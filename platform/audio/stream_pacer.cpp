// Frame counts are derived from elapsed microseconds each time (never accumulated per call),
// so pacing cannot drift however irregularly it is asked.
#include "platform/audio/stream_pacer.h"

namespace platform::audio {

void StreamPacer::Start(uint64_t nowUs) {
  if (running_) return;
  startUs_ = nowUs;
  running_ = true;
}

void StreamPacer::Stop(uint64_t nowUs) {
  if (!running_) return;
  framesBeforeStart_ = DeviceFrames(nowUs);
  running_ = false;
}

void StreamPacer::Reset() {
  framesBeforeStart_ = 0;
  written_ = 0;
  read_ = 0;
  underrun_ = 0;
  overrun_ = 0;
  silenceOwed_ = 0;
}

uint64_t StreamPacer::DeviceFrames(uint64_t nowUs) const {
  if (!running_ || nowUs < startUs_) return framesBeforeStart_;
  const unsigned __int128 elapsed = nowUs - startUs_;
  return framesBeforeStart_ + static_cast<uint64_t>(elapsed * rate_ / 1000000u);
}

uint32_t StreamPacer::RenderPadding(uint64_t nowUs) {
  const uint64_t played = DeviceFrames(nowUs);
  if (played > written_) {
    // The device ran dry and played silence; new audio queues from the present position.
    underrun_ += played - written_;
    written_ = played;
  }
  return static_cast<uint32_t>(written_ - played);
}

// Silence owed and frames held together never exceed the buffer: what the reader may take at
// once is bounded by what a device of this buffer could hold, however long it was held up.
uint32_t StreamPacer::CaptureAvailable(uint64_t nowUs) {
  const uint64_t produced = DeviceFrames(nowUs);
  if (produced < read_) return 0;
  const uint64_t room = bufferFrames_ - (silenceOwed_ < bufferFrames_ ? silenceOwed_ : bufferFrames_);
  if (produced - read_ > room) {
    const uint64_t lost = produced - read_ - room;
    overrun_ += lost;
    read_ = produced - room;
  }
  return static_cast<uint32_t>(produced - read_);
}

void StreamPacer::CaptureLost(uint64_t frames, uint64_t held) {
  overrun_ += frames;
  const uint64_t used = silenceOwed_ + held;
  const uint64_t room = used < bufferFrames_ ? bufferFrames_ - used : 0;
  silenceOwed_ += frames < room ? frames : room;
}

uint64_t StreamPacer::MicrosUntilFrames(uint64_t nowUs, uint64_t frames) const {
  if (!running_ || rate_ == 0 || frames == 0) return 0;
  const uint64_t target = DeviceFrames(nowUs) + frames;
  // Smallest elapsed time whose frame count reaches target.
  const uint64_t sinceStartFrames = target - framesBeforeStart_;
  const unsigned __int128 needUs = (static_cast<unsigned __int128>(sinceStartFrames) * 1000000u + rate_ - 1) / rate_;
  const uint64_t at = startUs_ + static_cast<uint64_t>(needUs);
  return at > nowUs ? at - nowUs : 0;
}

}  // namespace platform::audio
