// Shared-mode stream over the clock pacer. Only one buffer may be out at a time; its size is
// checked against the free space, as the system's shared-mode streams do.
#include "platform/audio/paced_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/time.h"

namespace platform::audio {

WAVEFORMATEX MakePcm16Format(WORD channels, DWORD rate) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

uint64_t PacedAudioClient::NowUs() const { return CurrentClock().MonotonicUs(); }

HRESULT PacedAudioClient::GetMixFormat(WAVEFORMATEX* format) {
  if (!format) return E_POINTER;
  *format = mix_;
  return S_OK;
}

static bool WellFormedPcm16(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && f.nChannels >= 1 && f.nChannels <= 2 &&
         f.nSamplesPerSec >= kLowestStreamRate && f.nSamplesPerSec <= kHighestStreamRate &&
         f.nBlockAlign == f.nChannels * 2 &&
         f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

HRESULT PacedAudioClient::IsFormatSupported(const WAVEFORMATEX& format, WAVEFORMATEX* closest) {
  if (!WellFormedPcm16(format)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
  if (Supports(format)) return S_OK;
  if (closest) *closest = mix_;
  return S_FALSE;
}

HRESULT PacedAudioClient::Initialize(const WAVEFORMATEX& format, int64_t bufferDuration) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
  if (!WellFormedPcm16(format) || !Supports(format)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
  if (bufferDuration < 0) return E_INVALIDARG;
  periodFrames_ = static_cast<UINT32>(format.nSamplesPerSec * kDefaultPeriod / 10000000);
  // A shared stream buffers at least two periods, so one can be written while one plays, and
  // at least what a loaded machine needs.
  const int64_t least = flow_ == eCapture ? kLeastCaptureBuffer : kLeastRenderBuffer;
  const UINT32 asked = static_cast<UINT32>(format.nSamplesPerSec * std::max(bufferDuration, least) / 10000000);
  bufferFrames_ = std::max(asked, 2 * periodFrames_);
  if (bufferFrames_ > format.nSamplesPerSec * 2u) return AUDCLNT_E_BUFFER_TOO_LARGE;
  UINT32 granted = bufferFrames_;
  const HRESULT hr = OpenDevice(format, &granted);
  if (FAILED(hr)) return hr;
  // A card that holds less than asked is written and read within what it holds.
  if (granted >= 2 * periodFrames_) bufferFrames_ = std::min(bufferFrames_, granted);
  failed_ = false;
  format_ = format;
  pacer_.Configure(format.nSamplesPerSec, bufferFrames_);
  scratch_.assign(static_cast<size_t>(bufferFrames_) * format.nChannels, 0);
  initialized_ = true;
  return S_OK;
}

HRESULT PacedAudioClient::GetBufferSize(UINT32* frames) {
  if (!frames) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  *frames = bufferFrames_;
  return S_OK;
}

HRESULT PacedAudioClient::EnableQueueTarget() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  if (flow_ != eRender) return E_NOTIMPL;
  if (pacer_.running()) return AUDCLNT_E_NOT_STOPPED;
  targetMode_ = true;
  const auto frames = [&](int64_t duration) {
    return static_cast<UINT32>(format_.nSamplesPerSec * duration / 10000000);
  };
  queueTarget_ = std::min(bufferFrames_, std::max(frames(kInitialRenderQueue), 2 * periodFrames_));
  return S_OK;
}

HRESULT PacedAudioClient::GetQueueTarget(UINT32* frames) {
  if (!frames) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  if (!targetMode_) return E_NOTIMPL;
  *frames = queueTarget_;
  return S_OK;
}

// What the writer may queue on top of `padding`: up to the queue target when it keeps one.
UINT32 PacedAudioClient::WriteRoom(UINT32 padding) const {
  const UINT32 limit = targetMode_ ? queueTarget_ : bufferFrames_;
  return limit - std::min(padding, limit);
}

// A device that ran dry needs more queued: a period more. One that has not for a while gets
// a period less, never under the least queue.
void PacedAudioClient::AdjustQueueTarget(uint64_t nowUs, bool ranDry) {
  if (!targetMode_) return;
  if (ranDry) {
    queueTarget_ = std::min(bufferFrames_, queueTarget_ + periodFrames_);
    calmSinceUs_ = nowUs;
    return;
  }
  const UINT32 least =
      std::max(static_cast<UINT32>(format_.nSamplesPerSec * kLeastRenderQueue / 10000000), 2 * periodFrames_);
  if (nowUs - calmSinceUs_ >= kCalmBeforeShrinkUs) {
    if (queueTarget_ > least) queueTarget_ = std::max(least, queueTarget_ - periodFrames_);
    calmSinceUs_ = nowUs;
  }
}

// Only what is queued beyond the frames the device is playing can be taken back: on the
// injected clock the device plays frame by frame, so everything queued; a card says itself
// how much it could give back.
HRESULT PacedAudioClient::DropQueued(UINT32 frames, UINT32* dropped) {
  if (!dropped) return E_POINTER;
  *dropped = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  if (flow_ != eRender) return E_NOTIMPL;
  if (bufferOut_) return AUDCLNT_E_OUT_OF_ORDER;
  const UINT32 padding = RenderPaddingNow(NowUs());
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  const UINT32 taken = std::min(Unrendered(std::min(frames, padding)), padding);
  pacer_.RenderTakenBack(taken);
  *dropped = taken;
  return S_OK;
}

HRESULT PacedAudioClient::GetStreamLatency(int64_t* latency) {
  if (!latency) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  *latency = kDefaultPeriod;
  return S_OK;
}

HRESULT PacedAudioClient::GetDevicePeriod(int64_t* period) {
  if (!period) return E_POINTER;
  *period = kDefaultPeriod;
  return S_OK;
}

HRESULT PacedAudioClient::GetCurrentPadding(UINT32* frames) {
  if (!frames) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  const UINT32 n = flow_ == eRender ? RenderPaddingNow(NowUs()) : CaptureAvailableNow(NowUs());
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  *frames = n;
  return S_OK;
}

HRESULT PacedAudioClient::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (pacer_.running()) return AUDCLNT_E_NOT_STOPPED;
  pacer_.Start(NowUs());
  calmSinceUs_ = NowUs();
  return S_OK;
}

HRESULT PacedAudioClient::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!pacer_.running()) return S_FALSE;
    pacer_.Stop(NowUs());
  }
  wake_.notify_all();
  return S_OK;
}

HRESULT PacedAudioClient::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  if (pacer_.running()) return AUDCLNT_E_NOT_STOPPED;
  if (bufferOut_) return AUDCLNT_E_BUFFER_TOO_LARGE;
  pacer_.Reset();
  underrunReported_ = 0;
  return S_OK;
}

// Readiness is looked at before a time-out is declared, also after the last wait. A wait that
// ended far later than it was due means the process did not run (stopped, suspended, or starved
// by the system): that time is not the device's, so it moves the deadline, and only a device
// that stays unready while the thread waits for it runs into the time-out.
WaitResult PacedAudioClient::WaitForBuffer(DWORD timeoutMs) {
  using std::chrono::steady_clock;
  constexpr auto kLateWake = std::chrono::milliseconds(50);
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (woken_) {
      woken_ = false;
      return WaitResult::kStopped;
    }
    if (!initialized_ || !pacer_.running()) return WaitResult::kStopped;
    const uint64_t now = NowUs();
    uint64_t needUs;
    if (flow_ == eRender) {
      const UINT32 free = WriteRoom(RenderPaddingNow(now));
      // A failed device answers at once: the caller meets the failure at its next call.
      if (failed_ || free >= periodFrames_) return WaitResult::kReady;
      needUs = MicrosUntil(now, periodFrames_ - free);
    } else {
      if (CaptureReady(now) || failed_) return WaitResult::kReady;
      needUs = MicrosUntil(now, periodFrames_ - std::min(periodFrames_, CaptureAvailableNow(now)));
    }
    if (steady_clock::now() >= deadline) return WaitResult::kTimeout;
    // On the system clock the wait lasts until the period is due; a clock moved by hand (tests)
    // is looked at again every millisecond.
    const uint64_t cap = &CurrentClock() == &SystemClock() ? 20000 : 1000;
    const auto step = std::chrono::microseconds(std::clamp<uint64_t>(needUs, 100, cap));
    const auto until = std::min(deadline, steady_clock::now() + step);
    if (wake_.wait_until(lock, until, [&] { return woken_; })) continue;
    const auto woke = steady_clock::now();
    if (woke > until + kLateWake) deadline += woke - until;
  }
}

void PacedAudioClient::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

HRESULT PacedAudioClient::GetBuffer(UINT32 frames, BYTE** data) {
  if (!data) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  if (flow_ != eRender || bufferOut_) return AUDCLNT_E_OUT_OF_ORDER;
  const UINT32 padding = RenderPaddingNow(NowUs());
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (frames > bufferFrames_ - std::min(padding, bufferFrames_)) return AUDCLNT_E_BUFFER_TOO_LARGE;
  bufferOut_ = true;
  pending_ = frames;
  *data = reinterpret_cast<BYTE*>(scratch_.data());
  return S_OK;
}

HRESULT PacedAudioClient::ReleaseBuffer(UINT32 frames, DWORD flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bufferOut_ || flow_ != eRender) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames > pending_) return AUDCLNT_E_INVALID_SIZE;
  bufferOut_ = false;
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (flags & AUDCLNT_BUFFERFLAGS_SILENT) std::fill_n(scratch_.begin(), static_cast<size_t>(frames) * format_.nChannels, 0);
  // The silence the device played while nothing was queued comes before these frames. A card
  // that paces itself shows it by holding nothing when more arrives.
  const uint64_t now = NowUs();
  const bool cardDry = frames > 0 && pacer_.written() > 0 && Queue() == 0;
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  const uint64_t gap = pacer_.underrun_frames() - underrunReported_;
  // A dry spell longer than the whole buffer is a writer that was held up (a stopped process, a
  // suspended machine), not one a longer queue would have bridged: it leaves the target alone.
  AdjustQueueTarget(now, (gap > 0 && gap <= bufferFrames_) || cardDry);
  underrunReported_ = pacer_.underrun_frames();
  for (uint64_t left = gap; left > 0;) {
    const UINT32 n = static_cast<UINT32>(std::min<uint64_t>(left, UINT32{0x7FFFFFFF}));
    Underrun(n);
    left -= n;
  }
  if (frames > 0 && !Rendered(scratch_.data(), frames)) {
    failed_ = true;
    return AUDCLNT_E_DEVICE_INVALIDATED;
  }
  pacer_.RenderWritten(frames);
  return S_OK;
}

HRESULT PacedAudioClient::GetNextPacketSize(UINT32* frames) {
  if (!frames) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  const bool ready = CaptureReady(NowUs());
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  *frames = ready ? periodFrames_ : 0;
  return S_OK;
}

bool PacedAudioClient::CaptureReady(uint64_t nowUs) {
  return CaptureAvailableNow(nowUs) >= periodFrames_ || pacer_.silence_owed() > 0;
}

// What the device holds; a device that can no longer be asked marks the stream failed.
int64_t PacedAudioClient::Queue() {
  if (failed_) return kDeviceFailed;
  const int64_t queued = DeviceQueue();
  if (queued == kDeviceFailed) failed_ = true;
  return queued;
}

// A device with its own clock is asked what it holds; one without runs on the injected clock.
// A failed device holds nothing (callers look at failed_).
UINT32 PacedAudioClient::RenderPaddingNow(uint64_t nowUs) {
  const int64_t queued = Queue();
  if (queued == kNoDeviceClock) return pacer_.RenderPadding(nowUs);
  if (queued < 0) return 0;
  return static_cast<UINT32>(std::min<int64_t>(queued, bufferFrames_));
}

UINT32 PacedAudioClient::CaptureAvailableNow(uint64_t nowUs) {
  const int64_t captured = Queue();
  if (captured == kNoDeviceClock) return pacer_.CaptureAvailable(nowUs);
  if (captured < 0) return 0;
  return static_cast<UINT32>(std::min<int64_t>(captured, bufferFrames_));
}

uint64_t PacedAudioClient::MicrosUntil(uint64_t nowUs, uint64_t frames) {
  if (Queue() == kNoDeviceClock) return pacer_.MicrosUntilFrames(nowUs, frames);
  return frames * 1000000u / std::max<DWORD>(format_.nSamplesPerSec, 1);
}

HRESULT PacedAudioClient::GetCaptureBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                           UINT64* qpcPosition) {
  if (!data || !frames || !flags) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  if (flow_ != eCapture || bufferOut_) return AUDCLNT_E_OUT_OF_ORDER;
  const uint64_t now = NowUs();
  *flags = 0;
  const bool ready = CaptureReady(now);
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (!ready) {
    *frames = 0;
    *data = nullptr;
    return AUDCLNT_S_BUFFER_EMPTY;
  }
  // The packet was complete when the device had captured it and no more: what the device holds
  // beyond it (a card's own share included, silence owed for an overrun before it) is its age.
  int64_t held = pacer_.silence_owed();
  const int64_t delay = CaptureDelay();
  held += delay >= 0 ? delay : CaptureAvailableNow(now);
  held -= std::min<int64_t>(held, periodFrames_);
  const uint64_t ageUs = static_cast<uint64_t>(held) * 1000000u / std::max<DWORD>(format_.nSamplesPerSec, 1);
  // Frames lost while the reader stalled past the buffer come first, as silent periods: the
  // reader's clock (the send clock of a call) keeps pace with the device's.
  pendingSilent_ = pacer_.silence_owed() > 0;
  if (pendingSilent_) {
    std::fill_n(scratch_.begin(), static_cast<size_t>(periodFrames_) * format_.nChannels, 0);
    *flags = AUDCLNT_BUFFERFLAGS_SILENT;
  } else if (!Capture(scratch_.data(), periodFrames_)) {
    failed_ = true;
    *frames = 0;
    *data = nullptr;
    return AUDCLNT_E_DEVICE_INVALIDATED;
  }
  bufferOut_ = true;
  pending_ = periodFrames_;
  *data = reinterpret_cast<BYTE*>(scratch_.data());
  *frames = periodFrames_;
  if (devicePosition) *devicePosition = pacer_.read();
  if (qpcPosition) *qpcPosition = (now - std::min(now, ageUs)) * 10;
  return S_OK;
}

HRESULT PacedAudioClient::ReleaseCaptureBuffer(UINT32 frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bufferOut_ || flow_ != eCapture) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames != 0 && frames != pending_) return AUDCLNT_E_INVALID_SIZE;
  bufferOut_ = false;
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (pendingSilent_)
    pacer_.SilenceDelivered(frames);
  else
    pacer_.CaptureRead(frames);
  return S_OK;
}

HRESULT PacedAudioClient::GetClockFrequency(UINT64* frequency) {
  if (!frequency) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  *frequency = format_.nSamplesPerSec;
  return S_OK;
}

HRESULT PacedAudioClient::GetClockPosition(UINT64* position) {
  if (!position) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  const int64_t queued = Queue();
  if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (queued >= 0) {
    // The card's own position: what was written less what it still holds (render), or what
    // was read plus what it holds captured. The difference to the frames written is the true
    // output delay, the card's buffer included.
    *position = flow_ == eRender ? pacer_.written() - std::min<uint64_t>(queued, pacer_.written())
                                 : pacer_.read() + static_cast<uint64_t>(queued);
    return S_OK;
  }
  const uint64_t frames = pacer_.DeviceFrames(NowUs());
  *position = flow_ == eRender ? std::min<uint64_t>(frames, pacer_.written()) : frames;
  return S_OK;
}

}  // namespace platform::audio
