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
  return platform::ToLowerAscii(std::string_view(path).substr(dot + 1));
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
    // The caller's messages keep flowing while it waits: the sound's thread may deliver an
    // event to this very thread (a tune's end) and waits for it to be taken.
    HANDLE wait = end->event;
    WaitForHandleExt(VYRWAIT_ANYINPUT, &wait, INFINITE, nullptr);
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
  if (!(ms > 0)) return 0;  // not a time (NaN) included
  double offset = static_cast<double>(bytesPerSecond) / 1000.0 * ms;
  if (offset >= dataSize) offset = dataSize;
  uint32_t bytes = static_cast<uint32_t>(offset);
  if (blockAlign > 1) bytes -= bytes % blockAlign;
  return bytes;
}

// ---- playback ---------------------------------------------------------------------------

SoundPlayback::~SoundPlayback() {
  alive = 0;
  LetGo<SoundPlayback>(thread);
}

namespace {

// Copies the 10 ms heard since the previous cursor update, when there were that many, into
// the sound's meter and level ring: the meters see what was heard, not what was queued.
void MeasureHeard(VYRAUDIO& a, std::vector<uint8_t>& block) {
  if (block.empty() || a.ReadPlayed(static_cast<uint32_t>(block.size()), block.data()) != block.size()) return;
  ApplyPCMGain(block.data(), nullptr, static_cast<int>(block.size()), a.bitsPerSample, 1.0, kMeterOnly | kMeterEnergy,
               &a.meter);
  a.levelRing.Write(block.data(), block.size());
}

// 10 ms of the audio object's format, in whole sample frames.
std::vector<uint8_t> TenMsBlock(const VYRAUDIO& a) {
  const uint32_t align = static_cast<uint32_t>(std::max(1, a.blockAlign));
  const uint32_t bytes = static_cast<uint32_t>(a.bytesPerSecond / 100);
  return std::vector<uint8_t>(std::max(align, bytes - bytes % align));
}

// Waits up to `durationMs` (-1: until the data has played) while the playback lives, polling
// the ring's cursors every 10 ms (which keeps the device fed), muting it while playback is
// disabled and measuring what was heard; 1 when the time passed or the sound ended, 0 when
// it was stopped.
int PlaySoundSleep(int64_t durationMs, const SoundPlaybackHandle& p) {
  const DWORD start = GetTickCount();
  std::vector<uint8_t> block;
  for (;;) {
    if (durationMs >= 0 && Elapsed(start) >= durationMs) return 1;
    if (!p->alive) return 0;
    bool ended = false;
    {
      std::lock_guard<std::mutex> guard(p->lock);
      VYRAUDIO* a = p->audio.get();
      if (a && a->open) {
        a->SetMute(!p->playbackEnabled);
        if (a->UpdatePlayCursors()) {
          if (block.empty()) block = TenMsBlock(*a);
          MeasureHeard(*a, block);
          ended = durationMs < 0 && !(p->flags & kSoundLoop) && a->PlayedToEnd();
        }
      }
    }
    if (ended) {
      if ((p->flags & kSoundAsync) && p->repeat == 0) Notify(p->window, "VYROnPlaySoundFinalize", p, 9);
      return 1;
    }
    Sleep(10);
  }
}

// Starts (or moves) the ring's playback at `ms`; the caller holds the record's lock. The
// answer is the record's playing word.
int SeekSoundPlayback(SoundPlayback& p, double ms) {
  VYRAUDIO* a = p.audio.get();
  if (!a || !a->open) return p.playing;
  a->SetMute(!p.playbackEnabled);
  const uint32_t offset = SoundPlaybackOffsetFromMs(static_cast<uint32_t>(a->bytesPerSecond),
                                                    static_cast<uint32_t>(a->blockAlign), ms, a->bufferSize);
  if (a->playing) {
    a->SetPlayPosition(offset);
  } else {
    a->playing = a->Play(offset, (p.flags & kSoundLoop) != 0) ? 1 : 0;
    p.playing = a->playing;
  }
  return p.playing;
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
    const RawSound& f = p->format;
    if (f.formatTag != 1) return 0;
    auto audio = VYRAUDIO::Init(f.channels, static_cast<int>(f.samplesPerSecond), f.bitsPerSample,
                                static_cast<int>(std::min<size_t>(data.size(), 1u << 30)), p->gain);
    if (!audio || data.size() > audio->bufferSize + static_cast<size_t>(audio->blockAlign) || !audio->OpenPlaybackDevice(p->device) ||
        !audio->WritePlayback(audio->bufferSize, data.data()))
      return 0;
    std::vector<uint8_t>().swap(data);  // the ring holds the sound now
    p->audio = std::move(audio);
    if (!SeekSoundPlayback(*p, 0)) return 0;
  }
  p->flags |= kSoundStarted;
  p->status = 0;
  const int64_t wait = (p->flags & kSoundLoop) ? static_cast<int64_t>(p->limitMs) : -1;
  if (p->repeat > 0) {
    for (uint32_t left = p->repeat; left > 0 && p->alive;) {
      const int slept = PlaySoundSleep(wait, p);
      {
        std::lock_guard<std::mutex> guard(p->lock);
        p->audio->Stop();
        p->playing = 0;
      }
      --left;
      if (!slept || !p->alive) break;
      if (left == 0) break;
      if (p->pauseMs > 0 && !PlaySoundSleep(p->pauseMs, p)) break;
      std::lock_guard<std::mutex> guard(p->lock);
      SeekSoundPlayback(*p, 0);
    }
  } else {
    PlaySoundSleep(wait, p);
  }
  // The device and the sound's data are let go once the sound is over; the place it ended
  // stays readable, and the meter and level ring stay for the page.
  std::lock_guard<std::mutex> guard(p->lock);
  p->endPosition = p->audio->PlayPosition();
  p->audio->ClosePlayback();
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
    if (p->audio && p->audio->open) p->audio->Pause();
  }
  p->playing = 0;
  return 0;
}

int ResumeSoundPlayback(const SoundPlaybackHandle& p) {
  if (p->call) {
    ResumeSoundIntoCall(p->call);
  } else {
    std::lock_guard<std::mutex> guard(p->lock);
    VYRAUDIO* a = p->audio.get();
    if (a && a->open && !a->playing) a->playing = a->Play(a->PlayPosition(), a->looping != 0) ? 1 : 0;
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
  VYRAUDIO* a = p->audio.get();
  if (!a || !a->open) return 0;
  // A paused sound resumes from the new place.
  a->SetPlayPosition(SoundPlaybackOffsetFromMs(static_cast<uint32_t>(a->bytesPerSecond),
                                               static_cast<uint32_t>(a->blockAlign), ms, a->bufferSize));
  return 0;
}

uint32_t SoundPlaybackPosition(const SoundPlaybackHandle& p) {
  std::lock_guard<std::mutex> guard(p->lock);
  return p->audio && p->audio->open ? p->audio->PlayPosition() : p->endPosition;
}

int StopSoundPlayback(const SoundPlaybackHandle& p) {
  p->alive = 0;
  p->playing = 0;
  if (p->call) {
    PauseSoundIntoCall(p->call);
  } else {
    std::lock_guard<std::mutex> guard(p->lock);
    if (p->audio && p->audio->open) p->audio->Stop();
  }
  return 0;
}

// ---- recording --------------------------------------------------------------------------

namespace {

// Reads the capture ring in 10 ms blocks every 10 ms until the capture stops: each block is
// measured, or replaced by silence while capture is disabled, and goes to the level ring, the
// file and the kept copy.
void RecordWaveThread(SoundRecordingHandle r, int fileId) {
  VYRAUDIO& a = *r->audio;
  std::vector<uint8_t> block = TenMsBlock(a);
  const uint8_t silence = r->bitsPerSample == 8 ? 128 : 0;
  while (r->alive && a.capturing) {
    Sleep(10);
    if (!a.UpdateCaptureCursors()) continue;
    while (r->alive && a.ReadCapture(static_cast<uint32_t>(block.size()), block.data())) {
      if (r->captureEnabled)
        ApplyPCMGain(block.data(), nullptr, static_cast<int>(block.size()), r->bitsPerSample, 1.0,
                     kMeterOnly | kMeterEnergy, &a.meter);
      else
        std::fill(block.begin(), block.end(), silence);
      a.levelRing.Write(block.data(), block.size());
      if (fileId >= 0) RecordingWriter().Write(fileId, block);
      // The copy kept for script is capped; the file takes everything.
      std::lock_guard<std::mutex> guard(r->dataLock);
      if (r->keptBytes + block.size() > kMaxKeptRecordingBytes) continue;
      r->keptBytes += block.size();
      r->blocks.push_back(block);
    }
  }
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
  if (!r->audio || !r->audio->OpenCaptureDevice(device)) return nullptr;
  int fileId = -1;
  if (!path.empty()) {
    fileId = RecordingWriter().Open(path, {});
    if (fileId < 0) return nullptr;
    std::lock_guard<std::mutex> guard(gFilesLock);
    RecordingFiles()[r.get()] = {fileId, path[0] == '+' ? path.substr(1) : path};
  }
  r->alive = r->audio->StartCapture();
  r->audio->meter.captureActive = r->alive.load();
  if (r->alive) {
    try {
      r->thread = std::thread(RecordWaveThread, r, fileId);
    } catch (...) {
      r->alive = 0;
    }
  }
  if (!r->alive) {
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
  if (r->audio && r->audio->capturing) r->audio->Stop();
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
  auto audio = VYRAUDIO::Init(1, kRate, 16, bytes, 1.0);
  if (!audio || !audio->OpenPlaybackDevice(-1) || !audio->WritePlayback(audio->bufferSize, data.data()) ||
      !audio->Play(0, false))
    return 0;
  while (audio->UpdatePlayCursors() && !audio->PlayedToEnd()) Sleep(5);
  return 1;
}

// ---- ring tones -------------------------------------------------------------------------

RTTTLPlayback::~RTTTLPlayback() {
  alive = 0;
  LetGo<RTTTLPlayback>(thread);
}

namespace {

// Ring tones sound at 8 kHz, played a minute at a time: a tune repeated without end, or with
// days between its passes, is made as it plays rather than all at once.
constexpr int kRingToneRate = 8000;
constexpr size_t kRingTonePieceSamples = 60 * kRingToneRate;

// Plays one piece of the tune to its end on a ring-tone audio object of its own, following
// pause and resume; false when the device would not play it or the playback was stopped.
bool PlayRTTTLPiece(const RTTTLPlaybackHandle& p, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> data(samples.size() * 2);
  std::memcpy(data.data(), samples.data(), data.size());
  if (p->gain != 1.0) ApplyPCMGain(data.data(), data.data(), static_cast<int>(data.size()), 16, p->gain, 0, nullptr);
  {
    std::lock_guard<std::mutex> guard(p->lock);
    if (p->audio) p->audio->ClosePlayback();
    p->audio.reset();
    // The system speaker (-2) has no sound of its own here: the tune goes to the default device.
    auto audio = VYRAUDIO::Init(1, kRingToneRate, 16, static_cast<int>(data.size()), 1.0);
    if (audio && audio->OpenPlaybackDevice(p->device == -2 ? -1 : p->device) &&
        audio->WritePlayback(audio->bufferSize, data.data()) && audio->Play(0, false))
      p->audio = std::move(audio);
  }
  bool wasPaused = false;
  std::vector<uint8_t> block;
  while (p->alive) {
    {
      std::lock_guard<std::mutex> guard(p->lock);
      VYRAUDIO* a = p->audio.get();
      if (!a) return false;
      const bool paused = p->paused != 0;
      if (paused && !wasPaused) a->Pause();
      if (!paused && wasPaused) a->Play(a->PlayPosition(), false);
      wasPaused = paused;
      if (a->UpdatePlayCursors()) {
        if (block.empty()) block = TenMsBlock(*a);
        MeasureHeard(*a, block);
      }
      if (!paused && a->PlayedToEnd()) return true;
    }
    Sleep(10);
  }
  return false;
}

void PlayRTTTL(const RTTTLPlaybackHandle& p) {
  std::vector<RTTTLNote> notes;
  RTTTLParse(p->tune, &notes);  // what was read before a bad token still plays
  RTTTLRenderer tune(std::move(notes), kRingToneRate, uint64_t{p->repeat} + 1, p->pauseMs);
  p->state |= kSoundStarted;
  p->status = 0;
  while (p->alive) {
    const std::vector<int16_t> piece = tune.Next(kRingTonePieceSamples);
    if (piece.empty() || !PlayRTTTLPiece(p, piece)) break;
  }
  {
    std::lock_guard<std::mutex> guard(p->lock);
    if (p->audio) p->audio->ClosePlayback();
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
