// A shared-mode stream whose device time comes from the injected clock (StreamPacer), or from the
// device itself when it has a clock of its own (a sound card). The file backend and ALSA's
// devices stream through it; a subclass only opens its device and moves the samples.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/audio/core_audio.h"
#include "platform/audio/stream_pacer.h"

namespace platform::audio {

class PacedAudioClient : public AudioClient {
 public:
  PacedAudioClient(EDataFlow flow, const WAVEFORMATEX& mixFormat) : flow_(flow), mix_(mixFormat) {}

  HRESULT GetMixFormat(WAVEFORMATEX* format) override;
  HRESULT IsFormatSupported(const WAVEFORMATEX& format, WAVEFORMATEX* closest) override;
  HRESULT Initialize(const WAVEFORMATEX& format, int64_t bufferDuration) override;
  HRESULT GetBufferSize(UINT32* frames) override;
  HRESULT GetStreamLatency(int64_t* latency) override;
  HRESULT GetDevicePeriod(int64_t* period) override;
  HRESULT GetCurrentPadding(UINT32* frames) override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Reset() override;
  WaitResult WaitForBuffer(DWORD timeoutMs) override;
  void Wake() override;
  HRESULT GetBuffer(UINT32 frames, BYTE** data) override;
  HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override;
  HRESULT GetNextPacketSize(UINT32* frames) override;
  HRESULT GetCaptureBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                           UINT64* qpcPosition) override;
  HRESULT ReleaseCaptureBuffer(UINT32 frames) override;
  HRESULT GetClockFrequency(UINT64* frequency) override;
  HRESULT GetClockPosition(UINT64* position) override;
  HRESULT EnableQueueTarget() override;
  HRESULT GetQueueTarget(UINT32* frames) override;
  HRESULT DropQueued(UINT32 frames, UINT32* dropped) override;

  // The default device period: 10 ms.
  static constexpr int64_t kDefaultPeriod = 100000;
  // Least buffer of a stream (100 ns units). A loaded desktop stalls audio threads for tens of
  // milliseconds, now and then for several hundred: capture keeps half a second so such a stall
  // loses nothing; playout keeps 80 ms queued, enough for common stalls at a latency a call bears.
  static constexpr int64_t kLeastCaptureBuffer = 5000000;
  static constexpr int64_t kLeastRenderBuffer = 800000;
  // A render stream with a queue target keeps far less queued than its buffer: it starts at
  // 20 ms (the period playing and the one written next), grows by a period each time the
  // device runs dry (up to the whole buffer), and after half a minute without running dry
  // gives a period back, down to 20 ms again.
  static constexpr int64_t kInitialRenderQueue = 200000;
  static constexpr int64_t kLeastRenderQueue = 200000;
  static constexpr uint64_t kCalmBeforeShrinkUs = 30000000;

 protected:
  // Whether the device takes this exact format.
  virtual bool Supports(const WAVEFORMATEX& format) = 0;
  // Opens the device for the format; called once from Initialize. `bufferFrames` is the buffer
  // the stream wants; a device that paces itself lowers it to what it actually granted.
  virtual HRESULT OpenDevice(const WAVEFORMATEX& format, UINT32* bufferFrames) = 0;
  // Render: the frames just released, in the stream format. False when the device failed (it is
  // gone, or refuses the frames for good): the stream then answers
  // AUDCLNT_E_DEVICE_INVALIDATED from every call, as a stream of an unplugged device does.
  virtual bool Rendered(const int16_t* samples, UINT32 frames) = 0;
  // Capture: produce `frames` frames of the stream format; false when the device failed.
  virtual bool Capture(int16_t* samples, UINT32 frames) = 0;
  // Render: the device played `frames` frames of silence because nothing was queued in time
  // (reported before the frames that follow the gap).
  virtual void Underrun(UINT32 frames) {}
  // Render: take back the last `frames` frames handed to Rendered, which the stream has not
  // played yet; answers how many were taken back (a device that cannot, none).
  virtual UINT32 Unrendered(UINT32 frames) { return 0; }
  // A device with its own clock (a sound card) paces the stream itself: the frames it holds
  // queued for playing (render) or captured and not yet read (capture). kNoDeviceClock for a
  // device that does not pace itself, which then runs on the injected clock; kDeviceFailed
  // when the device can no longer be asked.
  static constexpr int64_t kNoDeviceClock = -1;
  static constexpr int64_t kDeviceFailed = -2;
  virtual int64_t DeviceQueue() { return kNoDeviceClock; }
  // Capture on a device with its own clock: the frames it holds captured and not yet read, its
  // hardware's share included, from which the age of the next packet follows; -1 when it
  // cannot tell, and then what DeviceQueue answers counts.
  virtual int64_t CaptureDelay() { return -1; }
  // Capture: the device lost `frames` frames in an overrun (called from Capture or DeviceQueue,
  // with the stream's lock held). They reach the reader as silence, as far as the buffer has
  // room.
  void CaptureOverrun(uint64_t frames, uint64_t held) { pacer_.CaptureLost(frames, held); }

  const WAVEFORMATEX& format() const { return format_; }

 private:
  uint64_t NowUs() const;

  const EDataFlow flow_;
  const WAVEFORMATEX mix_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool initialized_ = false;
  WAVEFORMATEX format_{};
  UINT32 bufferFrames_ = 0;
  UINT32 periodFrames_ = 0;
  StreamPacer pacer_;
  std::vector<int16_t> scratch_;
  UINT32 pending_ = 0;  // frames handed out by GetBuffer/GetCaptureBuffer, not yet released
  bool bufferOut_ = false;
  bool pendingSilent_ = false;       // the capture buffer out stands for frames lost in an overrun
  uint64_t underrunReported_ = 0;    // render silence already reported through Underrun
  bool failed_ = false;              // the device failed; every call answers so from then on
  bool targetMode_ = false;          // render: the writer keeps queueTarget_ frames queued
  UINT32 queueTarget_ = 0;
  uint64_t calmSinceUs_ = 0;         // last time the queue target changed or the device ran dry
  UINT32 WriteRoom(UINT32 padding) const;
  void AdjustQueueTarget(uint64_t nowUs, bool ranDry);
  bool CaptureReady(uint64_t nowUs);
  UINT32 RenderPaddingNow(uint64_t nowUs);
  UINT32 CaptureAvailableNow(uint64_t nowUs);
  uint64_t MicrosUntil(uint64_t nowUs, uint64_t frames);
  int64_t Queue();
};

}  // namespace platform::audio
