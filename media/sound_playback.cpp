// Local sound playback, recording and ring tones (see sound_playback.h).
#include "media/sound_playback.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/runtime/crypto.h"
#include "core/runtime/logging.h"
#include "core/waits.h"
#include "media/call_recording_file.h"
#include "media/level_meter.h"
#include "media/pcm.h"
#include "media/rtttl.h"
#include "media/sound_buffer.h"
#include "media/sound_decoder.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/time.h"

namespace media {

namespace {

std::mutex gSinkLock;
SoundEventSink& Sink() {
  static SoundEventSink sink;
  return sink;
}

void Notify(HWND window, const char* event, std::shared_ptr<void> record, int32_t type) {
  SoundEventSink sink;
  {
    std::lock_guard<std::mutex> guard(gSinkLock);
    sink = Sink();
  }
  if (sink) sink(window, event, std::move(record), type);
}

std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

DWORD Elapsed(DWORD start) { return GetTickCount() - start; }

// Ends a thread's own record reference: a record let go on its own thread leaves the thread
// detached instead of joining itself.
template <typename T>
void LetGo(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) thread.detach();
  else thread.join();
}

// Runs a sound's player on a thread of its own. An asynchronous sound returns once it has
// started (or its thread ended); a synchronous one waits for the end while the caller's
// messages keep flowing, and is stopped when the wait gives up (the container is exiting).
template <typename Record>
void RunSoundThread(const std::shared_ptr<Record>& p, bool async, std::function<void()> play,
                    std::function<bool()> started, std::function<void()> stop) {
  struct End {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> ended{false};
    ~End() {
      if (event) CloseHandle(event);
    }
  };
  auto end = std::make_shared<End>();
  try {
    p->thread = std::thread([play, end] {
      play();
      end->ended = true;
      if (end->event) SetEvent(end->event);
    });
  } catch (...) {
    return;  // the status stays 2
  }
  if (async) {
    while (!end->ended && !started()) Sleep(1);
  } else {
    HANDLE wait = end->event;
    WaitForHandleExt(0, &wait, INFINITE, nullptr);
    if (!end->ended) stop();
  }
  if (end->ended && p->thread.joinable()) p->thread.join();
}

}  // namespace

void SetSoundEventSink(SoundEventSink sink) {
  std::lock_guard<std::mutex> guard(gSinkLock);
  Sink() = std::move(sink);
}

uint32_t SoundPlaybackOffsetFromMs(uint32_t bytesPerSecond, uint32_t blockAlign, double ms, uint32_t dataSize) {
  if (ms <= 0) return 0;
  double offset = static_cast<double>(bytesPerSecond) / 1000.0 * ms;
  if (offset >= dataSize) offset = dataSize;
  uint32_t bytes = static_cast<uint32_t>(offset);
  if (blockAlign > 1) bytes -= bytes % blockAlign;
  return bytes;
}

// ---- WaveOutput -------------------------------------------------------------------------

WaveOutput::~WaveOutput() {
  if (handle_) {
    waveOutReset(handle_);
    for (WAVEHDR& h : headers_)
      if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(handle_, &h, sizeof h);
    waveOutClose(handle_);
  }
}

bool WaveOutput::Open(int device, const RawSound& format, std::vector<uint8_t> data) {
  if (format.formatTag != 1 || format.channels == 0 || format.channels > 2) return false;
  if (format.bitsPerSample == 8) {
    widen_ = 2;
    data_.resize(data.size() * 2);
    for (size_t i = 0; i < data.size(); ++i) {
      const int16_t s = static_cast<int16_t>((static_cast<int>(data[i]) - 128) << 8);
      std::memcpy(&data_[i * 2], &s, 2);
    }
  } else if (format.bitsPerSample == 16) {
    widen_ = 1;
    data_ = std::move(data);
    data_.resize(data_.size() & ~size_t{1});
  } else {
    return false;
  }
  const platform::audio::WAVEFORMATEX wf =
      platform::audio::MakePcm16Format(format.channels, static_cast<DWORD>(format.samplesPerSecond));
  const UINT id = device < 0 ? WAVE_MAPPER : static_cast<UINT>(device);
  return waveOutOpen(&handle_, id, &wf, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
}

void WaveOutput::Reset() {
  waveOutReset(handle_);
  for (WAVEHDR& h : headers_) h.dwFlags &= ~WHDR_INQUEUE;
}

void WaveOutput::Queue() {
  for (int i = 0; i < 2; ++i) {
    WAVEHDR& h = headers_[i];
    if (h.dwFlags & WHDR_INQUEUE) continue;
    if (!(h.dwFlags & WHDR_PREPARED) && waveOutPrepareHeader(handle_, &h, sizeof h) != MMSYSERR_NOERROR) continue;
    if (waveOutWrite(handle_, &h, sizeof h) == MMSYSERR_NOERROR) queuedEnd_ += h.dwBufferLength;
  }
}

bool WaveOutput::PlayFrom(uint32_t offset, bool loop) {
  if (!handle_) return false;
  Reset();
  const uint32_t size = static_cast<uint32_t>(data_.size());
  start_ = std::min(offset * widen_, size);
  start_ -= start_ % 2;
  loop_ = loop;
  queuedEnd_ = 0;
  runBase_ = 0;
  for (WAVEHDR& h : headers_) {
    if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(handle_, &h, sizeof h);
    h = WAVEHDR{};
  }
  playing_ = true;
  // The first buffer is the rest of the sound; a loop keeps one whole copy queued behind it.
  if (start_ < size) {
    headers_[0].lpData = reinterpret_cast<LPSTR>(data_.data() + start_);
    headers_[0].dwBufferLength = size - start_;
  }
  if (loop && size > 0) {
    headers_[1].lpData = reinterpret_cast<LPSTR>(data_.data());
    headers_[1].dwBufferLength = size;
  }
  for (int i = 0; i < 2; ++i) {
    WAVEHDR& h = headers_[i];
    if (h.dwBufferLength == 0) continue;
    if (waveOutPrepareHeader(handle_, &h, sizeof h) != MMSYSERR_NOERROR) return false;
    if (waveOutWrite(handle_, &h, sizeof h) != MMSYSERR_NOERROR) return false;
    queuedEnd_ += h.dwBufferLength;
  }
  return true;
}

uint64_t WaveOutput::PlayedBytes() {
  if (!handle_ || !playing_) return 0;
  MMTIME t{};
  t.wType = TIME_BYTES;
  if (waveOutGetPosition(handle_, &t, sizeof t) != MMSYSERR_NOERROR) return 0;
  // A loop re-queues every copy that has played, whole sound after whole sound.
  if (loop_ && !data_.empty()) {
    for (WAVEHDR& h : headers_) {
      if (h.dwBufferLength == 0 || !(h.dwFlags & WHDR_DONE) || (h.dwFlags & WHDR_INQUEUE)) continue;
      h.lpData = reinterpret_cast<LPSTR>(data_.data());
      h.dwBufferLength = static_cast<DWORD>(data_.size());
      h.dwFlags &= ~WHDR_DONE;
      if (waveOutWrite(handle_, &h, sizeof h) == MMSYSERR_NOERROR) queuedEnd_ += h.dwBufferLength;
    }
  }
  return t.u.cb;
}

bool WaveOutput::Finished() {
  if (!playing_ || loop_) return false;
  return PlayedBytes() >= data_.size() - start_;
}

uint32_t WaveOutput::Position() {
  if (!playing_) return paused_ / widen_;
  const uint64_t played = PlayedBytes();
  const uint64_t size = data_.size();
  if (size == 0) return 0;
  uint64_t at = start_ + played;
  if (at >= size) at = loop_ ? (at - size) % size : size;
  return static_cast<uint32_t>(at / widen_);
}

void WaveOutput::SoundBytes(uint32_t from, uint32_t to, std::vector<uint8_t>* out) const {
  out->clear();
  const uint32_t size = dataSize();
  to = std::min(to, size);
  if (from >= to) return;
  if (widen_ == 1) {
    out->assign(data_.begin() + from, data_.begin() + to);
    return;
  }
  out->resize(to - from);
  for (uint32_t i = from; i < to; ++i) {
    int16_t s;
    std::memcpy(&s, &data_[size_t{i} * 2], 2);
    (*out)[i - from] = static_cast<uint8_t>((s >> 8) + 128);
  }
}

void WaveOutput::Stop() {
  if (!handle_ || !playing_) return;
  paused_ = Position() * widen_;
  Reset();
  playing_ = false;
}

void WaveOutput::MoveTo(uint32_t offset) {
  if (!playing_) paused_ = std::min<uint32_t>(offset * widen_, static_cast<uint32_t>(data_.size())) & ~1u;
}

bool WaveOutput::Resume() {
  if (playing_) return true;
  return PlayFrom(paused_ / widen_, loop_);
}

// ---- playback ---------------------------------------------------------------------------

SoundPlayback::~SoundPlayback() {
  alive = 0;
  LetGo<SoundPlayback>(thread);
}

namespace {

// Measures what was heard since the last poll into the sound's meter and level ring (at most
// the ring's 10 ms; after a seek or a new pass, the 10 ms before the position).
void MeasureHeard(SoundPlayback& p) {
  if (!p.audio || !p.output->playing()) return;
  const uint32_t at = p.output->Position();
  const uint32_t span = static_cast<uint32_t>(p.audio->levelRing.Capacity());
  uint32_t from = at > p.heardUpTo && at - p.heardUpTo <= span ? p.heardUpTo : (at > span ? at - span : 0);
  from -= from % static_cast<uint32_t>(std::max(1, p.audio->blockAlign));
  p.heardUpTo = at;
  std::vector<uint8_t> heard;
  p.output->SoundBytes(from, at, &heard);
  if (heard.empty()) return;
  ApplyPCMGain(heard.data(), nullptr, static_cast<int>(heard.size()), p.format.bitsPerSample, 1.0,
               kMeterOnly | kMeterEnergy, &p.audio->meter);
  p.audio->levelRing.Write(heard.data(), heard.size());
}

// Waits up to `durationMs` (-1: until the data has played) while the playback lives; 1 when
// the time passed or the sound ended, 0 when it was stopped.
int PlaySoundSleep(int64_t durationMs, const SoundPlaybackHandle& p) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (durationMs >= 0 && Elapsed(start) >= durationMs) return 1;
    if (!p->alive) return 0;
    bool ended = false;
    {
      std::lock_guard<std::mutex> guard(p->lock);
      if (p->output) {
        if (durationMs < 0 && !(p->flags & kSoundLoop)) ended = p->output->Finished();
        else p->output->PlayedBytes();  // keeps the device queue flowing
        MeasureHeard(*p);
      }
    }
    if (ended) {
      if ((p->flags & kSoundAsync) && p->repeat == 0) Notify(p->window, "VYROnPlaySoundFinalize", p, 9);
      return 1;
    }
    Sleep(10);
  }
}

bool LoadPlaybackData(const SoundPlaybackHandle& p, std::vector<uint8_t>* data) {
  if (p->source) {
    p->format = *p->source;
    p->format.data.clear();
    *data = p->source->data;
    if (!p->source->password.empty()) p->password = p->source->password;
    return true;
  }
  const std::string ext = Extension(p->path);
  SoundData sound;
  if (ext == "wav") {
    SoundInfo info;
    if (!WAVReadFile(p->path.c_str(), &info)) return false;
    if (info.formatTag != 1) {
      p->status = kSoundNotPcm;
      return false;
    }
    // Protected audio needs the file's password; plain audio is played as it is.
    const bool keyed = info.trailerPresent && info.trailer[0] != 0;
    if (keyed) {
      uint8_t key[8];
      std::memcpy(key, info.trailer, 8);
      if (!VerifySoundFileKey(p->password.c_str(), key, info.channels, info.samplesPerSecond, info.bitsPerSample)) {
        p->status = kSoundWrongPassword;
        return false;
      }
    } else {
      p->password.clear();
    }
    if (!LoadSoundFile(p->path.c_str(), &sound)) return false;
  } else if (ext == "mp3") {
    if (!DecodeSoundFile(p->path.c_str(), &sound)) return false;
    p->password.clear();
  } else {
    return false;
  }
  RawSound& f = p->format;
  f.formatTag = 1;
  f.channels = static_cast<uint16_t>(sound.channels);
  f.samplesPerSecond = static_cast<uint32_t>(sound.samplesPerSecond);
  f.bitsPerSample = static_cast<uint16_t>(sound.bitsPerSample);
  f.blockAlign = static_cast<uint16_t>(f.channels * f.bitsPerSample / 8);
  f.bytesPerSecond = f.samplesPerSecond * f.blockAlign;
  *data = std::move(sound.pcm);
  f.durationMs = f.bytesPerSecond ? data->size() * 1000.0 / f.bytesPerSecond : 0;
  return true;
}

// Plays the loaded data through its passes; 1 when playing began.
int PlaySoundBuffer(const SoundPlaybackHandle& p, std::vector<uint8_t> data) {
  if (!p->alive || data.empty()) return 0;
  if (!p->password.empty() && data.size() % 8 == 0)
    BlowfishDecryptWithKey(std::min(p->password.size(), kBlowfishMaxKeyBytes), data.size(), p->password.data(),
                           data.data(), data.data(), BLOWFISH_MODE_CBC);
  if (p->gain != 1.0) ApplyPCMGain(data.data(), data.data(), static_cast<int>(data.size()), p->format.bitsPerSample,
                                   p->gain, 0, nullptr);
  if (p->call) {
    p->callSound.pcm = std::move(data);
    p->callSound.bitsPerSample = p->format.bitsPerSample;
    p->callSound.channels = p->format.channels;
    p->callSound.samplesPerSecond = static_cast<int>(p->format.samplesPerSecond);
    int status = kSoundFailed;
    std::weak_ptr<SoundPlayback> weak = p;
    const int ok = PlaySoundIntoCall(p->call, p->callSound, [weak] {
      if (auto q = weak.lock()) {
        q->playing = 0;
        if (q->flags & kSoundAsync) Notify(q->window, "VYROnPlaySoundFinalize", q, 9);
      }
    }, &status);
    if (!ok) {
      p->status = status;
      return 0;
    }
    p->flags |= kSoundStarted;
    p->status = 0;
    p->playing = 1;
    return 1;
  }
  {
    std::lock_guard<std::mutex> guard(p->lock);
    auto output = std::make_unique<WaveOutput>();
    if (!output->Open(p->device, p->format, std::move(data))) return 0;
    if (!output->PlayFrom(0, (p->flags & kSoundLoop) != 0)) return 0;
    p->output = std::move(output);
    p->audio = VYRAUDIO::Init(p->format.channels, static_cast<int>(p->format.samplesPerSecond), p->format.bitsPerSample,
                              std::max<int>(1, p->format.blockAlign), p->gain);
    p->heardUpTo = 0;
  }
  p->playing = 1;
  p->flags |= kSoundStarted;
  p->status = 0;
  const int64_t wait = (p->flags & kSoundLoop) ? static_cast<int64_t>(p->limitMs) : -1;
  if (p->repeat > 0) {
    for (uint32_t left = p->repeat; left > 0 && p->alive;) {
      const int slept = PlaySoundSleep(wait, p);
      {
        std::lock_guard<std::mutex> guard(p->lock);
        p->output->Stop();
      }
      --left;
      if (!slept || !p->alive) break;
      if (left == 0) break;
      if (p->pauseMs > 0 && !PlaySoundSleep(p->pauseMs, p)) break;
      std::lock_guard<std::mutex> guard(p->lock);
      p->output->PlayFrom(0, (p->flags & kSoundLoop) != 0);
    }
  } else {
    PlaySoundSleep(wait, p);
  }
  // The device is let go once the sound is over; the place it ended stays readable.
  std::lock_guard<std::mutex> guard(p->lock);
  p->endPosition = p->output->Position();
  p->output.reset();
  p->playing = 0;
  return 1;
}

int WaveFileThread(SoundPlaybackHandle p) {
  p->status = 2;
  std::vector<uint8_t> data;
  if (!LoadPlaybackData(p, &data)) {
    p->alive = 0;
    return 0;
  }
  const int played = PlaySoundBuffer(p, std::move(data));
  if (!played && !p->call) p->status = p->status == 0 ? 2 : p->status.load();
  if (!played) p->alive = 0;
  return played;
}

}  // namespace

SoundPlaybackHandle StartSoundPlayback(const SoundRequest& r) {
  auto p = std::make_shared<SoundPlayback>();
  p->window = r.window;
  p->source = r.source;
  p->device = r.device;
  p->call = r.call;
  p->path = r.path;
  p->password = r.password.substr(0, 131);
  p->limitMs = r.limitMs;
  p->repeat = r.repeat;
  p->pauseMs = r.pauseMs;
  p->gain = r.gain;
  p->flags = r.flags & (kSoundAsync | kSoundLoop);
  if (!p->source) {
    const std::string ext = Extension(p->path);
    if (ext != "wav" && ext != "mp3") return nullptr;
  }
  // A call sound is played by the call's frames; every other one has a thread that keeps the
  // device fed.
  if (p->call) {
    WaveFileThread(p);
    return p;
  }
  p->flags |= kSoundOwnThread;
  RunSoundThread(
      p, (p->flags & kSoundAsync) != 0, [p] { WaveFileThread(p); },
      [p] { return !p->alive || (p->flags & kSoundStarted) != 0; }, [p] { StopSoundPlayback(p); });
  return p;
}

int PauseSoundPlayback(const SoundPlaybackHandle& p) {
  if (p->call) {
    PauseSoundIntoCall(p->call);
  } else {
    std::lock_guard<std::mutex> guard(p->lock);
    if (p->output) p->output->Stop();
  }
  p->playing = 0;
  return 0;
}

int ResumeSoundPlayback(const SoundPlaybackHandle& p) {
  if (p->call) {
    ResumeSoundIntoCall(p->call);
  } else {
    std::lock_guard<std::mutex> guard(p->lock);
    if (p->output) p->output->Resume();
  }
  p->playing = 1;
  return 0;
}

int SetSoundPlaybackPosition(const SoundPlaybackHandle& p, double ms) {
  if (p->call) {
    std::weak_ptr<SoundPlayback> weak = p;
    SeekSoundIntoCall(p->call, p->callSound, static_cast<int>(ms), [weak] {
      if (auto q = weak.lock()) q->playing = 0;
    });
    return 0;
  }
  std::lock_guard<std::mutex> guard(p->lock);
  if (!p->output) return 0;
  const uint32_t offset =
      SoundPlaybackOffsetFromMs(p->format.bytesPerSecond, p->format.blockAlign, ms, p->output->dataSize());
  // A paused sound resumes from the new place.
  if (p->output->playing()) p->output->PlayFrom(offset, (p->flags & kSoundLoop) != 0);
  else p->output->MoveTo(offset);
  return 0;
}

uint32_t SoundPlaybackPosition(const SoundPlaybackHandle& p) {
  std::lock_guard<std::mutex> guard(p->lock);
  return p->output ? p->output->Position() : p->endPosition;
}

int StopSoundPlayback(const SoundPlaybackHandle& p) {
  p->alive = 0;
  p->playing = 0;
  if (p->call) {
    PauseSoundIntoCall(p->call);
  } else {
    std::lock_guard<std::mutex> guard(p->lock);
    if (p->output) p->output->Stop();
  }
  return 0;
}

// ---- recording --------------------------------------------------------------------------

namespace {

void RecordWaveThread(SoundRecordingHandle r, int fileId) {
  const uint32_t blockAlign = static_cast<uint32_t>(r->channels * 2);
  const uint32_t block16 = static_cast<uint32_t>(r->samplesPerSecond / 100) * blockAlign;  // 10 ms captured
  std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(block16));
  WAVEHDR headers[4] = {};
  for (int i = 0; i < 4; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(buffers[i].data());
    headers[i].dwBufferLength = block16;
    waveInPrepareHeader(r->input, &headers[i], sizeof(WAVEHDR));
    waveInAddBuffer(r->input, &headers[i], sizeof(WAVEHDR));
  }
  waveInStart(r->input);
  int next = 0;
  auto take = [&](WAVEHDR& h) {
    std::vector<uint8_t> out(h.dwBytesRecorded);
    std::memcpy(out.data(), h.lpData, out.size());
    if (!r->captureEnabled) std::fill(out.begin(), out.end(), 0);
    if (r->bitsPerSample == 8) {
      std::vector<uint8_t> narrow(out.size() / 2);
      for (size_t i = 0; i < narrow.size(); ++i) {
        int16_t s;
        std::memcpy(&s, &out[i * 2], 2);
        narrow[i] = static_cast<uint8_t>((s >> 8) + 128);
      }
      out = std::move(narrow);
    }
    if (out.empty()) return;
    if (r->audio) {
      ApplyPCMGain(out.data(), nullptr, static_cast<int>(out.size()), r->bitsPerSample, 1.0, kMeterOnly | kMeterEnergy,
                   &r->audio->meter);
      r->audio->levelRing.Write(out.data(), out.size());
    }
    if (fileId >= 0) RecordingWriter().Write(fileId, out);
    // The copy kept for script is capped; the file takes everything.
    std::lock_guard<std::mutex> guard(r->dataLock);
    if (r->keptBytes + out.size() > kMaxKeptRecordingBytes) return;
    r->keptBytes += out.size();
    r->blocks.push_back(std::move(out));
  };
  while (r->alive) {
    Sleep(10);
    MMTIME t{};
    t.wType = TIME_BYTES;
    waveInGetPosition(r->input, &t, sizeof t);  // serves the queue
    while (headers[next].dwFlags & WHDR_DONE) {
      WAVEHDR& h = headers[next];
      take(h);
      h.dwFlags &= ~WHDR_DONE;
      h.dwBytesRecorded = 0;
      waveInAddBuffer(r->input, &h, sizeof(WAVEHDR));
      next = (next + 1) % 4;
      if (!r->alive) break;
    }
  }
  waveInReset(r->input);
  for (WAVEHDR& h : headers) waveInUnprepareHeader(r->input, &h, sizeof(WAVEHDR));
  waveInClose(r->input);
  r->input = 0;
}

}  // namespace

SoundRecording::~SoundRecording() {
  alive = 0;
  LetGo<SoundRecording>(thread);
}

struct RecordingFileState {
  int id = -1;
  std::string path;
};

namespace {
std::mutex gFilesLock;
std::map<const SoundRecording*, RecordingFileState>& RecordingFiles() {
  static std::map<const SoundRecording*, RecordingFileState> files;
  return files;
}
}  // namespace

SoundRecordingHandle StartSoundRecording(HWND window, int device, int channels, int samplesPerSecond,
                                         int bitsPerSample, const std::string& path, const std::string& password,
                                         double gain) {
  if (channels < 1 || channels > 2 || (bitsPerSample != 8 && bitsPerSample != 16) || samplesPerSecond < 100)
    return nullptr;
  auto r = std::make_shared<SoundRecording>();
  r->window = window;
  r->device = device;
  r->channels = channels;
  r->samplesPerSecond = samplesPerSecond;
  r->bitsPerSample = bitsPerSample;
  r->password = password.substr(0, 131);
  r->gain = gain;
  r->audio = VYRAUDIO::Init(channels, samplesPerSecond, bitsPerSample, -1, gain);
  if (r->audio) r->audio->meter.captureActive = 1;
  const platform::audio::WAVEFORMATEX wf =
      platform::audio::MakePcm16Format(static_cast<WORD>(channels), static_cast<DWORD>(samplesPerSecond));
  if (waveInOpen(&r->input, device < 0 ? WAVE_MAPPER : static_cast<UINT>(device), &wf, 0, 0, CALLBACK_NULL) !=
      MMSYSERR_NOERROR)
    return nullptr;
  int fileId = -1;
  if (!path.empty()) {
    fileId = RecordingWriter().Open(path, {});
    if (fileId < 0) {
      waveInClose(r->input);
      r->input = 0;
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(gFilesLock);
    RecordingFiles()[r.get()] = {fileId, path[0] == '+' ? path.substr(1) : path};
  }
  r->alive = 1;
  try {
    r->thread = std::thread(RecordWaveThread, r, fileId);
  } catch (...) {
    r->alive = 0;
    StopSoundRecording(r);
    return nullptr;
  }
  r->status = 0;
  return r;
}

int StopSoundRecording(const SoundRecordingHandle& r) {
  r->alive = 0;
  // The file is finished only after the capture thread wrote its last block.
  if (r->thread.joinable() && r->thread.get_id() != std::this_thread::get_id()) r->thread.join();
  if (r->input) {
    waveInClose(r->input);
    r->input = 0;
  }
  RecordingFileState file;
  {
    std::lock_guard<std::mutex> guard(gFilesLock);
    auto it = RecordingFiles().find(r.get());
    if (it == RecordingFiles().end()) return 0;
    file = it->second;
    RecordingFiles().erase(it);
  }
  r->finishResult = RecordingWriter().Finish(file.id, {}, "", r->channels, r->samplesPerSecond, r->bitsPerSample);
  RecordingWriter().Close(file.id);
  // A password protects the finished audio the way a password change does.
  if (!r->password.empty() && r->finishResult) WAVWriteFile(r->password, file.path.c_str(), "");
  return 0;
}

std::shared_ptr<RawSound> RecordedSound(const SoundRecordingHandle& r) {
  auto s = std::make_shared<RawSound>();
  {
    std::lock_guard<std::mutex> guard(r->dataLock);
    for (auto& b : r->blocks) s->data.insert(s->data.end(), b.begin(), b.end());
  }
  s->formatTag = 1;
  s->channels = static_cast<uint16_t>(r->channels);
  s->samplesPerSecond = static_cast<uint32_t>(r->samplesPerSecond);
  s->bitsPerSample = static_cast<uint16_t>(r->bitsPerSample);
  s->blockAlign = static_cast<uint16_t>(r->channels * r->bitsPerSample / 8);
  s->bytesPerSecond = s->samplesPerSecond * s->blockAlign;
  s->durationMs = static_cast<float>(s->data.size()) / static_cast<float>(s->bytesPerSecond) * 1000.0;
  return s;
}

int SaveRawSound(const RawSound& sound, const std::string& path) {
  if (path.empty()) return 2;
  const int id = RecordingWriter().Open(path, {});
  if (id < 0) return 2;
  const int wrote = sound.data.empty() || RecordingWriter().Write(id, sound.data);
  const int finished =
      RecordingWriter().Finish(id, {}, "", sound.channels, static_cast<int>(sound.samplesPerSecond), sound.bitsPerSample);
  RecordingWriter().Close(id);
  if (!sound.password.empty() && finished) WAVWriteFile(sound.password, (path[0] == '+' ? path.substr(1) : path).c_str(), "");
  return wrote && finished ? 0 : 2;
}

int PlayBeep(int frequency, int durationMs) {
  if (frequency < 37 || frequency > 32767 || durationMs <= 0 || durationMs > 60000) return 0;
  constexpr int kRate = 48000;
  const int bytes = kRate / 1000 * durationMs * 2;
  std::vector<int16_t> tone(static_cast<size_t>(bytes / 2));
  GenerateSineTone(bytes, kRate, tone.data(), frequency);
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  std::memcpy(data.data(), tone.data(), data.size());
  RawSound format;
  format.samplesPerSecond = kRate;
  format.bytesPerSecond = kRate * 2;
  WaveOutput output;
  if (!output.Open(-1, format, std::move(data)) || !output.PlayFrom(0, false)) return 0;
  while (!output.Finished()) Sleep(5);
  return 1;
}

// ---- ring tones -------------------------------------------------------------------------

RTTTLPlayback::~RTTTLPlayback() {
  alive = 0;
  LetGo<RTTTLPlayback>(thread);
}

namespace {

void PlayRTTTL(const RTTTLPlaybackHandle& p) {
  std::vector<RTTTLNote> notes;
  RTTTLParse(p->tune, &notes);  // what was read before a bad token still plays
  std::vector<int16_t> samples = RTTTLRender(notes, 8000, static_cast<int>(p->repeat) + 1, static_cast<int>(p->pauseMs));
  std::vector<uint8_t> data(samples.size() * 2);
  if (!data.empty()) std::memcpy(data.data(), samples.data(), data.size());
  if (p->gain != 1.0 && !data.empty())
    ApplyPCMGain(data.data(), data.data(), static_cast<int>(data.size()), 16, p->gain, 0, nullptr);
  RawSound format;
  p->state |= kSoundStarted;
  p->status = 0;
  if (!data.empty()) {
    std::lock_guard<std::mutex> guard(p->lock);
    auto output = std::make_unique<WaveOutput>();
    // The system speaker (-2) has no sound of its own here: the tune goes to the default device.
    if (output->Open(p->device == -2 ? -1 : p->device, format, std::move(data)) && output->PlayFrom(0, false))
      p->output = std::move(output);
  }
  bool wasPaused = false;
  while (p->alive) {
    {
      std::lock_guard<std::mutex> guard(p->lock);
      if (!p->output) break;
      const bool paused = p->paused != 0;
      if (paused && !wasPaused) p->output->Stop();
      if (!paused && wasPaused) p->output->Resume();
      wasPaused = paused;
      if (!paused && p->output->Finished()) break;
    }
    Sleep(10);
  }
  {
    std::lock_guard<std::mutex> guard(p->lock);
    p->output.reset();
  }
  Notify(p->window, "VYROnPlayRTTTLFinalize", p, 25);
}

}  // namespace

RTTTLPlaybackHandle StartRTTTLPlayback(HWND window, int device, const std::string& tune, uint32_t repeat,
                                       uint32_t pauseMs, uint32_t flags, double gain) {
  auto p = std::make_shared<RTTTLPlayback>();
  p->window = window;
  p->device = device;
  p->tune = tune;
  p->repeat = repeat;
  p->pauseMs = pauseMs;
  p->flags = (flags & kSoundAsync) | kSoundOwnThread;
  p->gain = gain;
  RunSoundThread(
      p, (flags & kSoundAsync) != 0, [p] { PlayRTTTL(p); },
      [p] { return !p->alive || (p->state & kSoundStarted) != 0; }, [p] { RTTTLPlaybackStop(p); });
  return p;
}

int RTTTLPlaybackStop(const RTTTLPlaybackHandle& p) {
  p->alive = 0;
  return 0;
}

}  // namespace media
