// The wave-audio object (see sound_buffer.h).
#include "media/sound_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/core_audio.h"

namespace media {

namespace {

// 8-bit ring bytes to 16-bit device samples and back.
void Widen(const uint8_t* from, uint8_t* to, size_t n) {
  // Unsigned 8-bit sound is centred on 128 and signed 16-bit sound on 0: byte 0 becomes -32768,
  // 128 becomes 0 and 255 becomes 32512. `to` needs room for 2 * n bytes; memcpy avoids any demand
  // on its alignment.
  for (size_t i = 0; i < n; ++i) {
    const int16_t s = static_cast<int16_t>((static_cast<int>(from[i]) - 128) * 256);
    std::memcpy(to + i * 2, &s, 2);
  }
}
void Narrow(const uint8_t* from, uint8_t* to, size_t n) {
  // The reverse of Widen: the low byte is dropped and the centre moved back to 128, so 32512 gives
  // 127 + 128 = 255 and -32768 gives 0. Here n counts samples, which are also the 8-bit bytes
  // written.
  for (size_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, from + i * 2, 2);
    to[i] = static_cast<uint8_t>((s >> 8) + 128);
  }
}

DWORD DevicePosition(UINT_PTR handle, bool output) {
  // The count is in device bytes, which are 16-bit samples even for an 8-bit sound, so callers
  // divide it by widen_. A failed query reads as 0.
  MMTIME t{};
  t.wType = TIME_BYTES;
  const MMRESULT r = output ? waveOutGetPosition(handle, &t, sizeof t) : waveInGetPosition(handle, &t, sizeof t);
  return r == MMSYSERR_NOERROR ? t.u.cb : 0;
}

}  // namespace

std::shared_ptr<VYRAUDIO> VYRAUDIO::Init(int channels, int samplesPerSecond, int bitsPerSample, int bufferSize,
                                         double gain) {
  // A rate no device plays or records at is refused before its two-second ring is made: a
  // page's recording at 134 MHz would otherwise have asked for a gigabyte.
  if (channels < 1 || channels > 2 || samplesPerSecond <= 0 ||
      static_cast<DWORD>(samplesPerSecond) > platform::audio::kHighestStreamRate ||
      (bitsPerSample != 8 && bitsPerSample != 16))
    return nullptr;
  auto a = std::make_shared<VYRAUDIO>();
  a->channels = channels;
  a->samplesPerSecond = samplesPerSecond;
  a->bitsPerSample = static_cast<int16_t>(bitsPerSample);
  a->bytesPerSample = bitsPerSample / 8;
  a->blockAlign = channels * a->bytesPerSample;
  a->bytesPerSecond = a->blockAlign * samplesPerSecond;
  // The product is taken in 64 bits so the range check below sees the real size. Stereo 16-bit
  // sound at 48000 Hz has 192000 bytes a second, which makes a default ring of 384000 bytes.
  const int64_t size = bufferSize == -1 ? 2 * int64_t{a->bytesPerSecond} : bufferSize;
  if (size < a->blockAlign || size > 1024 * 1024 * 1024) return nullptr;
  // The ring holds whole blocks only, so wrapping round never splits a sample or a stereo pair:
  // 1001 bytes asked for with 4-byte blocks become 1000.
  a->bufferSize = static_cast<uint32_t>(size - size % a->blockAlign);
  a->bufferSeconds = static_cast<float>(a->bufferSize) / static_cast<float>(a->bytesPerSecond);
  a->levelRing.Reset(static_cast<size_t>(a->bytesPerSecond / 100));
  a->gain = gain;
  a->widen_ = bitsPerSample == 8 ? 2 : 1;
  // Silence is the middle of the range, which is 128 for unsigned 8-bit sound and 0 for 16-bit
  // sound.
  a->ring_.assign(a->bufferSize, bitsPerSample == 8 ? 128 : 0);
  return a;
}

VYRAUDIO::~VYRAUDIO() {
  if (out_) {
    // The device must give its buffers back before it can be closed, and before the memory in
    // segments_ goes away. The capture side below does the same with waveInReset.
    ResetOutput();
    waveOutClose(out_);
  }
  if (in_) {
    waveInReset(in_);
    for (Segment& s : segments_)
      if (s.header.dwFlags & WHDR_PREPARED) waveInUnprepareHeader(in_, &s.header, sizeof s.header);
    waveInClose(in_);
  }
}

uint32_t VYRAUDIO::SegmentBytes() const {
  // Ten milliseconds cut down to whole blocks: 22050 Hz stereo 16-bit is 88200 / 100 = 882 bytes,
  // less 882 % 4 = 2, so 880. A very low rate still gets one block, and a tiny ring caps the
  // segment at its own size.
  const uint32_t tenMs = std::max<uint32_t>(static_cast<uint32_t>(bytesPerSecond / 100), blockAlign);
  return std::min(tenMs - tenMs % blockAlign, bufferSize);
}

bool VYRAUDIO::OpenPlaybackDevice(int device) {
  // One flag serves both directions, so an object has either a playback or a capture device open,
  // not both.
  if (open) return false;
  const auto format = platform::audio::MakePcm16Format(static_cast<WORD>(channels), static_cast<DWORD>(samplesPerSecond));
  const UINT id = device < 0 ? WAVE_MAPPER : static_cast<UINT>(device);
  if (waveOutOpen(&out_, id, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    out_ = 0;
    return false;
  }
  // Room for the largest segment is made once here, so the buffers do not move while the device is
  // reading from them.
  for (Segment& s : segments_) s.device.resize(size_t{SegmentBytes()} * widen_);
  deviceId = device;
  open = 1;
  return true;
}

bool VYRAUDIO::OpenCaptureDevice(int device) {
  if (open) return false;
  const auto format = platform::audio::MakePcm16Format(static_cast<WORD>(channels), static_cast<DWORD>(samplesPerSecond));
  const UINT id = device < 0 ? WAVE_MAPPER : static_cast<UINT>(device);
  if (waveInOpen(&in_, id, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    in_ = 0;
    return false;
  }
  for (Segment& s : segments_) {
    s.device.resize(size_t{SegmentBytes()} * widen_);
    s.header.lpData = reinterpret_cast<LPSTR>(s.device.data());
    s.header.dwBufferLength = static_cast<DWORD>(s.device.size());
    // Capture headers are prepared once and stay so until the destructor; Stop and StartCapture
    // keep the prepared flag for that reason.
    if (waveInPrepareHeader(in_, &s.header, sizeof s.header) != MMSYSERR_NOERROR) return false;
  }
  deviceId = device;
  open = 1;
  return true;
}

// ---- playback ----------------------------------------------------------------------------

void VYRAUDIO::ResetOutput() {
  // waveOutReset returns every queued segment and sets the device's position back to 0. A caller
  // that plays on must therefore restart queued_ and played_ as well, or Serve would compare
  // counts from different runs.
  waveOutReset(out_);
  for (Segment& s : segments_) {
    if (s.header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(out_, &s.header, sizeof s.header);
    s.header = WAVEHDR{};
  }
}

void VYRAUDIO::QueueSegment(Segment& s) {
  const uint32_t at = At(queued_);
  // A segment ends at the ring's end at the latest, so it is always one contiguous copy; the next
  // one starts again at position 0.
  uint32_t n = std::min(SegmentBytes(), bufferSize - at);
  // A one-shot run ends at the ring's end. With a ring of 1000 and a start at 400 the run is 600
  // bytes long; once 600 are queued, At() has wrapped to 0, and only this limit of 600 - 600 = 0
  // keeps the beginning from being played again. The inner min keeps the subtraction from going
  // below zero.
  if (!looping) n = static_cast<uint32_t>(std::min<uint64_t>(n, bufferSize - runStart_ - std::min<uint64_t>(queued_, bufferSize - runStart_)));
  if (n == 0) return;
  if (muted) std::memset(s.device.data(), 0, size_t{n} * widen_);
  else if (widen_ == 2) Widen(ring_.data() + at, s.device.data(), n);
  else std::memcpy(s.device.data(), ring_.data() + at, n);
  s.header.lpData = reinterpret_cast<LPSTR>(s.device.data());
  s.header.dwBufferLength = n * widen_;
  // Drops the done mark of the last round but keeps the prepared one, so a header is prepared only
  // once between resets.
  s.header.dwFlags &= WHDR_PREPARED;
  if (!(s.header.dwFlags & WHDR_PREPARED) && waveOutPrepareHeader(out_, &s.header, sizeof s.header) != MMSYSERR_NOERROR)
    return;
  // queued_ moves only when the device took the segment; a refused part of the ring is offered
  // again on the next attempt.
  if (waveOutWrite(out_, &s.header, sizeof s.header) == MMSYSERR_NOERROR) queued_ += n;
}

void VYRAUDIO::Serve() {
  if (!out_ || !playing) return;
  // The device counts from its last reset, which is where the run began. The cap keeps the play
  // cursor from passing what was queued.
  played_ = std::min<uint64_t>(DevicePosition(out_, true) / widen_, queued_);
  // Segments go to the device in order: a free one takes the next part of the ring.
  for (int round = 0; round < 4; ++round)
    for (Segment& s : segments_)
      if (!(s.header.dwFlags & WHDR_INQUEUE)) QueueSegment(s);
  if (!looping && played_ >= bufferSize - runStart_) {
    playing = 0;  // a one-shot buffer stops at its end
    ResetOutput();
    // The reset put the device's position back to 0, so the end is written down here. For a run
    // from 400 in a ring of 1000 both counts become 600, and PlayPosition gives 1000, which
    // PlayedToEnd looks for.
    played_ = queued_ = bufferSize - runStart_;
  }
}

int VYRAUDIO::SetPlayPosition(uint32_t position) {
  if (!out_) return 0;
  // Clamped into the ring and then cut to a block boundary: 1003 in a ring of 1000 with 4-byte
  // blocks becomes 999, then 996.
  position = std::min(position, bufferSize - 1);
  position -= position % blockAlign;
  ResetOutput();
  runStart_ = position;
  queued_ = played_ = 0;
  playedInAll = position;
  // Queues the first segments when the object is playing. When it is stopped, this does nothing
  // and only the cursors move.
  Serve();
  playCursor = previousPlayCursor = At(played_);
  writeCursor = previousWriteCursor = At(queued_);
  return 1;
}

int VYRAUDIO::Play(uint32_t position, bool loop) {
  if (!out_ || ring_.size() != bufferSize) return 0;
  // Both flags are set before SetPlayPosition, because the Serve inside it reads them to decide
  // whether and how much to queue.
  looping = loop ? 1 : 0;
  playing = 1;
  return SetPlayPosition(position);
}

int VYRAUDIO::UpdatePlayCursors() {
  if (!out_) return 0;
  Serve();
  playCursor = At(played_);
  writeCursor = At(queued_);
  // The distance runs forward round the ring: from 900 to 100 in a ring of 1000 is 200. A full
  // turn between two updates would count as 0, so updates must come more often than the ring
  // lasts.
  playedSinceUpdate = RingDistance(previousPlayCursor, playCursor);
  playedInAll += playedSinceUpdate;
  playToFill = RingDistance(playCursor, fillPosition);
  deviceLead = RingDistance(playCursor, writeCursor);
  fillLead = RingDistance(writeCursor, fillPosition);
  previousPlayCursor = playCursor;
  previousWriteCursor = writeCursor;
  return 1;
}

int VYRAUDIO::WritePlayback(uint32_t length, const void* samples) {
  if (bufferSize == 0 || length > bufferSize || ring_.size() != bufferSize) return 0;
  const uint8_t silence = bitsPerSample == 8 ? 128 : 0;
  // What does not fit before the ring's end goes to its start: 300 bytes at position 900 of 1000
  // are written as 100 and 200. The play and write cursors are not consulted, so the caller keeps
  // its own distance using fillLead.
  const uint32_t first = std::min(length, bufferSize - fillPosition);
  const auto* from = static_cast<const uint8_t*>(samples);
  if (from) {
    std::memcpy(ring_.data() + fillPosition, from, first);
    std::memcpy(ring_.data(), from + first, length - first);
  } else {
    std::memset(ring_.data() + fillPosition, silence, first);
    std::memset(ring_.data(), silence, length - first);
  }
  fillPosition = (fillPosition + length) % bufferSize;
  return 1;
}

uint32_t VYRAUDIO::ReadPlayed(uint32_t length, void* out) {
  if (length == 0 || length > bufferSize || playedSinceUpdate < length || !out || ring_.size() != bufferSize) return 0;
  // The last update already moved previousPlayCursor to the present, so the stretch just heard
  // begins playedSinceUpdate bytes before it. Adding bufferSize first keeps the unsigned
  // subtraction from wrapping: 100 + 1000 - 200 gives 900. The bytes come from the ring, so a
  // muted object still returns its sound.
  const uint32_t at = (previousPlayCursor + bufferSize - playedSinceUpdate) % bufferSize;
  const uint32_t first = std::min(length, bufferSize - at);
  std::memcpy(out, ring_.data() + at, first);
  std::memcpy(static_cast<uint8_t*>(out) + first, ring_.data(), length - first);
  return length;
}

// The object's own sound is muted, not the device's volume that other sounds share: segments
// queued from now on carry silence while the cursors move on.
void VYRAUDIO::SetMute(bool mute) {
  if (muted == static_cast<int32_t>(mute) || !out_) return;
  muted = mute ? 1 : 0;
}

int VYRAUDIO::Pause() {
  if (!out_ || !playing) return 0;
  Serve();  // what the device played up to now
  const uint32_t at = PlayPosition();
  ResetOutput();
  playing = 0;
  // Kept unwrapped, unlike the cursors below: a one-shot that reached its end during the Serve
  // above stays at bufferSize, and PlayPosition goes on reporting the end.
  runStart_ = at;
  queued_ = played_ = 0;
  playCursor = previousPlayCursor = writeCursor = previousWriteCursor = at % bufferSize;
  return 0;
}

uint32_t VYRAUDIO::PlayPosition() const {
  if (bufferSize == 0) return 0;
  const uint64_t at = runStart_ + played_;
  return looping ? static_cast<uint32_t>(at % bufferSize) : static_cast<uint32_t>(std::min<uint64_t>(at, bufferSize));
}

void VYRAUDIO::ClosePlayback() {
  if (!out_) return;
  ResetOutput();
  waveOutClose(out_);
  out_ = 0;
  open = 0;
  playing = 0;
  // Swapping with an empty vector really frees the memory, which clear() need not do. bufferSize
  // keeps its value, so the size checks in WritePlayback and ReadPlayed refuse from now on.
  std::vector<uint8_t>().swap(ring_);
}

// ---- capture -----------------------------------------------------------------------------

int VYRAUDIO::StartCapture() {
  if (!in_) return 0;
  if (capturing) return 1;
  for (Segment& s : segments_) {
    // A leftover done mark would make ServeCapture take the segment as filled before the device
    // has touched it.
    s.header.dwFlags &= ~WHDR_DONE;
    s.order = handedIn_++;
    if (waveInAddBuffer(in_, &s.header, sizeof s.header) != MMSYSERR_NOERROR) return 0;
  }
  if (waveInStart(in_) != MMSYSERR_NOERROR) return 0;
  capturing = 1;
  return 1;
}

void VYRAUDIO::ServeCapture() {
  if (!in_ || !capturing) return;
  // The device fills segments in the order they were handed to it; they are taken in that
  // order (not in the order of the array, which differs once one went round alone), each
  // handed in again behind the others.
  for (;;) {
    Segment* next = nullptr;
    for (Segment& s : segments_)
      if (next == nullptr || s.order < next->order) next = &s;
    // Stops at the oldest segment that is not filled yet, even if a later one is, so sound enters
    // the ring in the order it was recorded.
    if (next == nullptr || !(next->header.dwFlags & WHDR_DONE)) break;
    Segment& s = *next;
    {
      // Device bytes become ring bytes: 1764 recorded bytes of an 8-bit sound are 882 in the ring.
      // A segment is never longer than the ring, so the copy below wraps at most once.
      const uint32_t n = s.header.dwBytesRecorded / widen_;
      const uint32_t at = static_cast<uint32_t>(captured_ % bufferSize);
      std::vector<uint8_t> bytes(n);
      if (widen_ == 2) Narrow(s.device.data(), bytes.data(), n);
      else std::memcpy(bytes.data(), s.device.data(), n);
      const uint32_t first = std::min(n, bufferSize - at);
      std::memcpy(ring_.data() + at, bytes.data(), first);
      std::memcpy(ring_.data(), bytes.data() + first, n - first);
      captured_ += n;
      s.header.dwFlags &= ~WHDR_DONE;
      s.order = handedIn_++;
      waveInAddBuffer(in_, &s.header, sizeof s.header);
    }
  }
}

int VYRAUDIO::UpdateCaptureCursors() {
  if (!in_) return 0;
  const DWORD position = DevicePosition(in_, false);  // serves the device first
  ServeCapture();
  captureCursor = static_cast<uint32_t>((position / widen_) % bufferSize);
  readCursor = static_cast<uint32_t>(captured_ % bufferSize);
  capturedSinceUpdate = RingDistance(previousReadCursor, readCursor);
  // Captured bytes not yet read: with a ring of 1000, a read position of 900 and a read cursor of
  // 200, 300 are ready. Equal positions mean none, so the reader must not fall a whole ring
  // behind.
  readyToRead = RingDistance(readPosition, readCursor);
  captureToRead = RingDistance(readCursor, captureCursor);
  unreadSpan = RingDistance(readPosition, captureCursor);
  previousCaptureCursor = captureCursor;
  previousReadCursor = readCursor;
  return 1;
}

int VYRAUDIO::ReadCapture(uint32_t length, void* out) {
  // Only what the last UpdateCaptureCursors counted can be read. A refused read leaves the read
  // position where it was.
  if (length == 0 || readyToRead < length || !out) return 0;
  const uint32_t first = std::min(length, bufferSize - readPosition);
  std::memcpy(out, ring_.data() + readPosition, first);
  std::memcpy(static_cast<uint8_t*>(out) + first, ring_.data(), length - first);
  readPosition = (readPosition + length) % bufferSize;
  readyToRead -= length;  // what was read is not ready again before the next update
  return 1;
}

int VYRAUDIO::Stop() {
  // A one-shot that already ended has playing at 0, so this block does not move it from its end.
  // fillPosition is left alone too.
  if (playing) {
    ResetOutput();
    playing = 0;
    runStart_ = 0;
    queued_ = played_ = 0;
    playCursor = writeCursor = previousPlayCursor = previousWriteCursor = 0;
    return 0;
  }
  if (capturing) {
    // What the device held back is dropped; the segments are ready for the next start.
    const bool failed = waveInReset(in_) != MMSYSERR_NOERROR;
    capturing = failed ? 1 : 0;
    // Clears the done marks so nothing old is taken as new sound, and keeps the prepared flag that
    // StartCapture relies on.
    if (!failed)
      for (Segment& s : segments_) s.header.dwFlags &= WHDR_PREPARED;
    return failed ? 1 : 0;
  }
  return 0;
}

}  // namespace media
