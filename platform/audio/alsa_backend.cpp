// ALSA backend: endpoints are ALSA's PCM names (hardware devices when present, "null" on every
// machine); streams open the PCM non-blocking and are paced by the card (its delay and the
// frames it has ready), or by the clock for a PCM that ends in the "null" device, which does
// not pace itself, so it still runs in real time. Volume and mute use the card's simple mixer.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/audio/core_audio.h"
#include "platform/audio/paced_client.h"
#include "platform/lazy/lazy_library.h"

namespace platform::audio {
namespace {

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct PcmInfo {
  std::string name;
  std::string description;
  EDataFlow flow;
};

bool CanOpen(const std::string& name, EDataFlow flow) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), flow == eRender ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                   SND_PCM_NONBLOCK) < 0)
    return false;
  snd_pcm_close(pcm);
  return true;
}

// The mixer device of a PCM name: "hw:N" for the card it names, "default" otherwise.
std::string MixerName(const std::string& pcm) {
  const auto card = pcm.find("CARD=");
  if (card != std::string::npos) {
    std::string c = pcm.substr(card + 5);
    c = c.substr(0, c.find(','));
    return "hw:" + c;
  }
  if (pcm.rfind("hw:", 0) == 0 || pcm.rfind("plughw:", 0) == 0) {
    std::string c = pcm.substr(pcm.find(':') + 1);
    return "hw:" + c.substr(0, c.find(','));
  }
  return "default";
}

// The simple mixer of the card behind a PCM name, loaded; null when it cannot be opened.
snd_mixer_t* OpenCardMixer(const std::string& pcm) {
  snd_mixer_t* mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
  const std::string card = MixerName(pcm);
  if (snd_mixer_attach(mixer, card.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
      snd_mixer_load(mixer) < 0) {
    snd_mixer_close(mixer);
    return nullptr;
  }
  return mixer;
}

class AlsaVolume : public AudioEndpointVolume {
 public:
  static std::shared_ptr<AlsaVolume> Open(const std::string& pcm, EDataFlow flow) {
    snd_mixer_t* mixer = OpenCardMixer(pcm);
    if (mixer == nullptr) return nullptr;
    static const char* const kRender[] = {"Master", "PCM", "Speaker", "Headphone"};
    static const char* const kCapture[] = {"Capture", "Mic", "Input"};
    for (const char* name : flow == eRender ? std::vector<const char*>(kRender, kRender + 4)
                                            : std::vector<const char*>(kCapture, kCapture + 3)) {
      snd_mixer_selem_id_t* sid;
      snd_mixer_selem_id_alloca(&sid);
      snd_mixer_selem_id_set_name(sid, name);
      snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, sid);
      if (!elem) continue;
      const bool ok = flow == eRender ? snd_mixer_selem_has_playback_volume(elem) : snd_mixer_selem_has_capture_volume(elem);
      if (ok) return std::shared_ptr<AlsaVolume>(new AlsaVolume(mixer, elem, flow));
    }
    snd_mixer_close(mixer);
    return nullptr;
  }
  ~AlsaVolume() override { snd_mixer_close(mixer_); }

  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (!level) return E_POINTER;
    std::lock_guard<std::mutex> l(mutex_);
    long min = 0, max = 0, v = 0;
    if (Range(&min, &max) < 0 || max <= min) return E_FAIL;
    const int rc = render() ? snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &v)
                            : snd_mixer_selem_get_capture_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &v);
    if (rc < 0) return E_FAIL;
    *level = static_cast<float>(v - min) / static_cast<float>(max - min);
    return S_OK;
  }
  HRESULT SetMasterVolumeLevelScalar(float level) override {
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    std::lock_guard<std::mutex> l(mutex_);
    long min = 0, max = 0;
    if (Range(&min, &max) < 0 || max < min) return E_FAIL;
    const long v = min + static_cast<long>(level * static_cast<float>(max - min) + 0.5f);
    const int rc = render() ? snd_mixer_selem_set_playback_volume_all(elem_, v) : snd_mixer_selem_set_capture_volume_all(elem_, v);
    return rc < 0 ? E_FAIL : S_OK;
  }
  HRESULT GetMute(BOOL* mute) override {
    if (!mute) return E_POINTER;
    std::lock_guard<std::mutex> l(mutex_);
    const bool has = render() ? snd_mixer_selem_has_playback_switch(elem_) : snd_mixer_selem_has_capture_switch(elem_);
    if (!has) return E_NOTIMPL;
    int on = 1;
    const int rc = render() ? snd_mixer_selem_get_playback_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on)
                            : snd_mixer_selem_get_capture_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on);
    if (rc < 0) return E_FAIL;
    *mute = on ? FALSE : TRUE;  // the switch is "on" when sound passes
    return S_OK;
  }
  HRESULT SetMute(BOOL mute) override {
    std::lock_guard<std::mutex> l(mutex_);
    const bool has = render() ? snd_mixer_selem_has_playback_switch(elem_) : snd_mixer_selem_has_capture_switch(elem_);
    if (!has) return E_NOTIMPL;
    const int rc = render() ? snd_mixer_selem_set_playback_switch_all(elem_, mute ? 0 : 1)
                            : snd_mixer_selem_set_capture_switch_all(elem_, mute ? 0 : 1);
    return rc < 0 ? E_FAIL : S_OK;
  }
  HRESULT GetChannelCount(UINT* channels) override {
    if (!channels) return E_POINTER;
    std::lock_guard<std::mutex> l(mutex_);
    const bool mono = render() ? snd_mixer_selem_is_playback_mono(elem_) : snd_mixer_selem_is_capture_mono(elem_);
    *channels = mono ? 1 : 2;
    return S_OK;
  }
  HRESULT GetVolumeRange(float* minDb, float* maxDb, float* incrementDb) override {
    if (!minDb || !maxDb || !incrementDb) return E_POINTER;
    std::lock_guard<std::mutex> l(mutex_);
    long lo = 0, hi = 0, min = 0, max = 0;
    const int rc = render() ? snd_mixer_selem_get_playback_dB_range(elem_, &lo, &hi) : snd_mixer_selem_get_capture_dB_range(elem_, &lo, &hi);
    if (rc < 0 || Range(&min, &max) < 0 || max <= min) return E_FAIL;
    *minDb = lo / 100.0f;
    *maxDb = hi / 100.0f;
    *incrementDb = (hi - lo) / 100.0f / static_cast<float>(max - min);
    return S_OK;
  }
  HRESULT QueryHardwareSupport(DWORD* mask) override {
    if (!mask) return E_POINTER;
    std::lock_guard<std::mutex> l(mutex_);
    const bool sw = render() ? snd_mixer_selem_has_playback_switch(elem_) : snd_mixer_selem_has_capture_switch(elem_);
    *mask = HARDWARE_SUPPORT_VOLUME | (sw ? HARDWARE_SUPPORT_MUTE : 0);
    return S_OK;
  }

 private:
  AlsaVolume(snd_mixer_t* m, snd_mixer_elem_t* e, EDataFlow f) : mixer_(m), elem_(e), flow_(f) {}
  bool render() const { return flow_ == eRender; }
  int Range(long* min, long* max) {
    return render() ? snd_mixer_selem_get_playback_volume_range(elem_, min, max)
                    : snd_mixer_selem_get_capture_volume_range(elem_, min, max);
  }
  std::mutex mutex_;
  snd_mixer_t* mixer_;
  snd_mixer_elem_t* elem_;
  EDataFlow flow_;
};

// A capture card's input selector (its enumerated capture element, "Capture Source" or
// "Input Source" on most cards) and its microphone boost (an element named for a boost: a
// volume in steps of gain, or a switch on cards with one fixed step).
class AlsaInputControls : public AudioInputControls {
 public:
  static std::shared_ptr<AlsaInputControls> Open(const std::string& pcm) {
    snd_mixer_t* mixer = OpenCardMixer(pcm);
    if (mixer == nullptr) return nullptr;
    snd_mixer_elem_t* selector = nullptr;
    snd_mixer_elem_t* boost = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e != nullptr; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      if (!selector && snd_mixer_selem_is_enum_capture(e)) selector = e;
      const std::string name = snd_mixer_selem_get_name(e);
      if (!boost && name.find("Boost") != std::string::npos &&
          (snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_playback_volume(e) ||
           snd_mixer_selem_has_common_volume(e) || snd_mixer_selem_has_capture_switch(e)))
        boost = e;
    }
    if (!selector && !boost) {
      snd_mixer_close(mixer);
      return nullptr;
    }
    return std::shared_ptr<AlsaInputControls>(new AlsaInputControls(mixer, selector, boost));
  }
  ~AlsaInputControls() override { snd_mixer_close(mixer_); }

  HRESULT GetInputs(std::vector<std::u16string>* names) override {
    if (!names) return E_POINTER;
    std::lock_guard<std::mutex> l(mutex_);
    names->clear();
    if (!selector_) return S_OK;
    const int n = snd_mixer_selem_get_enum_items(selector_);
    for (int i = 0; i < n; ++i) {
      char text[64] = {};
      if (snd_mixer_selem_get_enum_item_name(selector_, static_cast<unsigned>(i), sizeof text - 1, text) < 0)
        return E_FAIL;
      names->push_back(Widen(text));
    }
    return S_OK;
  }
  HRESULT GetSelectedInput(UINT* index) override {
    if (!index) return E_POINTER;
    std::lock_guard<std::mutex> l(mutex_);
    if (!selector_) return E_NOTIMPL;
    unsigned item = 0;
    if (snd_mixer_selem_get_enum_item(selector_, SND_MIXER_SCHN_FRONT_LEFT, &item) < 0) return E_FAIL;
    *index = item;
    return S_OK;
  }
  HRESULT SelectInput(UINT index) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (!selector_) return E_NOTIMPL;
    if (static_cast<int>(index) >= snd_mixer_selem_get_enum_items(selector_)) return E_INVALIDARG;
    // Every channel records from the same input.
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
      const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
      unsigned item = 0;
      if (snd_mixer_selem_get_enum_item(selector_, channel, &item) < 0) continue;
      if (snd_mixer_selem_set_enum_item(selector_, channel, index) < 0) return E_FAIL;
    }
    return S_OK;
  }
  HRESULT GetBoostLevelScalar(float* level) override {
    if (!level) return E_POINTER;
    std::lock_guard<std::mutex> l(mutex_);
    if (!boost_) return E_NOTIMPL;
    long min = 0, max = 0, v = 0;
    if (BoostRange(&min, &max)) {
      if (max <= min || BoostGet(&v) < 0) return E_FAIL;
      *level = static_cast<float>(v - min) / static_cast<float>(max - min);
      return S_OK;
    }
    int on = 0;
    if (snd_mixer_selem_get_capture_switch(boost_, SND_MIXER_SCHN_FRONT_LEFT, &on) < 0) return E_FAIL;
    *level = on ? 1.0f : 0.0f;
    return S_OK;
  }
  HRESULT SetBoostLevelScalar(float level) override {
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    std::lock_guard<std::mutex> l(mutex_);
    if (!boost_) return E_NOTIMPL;
    long min = 0, max = 0;
    if (BoostRange(&min, &max)) {
      const long v = min + static_cast<long>(level * static_cast<float>(max - min) + 0.5f);
      const int rc = snd_mixer_selem_has_capture_volume(boost_) ? snd_mixer_selem_set_capture_volume_all(boost_, v)
                                                                : snd_mixer_selem_set_playback_volume_all(boost_, v);
      return rc < 0 ? E_FAIL : S_OK;
    }
    return snd_mixer_selem_set_capture_switch_all(boost_, level >= 0.5f ? 1 : 0) < 0 ? E_FAIL : S_OK;
  }

 private:
  AlsaInputControls(snd_mixer_t* m, snd_mixer_elem_t* selector, snd_mixer_elem_t* boost)
      : mixer_(m), selector_(selector), boost_(boost) {}
  // The boost's volume range; false for a boost that is only a switch.
  bool BoostRange(long* min, long* max) {
    if (snd_mixer_selem_has_capture_volume(boost_)) return snd_mixer_selem_get_capture_volume_range(boost_, min, max) == 0;
    if (snd_mixer_selem_has_playback_volume(boost_)) return snd_mixer_selem_get_playback_volume_range(boost_, min, max) == 0;
    return false;
  }
  int BoostGet(long* v) {
    return snd_mixer_selem_has_capture_volume(boost_) ? snd_mixer_selem_get_capture_volume(boost_, SND_MIXER_SCHN_FRONT_LEFT, v)
                                                      : snd_mixer_selem_get_playback_volume(boost_, SND_MIXER_SCHN_FRONT_LEFT, v);
  }
  std::mutex mutex_;
  snd_mixer_t* mixer_;
  snd_mixer_elem_t* selector_;
  snd_mixer_elem_t* boost_;
};

class AlsaClient : public PacedAudioClient {
 public:
  AlsaClient(std::string name, EDataFlow flow)
      : PacedAudioClient(flow, MakePcm16Format(2, 48000)), name_(std::move(name)), flow_(flow) {}
  ~AlsaClient() override {
    if (pcm_) snd_pcm_close(pcm_);
  }

 protected:
  snd_pcm_stream_t Stream() const { return flow_ == eRender ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE; }

  bool Supports(const WAVEFORMATEX& f) override {
    snd_pcm_t* pcm = pcm_;
    if (!pcm && snd_pcm_open(&pcm, name_.c_str(), Stream(), SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
              snd_pcm_hw_params_test_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
              snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0 &&
              snd_pcm_hw_params_test_channels(pcm, hw, f.nChannels) == 0 &&
              snd_pcm_hw_params_test_rate(pcm, hw, f.nSamplesPerSec, 0) == 0;
    if (pcm != pcm_) snd_pcm_close(pcm);
    return ok;
  }

  HRESULT OpenDevice(const WAVEFORMATEX& f, UINT32* bufferFrames) override {
    if (snd_pcm_open(&pcm_, name_.c_str(), Stream(), SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return AUDCLNT_E_DEVICE_IN_USE;
    }
    const unsigned latencyUs = static_cast<unsigned>(uint64_t{*bufferFrames} * 1000000u / f.nSamplesPerSec);
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, f.nChannels, f.nSamplesPerSec,
                           0, std::max(latencyUs, 20000u)) < 0) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    rate_ = f.nSamplesPerSec;
    clockless_ = EndsInNullDevice(pcm_);
    // The buffer the card granted, which need not be the one asked for: a card that paces the
    // stream is never written or read past what it holds.
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm_, &buffer, &period) == 0 && buffer > 0) {
      granted_ = static_cast<UINT32>(std::min<snd_pcm_uframes_t>(buffer, 0x7FFFFFFF));
      if (!clockless_) *bufferFrames = granted_;
    }
    // ALSA's simple setup starts playback once the card's buffer is full, but the stream keeps
    // only its queue target queued, less than that buffer: a card with its own clock would
    // never start, and its delay never fall. It starts with the first period written.
    if (flow_ == eRender && period > 0) {
      snd_pcm_sw_params_t* sw;
      snd_pcm_sw_params_alloca(&sw);
      if (snd_pcm_sw_params_current(pcm_, sw) < 0 || snd_pcm_sw_params_set_start_threshold(pcm_, sw, period) < 0 ||
          snd_pcm_sw_params(pcm_, sw) < 0) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
      }
    }
    if (flow_ == eCapture) snd_pcm_start(pcm_);
    return S_OK;
  }

  // ALSA's "null" device takes and gives frames at once: a PCM that ends in it (the device
  // itself, or a plug-in over it such as a file tap) has no clock to follow.
  static bool EndsInNullDevice(snd_pcm_t* pcm) {
    if (snd_pcm_type(pcm) == SND_PCM_TYPE_NULL) return true;
    snd_output_t* out = nullptr;
    if (snd_output_buffer_open(&out) < 0) return false;
    snd_pcm_dump(pcm, out);
    char* text = nullptr;
    const size_t n = snd_output_buffer_string(out, &text);
    const bool null = text != nullptr && std::string_view(text, n).find("Null PCM") != std::string_view::npos;
    snd_output_close(out);
    return null;
  }

  // An xrun or a suspend is mended in place; anything else (the card is gone: ENODEV, EBADFD,
  // EIO) is a failed device.
  static bool Recoverable(long err) { return err == -EPIPE || err == -ESTRPIPE || err == -EINTR; }

  bool Rendered(const int16_t* samples, UINT32 frames) override {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, frames);
    if (n < 0 && Recoverable(n)) {
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;
      n = snd_pcm_writei(pcm_, samples, frames);
    }
    // A card paced the stream, so it has room for the block; a full card (EAGAIN) only loses
    // the block. A PCM over the "null" device, which follows our clock, always has room.
    return n >= 0 || n == -EAGAIN;
  }

  // Frames written and not yet played are given back by moving the card's write position
  // back over them, as far as the card (or the sound server behind it) can still take them
  // back. The "null" device keeps nothing: our clock is its time, and it gives back all.
  UINT32 Unrendered(UINT32 frames) override {
    if (!pcm_ || flow_ != eRender) return 0;
    if (clockless_) return frames;
    const snd_pcm_sframes_t can = snd_pcm_rewindable(pcm_);
    if (can <= 0) return 0;
    const snd_pcm_sframes_t back = snd_pcm_rewind(pcm_, std::min<snd_pcm_uframes_t>(frames, can));
    return back > 0 ? static_cast<UINT32>(back) : 0;
  }

  // A capture overrun: the card dropped what it held and captured nothing from the overrun on.
  // Both are made up with silence of their length (within the stream's buffer), so a short
  // overrun keeps the captured time continuous. False when the card cannot be started again.
  bool RecoverCapture(long err, UINT32 filled) {
    uint64_t lost = 0;
    if (err == -EPIPE) {
      snd_pcm_status_t* status;
      snd_pcm_status_alloca(&status);
      lost = granted_;
      if (snd_pcm_status(pcm_, status) == 0) {
        snd_htimestamp_t since, now;
        snd_pcm_status_get_trigger_htstamp(status, &since);
        snd_pcm_status_get_htstamp(status, &now);
        const int64_t ns = (int64_t{now.tv_sec} - since.tv_sec) * 1000000000 + (now.tv_nsec - since.tv_nsec);
        if (ns > 0 && (since.tv_sec != 0 || since.tv_nsec != 0))
          lost += static_cast<uint64_t>(ns) * rate_ / 1000000000u;
      }
    }
    if (snd_pcm_recover(pcm_, static_cast<int>(err), 1) < 0) return false;
    snd_pcm_start(pcm_);
    if (lost > filled) CaptureOverrun(lost - filled, 0);
    return true;
  }

  bool Capture(int16_t* samples, UINT32 frames) override {
    const WORD ch = format().nChannels;
    snd_pcm_sframes_t n = snd_pcm_readi(pcm_, samples, frames);
    if (n < 0 && Recoverable(n)) {
      // This block is silence already: it pays for part of what the overrun lost.
      if (!RecoverCapture(n, frames)) return false;
      n = snd_pcm_readi(pcm_, samples, frames);
    }
    if (n < 0 && n != -EAGAIN && !Recoverable(n)) return false;
    // A card paced the stream, so the frames are there; a short read is only possible after
    // an overrun the card reported, and the rest of the block is silence.
    const UINT32 got = n > 0 ? static_cast<UINT32>(n) : 0;
    std::fill(samples + static_cast<size_t>(got) * ch, samples + static_cast<size_t>(frames) * ch, 0);
    return true;
  }

  // A card (or a sound server behind "default") runs on its own clock: the stream follows it,
  // through what the card holds: its delay when playing (the frames written and not yet heard,
  // its buffer included), what it has ready when capturing. ALSA's "null" device has no clock.
  int64_t DeviceQueue() override {
    if (!pcm_ || clockless_) return kNoDeviceClock;
    if (flow_ == eRender) {
      snd_pcm_sframes_t delay = 0;
      int rc = snd_pcm_delay(pcm_, &delay);
      if (rc < 0 && Recoverable(rc)) {
        if (snd_pcm_recover(pcm_, rc, 1) < 0) return kDeviceFailed;
        rc = snd_pcm_delay(pcm_, &delay);
      }
      if (rc < 0 && !Recoverable(rc)) return kDeviceFailed;
      return rc < 0 || delay < 0 ? 0 : delay;
    }
    snd_pcm_sframes_t avail = snd_pcm_avail(pcm_);
    if (avail < 0 && Recoverable(avail)) {
      if (!RecoverCapture(avail, 0)) return kDeviceFailed;
      avail = snd_pcm_avail(pcm_);
    }
    if (avail < 0 && !Recoverable(avail)) return kDeviceFailed;
    return avail < 0 ? 0 : avail;
  }

  // What the capture card holds, read and not: the age of the next frame read.
  int64_t CaptureDelay() override {
    if (!pcm_ || clockless_ || flow_ != eCapture) return -1;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return -1;
    return delay;
  }

 private:
  std::string name_;
  EDataFlow flow_;
  snd_pcm_t* pcm_ = nullptr;
  bool clockless_ = false;
  DWORD rate_ = 0;
  UINT32 granted_ = 0;
};

class AlsaEndpoint : public AudioEndpoint {
 public:
  AlsaEndpoint(PcmInfo info) : info_(std::move(info)) {}
  HRESULT GetId(std::u16string* id) override {
    if (!id) return E_POINTER;
    *id = Widen(info_.name);
    return S_OK;
  }
  HRESULT GetFriendlyName(std::u16string* name) override {
    if (!name) return E_POINTER;
    *name = Widen(info_.description.empty() ? info_.name : info_.description);
    return S_OK;
  }
  HRESULT GetState(DWORD* state) override {
    if (!state) return E_POINTER;
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }
  EDataFlow Flow() const override { return info_.flow; }
  HRESULT ActivateClient(std::unique_ptr<AudioClient>* client) override {
    if (!client) return E_POINTER;
    *client = std::make_unique<AlsaClient>(info_.name, info_.flow);
    return S_OK;
  }
  HRESULT ActivateVolume(std::shared_ptr<AudioEndpointVolume>* volume) override {
    if (!volume) return E_POINTER;
    auto v = AlsaVolume::Open(info_.name, info_.flow);
    if (!v) return E_NOINTERFACE;
    *volume = std::move(v);
    return S_OK;
  }
  HRESULT ActivateInputControls(std::shared_ptr<AudioInputControls>* controls) override {
    if (!controls) return E_POINTER;
    if (info_.flow != eCapture) return E_NOINTERFACE;
    auto c = AlsaInputControls::Open(info_.name);
    if (!c) return E_NOINTERFACE;
    *controls = std::move(c);
    return S_OK;
  }

 private:
  PcmInfo info_;
};

class AlsaEnumerator : public AudioDeviceEnumerator {
 public:
  const char* BackendName() const override { return "alsa"; }

  HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, EndpointList* endpoints) override {
    if (!endpoints) return E_POINTER;
    if (flow > eAll) return E_INVALIDARG;
    endpoints->clear();
    if (!(stateMask & DEVICE_STATE_ACTIVE)) return S_OK;
    for (const PcmInfo& p : List()) {
      if (flow == eAll || p.flow == flow) endpoints->push_back(std::make_shared<AlsaEndpoint>(p));
    }
    return S_OK;
  }

  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, std::shared_ptr<AudioEndpoint>* endpoint) override {
    if (!endpoint) return E_POINTER;
    if (flow > eCapture) return E_INVALIDARG;
    const std::string name = AlsaDefaultPcm(flow);
    for (const PcmInfo& p : List()) {
      if (p.flow == flow && p.name == name) {
        *endpoint = std::make_shared<AlsaEndpoint>(p);
        return S_OK;
      }
    }
    *endpoint = std::make_shared<AlsaEndpoint>(PcmInfo{name, name, flow});
    return S_OK;
  }

  // ALSA's hints, one endpoint per direction the PCM offers.
  static std::vector<PcmInfo> List() {
    std::vector<PcmInfo> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      if (name) {
        std::string d = desc ? desc : "";
        std::replace(d.begin(), d.end(), '\n', ' ');
        if (!ioid || std::strcmp(ioid, "Output") == 0) out.push_back({name, d, eRender});
        if (!ioid || std::strcmp(ioid, "Input") == 0) out.push_back({name, d, eCapture});
      }
      free(name);
      free(desc);
      free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
  }
};

}  // namespace

AudioDeviceEnumerator& AlsaBackend() {
  static AlsaEnumerator backend;
  return backend;
}

std::string AlsaDefaultPcm(EDataFlow flow) { return CanOpen("default", flow) ? "default" : "null"; }

bool AlsaHasSoundCard() {
  // A system without the sound library has no card to offer either: the container then plays
  // and records through the file backend instead of ending at the library's first call.
  if (!platform::lazy::Open("libasound.so.2", nullptr)) return false;
  int card = -1;
  return snd_card_next(&card) == 0 && card >= 0;
}

}  // namespace platform::audio
