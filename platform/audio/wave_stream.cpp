// Wave streaming over endpoint streams. Each open device keeps its queue of caller buffers; a
// buffer is "done" when the device has played it (output) or filled it (input). The queue is
// served under the device's lock on every call, so no thread of our own runs here.
#include <algorithm>
#include <cstring>
#include <vector>
#include <map>
#include <memory>
#include <mutex>

#include "platform/audio/wave_api.h"
#include "platform/audio/wave_internal.h"
#include "platform/kernel.h"

using namespace platform::audio;

namespace {

// A first-in first-out ring that only allocates when it grows, so a steady stream of buffers
// costs no heap work.
template <typename T>
class Ring {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& front() { return items_[head_]; }
  T& operator[](size_t i) { return items_[(head_ + i) % items_.size()]; }
  void push_back(T value) {
    if (size_ == items_.size()) {
      std::vector<T> grown(std::max<size_t>(16, items_.size() * 2));
      for (size_t i = 0; i < size_; ++i) grown[i] = (*this)[i];
      items_.swap(grown);
      head_ = 0;
    }
    items_[(head_ + size_) % items_.size()] = value;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) % items_.size();
    --size_;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::vector<T> items_;
  size_t head_ = 0;
  size_t size_ = 0;
};

struct WaveDevice {
  std::mutex mutex;
  EDataFlow flow = eRender;
  std::shared_ptr<AudioEndpoint> endpoint;
  std::unique_ptr<AudioClient> client;
  WAVEFORMATEX format{};
  HANDLE event = nullptr;
  Ring<WAVEHDR*> queue;
  // Output: bytes of the front buffers already handed to the stream, and where each queued
  // buffer ends in the byte count of the whole stream.
  Ring<uint64_t> ends;
  uint64_t submitted = 0;     // bytes handed to the stream since open or reset
  uint64_t frontOffset = 0;   // bytes of the front-most unsubmitted buffer already handed over
  size_t nextToSubmit = 0;    // index into queue of the buffer being handed over
  uint64_t runBase = 0;       // bytes handed over before the stream's current run
  uint64_t captured = 0;      // input: bytes delivered into buffers
  bool started = false;
  bool paused = false;        // output held by waveOutPause until a reset: the stream is stopped while started
  bool failed = false;        // the device went away: buffers are refused from then on
};

// A stream whose device went away (unplugged) answers so from every call.
bool Gone(WaveDevice& d, HRESULT hr) {
  if (hr == AUDCLNT_E_DEVICE_INVALIDATED) d.failed = true;
  return FAILED(hr);
}

std::mutex g_mutex;
// The open devices. Never destroyed: a device thread that its owner did not stop before the
// process ends still looks its handle up while the process's statics go.
std::map<UINT_PTR, std::shared_ptr<WaveDevice>>& Devices() {
  static auto* devices = new std::map<UINT_PTR, std::shared_ptr<WaveDevice>>();
  return *devices;
}
UINT_PTR g_next = 0x10000;

std::shared_ptr<WaveDevice> Find(UINT_PTR handle, EDataFlow flow) {
  std::lock_guard<std::mutex> l(g_mutex);
  auto it = Devices().find(handle);
  if (it == Devices().end() || it->second->flow != flow) return nullptr;
  return it->second;
}

void Signal(WaveDevice& d) {
  if (d.event) SetEvent(d.event);
}

// Bytes played since open or reset. A device that ran out of queued audio stops, as a wave
// device idles, so silence it would play meanwhile never counts as played. A device that went
// away has played all it was given (see AbandonOutput).
uint64_t PlayedBytes(WaveDevice& d) {
  if (d.failed) return d.submitted;
  UINT64 position = 0;
  if (d.started) d.client->GetClockPosition(&position);
  return d.runBase + std::min<uint64_t>(position * d.format.nBlockAlign, d.submitted - d.runBase);
}

// Output of a device that went away: it plays nothing more, so every queued buffer comes back
// done at once and the position stands at their end. The writer, which queues more as the device
// plays, meets the failure at its next write instead of waiting for buffers that never end.
void AbandonOutput(WaveDevice& d) {
  const UINT32 align = d.format.nBlockAlign;
  for (size_t i = d.nextToSubmit; i < d.queue.size(); ++i) {
    const uint64_t whole = d.queue[i]->dwBufferLength / align * align;
    const uint64_t handed = i == d.nextToSubmit ? std::min<uint64_t>(d.frontOffset, whole) : 0;
    d.submitted += whole - handed;
  }
  for (size_t i = 0; i < d.queue.size(); ++i) {
    WAVEHDR* h = d.queue[i];
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  }
  if (!d.queue.empty()) Signal(d);
  d.queue.clear();
  d.ends.clear();
  d.nextToSubmit = 0;
  d.frontOffset = 0;
  if (d.started) d.client->Stop();
  d.started = false;
}

// Output: hand queued bytes to the stream while it has room; retire buffers that were played.
void ServeOutput(WaveDevice& d) {
  const UINT32 align = d.format.nBlockAlign;
  // A call that finds the device gone gives up what it holds.
  const auto gone = [&d](HRESULT hr) {
    if (!Gone(d, hr)) return false;
    if (d.failed) AbandonOutput(d);
    return true;
  };
  if (d.failed) {
    AbandonOutput(d);
    return;
  }
  UINT32 bufferFrames = 0, padding = 0;
  if (gone(d.client->GetBufferSize(&bufferFrames)) || gone(d.client->GetCurrentPadding(&padding))) return;
  UINT32 room = bufferFrames - std::min(padding, bufferFrames);
  while (room > 0 && d.nextToSubmit < d.queue.size()) {
    WAVEHDR* h = d.queue[d.nextToSubmit];
    const uint64_t left = (h->dwBufferLength - d.frontOffset) / align;
    const UINT32 frames = static_cast<UINT32>(std::min<uint64_t>(left, room));
    if (frames > 0) {
      BYTE* data = nullptr;
      if (gone(d.client->GetBuffer(frames, &data))) return;
      std::memcpy(data, h->lpData + d.frontOffset, static_cast<size_t>(frames) * align);
      if (gone(d.client->ReleaseBuffer(frames, 0))) return;
      if (!d.started) {
        if (!d.paused) d.client->Start();
        d.started = true;
      }
      d.frontOffset += uint64_t{frames} * align;
      d.submitted += uint64_t{frames} * align;
      room -= frames;
    }
    if ((h->dwBufferLength - d.frontOffset) < align) {
      // A trailing partial frame cannot be played; the buffer ends where its whole frames end.
      d.ends.push_back(d.submitted);
      ++d.nextToSubmit;
      d.frontOffset = 0;
    }
  }
  const uint64_t played = PlayedBytes(d);
  while (!d.ends.empty() && d.ends.front() <= played) {
    WAVEHDR* h = d.queue.front();
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    d.queue.pop_front();
    d.ends.pop_front();
    --d.nextToSubmit;
    Signal(d);
  }
  if (d.started && d.queue.empty() && played == d.submitted) {
    d.client->Stop();
    d.client->Reset();
    d.runBase = d.submitted;
    d.started = false;
  }
}

// Input: the front buffer comes back done with what it holds.
void ReturnInput(WaveDevice& d) {
  WAVEHDR* h = d.queue.front();
  h->dwBytesRecorded = static_cast<DWORD>(h->reserved);
  h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  d.queue.pop_front();
  Signal(d);
}

// Input: fill queued buffers from the captured packets, oldest buffer first.
void ServeInput(WaveDevice& d) {
  if (!d.started) return;
  for (;;) {
    if (d.queue.empty()) return;  // nothing to fill: the device keeps what it captured
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    const HRESULT hr = d.client->GetCaptureBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (Gone(d, hr) || hr != S_OK) return;
    const UINT32 align = d.format.nBlockAlign;
    size_t offset = 0;
    const size_t bytes = static_cast<size_t>(frames) * align;
    while (offset < bytes && !d.queue.empty()) {
      WAVEHDR* h = d.queue.front();
      // The fill level grows in the header's reserved word; the recorded count is published
      // when the buffer comes back, as a caller reads it only then.
      const size_t take = std::min<size_t>(bytes - offset, h->dwBufferLength - h->reserved);
      if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
        std::memset(h->lpData + h->reserved, 0, take);
      } else {
        std::memcpy(h->lpData + h->reserved, data + offset, take);
      }
      h->reserved += take;
      offset += take;
      d.captured += take;
      if (h->reserved + align > h->dwBufferLength) ReturnInput(d);
    }
    // Bytes for which no buffer was queued are dropped, as a device drops an unserved input.
    d.client->ReleaseCaptureBuffer(frames);
  }
}

MMRESULT Open(UINT_PTR* handle, EDataFlow flow, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
              DWORD flags) {
  if (!format) return MMSYSERR_INVALPARAM;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_EVENT) return MMSYSERR_NOTSUPPORTED;
  AudioDeviceEnumerator& backend = CurrentBackend();
  std::shared_ptr<AudioEndpoint> endpoint;
  if (deviceId == WAVE_MAPPER) {
    const ERole role = (flags & WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE) ? eCommunications : eConsole;
    if (FAILED(backend.GetDefaultAudioEndpoint(flow, role, &endpoint))) return MMSYSERR_BADDEVICEID;
  } else {
    EndpointList list;
    if (FAILED(backend.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &list)) || deviceId >= list.size())
      return MMSYSERR_BADDEVICEID;
    endpoint = list[deviceId];
  }
  auto d = std::make_shared<WaveDevice>();
  d->flow = flow;
  d->endpoint = endpoint;
  if (FAILED(endpoint->ActivateClient(&d->client))) return MMSYSERR_BADDEVICEID;
  WAVEFORMATEX closest;
  if (d->client->IsFormatSupported(*format, &closest) != S_OK) return WAVERR_BADFORMAT;
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  if (!handle) return MMSYSERR_INVALPARAM;
  // 100 ms of device buffer, as the wave devices queue several blocks ahead.
  if (FAILED(d->client->Initialize(*format, 1000000))) return MMSYSERR_ERROR;
  d->format = *format;
  d->event = kind == CALLBACK_EVENT ? reinterpret_cast<HANDLE>(callback) : nullptr;
  std::lock_guard<std::mutex> l(g_mutex);
  *handle = g_next++;
  Devices()[*handle] = d;
  return MMSYSERR_NOERROR;
}

MMRESULT Prepare(UINT_PTR handle, EDataFlow flow, WAVEHDR* h, UINT size, bool prepare) {
  auto d = Find(handle, flow);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!h || size < sizeof(WAVEHDR) || !h->lpData) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> l(d->mutex);
  if (!prepare && (h->dwFlags & WHDR_INQUEUE)) return WAVERR_STILLPLAYING;
  h->dwFlags = prepare ? (h->dwFlags | WHDR_PREPARED) : (h->dwFlags & ~WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT Queue(UINT_PTR handle, EDataFlow flow, WAVEHDR* h, UINT size) {
  auto d = Find(handle, flow);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!h || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  std::lock_guard<std::mutex> l(d->mutex);
  if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (d->failed) return MMSYSERR_NODRIVER;
  h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  if (flow == eCapture) {
    h->dwBytesRecorded = 0;
    h->reserved = 0;
  }
  d->queue.push_back(h);
  flow == eRender ? ServeOutput(*d) : ServeInput(*d);
  return MMSYSERR_NOERROR;
}

MMRESULT Position(UINT_PTR handle, EDataFlow flow, MMTIME* time, UINT size) {
  auto d = Find(handle, flow);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> l(d->mutex);
  uint64_t frames;
  if (flow == eRender) {
    ServeOutput(*d);
    frames = PlayedBytes(*d) / d->format.nBlockAlign;
  } else {
    ServeInput(*d);
    frames = d->captured / d->format.nBlockAlign;
  }
  if (time->wType == TIME_SAMPLES) {
    time->u.sample = static_cast<DWORD>(frames);
  } else {
    time->wType = TIME_BYTES;
    time->u.cb = static_cast<DWORD>(frames * d->format.nBlockAlign);
  }
  return MMSYSERR_NOERROR;
}

// Every queued buffer comes back done; the stream stops and its position starts again at 0.
// Output the stream held and had not played yet is taken back from the device: it is never heard.
MMRESULT Reset(UINT_PTR handle, EDataFlow flow) {
  auto d = Find(handle, flow);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> l(d->mutex);
  if (flow == eRender && d->started && !d->failed) {
    d->client->Stop();
    UINT32 held = 0, dropped = 0;
    if (SUCCEEDED(d->client->GetCurrentPadding(&held)) && held > 0) d->client->DropQueued(held, &dropped);
  }
  d->paused = false;
  for (size_t i = 0; i < d->queue.size(); ++i) {
    WAVEHDR* h = d->queue[i];
    if (flow == eCapture) h->dwBytesRecorded = static_cast<DWORD>(h->reserved);
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  }
  if (!d->queue.empty()) Signal(*d);
  d->queue.clear();
  d->ends.clear();
  d->nextToSubmit = 0;
  d->frontOffset = 0;
  d->submitted = 0;
  d->captured = 0;
  d->client->Stop();
  d->client->Reset();
  d->runBase = 0;
  d->started = false;
  return MMSYSERR_NOERROR;
}

MMRESULT Close(UINT_PTR handle, EDataFlow flow) {
  auto d = Find(handle, flow);
  if (!d) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> l(d->mutex);
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
    d->client->Stop();
  }
  std::lock_guard<std::mutex> l(g_mutex);
  Devices().erase(handle);
  return MMSYSERR_NOERROR;
}

}  // namespace

namespace platform::audio {
std::shared_ptr<AudioEndpoint> WaveOutEndpointOfHandle(UINT_PTR handle) {
  auto d = Find(handle, eRender);
  return d ? d->endpoint : nullptr;
}
std::shared_ptr<AudioEndpoint> WaveInEndpointOfHandle(UINT_PTR handle) {
  auto d = Find(handle, eCapture);
  return d ? d->endpoint : nullptr;
}
}  // namespace platform::audio

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR,
                     DWORD flags) {
  return Open(handle, eRender, deviceId, format, callback, flags);
}
MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* header, UINT size) { return Prepare(h, eRender, header, size, true); }
MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* header, UINT size) {
  return Prepare(h, eRender, header, size, false);
}
MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* header, UINT size) { return Queue(h, eRender, header, size); }
MMRESULT waveOutGetPosition(HWAVEOUT h, MMTIME* time, UINT size) { return Position(h, eRender, time, size); }
MMRESULT waveOutReset(HWAVEOUT h) { return Reset(h, eRender); }

MMRESULT waveOutPause(HWAVEOUT h) {
  auto d = Find(h, eRender);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> l(d->mutex);
  if (d->failed) return MMSYSERR_NODRIVER;
  if (!d->paused) {
    ServeOutput(*d);
    if (d->started) d->client->Stop();
    d->paused = true;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT h) { return Close(h, eRender); }

MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR,
                    DWORD flags) {
  return Open(handle, eCapture, deviceId, format, callback, flags);
}
MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* header, UINT size) { return Prepare(h, eCapture, header, size, true); }
MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* header, UINT size) {
  return Prepare(h, eCapture, header, size, false);
}
MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* header, UINT size) { return Queue(h, eCapture, header, size); }
MMRESULT waveInGetPosition(HWAVEIN h, MMTIME* time, UINT size) { return Position(h, eCapture, time, size); }
MMRESULT waveInReset(HWAVEIN h) { return Reset(h, eCapture); }
MMRESULT waveInClose(HWAVEIN h) { return Close(h, eCapture); }

MMRESULT waveInStart(HWAVEIN h) {
  auto d = Find(h, eCapture);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> l(d->mutex);
  if (!d->started) {
    if (FAILED(d->client->Start())) return MMSYSERR_ERROR;
    d->started = true;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN h) {
  auto d = Find(h, eCapture);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> l(d->mutex);
  ServeInput(*d);
  d->client->Stop();
  d->started = false;
  // A partly filled buffer comes back with what it holds.
  if (!d->queue.empty() && d->queue.front()->reserved > 0) ReturnInput(*d);
  return MMSYSERR_NOERROR;
}
