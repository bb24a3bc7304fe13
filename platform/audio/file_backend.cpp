// File backend: endpoints are records in memory; streams are paced by the injected clock.
// WAV input and output go through libsndfile; a capture file that cannot be read gives
// silence and the failure to Initialize, never a crash.
#include "platform/audio/file_backend.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdlib>

#include "platform/audio/paced_client.h"

namespace platform::audio {

// The state of one endpoint, shared by the backend's list, by each FileEndpoint handed out and by
// the clients, volumes and input controls made from it. A level set through one volume object is
// thus seen by another, and a stream keeps its state alive after ClearEndpoints. The mutex guards
// what changes in use; of config only wavPath does, through SetWavPath, so the other config fields
// are read without the lock.
struct FileBackend::State {
  std::mutex mutex;
  FileEndpointConfig config;
  float level = 1.0f;
  BOOL mute = FALSE;
  UINT selectedInput = 0;
  float boost = 0.0f;
  std::vector<int16_t> captureSamples;  // set by the test, else read from wavPath at Initialize
  // Tells an empty table set on purpose, which gives silence, from no table, which falls back to
  // wavPath.
  bool captureSet = false;
  RenderedAudio rendered;
  uint64_t keepFrames = 48000;
};

namespace {

class FileVolume : public AudioEndpointVolume {
 public:
  explicit FileVolume(std::shared_ptr<FileBackend::State> s) : s_(std::move(s)) {}
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (!level) return E_POINTER;
    std::lock_guard<std::mutex> l(s_->mutex);
    *level = s_->level;
    return S_OK;
  }
  HRESULT SetMasterVolumeLevelScalar(float level) override {
    // The negated form also refuses NaN, which fails both comparisons.
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->level = level;
    return S_OK;
  }
  HRESULT GetMute(BOOL* mute) override {
    if (!mute) return E_POINTER;
    std::lock_guard<std::mutex> l(s_->mutex);
    *mute = s_->mute;
    return S_OK;
  }
  HRESULT SetMute(BOOL mute) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->mute = mute ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT GetChannelCount(UINT* channels) override {
    if (!channels) return E_POINTER;
    *channels = s_->config.mixFormat.nChannels;
    return S_OK;
  }
  HRESULT GetVolumeRange(float* minDb, float* maxDb, float* incrementDb) override {
    if (!minDb || !maxDb || !incrementDb) return E_POINTER;
    *minDb = -64.0f;
    *maxDb = 0.0f;
    *incrementDb = 0.25f;
    return S_OK;
  }
  HRESULT QueryHardwareSupport(DWORD* mask) override {
    if (!mask) return E_POINTER;
    *mask = 0;
    return S_OK;
  }

 private:
  std::shared_ptr<FileBackend::State> s_;
};

class FileInputControls : public AudioInputControls {
 public:
  explicit FileInputControls(std::shared_ptr<FileBackend::State> s) : s_(std::move(s)) {}
  HRESULT GetInputs(std::vector<std::u16string>* names) override {
    if (!names) return E_POINTER;
    *names = s_->config.inputs;
    return S_OK;
  }
  HRESULT GetSelectedInput(UINT* index) override {
    if (!index) return E_POINTER;
    // No inputs means no selector, so this fails even though selectedInput holds 0.
    if (s_->config.inputs.empty()) return E_NOTIMPL;
    std::lock_guard<std::mutex> l(s_->mutex);
    *index = s_->selectedInput;
    return S_OK;
  }
  HRESULT SelectInput(UINT index) override {
    if (s_->config.inputs.empty()) return E_NOTIMPL;
    if (index >= s_->config.inputs.size()) return E_INVALIDARG;
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->selectedInput = index;
    return S_OK;
  }
  HRESULT GetBoostLevelScalar(float* level) override {
    if (!level) return E_POINTER;
    if (!s_->config.hasBoost) return E_NOTIMPL;
    std::lock_guard<std::mutex> l(s_->mutex);
    *level = s_->boost;
    return S_OK;
  }
  HRESULT SetBoostLevelScalar(float level) override {
    if (!s_->config.hasBoost) return E_NOTIMPL;
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->boost = level;
    return S_OK;
  }

 private:
  std::shared_ptr<FileBackend::State> s_;
};

// Reads a 16-bit view of a sound file, converted to `channels` (mono is doubled, extra
// channels are dropped). False when the file cannot be read.
bool ReadWav(const std::string& path, WORD channels, std::vector<int16_t>* out) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  // Bounds the allocation below: a header claiming more than 67,108,864 frames is refused before
  // memory is taken for it.
  if (info.channels < 1 || info.frames < 0 || info.frames > (1 << 26)) {
    sf_close(f);
    return false;
  }
  std::vector<int16_t> raw(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_short(f, raw.data(), info.frames);
  sf_close(f);
  out->clear();
  out->reserve(static_cast<size_t>(got) * channels);
  for (sf_count_t i = 0; i < got; ++i) {
    for (WORD c = 0; c < channels; ++c) {
      // Clamps to the file's last channel: a mono file read as stereo takes channel 0 twice, and a
      // four-channel file read as stereo takes 0 and 1.
      const int src = std::min<int>(c, info.channels - 1);
      out->push_back(raw[static_cast<size_t>(i) * info.channels + src]);
    }
  }
  return true;
}

// One stream on an endpoint, given to PacedAudioClient as a set of overrides: OpenDevice picks the
// sample source or opens the file, then Capture reads from that source, or Rendered, Unrendered
// and Underrun keep the record and the file in step. source_ and position_ belong to the stream,
// so each capture loops on its own.
class FileClient : public PacedAudioClient {
 public:
  // The base is built before s_, so s is still whole where its config is read and is moved from
  // only afterwards.
  explicit FileClient(std::shared_ptr<FileBackend::State> s)
      : PacedAudioClient(s->config.flow, s->config.mixFormat), s_(std::move(s)) {}
  ~FileClient() override {
    // libsndfile completes the WAV header on close, so the file is finished only when the client
    // is destroyed.
    if (out_) sf_close(out_);
  }

 protected:
  bool Supports(const WAVEFORMATEX& f) override {
    const auto& c = s_->config;
    return std::find(c.rates.begin(), c.rates.end(), f.nSamplesPerSec) != c.rates.end() &&
           std::find(c.channels.begin(), c.channels.end(), f.nChannels) != c.channels.end();
  }

  HRESULT OpenDevice(const WAVEFORMATEX& f, UINT32*) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    if (s_->config.flow == eCapture) {
      // A sample table wins over a WAV path. The stream takes its own copy, so a later
      // SetCaptureSamples reaches only streams opened after it.
      if (s_->captureSet) {
        source_ = s_->captureSamples;
      } else if (!s_->config.wavPath.empty() && !ReadWav(s_->config.wavPath, f.nChannels, &source_)) {
        return E_FAIL;
      }
      // A table recorded for another channel count cannot be split into frames.
      if (source_.size() % f.nChannels != 0) source_.clear();
      return S_OK;
    }
    if (!s_->config.wavPath.empty()) {
      SF_INFO info{};
      info.samplerate = static_cast<int>(f.nSamplesPerSec);
      info.channels = f.nChannels;
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      out_ = sf_open(s_->config.wavPath.c_str(), SFM_WRITE, &info);
      if (!out_) return E_FAIL;
    }
    // Reset only once the file is open, so a failed open leaves the previous stream's record in
    // place.
    s_->rendered = RenderedAudio{};
    s_->rendered.format = f;
    return S_OK;
  }

  bool Rendered(const int16_t* samples, UINT32 frames) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto& r = s_->rendered;
    const WORD ch = format().nChannels;
    if (r.frames < s_->keepFrames) {
      // Keeps the part that still fits: with keepFrames 48000 and 47900 frames counted, a block of
      // 480 adds 100 frames to kept, while the count below rises by 480.
      const uint64_t take = std::min<uint64_t>(frames, s_->keepFrames - r.frames);
      r.kept.insert(r.kept.end(), samples, samples + take * ch);
    }
    r.frames += frames;
    if (out_) sf_writef_short(out_, samples, frames);
    return true;
  }

  // Frames taken back were never heard: they leave what the endpoint keeps and its file, so
  // both keep the device's time.
  UINT32 Unrendered(UINT32 frames) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    auto& r = s_->rendered;
    const WORD ch = format().nChannels;
    // Taking back more than was counted would wrap the subtraction below.
    frames = static_cast<UINT32>(std::min<uint64_t>(frames, r.frames));
    r.frames -= frames;
    // kept shrinks only when the take-back reaches into it. In stereo with 48000 frames kept,
    // going from 50000 to 49520 frames leaves its 96000 samples alone, while going to 45200 cuts
    // it to 90400.
    if (r.kept.size() > r.frames * ch) r.kept.resize(static_cast<size_t>(r.frames) * ch);
    if (out_) {
      // Steps the write position back and cuts the file there, so the taken-back audio does not
      // stay as a tail if nothing more is written. When the seek fails, the file is left alone.
      sf_count_t at = sf_seek(out_, -static_cast<sf_count_t>(frames), SEEK_CUR);
      if (at >= 0) sf_command(out_, SFC_FILE_TRUNCATE, &at, sizeof at);
    }
    return frames;
  }

  // The playout file keeps the device's time: a gap the device filled with silence is written
  // as silence, so a recording shows the glitch instead of closing it up.
  void Underrun(UINT32 frames) override {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->rendered.silentFrames += frames;
    if (!out_) return;
    static const int16_t kSilence[2 * 480] = {};
    // The 960 zero samples make 480 stereo or 960 mono frames. A stereo gap of 1000 frames is thus
    // written as 480, 480 and 40.
    const UINT32 chunk = sizeof kSilence / sizeof kSilence[0] / format().nChannels;
    for (UINT32 left = frames; left > 0;) {
      const UINT32 n = std::min(left, chunk);
      sf_writef_short(out_, kSilence, n);
      left -= n;
    }
  }

  bool Capture(int16_t* samples, UINT32 frames) override {
    const WORD ch = format().nChannels;
    const size_t n = static_cast<size_t>(frames) * ch;
    if (source_.empty()) {
      std::fill_n(samples, n, 0);
      return true;
    }
    for (size_t i = 0; i < n; ++i) {
      // position_ counts samples, not frames. OpenDevice left whole frames in source_ and n covers
      // whole frames, so the wrap falls on a frame boundary and the channels do not swap.
      samples[i] = source_[position_];
      position_ = (position_ + 1) % source_.size();
    }
    return true;
  }

 private:
  std::shared_ptr<FileBackend::State> s_;
  SNDFILE* out_ = nullptr;
  std::vector<int16_t> source_;
  size_t position_ = 0;
};

class FileEndpoint : public AudioEndpoint {
 public:
  explicit FileEndpoint(std::shared_ptr<FileBackend::State> s) : s_(std::move(s)) {}
  HRESULT GetId(std::u16string* id) override {
    if (!id) return E_POINTER;
    id->assign(s_->config.id.begin(), s_->config.id.end());
    return S_OK;
  }
  HRESULT GetFriendlyName(std::u16string* name) override {
    if (!name) return E_POINTER;
    *name = s_->config.name;
    return S_OK;
  }
  HRESULT GetState(DWORD* state) override {
    if (!state) return E_POINTER;
    *state = s_->config.state;
    return S_OK;
  }
  EDataFlow Flow() const override { return s_->config.flow; }
  HRESULT ActivateClient(std::unique_ptr<AudioClient>* client) override {
    if (!client) return E_POINTER;
    if (s_->config.failActivate || s_->config.state != DEVICE_STATE_ACTIVE) return AUDCLNT_E_DEVICE_INVALIDATED;
    *client = std::make_unique<FileClient>(s_);
    return S_OK;
  }
  HRESULT ActivateVolume(std::shared_ptr<AudioEndpointVolume>* volume) override {
    if (!volume) return E_POINTER;
    if (s_->config.failActivate || !s_->config.hasVolume) return E_NOINTERFACE;
    *volume = std::make_shared<FileVolume>(s_);
    return S_OK;
  }
  HRESULT ActivateInputControls(std::shared_ptr<AudioInputControls>* controls) override {
    if (!controls) return E_POINTER;
    const auto& c = s_->config;
    // Either an input list or a boost is enough; the get and set calls of the missing one answer
    // E_NOTIMPL.
    if (c.flow != eCapture || (c.inputs.empty() && !c.hasBoost)) return E_NOINTERFACE;
    *controls = std::make_shared<FileInputControls>(s_);
    return S_OK;
  }

 private:
  std::shared_ptr<FileBackend::State> s_;
};

}  // namespace

FileBackend::FileBackend() {
  FileEndpointConfig out;
  out.id = "file:out";
  out.name = u"File playout";
  out.flow = eRender;
  AddEndpoint(out);
  FileEndpointConfig in;
  in.id = "file:in";
  in.name = u"File capture";
  in.flow = eCapture;
  AddEndpoint(in);
}

FileBackend::~FileBackend() = default;

// The chosen defaults go too, so endpoints added afterwards are picked by order until SetDefault
// names one.
void FileBackend::ClearEndpoints() {
  std::lock_guard<std::mutex> l(mutex_);
  endpoints_.clear();
  for (auto& flow : defaults_)
    for (auto& d : flow) d.clear();
}

void FileBackend::AddEndpoint(const FileEndpointConfig& config) {
  auto s = std::make_shared<State>();
  s->config = config;
  std::lock_guard<std::mutex> l(mutex_);
  s->keepFrames = keepFrames_;
  endpoints_.push_back(std::move(s));
}

void FileBackend::SetDefault(EDataFlow flow, ERole role, const std::string& id) {
  // defaults_ has two rows and three columns, so eAll and larger roles are dropped before they can
  // index it.
  if (flow > eCapture || role > eCommunications) return;
  std::lock_guard<std::mutex> l(mutex_);
  defaults_[flow][role] = id;
}

// The returned pointer keeps the State alive once mutex_ is released. Callers then take the
// endpoint's own mutex without holding mutex_; SetKeepFrames, which holds both, takes mutex_
// first, and new code must keep that order.
std::shared_ptr<FileBackend::State> FileBackend::Find(const std::string& id) {
  std::lock_guard<std::mutex> l(mutex_);
  for (auto& s : endpoints_)
    if (s->config.id == id) return s;
  return nullptr;
}

bool FileBackend::SetCaptureSamples(const std::string& id, std::vector<int16_t> samples) {
  auto s = Find(id);
  if (!s || s->config.flow != eCapture) return false;
  std::lock_guard<std::mutex> l(s->mutex);
  s->captureSamples = std::move(samples);
  s->captureSet = true;
  return true;
}

bool FileBackend::SetWavPath(const std::string& id, const std::string& path) {
  auto s = Find(id);
  if (!s) return false;
  std::lock_guard<std::mutex> l(s->mutex);
  s->config.wavPath = path;
  return true;
}

void FileBackend::ConfigureFromEnvironment() {
  // A variable set to an empty string stores an empty path, which turns the file off.
  if (const char* out = std::getenv("VYR_AUDIO_PLAYOUT_WAV")) SetWavPath("file:out", out);
  if (const char* in = std::getenv("VYR_AUDIO_CAPTURE_WAV")) SetWavPath("file:in", in);
}

void FileBackend::SetKeepFrames(uint64_t frames) {
  std::lock_guard<std::mutex> l(mutex_);
  keepFrames_ = frames;
  for (auto& s : endpoints_) {
    std::lock_guard<std::mutex> sl(s->mutex);
    s->keepFrames = frames;
  }
}

RenderedAudio FileBackend::Rendered(const std::string& id) {
  auto s = Find(id);
  if (!s) return {};
  std::lock_guard<std::mutex> l(s->mutex);
  return s->rendered;
}

HRESULT FileBackend::EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, EndpointList* endpoints) {
  if (!endpoints) return E_POINTER;
  if (flow > eAll) return E_INVALIDARG;
  endpoints->clear();
  std::lock_guard<std::mutex> l(mutex_);
  for (auto& s : endpoints_) {
    // Keeps the order of AddEndpoint, by which mixer_api.cpp numbers its mixers.
    if ((flow == eAll || s->config.flow == flow) && (s->config.state & stateMask))
      endpoints->push_back(std::make_shared<FileEndpoint>(s));
  }
  return S_OK;
}

HRESULT FileBackend::GetDefaultAudioEndpoint(EDataFlow flow, ERole role, std::shared_ptr<AudioEndpoint>* endpoint) {
  if (!endpoint) return E_POINTER;
  if (flow > eCapture || role > eCommunications) return E_INVALIDARG;
  std::lock_guard<std::mutex> l(mutex_);
  const std::string& wanted = defaults_[flow][role];
  for (auto& s : endpoints_) {
    if (s->config.flow != flow || s->config.state != DEVICE_STATE_ACTIVE) continue;
    // A named default that is absent or not active is not replaced by another endpoint: the loop
    // runs out and E_NOTFOUND follows.
    if (wanted.empty() || s->config.id == wanted) {
      *endpoint = std::make_shared<FileEndpoint>(s);
      return S_OK;
    }
  }
  return E_NOTFOUND;
}

}  // namespace platform::audio
